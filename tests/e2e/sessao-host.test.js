// The host session end to end: the real program under Xvfb with the loopback signalling
// server, a small agent page in headless Chromium. The agent unlocks and connects by code, the
// client approves through the program's command bridge, H.264 from the client's display is
// decoded in Chromium, input bytes from the agent move the display's pointer, and the session
// ends from either side. Runs inside the network namespace of sessao_host_e2e.sh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarSinalizacao, abrirNavegadorWebrtc, SENHA } from './pagina-sessao-apoio.js';
import { abrirCdp } from './cdp_apoio.js';

const AQUI = dirname(fileURLToPath(import.meta.url));
const EVENTOS = ['codigo', 'pedido', 'atendendo', 'atend_estado', 'atendimento_fim', 'atend_erro', 'fim_pedido']
  .map((n) => 'telvix:' + n);

let sinal;
let servidorPagina;
let navegador;
let programa;
let pasta;
let app;
const extras = [];

async function ate(cond, descricao, ms = 30000, passo = 100) {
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

const eventos = () => app.avaliar('window.__ev');
const eventosDe = async (n) => (await eventos()).filter((e) => e.n === n);

function ponteiro() {
  const t = execFileSync('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
  return { x: Number(/X=(\d+)/.exec(t)[1]), y: Number(/Y=(\d+)/.exec(t)[1]) };
}

// One agent session up to decoded video: unlock, connect by code, approval through the bridge.
async function abrirAtendimento(codigo) {
  const contexto = await navegador.newContext();
  const pagina = await contexto.newPage();
  await pagina.goto(servidorPagina.url);
  assert.equal(await pagina.evaluate(([u, s]) => window.destravar(u, s), [sinal.url, SENHA]), true);
  const pendente = await pagina.evaluate((c) => window.pedir(c), codigo);
  assert.equal(pendente.tipo, 'connect_pending');
  const sid = pendente.session_id;
  await ate(async () => (await eventosDe('telvix:pedido')).some((e) => e.c?.session_id === sid), 'pedido no app');
  const aceite = pagina.evaluate(() => window.aguardarAceite());
  const aprovado = await app.avaliar(`window.__TELVIX__.invoke('aprovar', { sessionId: ${JSON.stringify(sid)} })`);
  assert.equal(aprovado, true);
  assert.equal((await aceite).tipo, 'connect_accepted');
  await ate(async () => {
    const s = await pagina.evaluate(() => window.situacao());
    return s.conexao === 'connected' && Object.values(s.canais).every((c) => c === 'open');
  }, 'conexão e canais abertos');
  // Something changing on the display, so that the capture has frames to send.
  const pisca = setInterval(() => {
    const j = spawn('xmessage', ['-geometry', '120x60+1700+20', '-timeout', '1', String(Date.now())], { stdio: 'ignore' });
    extras.push(j);
  }, 300);
  const stats = await ate(async () => {
    const s = await pagina.evaluate(() => window.estatisticas());
    return s && s.framesDecoded > 5 ? s : null;
  }, 'quadros decodificados').finally(() => clearInterval(pisca));
  return { pagina, contexto, sid, stats };
}

before(async () => {
  pasta = mkdtempSync(join(tmpdir(), 'telvix-host-e2e-'));
  sinal = await iniciarSinalizacao();
  servidorPagina = await servir();
  navegador = await abrirNavegadorWebrtc();
  const porta = 20000 + Math.floor(Math.random() * 20000);
  programa = spawn(process.env.TELVIX_PROGRAMA, [], {
    stdio: ['ignore', 'inherit', 'inherit'],
    env: {
      ...process.env,
      TELVIX_SERVER: sinal.url,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${porta}`,
      HOME: pasta,
      XDG_CONFIG_HOME: join(pasta, 'config'),
      XDG_DATA_HOME: join(pasta, 'dados'),
      XDG_CACHE_HOME: join(pasta, 'cache'),
      TMPDIR: pasta,
    },
  });
  app = await abrirCdp(porta, 60000);
  await ate(() => app.avaliar('typeof window.__TELVIX__ === "object"'), 'ponte do app');
  await app.avaliar(`(async () => {
    window.__ev = [];
    for (const n of ${JSON.stringify(EVENTOS)}) await window.__TELVIX__.listen(n, (c) => window.__ev.push({ n, c }));
    return true;
  })()`);
});

after(async () => {
  for (const p of extras) p.kill('SIGKILL');
  app?.fechar();
  if (programa && programa.exitCode === null) {
    const fim = new Promise((ok) => programa.once('exit', ok));
    programa.kill('SIGTERM');
    const limite = setTimeout(() => programa.kill('SIGKILL'), 10000);
    await fim;
    clearTimeout(limite);
  }
  await navegador?.close();
  servidorPagina?.fechar();
  await sinal?.parar();
  if (process.env.TELVIX_E2E_MANTER) console.error('pasta do programa mantida: ' + pasta);
  else if (pasta) rmSync(pasta, { recursive: true, force: true });
});

test('approval to live video and input, ended by either side', async () => {
  const codigo = await ate(async () => {
    const c = await app.avaliar(`window.__TELVIX__.invoke('codigo_atual', {}).catch(() => null)`);
    return typeof c === 'string' && /^\d{9}$/.test(c) ? c : null;
  }, 'código do cliente', 60000);

  // First session: video, a window drawn on the display, the pointer; the client ends it.
  const a = await abrirAtendimento(codigo);
  assert.equal(a.stats.codec, 'video/H264');
  assert.ok((await eventosDe('telvix:atendendo')).length >= 1);
  assert.ok((await eventosDe('telvix:atend_estado')).some((e) => e.c === 'conectado'));

  // MouseMove to the centre of the captured monitor: type 1, x and y little-endian.
  await a.pagina.evaluate(() => window.enviarInput([1, 0x00, 0x80, 0x00, 0x80]));
  await ate(() => {
    const p = ponteiro();
    return Math.abs(p.x - 960) <= 2 && Math.abs(p.y - 540) <= 2;
  }, 'o ponteiro do display vai ao centro');

  assert.equal(await app.avaliar(`window.__TELVIX__.invoke('encerrar_atendimento', {})`), null);
  const fimA = await ate(() => a.pagina.evaluate(() => window.st.fim), 'session_ended no atendente');
  assert.equal(fimA.reason, 'encerrar');
  await ate(async () => (await eventosDe('telvix:atendimento_fim')).length === 1, 'atendimento_fim no app');
  await a.contexto.close();

  // Second session: the agent leaves; the client's page hears the end.
  const b = await abrirAtendimento(codigo);
  await b.pagina.evaluate(() => window.desconectar());
  await ate(async () => (await eventosDe('telvix:atendimento_fim')).length === 2, 'segundo atendimento_fim no app');
  const erros = await eventosDe('telvix:atend_erro');
  assert.deepEqual(erros, []);
  await b.contexto.close();
});
