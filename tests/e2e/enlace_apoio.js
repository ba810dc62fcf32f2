// Support of the narrow-link test and benchmark: a shaped link inside the test's network
// namespace (tc tbf for the bandwidth, an nftables drop rule for the loss), a display whose
// picture keeps moving, and the product page as the agent, counting the frames it decodes.
// Runs inside the namespace of sessao_host_e2e.sh, where both ends of the media use the
// namespace's private addresses: their packets cross the namespace's loopback device, so the
// shaping sits there and touches only UDP to 10.77.0.0/24 (the signalling, the pages and the
// debugging port stay on 127.0.0.1, unshaped).
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ate, iniciarCliente } from './sessao_host_apoio.js';
import { servirUi, abrirPagina } from './pagina-apoio.js';
import { pedirConexao } from './atendimento_apoio.js';

const REDE = '10.77.0.0/24';

function executar(programa, args) {
  execFileSync(programa, args, { stdio: 'pipe' });
}

export function temModelagem() {
  try {
    executar('tc', ['qdisc', 'show', 'dev', 'lo']);
    executar('nft', ['list', 'tables']);
    return true;
  } catch {
    return false;
  }
}

// The link between client and agent: `kbps` of bandwidth (0: no limit) and `perda` percent of
// the packets dropped, each direction. A tbf with a 200 ms queue, like a small router's.
export function moldarEnlace({ kbps = 0, perda = 0 } = {}) {
  limparEnlace();
  if (kbps > 0) {
    // Unclassified traffic (htb's default names no class) goes out directly, unshaped: the
    // loopback's TCP (signalling, pages, debugging port) never waits behind the link.
    executar('tc', ['qdisc', 'add', 'dev', 'lo', 'root', 'handle', '1:', 'htb', 'default', '99']);
    executar('tc', ['class', 'add', 'dev', 'lo', 'parent', '1:', 'classid', '1:2', 'htb', 'rate', '10gbit',
      'burst', '1mb', 'cburst', '1mb']);
    executar('tc', ['qdisc', 'add', 'dev', 'lo', 'parent', '1:2', 'handle', '20:', 'tbf',
      'rate', `${kbps}kbit`, 'burst', '8kb', 'latency', '200ms']);
    executar('tc', ['filter', 'add', 'dev', 'lo', 'parent', '1:', 'protocol', 'ip', 'prio', '1', 'u32',
      'match', 'ip', 'protocol', '17', '0xff', 'match', 'ip', 'dst', REDE, 'flowid', '1:2']);
  }
  if (perda > 0) {
    executar('nft', ['add', 'table', 'inet', 'telvix_enlace']);
    executar('nft', ['add', 'chain', 'inet', 'telvix_enlace', 'entrada', '{ type filter hook input priority 0; }']);
    executar('nft', ['add', 'rule', 'inet', 'telvix_enlace', 'entrada', 'ip', 'daddr', REDE, 'meta', 'l4proto', 'udp',
      'numgen', 'random', 'mod', '100', '<', String(perda), 'drop']);
  }
}

export function limparEnlace() {
  try { executar('tc', ['qdisc', 'del', 'dev', 'lo', 'root']); } catch { /* none */ }
  try { executar('nft', ['delete', 'table', 'inet', 'telvix_enlace']); } catch { /* none */ }
}

// Packets the shaper dropped so far (0 without one).
export function descartesDoModelador() {
  try {
    const t = execFileSync('tc', ['-s', 'qdisc', 'show', 'dev', 'lo'], { encoding: 'utf8' });
    const m = /qdisc tbf[\s\S]*?dropped (\d+)/.exec(t);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// A desktop that is costly to encode (a fine random pattern over the whole root window, like
// a photo) with a window sliding across it ten times a second: the picture keeps moving.
export async function animarTela(cliente) {
  const lado = 128;
  const bits = randomBytes((lado * lado) / 8).map((b) => b & randomBytes(1)[0]);
  const xbm = `#define p_width ${lado}\n#define p_height ${lado}\nstatic unsigned char p_bits[] = {\n` +
    [...bits].map((b) => '0x' + b.toString(16).padStart(2, '0')).join(',') + '};\n';
  const arquivo = join(cliente.pasta, 'fundo.xbm');
  writeFileSync(arquivo, xbm);
  executar('xsetroot', ['-bitmap', arquivo, '-fg', '#203040', '-bg', '#d0c8b0']);
  const janela = spawn('xmessage', ['-name', 'telvix-movel', '-geometry', '360x240+0+300',
    '-bg', '#ffffff', '-fg', '#000000', 'uma janela que se move'], { stdio: 'ignore' });
  cliente.extras.push(janela);
  const id = await ate(() => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--classname', 'telvix-movel'],
        { encoding: 'utf8' }).trim().split('\n')[0] || null;
    } catch { return null; }
  }, 'a janela móvel aparece', 15000);
  let passo = 0;
  let ocupado = false;
  const relogio = setInterval(() => {
    if (ocupado) return;
    ocupado = true;
    passo++;
    const x = 40 + ((passo * 37) % 1400);
    const y = 200 + Math.round(200 * Math.sin(passo / 7));
    const p = spawn('xdotool', ['windowmove', id, String(x), String(y)], { stdio: 'ignore' });
    p.on('exit', () => { ocupado = false; });
    p.on('error', () => { ocupado = false; });
  }, 100);
  return () => {
    clearInterval(relogio);
    janela.kill('SIGKILL');
  };
}

// Runs in the agent's page before its scripts: keeps every peer connection, notes each image
// level the host announces on the control channel ("imagem_config_auto"), and from the first
// video record on samples the inbound video's counters every 50 ms.
function contarQuadros() {
  window.__pcs = [];
  window.__amostras = [];
  window.__niveis = [];
  const Original = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Original {
    constructor(...a) {
      super(...a);
      window.__pcs.push(this);
    }
    createDataChannel(nome, ...resto) {
      const canal = super.createDataChannel(nome, ...resto);
      if (nome === 'control') {
        canal.addEventListener('message', (e) => {
          let m;
          try { m = JSON.parse(e.data); } catch { return; }
          if (m && m.t === 'imagem_config_auto') window.__niveis.push({ ...m, t: performance.now() });
        });
      }
      return canal;
    }
  };
  setInterval(async () => {
    const pc = window.__pcs.at(-1);
    if (!pc) return;
    let r;
    try { r = await pc.getStats(); } catch { return; }
    r.forEach((s) => {
      if (s.type !== 'inbound-rtp' || s.kind !== 'video') return;
      const a = {
        t: performance.now(), dec: s.framesDecoded || 0, rec: s.framesReceived || 0,
        kf: s.keyFramesDecoded || 0, pli: s.pliCount || 0, nack: s.nackCount || 0,
        perdidos: s.packetsLost || 0, bytes: s.bytesReceived || 0,
      };
      const u = window.__amostras.at(-1);
      // only changes are kept, plus one a second to mark time
      if (!u || u.dec !== a.dec || u.rec !== a.rec || a.t - u.t >= 1000) window.__amostras.push(a);
    });
  }, 50);
}

// The product page as the agent against the client program: unlock, connect by code, approval
// in the client's window. Returns {pagina, contexto, ui, fechar}.
export async function abrirAgente(cliente) {
  const ui = await servirUi();
  const agente = await abrirPagina(cliente.navegador, ui.url, {
    ultimoComando: 'nome_atendente',
    init: contarQuadros,
    respostas: {
      servidor_url: { valor: cliente.sinal.url + '/' },
      nome_atendente: { valor: 'TX — Ana' },
    },
  });
  const { pagina } = agente;
  await pedirConexao(agente, cliente, { apelido: 'Enlace' });
  await ate(async () => (await pagina.evaluate(() => window.__pcs.length)) > 0, 'a conexão do atendente', 60000)
    .catch(async (e) => {
      console.error('página do atendente:', await pagina.evaluate(() => document.body.innerText.replace(/\s+/g, ' ').slice(0, 600)));
      throw e;
    });
  return {
    pagina,
    agora: () => pagina.evaluate(() => performance.now()),
    amostras: () => pagina.evaluate(() => window.__amostras),
    // the image levels announced so far: [{t, nivel, fps, bitrate_kbps, altura}]
    niveis: () => pagina.evaluate(() => window.__niveis),
    async fechar() {
      await agente.contexto.close().catch(() => {});
      await ui.fechar();
    },
  };
}

// Over [de, ate] (page milliseconds): decoded frames a second, the longest time without a new
// decoded frame, and the other counters' growth.
export function medir(amostras, de, ate) {
  const dentro = amostras.filter((a) => a.t >= de && a.t <= ate);
  const antes = amostras.filter((a) => a.t < de).at(-1) || dentro[0];
  if (!antes || dentro.length === 0) return null;
  const fim = dentro.at(-1);
  let maiorLacuna = 0;
  let ultimoNovo = de;
  let dec = antes.dec;
  for (const a of dentro) {
    if (a.dec > dec) {
      maiorLacuna = Math.max(maiorLacuna, a.t - ultimoNovo);
      ultimoNovo = a.t;
      dec = a.dec;
    }
  }
  maiorLacuna = Math.max(maiorLacuna, ate - ultimoNovo);
  const s = (ate - de) / 1000;
  return {
    quadrosPorSegundo: Math.round(((fim.dec - antes.dec) / s) * 10) / 10,
    recebidosPorSegundo: Math.round(((fim.rec - antes.rec) / s) * 10) / 10,
    maiorLacunaS: Math.round(maiorLacuna / 100) / 10,
    keyframes: fim.kf - antes.kf,
    plis: fim.pli - antes.pli,
    nacks: fim.nack - antes.nack,
    kbps: Math.round(((fim.bytes - antes.bytes) * 8) / s / 1000),
  };
}

// After the link became clean at `desde`: the seconds until a 2 s window in which the agent
// decoded every frame it received (at least 2 a second), or null when it never did by `ate`.
export function segundosAteVoltar(amostras, desde, ate) {
  const dentro = amostras.filter((a) => a.t >= desde && a.t <= ate);
  for (const a of dentro) {
    const m = medir(amostras, a.t, a.t + 2000);
    if (!m || a.t + 2000 > ate) break;
    if (m.quadrosPorSegundo >= 2 && m.quadrosPorSegundo >= 0.9 * m.recebidosPorSegundo && m.maiorLacunaS <= 1)
      return Math.round((a.t + 2000 - desde) / 100) / 10;
  }
  return null;
}

// What the client program logged about the link: the controller's changes, the key frames
// made and the retransmissions dropped.
export function registroDoCliente(cliente) {
  const linhas = readdirSync(cliente.pasta)
    .filter((n) => /^telvix-app-\d+\.log$/.test(n))
    .flatMap((n) => readFileSync(join(cliente.pasta, n), 'utf8').split('\n'));
  const keyframes = linhas.filter((l) => l.includes('keyframe codificado'))
    .map((l) => Number(/bytes=(\d+)/.exec(l)?.[1] || 0));
  return {
    niveis: linhas.filter((l) => l.includes('controle adaptativo ajustou vídeo'))
      .map((l) => /nivel=(\d+).*fps=(\d+).*bitrate=(\d+)/.exec(l)?.slice(1).join('/')),
    keyframes: keyframes.length,
    keyframeMaiorBytes: keyframes.length ? Math.max(...keyframes) : 0,
    rtxDescartadas: linhas.filter((l) => l.includes('retransmissões além do orçamento'))
      .map((l) => Number(/descartadas=(\d+)/.exec(l)?.[1] || 0)).at(-1) || 0,
  };
}

export const dormir = (ms) => new Promise((ok) => setTimeout(ok, ms));

// One session of the client program TELVIX_PROGRAMA that starts on the first condition's link,
// so its first minute is on it too. Each condition {nome, kbps, perda, adaptarS, medirS} holds
// for adaptarS + medirS seconds and is measured after the adaptation; then the link is made
// clean and `volta` is the seconds until the picture is whole again (null: not within voltaS).
export async function sessaoNoEnlace(condicoes, { voltaS = 15 } = {}) {
  const cliente = await iniciarCliente();
  let parar = null;
  let agente = null;
  try {
    parar = await animarTela(cliente);
    moldarEnlace(condicoes[0]);
    agente = await abrirAgente(cliente);
    const comeco = await agente.agora();
    const resultados = [];
    for (const c of condicoes) {
      moldarEnlace(c);
      const inicio = await agente.agora();
      await dormir((c.adaptarS + c.medirS) * 1000);
      const fim = await agente.agora();
      const m = medir(await agente.amostras(), inicio + c.adaptarS * 1000, fim);
      resultados.push({ nome: c.nome, ...m, descartesModelador: descartesDoModelador() });
    }
    limparEnlace();
    const limpo = await agente.agora();
    await dormir(voltaS * 1000 + 500);
    const amostras = await agente.amostras();
    const volta = segundosAteVoltar(amostras, limpo, limpo + voltaS * 1000);
    // frames decoded in each second of the session, for a failure's report
    const porSegundo = [];
    for (let t = comeco; t + 1000 <= limpo + voltaS * 1000; t += 1000) {
      const m = medir(amostras, t, t + 1000);
      porSegundo.push(m ? Math.round(m.quadrosPorSegundo) : 0);
    }
    return { resultados, volta, porSegundo: porSegundo.join(' '), registro: registroDoCliente(cliente) };
  } finally {
    limparEnlace();
    parar?.();
    await agente?.fechar();
    await cliente.fechar();
  }
}
