// Support of the end-to-end tests that run the product page as the agent against the real
// program as the client (under Xvfb, in the network namespace of sessao_host_e2e.sh): the
// set-up of both sides, the connection up to the first picture, and the client's log.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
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
  const agente = await abrirPagina(cliente.navegador, ui.url, {
    ultimoComando: 'nome_atendente',
    respostas: {
      servidor_url: { valor: cliente.sinal.url + '/' },
      nome_atendente: { valor: 'TX — Ana' },
      gravar_clipboard: { valor: true },
    },
  });
  const esperar = (fn, arg, timeout = 60000) => agente.pagina.waitForFunction(fn, arg, { timeout, polling: 100 });
  const a = {
    cliente,
    ui,
    agente,
    esperar,
    linhasChat: () => agente.pagina.$$eval(papel('chat-msgs') + ' > div', (l) => l.map((x) => x.textContent)),
    linhasChatCliente: () => cliente.app.avaliar(
      `Array.from(document.querySelectorAll('#chat-cliente-msgs > div')).map((d) => d.textContent)`),
    registroDoCliente: (linhas = 60) => registroDoCliente(cliente, linhas),
    conectar: () => conectar(a),
    fechar: async () => {
      await agente?.contexto.close().catch(() => {});
      await ui?.fechar();
      await cliente?.fechar();
    },
  };
  return a;
}

// Unlock, connect by the client's code, approval clicked in the client's window, and the first
// picture shown.
async function conectar({ cliente, agente, esperar, registroDoCliente }) {
  const { pagina } = agente;
  const codigo = await cliente.codigo();
  if (await pagina.$eval('#painel-conectar', (e) => e.classList.contains('oculto'))) {
    await pagina.fill('#senha', SENHA);
    await pagina.click('#form-destrava button[type=submit]');
    await esperar(() => !document.getElementById('painel-conectar').classList.contains('oculto'));
  }
  await pagina.fill('#codigo-alvo', codigo);
  await pagina.fill('#apelido-alvo', 'Recepção');
  await esperar(() => !document.getElementById('btn-conectar').disabled);
  await pagina.click('#btn-conectar');
  // the client presses "Permitir acesso" in its own window
  await ate(() => cliente.app.avaliar(`(() => {
    const b = document.getElementById('btn-aceitar');
    if (!b || b.offsetParent === null) return false;
    b.click();
    return true;
  })()`), 'o pedido aparece na janela do cliente');
  // something changing on the display until the page shows a picture
  const pisca = piscarTela(cliente);
  try {
    await esperar((s) => document.querySelector(s)?.videoWidth > 0, papel('video'));
  } catch (e) {
    console.error('página do atendente:', await pagina.evaluate(() => document.body.innerText.replace(/\s+/g, ' ')));
    console.error(registroDoCliente());
    throw e;
  } finally {
    pisca();
  }
}

// Small windows that come and go on the client's display (so the capture has new frames)
// until the returned function is called.
export function piscarTela(cliente, ms = 300) {
  const t = setInterval(() => {
    cliente.extras.push(spawn('xmessage', ['-geometry', '120x60+0+0', '-timeout', '1', String(Date.now())], { stdio: 'ignore' }));
  }, ms);
  return () => clearInterval(t);
}

// The whole log of the client program (or its last lines).
function registroDoCliente(cliente, linhas) {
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
