// Helpers of the transport end-to-end test: the page server, the host program, Chromium and
// coturn, all inside the network namespace that transporte_e2e.sh created.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const AQUI = dirname(fileURLToPath(import.meta.url));

export function servirPagina() {
  const html = readFileSync(join(AQUI, 'transporte_pagina.html'));
  const servidor = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  return new Promise((ok) => servidor.listen(0, '127.0.0.1', () => {
    ok({
      url: `http://127.0.0.1:${servidor.address().port}/`,
      fechar: () => { servidor.close(); servidor.closeAllConnections(); },
    });
  }));
}

// Host programs still running; killed when the test process ends, whatever happened.
const vivos = new Set();
process.on('exit', () => { for (const p of vivos) p.kill('SIGKILL'); });

// The host program: JSON lines both ways. `esperar(pred)` resolves with the first event
// (past or future) that satisfies pred.
export function iniciarHost(args = []) {
  const exe = process.env.TELVIX_PAR_E2E;
  if (!exe) throw new Error('TELVIX_PAR_E2E não definido');
  const proc = spawn(exe, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  vivos.add(proc);
  const eventos = [];
  const esperas = [];
  let saiu = null;
  createInterface({ input: proc.stdout }).on('line', (linha) => {
    let ev;
    try { ev = JSON.parse(linha); } catch { return; }
    if (process.env.TELVIX_E2E_VERBOSO) console.error('host>', linha.slice(0, 300));
    eventos.push(ev);
    for (const e of [...esperas]) if (e.pred(ev)) { esperas.splice(esperas.indexOf(e), 1); e.ok(ev); }
    host.aoEvento?.(ev);
  });
  proc.on('exit', (codigo) => {
    vivos.delete(proc);
    saiu = codigo;
    for (const e of esperas.splice(0)) e.falha(new Error(`host saiu (${codigo}) esperando ${e.descricao}`));
  });
  const host = {
    proc,
    eventos,
    enviar: (msg) => proc.stdin.write(JSON.stringify(msg) + '\n'),
    esperar(pred, descricao = 'evento', ms = 15000) {
      const ja = eventos.find(pred);
      if (ja) return Promise.resolve(ja);
      if (saiu !== null) return Promise.reject(new Error(`host já saiu (${saiu}) esperando ${descricao}`));
      return new Promise((ok, falha) => {
        const e = { pred, ok, falha, descricao };
        esperas.push(e);
        setTimeout(() => {
          const i = esperas.indexOf(e);
          if (i >= 0) { esperas.splice(i, 1); falha(new Error(`tempo esgotado esperando ${descricao}`)); }
        }, ms).unref();
      });
    },
    logs: () => eventos.filter((e) => e.tipo === 'log').map((e) => e.linha),
    async encerrar() {
      if (saiu !== null) return saiu;
      host.enviar({ tipo: 'fechar' });
      proc.stdin.end();
      const fim = new Promise((ok) => proc.on('exit', ok));
      const limite = setTimeout(() => proc.kill('SIGKILL'), 10000);
      const c = await fim;
      clearTimeout(limite);
      return c;
    },
  };
  return host;
}

export async function abrirChromium() {
  const navegador = await chromium.launch({
    executablePath: process.env.TELVIX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking',
      // the page's public STUN server is never looked up off this machine
      '--host-resolver-rules=MAP stun.telvix.orbalin.com.br ~NOTFOUND',
      '--disable-component-update', '--disable-sync',
      '--use-fake-ui-for-media-stream', '--allow-loopback-in-peer-connection',
      '--disable-features=WebRtcHideLocalIpsWithMdns',
    ],
  });
  return navegador;
}

// Wires the page and the host program together: signalling both ways.
export async function ligar(pagina, host) {
  await pagina.exposeFunction('sinalParaHost', (msg) => host.enviar(msg));
  host.aoEvento = (ev) => {
    if (ev.tipo === 'answer') pagina.evaluate((sdp) => window.receberResposta(sdp), ev.sdp).catch(() => {});
    else if (ev.tipo === 'candidate') pagina.evaluate((c) => window.adicionarCandidato(c), ev).catch(() => {});
  };
}

export async function ate(cond, descricao, ms = 15000, passo = 50) {
  const fim = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > fim) throw new Error(`tempo esgotado: ${descricao}`);
    await new Promise((ok) => setTimeout(ok, passo));
  }
}

// coturn with one test user, on the namespace's own address: the host's ICE agent may not use
// loopback, and libnice allocates no relay on a loopback TURN server from other addresses.
// `porta` and `senha` (the password it accepts) may be chosen; `alocacoes()` asks its
// administration console on loopback how many allocations it holds. Gone when the test ends.
export async function iniciarCoturn({ porta = 34000 + Math.floor(Math.random() * 1000), senha = 'senha-de-teste' } = {}) {
  const pasta = mkdtempSync(join(tmpdir(), 'telvix-turn-'));
  const ip = process.env.TELVIX_E2E_TURN_IP || '10.77.0.2';
  const usuario = 'teste';
  const portaCli = 36000 + Math.floor(Math.random() * 1000);
  const senhaCli = 'console-de-teste';
  const proc = spawn('turnserver', [
    '-n', `--listening-ip=${ip}`, `--listening-port=${porta}`, `--relay-ip=${ip}`,
    '--min-port=45000', '--max-port=45100', '--lt-cred-mech', `--user=${usuario}:${senha}`,
    '--realm=telvix.teste', '--no-tls', '--no-dtls', '--allow-loopback-peers',
    '--cli-ip=127.0.0.1', `--cli-port=${portaCli}`, `--cli-password=${senhaCli}`,
    '--fingerprint', `--userdb=${join(pasta, 'turn.db')}`, `--pidfile=${join(pasta, 'turn.pid')}`,
    '--log-file=stdout', '--simple-log', '--no-stdout-log', ...(process.env.TELVIX_E2E_VERBOSO ? ['-v'] : []),
  ], { stdio: ['ignore', 'pipe', 'pipe'] });
  let texto = '';
  proc.stdout.on('data', (d) => { texto += d; });
  proc.stderr.on('data', (d) => { texto += d; });
  await ate(() => /listener opened on|Total General servers/.test(texto) || proc.exitCode !== null,
    'coturn iniciar', 10000);
  if (proc.exitCode !== null) throw new Error('coturn não iniciou: ' + texto.slice(-500));
  return {
    url: `turn:${ip}:${porta}?transport=udp`, usuario, senha, porta,
    log: () => texto,
    alocacoes: () => consultarConsole(portaCli, senhaCli, 'ps').then((t) => {
      const m = /Total sessions: (\d+)/.exec(t);
      if (!m) throw new Error('resposta inesperada do console do coturn: ' + t);
      return Number(m[1]);
    }),
    async fechar() {
      const fim = new Promise((ok) => (proc.exitCode !== null ? ok() : proc.on('exit', ok)));
      proc.kill('SIGKILL');
      await fim;
      rmSync(pasta, { recursive: true, force: true });
    },
  };
}

// One command on coturn's administration console; the text it printed.
function consultarConsole(porta, senha, comando) {
  return new Promise((ok, falha) => {
    const s = connect(porta, '127.0.0.1');
    let texto = '';
    let fase = 0;
    const limite = setTimeout(() => { s.destroy(); falha(new Error('console do coturn mudo: ' + texto)); }, 5000);
    s.on('error', (e) => { clearTimeout(limite); falha(e); });
    s.on('data', (d) => {
      texto += d;
      if (fase === 0 && /password:\s*$/i.test(texto)) {
        fase = 1;
        s.write(senha + '\r\n');
      } else if (fase === 1 && />\s*$/.test(texto)) {
        fase = 2;
        texto = '';
        s.write(comando + '\r\n');
      } else if (fase === 2 && />\s*$/.test(texto)) {
        clearTimeout(limite);
        s.destroy();
        ok(texto);
      }
    });
  });
}

// One viewer session against a fresh host program, up to open channels on both sides.
export async function abrirSessao(navegador, servidor, argsHost, cfgPagina) {
  const host = iniciarHost(argsHost);
  try {
    return await prepararSessao(navegador, servidor, host, cfgPagina);
  } catch (e) {
    host.proc.kill('SIGKILL');
    throw e;
  }
}

async function prepararSessao(navegador, servidor, host, cfgPagina) {
  await host.esperar((e) => e.tipo === 'pronto' || e.tipo === 'erro', 'host pronto');
  const contexto = await navegador.newContext();
  const pagina = await contexto.newPage();
  await ligar(pagina, host);
  await pagina.goto(servidor.url);
  await pagina.evaluate((cfg) => window.iniciar(cfg), cfgPagina);
  await host.esperar((e) => e.tipo === 'answer' || e.tipo === 'erro', 'resposta');
  const erro = host.eventos.find((e) => e.tipo === 'erro');
  if (erro) throw new Error(erro.texto);
  await host.esperar((e) => e.tipo === 'estado' && e.codigo === 1, 'estado conectado (1)');
  await ate(async () => {
    const s = await pagina.evaluate(() => window.situacao());
    return s.conexao === 'connected' && Object.values(s.canais).every((c) => c === 'open');
  }, 'canais abertos na página');
  return { host, pagina, contexto };
}

export async function fecharSessao({ host, contexto }) {
  const codigo = await host.encerrar();
  await contexto.close();
  return codigo;
}
