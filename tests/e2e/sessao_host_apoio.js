// Support of the host-session end-to-end test and the glass-to-glass benchmark: the loopback
// signalling server, the real program (driven through its web engine's debugging port), the
// agent page in headless Chromium, and one approved agent session up to shown video.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarSinalizacao, abrirNavegadorWebrtc, SENHA } from './pagina-sessao-apoio.js';
import { abrirCdp } from './cdp_apoio.js';

const AQUI = dirname(fileURLToPath(import.meta.url));
const EVENTOS = ['codigo', 'pedido', 'atendendo', 'atend_estado', 'atendimento_fim', 'atend_erro', 'fim_pedido']
  .map((n) => 'telvix:' + n);

export async function ate(cond, descricao, ms = 30000, passo = 100) {
  const fim = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > fim) throw new Error(`tempo esgotado: ${descricao}`);
    await new Promise((ok) => setTimeout(ok, passo));
  }
}

function servir() {
  const html = readFileSync(join(AQUI, 'sessao_host_pagina.html'));
  const s = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  return new Promise((ok) => s.listen(0, '127.0.0.1', () => ok({
    url: `http://127.0.0.1:${s.address().port}/`,
    fechar: () => { s.close(); s.closeAllConnections(); },
  })));
}

// Starts everything; the program is `programa` (TELVIX_PROGRAMA by default), on the current
// DISPLAY. With `instalado` the program finds the installed copy's marker (and so makes its
// tray icon). `sinalizacao`: more arguments of the signalling server; `ambiente`: more
// variables of the program.
export async function iniciarCliente({
  instalado = false, sinalizacao = [], ambiente = {}, programa = process.env.TELVIX_PROGRAMA,
} = {}) {
  const c = { extras: [] };
  c.pasta = mkdtempSync(join(tmpdir(), 'telvix-host-e2e-'));
  if (instalado) {
    mkdirSync(join(c.pasta, 'config', 'telvix'), { recursive: true });
    writeFileSync(join(c.pasta, 'config', 'telvix', 'installed'), '');
  }
  c.sinal = await iniciarSinalizacao(sinalizacao);
  c.servidorPagina = await servir();
  c.navegador = await abrirNavegadorWebrtc();
  const porta = 20000 + Math.floor(Math.random() * 20000);
  c.programa = spawn(programa, [], {
    stdio: ['ignore', 'inherit', 'pipe'],
    env: {
      ...process.env,
      TELVIX_SERVER: c.sinal.url,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${porta}`,
      HOME: c.pasta,
      XDG_CONFIG_HOME: join(c.pasta, 'config'),
      XDG_DATA_HOME: join(c.pasta, 'dados'),
      XDG_CACHE_HOME: join(c.pasta, 'cache'),
      TMPDIR: c.pasta,
      ...ambiente,
    },
  });
  seguirSaidaDeErro(c);
  c.app = await abrirCdp(porta, 60000);
  await ate(() => c.app.avaliar('typeof window.__TELVIX__ === "object"'), 'ponte do app');
  await c.app.avaliar(`(async () => {
    window.__ev = [];
    for (const n of ${JSON.stringify(EVENTOS)}) await window.__TELVIX__.listen(n, (c) => window.__ev.push({ n, c }));
    return true;
  })()`);
  c.eventosDe = async (n) => (await c.app.avaliar('window.__ev')).filter((e) => e.n === n);
  c.codigo = () => ate(async () => {
    const v = await c.app.avaliar(`window.__TELVIX__.invoke('codigo_atual', {}).catch(() => null)`);
    return typeof v === 'string' && /^\d{9}$/.test(v) ? v : null;
  }, 'código do cliente', 60000);
  c.pedirAtendimento = (codigo) => pedirAtendimento(c, codigo);
  c.abrirAtendimento = (codigo) => abrirAtendimento(c, codigo);
  c.fechar = () => fechar(c);
  return c;
}

// One agent's request, approved through the bridge: {pagina, contexto, sid}.
async function pedirAtendimento(c, codigo) {
  const falhar = (m) => { throw new Error(m); };
  const contexto = await c.navegador.newContext();
  const pagina = await contexto.newPage();
  await pagina.goto(c.servidorPagina.url);
  if (!await pagina.evaluate(([u, s]) => window.destravar(u, s), [c.sinal.url, SENHA])) falhar('unlock recusado');
  const pendente = await pagina.evaluate((x) => window.pedir(x), codigo);
  if (pendente.tipo !== 'connect_pending') falhar('pedido recusado: ' + JSON.stringify(pendente));
  const sid = pendente.session_id;
  await ate(async () => (await c.eventosDe('telvix:pedido')).some((e) => e.c?.session_id === sid), 'pedido no app');
  const aceite = pagina.evaluate(() => window.aguardarAceite());
  const aprovado = await c.app.avaliar(`window.__TELVIX__.invoke('aprovar', { sessionId: ${JSON.stringify(sid)} })`);
  const aceito = await aceite;
  if (aprovado !== true || aceito.tipo !== 'connect_accepted') falhar('aprovação falhou: ' + JSON.stringify(aceito));
  return { pagina, contexto, sid };
}

// One agent session up to decoded video: unlock, connect by code, approval through the bridge.
async function abrirAtendimento(c, codigo) {
  const { pagina, contexto, sid } = await pedirAtendimento(c, codigo);
  await ate(async () => {
    const s = await pagina.evaluate(() => window.situacao());
    return s.conexao === 'connected' && Object.values(s.canais).every((x) => x === 'open');
  }, 'conexão e canais abertos').catch(async (e) => {
    console.error('sem conexão:', JSON.stringify(await pagina.evaluate(() => ({
      ice: st.pc && st.pc.iceConnectionState,
      recebidos: st.msgs.filter((m) => m.tipo === 'ice_candidate').map((m) => m.candidate.candidate),
      msgs: st.msgs.map((m) => m.tipo),
    }))));
    throw e;
  });
  // Something changing on the display, so that the capture has frames to send.
  const pisca = setInterval(() => {
    c.extras.push(spawn('xmessage', ['-geometry', '120x60+0+0', '-timeout', '1', String(Date.now())], { stdio: 'ignore' }));
  }, 300);
  const stats = await ate(async () => {
    const s = await pagina.evaluate(() => window.estatisticas());
    return s && s.framesDecoded > 5 ? s : null;
  }, 'quadros decodificados').finally(() => clearInterval(pisca));
  return { pagina, contexto, sid, stats };
}

// The program's standard error goes on to the test's, and its panic reports are kept.
function seguirSaidaDeErro(c) {
  c.panicosSaida = [];
  let resto = '';
  c.programa.stderr.on('data', (b) => {
    process.stderr.write(b);
    const linhas = (resto + b.toString('utf8')).split('\n');
    resto = linhas.pop();
    c.panicosSaida.push(...linhas.filter((l) => PANICO.test(l)));
  });
}

// A panic, as the program writes it to its log ("PANIC: panicked at <where>") and to its
// standard error ("thread '<name>' panicked at <where>").
const PANICO = /PANIC: panicked at|^thread '.*' panicked at/;

// Every panic the program reported so far: the lines of its logs and of its standard error.
export function panicosDoPrograma(c) {
  const linhas = [];
  for (const nome of readdirSync(c.pasta).filter((n) => /^telvix-.*\.log$/.test(n))) {
    const l = readFileSync(join(c.pasta, nome), 'utf8').split('\n');
    l.forEach((linha, i) => {
      if (PANICO.test(linha)) linhas.push(`${nome}: ${linha} ${l[i + 1] ?? ''}`);
    });
  }
  return [...linhas, ...(c.panicosSaida ?? [])];
}

// Ends everything the client started. A panic of the program at any moment of its run fails
// the test that ran it, here, after the program exited.
async function fechar(c) {
  for (const p of c.extras) p.kill('SIGKILL');
  c.app?.fechar();
  if (c.programa && c.programa.exitCode === null && c.programa.signalCode === null) {
    const fim = new Promise((ok) => c.programa.once('exit', ok));
    c.programa.kill('SIGTERM');
    const limite = setTimeout(() => c.programa.kill('SIGKILL'), 10000);
    await fim;
    clearTimeout(limite);
  }
  await c.navegador?.close();
  c.servidorPagina?.fechar();
  await c.sinal?.parar();
  const panicos = c.pasta && c.programa ? panicosDoPrograma(c) : [];
  if (process.env.TELVIX_E2E_MANTER || panicos.length) console.error('pasta do programa mantida: ' + c.pasta);
  else if (c.pasta) rmSync(c.pasta, { recursive: true, force: true });
  if (panicos.length) throw new Error(`o programa entrou em pânico:\n${panicos.join('\n')}`);
}
