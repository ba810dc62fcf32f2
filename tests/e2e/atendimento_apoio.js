// Support of the end-to-end tests that run the product page as the agent against the real
// program as the client (under Xvfb, in the network namespace of sessao_host_e2e.sh): the
// set-up of both sides, the connection up to the first picture, where a pixel of the client's
// monitor sits on the page and in the video, and the client's log.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import readline from 'node:readline';
import { closeSync, openSync, readFileSync, readSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { ate, iniciarCliente } from './sessao_host_apoio.js';
import { servirUi, abrirPagina } from './pagina-apoio.js';
import { SENHA } from './pagina-sessao-apoio.js';

export const painel = '#host-abas section:not(.oculto) ';
export const papel = (r) => painel + `[data-role=${r}]`;

// The client program, the page's server and the agent page, not yet connected. `programa` and
// `raizUi`: another build's program and its checkout's page (TELVIX_PROGRAMA and this
// checkout's ui/ by default); `ambiente`: more variables of the program.
export async function abrirAtendimentoReal({ programa, raizUi, ambiente } = {}) {
  const cliente = await iniciarCliente({ programa, ambiente });
  const ui = await servirUi(raizUi);
  const agente = await abrirAgente(cliente, ui);
  const esperar = (fn, arg, timeout) => esperarNa(agente, fn, arg, timeout);
  const a = {
    cliente,
    ui,
    agente,
    esperar,
    linhasChat: () => agente.pagina.$$eval(papel('chat-msgs') + ' > div', (l) => l.map((x) => x.textContent)),
    linhasChatCliente: () => cliente.app.avaliar(
      `Array.from(document.querySelectorAll('#chat-cliente-msgs > div')).map((d) => d.textContent)`),
    registroDoCliente: (linhas = 60) => registroDoCliente(cliente, linhas),
    // something changing on the display until the page shows a picture
    conectar: () => conectar(agente, cliente, { mexer: () => abrirXmessage(cliente) }),
    fechar: async () => {
      await agente?.contexto.close().catch(() => {});
      await ui?.fechar();
      await cliente?.fechar();
    },
  };
  return a;
}

// The agent's page in the client's browser, pointed at the client's signalling server.
export function abrirAgente(cliente, ui) {
  return abrirPagina(cliente.navegador, ui.url, {
    ultimoComando: 'nome_atendente',
    respostas: {
      servidor_url: { valor: cliente.sinal.url + '/' },
      nome_atendente: { valor: 'TX — Ana' },
      gravar_clipboard: { valor: true },
    },
  });
}

export const esperarNa = (agente, fn, arg, timeout = 60000) =>
  agente.pagina.waitForFunction(fn, arg, { timeout, polling: 100 });

// Unlock, connect by the client's code under `apelido` and press "Permitir acesso" in the
// client's window.
export async function pedirConexao(agente, cliente, { apelido = 'Recepção' } = {}) {
  const { pagina } = agente;
  const codigo = await cliente.codigo();
  if (await pagina.$eval('#painel-conectar', (e) => e.classList.contains('oculto'))) {
    await pagina.fill('#senha', SENHA);
    await pagina.click('#form-destrava button[type=submit]');
    await esperarNa(agente, () => !document.getElementById('painel-conectar').classList.contains('oculto'));
  }
  await pagina.fill('#codigo-alvo', codigo);
  await pagina.fill('#apelido-alvo', apelido);
  await esperarNa(agente, () => !document.getElementById('btn-conectar').disabled);
  await pagina.click('#btn-conectar');
  await ate(() => cliente.app.avaliar(`(() => {
    const b = document.getElementById('btn-aceitar');
    if (!b || b.offsetParent === null) return false;
    b.click();
    return true;
  })()`), 'o pedido aparece na janela do cliente', 60000);
}

// A session up to the first picture shown: the request approved, then `aposAprovar` (say, the
// desktop's own sharing dialog answered), with `mexer` called every 300 ms meanwhile so that
// the client's screen changes.
export async function conectar(agente, cliente, { aposAprovar, mexer } = {}) {
  await pedirConexao(agente, cliente);
  const pisca = mexer ? setInterval(mexer, 300) : null;
  try {
    if (aposAprovar) await aposAprovar();
    await esperarNa(agente, (s) => document.querySelector(s)?.videoWidth > 0, papel('video'));
  } catch (e) {
    console.error('página do atendente:', await agente.pagina.evaluate(() => document.body.innerText.replace(/\s+/g, ' ')));
    console.error(registroDoCliente(cliente, 60));
    throw e;
  } finally {
    clearInterval(pisca);
  }
}

// Page coordinates of a pixel of the client's `monitor` ({x, y, w, h} in display pixels),
// through the picture drawn (letterboxed) in the video.
export async function naPagina(agente, monitor, x, y) {
  const r = await agente.pagina.$eval(papel('video'), (v) => {
    const b = v.getBoundingClientRect();
    const e = Math.min(b.width / v.videoWidth, b.height / v.videoHeight);
    return { left: b.left + (b.width - v.videoWidth * e) / 2, top: b.top + (b.height - v.videoHeight * e) / 2,
      w: v.videoWidth * e, h: v.videoHeight * e };
  });
  return { x: r.left + ((x - monitor.x + 0.5) / monitor.w) * r.w, y: r.top + ((y - monitor.y + 0.5) / monitor.h) * r.h };
}

// The colour ([r, g, b]) of the video's current picture at the pixel of `monitor` (the video
// shows that monitor whole).
export function corNoVideo(agente, monitor, x, y) {
  return agente.pagina.$eval(papel('video'), (v, [m, px, py]) => {
    const c = document.createElement('canvas');
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    const g = c.getContext('2d', { willReadFrequently: true });
    g.drawImage(v, 0, 0);
    const d = g.getImageData(Math.floor(((px - m.x + 0.5) / m.w) * v.videoWidth),
      Math.floor(((py - m.y + 0.5) / m.h) * v.videoHeight), 1, 1).data;
    return [d[0], d[1], d[2]];
  }, [monitor, x, y]);
}

// Small windows that come and go on the client's display (so the capture has new frames)
// until the returned function is called.
export function piscarTela(cliente, ms = 300) {
  const t = setInterval(() => abrirXmessage(cliente), ms);
  return () => clearInterval(t);
}

function abrirXmessage(cliente) {
  cliente.extras.push(spawn('xmessage', ['-geometry', '120x60+0+0', '-timeout', '1', String(Date.now())], { stdio: 'ignore' }));
}

// A helper program that answers one line per line asked: {pronta, pedir(linha), linhas, fechar}.
export function conversar(programa, args = []) {
  const proc = spawn(programa, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const chegadas = [];
  const esperando = [];
  const linhas = [];
  let fim = null;
  readline.createInterface({ input: proc.stdout }).on('line', (l) => {
    linhas.push(l);
    if (esperando.length) esperando.shift().ok(l);
    else chegadas.push(l);
  });
  proc.on('exit', (c, s) => {
    fim = new Error(`${programa} saiu (${s || c})`);
    for (const e of esperando.splice(0)) e.falha(fim);
  });
  const proxima = () => new Promise((ok, falha) => {
    if (chegadas.length) ok(chegadas.shift());
    else if (fim) falha(fim);
    else esperando.push({ ok, falha });
  });
  return {
    pronta: proxima(),
    pedir: (linha) => {
      proc.stdin.write(linha + '\n');
      return proxima();
    },
    linhas,
    fechar: () => proc.kill('SIGTERM'),
  };
}

// The Wayland end-to-end set-up (inside the desktop of atendimento_wayland_e2e.sh): the person
// at the desktop (telvix_pessoa_wayland), the real program as the client and the agent's page.
// {pessoa, cliente, ui, agente, fechar}.
export async function abrirAtendimentoWayland({ ambiente = {} } = {}) {
  const pessoa = conversar(process.env.TELVIX_PESSOA_WAYLAND);
  const pronta = await pessoa.pronta;
  if (pronta !== 'pronta') throw new Error('a pessoa não vê o desktop: ' + pronta);
  // not root here: the web engine's sandbox would want a helper the test machine lacks
  const cliente = await iniciarCliente({ ambiente: { QTWEBENGINE_DISABLE_SANDBOX: '1', ...ambiente } });
  const ui = await servirUi();
  const agente = await abrirAgente(cliente, ui);
  return {
    pessoa, cliente, ui, agente,
    fechar: async () => {
      await agente.contexto.close().catch(() => {});
      await ui.fechar();
      await cliente.fechar();
      pessoa.fechar();
    },
  };
}

// The whole log of the client program (or its last lines).
export function registroDoCliente(cliente, linhas) {
  const nomes = readdirSync(cliente.pasta).filter((n) => /^telvix-app-\d+\.log$/.test(n));
  return nomes.map((n) => {
    const l = readFileSync(join(cliente.pasta, n), 'utf8').split('\n');
    return (linhas ? l.slice(-linhas) : l).join('\n');
  }).join('\n');
}

// Every file under `raiz` as its relative path and SHA-256 (read in pieces: files may be large).
export function hashes(raiz) {
  const r = {};
  const andar = (pasta) => {
    for (const nome of readdirSync(pasta)) {
      const p = join(pasta, nome);
      if (statSync(p).isDirectory()) andar(p);
      else r[relative(raiz, p)] = shaArquivo(p);
    }
  };
  andar(raiz);
  return r;
}

export function shaArquivo(p) {
  const h = createHash('sha256');
  const fd = openSync(p, 'r');
  try {
    const b = Buffer.alloc(8 << 20);
    for (let n; (n = readSync(fd, b, 0, b.length, null)) > 0;) h.update(b.subarray(0, n));
  } finally {
    closeSync(fd);
  }
  return h.digest('hex');
}
