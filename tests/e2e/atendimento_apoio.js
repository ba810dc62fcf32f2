// The product page as the agent against the real program as the client (sessao_host_apoio.js):
// the page opened on the client's signalling server, one session connected up to the shown
// picture, and where a pixel of the client's monitor sits on the page and in the video.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { ate } from './sessao_host_apoio.js';
import { abrirPagina } from './pagina-apoio.js';
import { SENHA } from './pagina-sessao-apoio.js';

export const painel = '#host-abas section:not(.oculto) ';
export const papel = (r) => painel + `[data-role=${r}]`;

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
    console.error(registroDoCliente(cliente));
    throw e;
  } finally {
    clearInterval(pisca);
  }
}

// The last lines of the client program's log, for a failure's report.
export function registroDoCliente(cliente, linhas = 60) {
  const nomes = readdirSync(cliente.pasta).filter((n) => /^telvix-app-\d+\.log$/.test(n));
  return nomes.map((n) => readFileSync(join(cliente.pasta, n), 'utf8').split('\n').slice(-linhas).join('\n')).join('\n');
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
