// Glass-to-glass latency at 720p, the program side by side with a bare chain: from a change drawn
// on the client's display (a window moved, the move confirmed by the X server) to the first frame
// shown in Chromium that has it. The program goes through capture, encoding, WebRTC and decoding;
// the bare chain (TELVIX_CADEIA_NUA: GStreamer's X capture, x264 with the program's settings and
// webrtcbin) to a page of the same Chromium. Every move is watched by both pages at once.
// Measured in the first seconds of a session (the software encoder's first frame-rate ceiling,
// 12, against the bare chain at 12 fps) and once the ceiling has reached 30 (against the bare
// chain at 30 fps). Then the host CPU (% of one core) of the program (its web engine's renderer
// process included) and of the bare chain at 30 fps, 10 s of a still screen and 10 s of a moving
// one, with the program's window unmapped.
// Prints the figures and their ratios. Runs inside bench/vidro_a_vidro.sh (network namespace,
// 1280x720 display).
// Every change is also split into where its time went: on the program's side from its video
// trace (TELVIX_RASTRO_VIDEO: change noticed, copy, encode, hand-off to the transport, packets
// into webrtcbin and onto the network), on the bare chain's from probes on its elements, and
// on both pages from the video frame's own metadata (packets received, frame presented).
// TELVIX_BENCH_AMOSTRAS sets the changes measured at ceiling 30 (120 by default).
import { spawn, execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { ate, iniciarCliente } from '../tests/e2e/sessao_host_apoio.js';
import { TICKS, threadsArvore, ticksArvore } from './cpu_apoio.mjs';
import {
  dormir, etapasPrograma, f1, instalarVigia, percentis, tetoEm30, textoEtapas, tres,
} from './vidro_apoio.mjs';

const AMOSTRAS = Number(process.env.TELVIX_BENCH_AMOSTRAS || 120);
const CADEIA_NUA = process.env.TELVIX_CADEIA_NUA;

// utime + stime of a process and of the processes it started (the program's web engine
// renderer), in seconds.
function cpu(pid) {
  return ticksArvore(pid) / TICKS;
}

// utime + stime of the threads of a process named `nome` (threads started by them inherit it,
// as the encoder's do), in seconds.
function cpuThreads(pid, nome) {
  let ticks = 0;
  for (const t of threadsArvore(pid).values()) if (t.nome === nome) ticks += t.ticks;
  return ticks / TICKS;
}

// The CPU shares in % of one core while `durante` runs for `ms`: of each process, and of the
// program's capture-and-encode threads.
async function parcelas(pids, ms, durante) {
  const c0 = pids.map(cpu);
  const k0 = cpuThreads(pids[0], 'telvix-capture');
  const t0 = Date.now();
  await durante(ms);
  const s = (Date.now() - t0) / 1000;
  const r = pids.map((p, i) => (100 * (cpu(p) - c0[i])) / s);
  r.captura = (100 * (cpuThreads(pids[0], 'telvix-capture') - k0)) / s;
  return r;
}

// The bare chain at `fps`, connected to a page of its own in the same Chromium.
async function iniciarCadeiaNua(navegador, fps) {
  const proc = spawn(CADEIA_NUA, [String(fps)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const contexto = await navegador.newContext();
  const pagina = await contexto.newPage();
  await pagina.setContent('<video id="v" autoplay muted playsinline></video>');
  await pagina.evaluate(() => {
    window.saida = [];
    const pc = new RTCPeerConnection();
    window.pc = pc;
    pc.ontrack = (e) => {
      const v = document.getElementById('v');
      v.srcObject = e.streams[0] || new MediaStream([e.track]);
      v.play().catch(() => {});
    };
    pc.onicecandidate = (e) => {
      if (e.candidate) window.saida.push({ candidate: e.candidate.candidate, sdpMLineIndex: e.candidate.sdpMLineIndex });
    };
    window.receber = async (m) => {
      if (m.sdp) {
        await pc.setRemoteDescription({ type: 'offer', sdp: m.sdp });
        await pc.setLocalDescription(await pc.createAnswer());
        window.saida.push({ sdp: pc.localDescription.sdp });
      } else if (m.candidate) {
        await pc.addIceCandidate({ candidate: m.candidate, sdpMLineIndex: m.sdpMLineIndex });
      }
    };
  });
  const rastro = [];
  createInterface({ input: proc.stdout }).on('line', (l) => {
    try {
      const m = JSON.parse(l);
      if (m.rastro) rastro.push(m);
      else pagina.evaluate((x) => window.receber(x), m).catch(() => {});
    } catch { /* not a signalling line */ }
  });
  const repasse = setInterval(async () => {
    const msgs = await pagina.evaluate(() => window.saida.splice(0)).catch(() => []);
    for (const m of msgs) proc.stdin.write(JSON.stringify(m) + '\n');
  }, 20);
  await ate(() => pagina.evaluate(() => document.getElementById('v').videoWidth > 0), `cadeia nua ${fps} fps mostrando vídeo`, 30000);
  await instalarVigia(pagina);
  return {
    pagina,
    pid: proc.pid,
    rastro,
    fechar: async () => {
      clearInterval(repasse);
      proc.stdin.end();
      const fim = new Promise((ok) => proc.once('exit', ok));
      const limite = setTimeout(() => proc.kill('SIGKILL'), 5000);
      await fim;
      clearTimeout(limite);
      await contexto.close();
    },
  };
}

// `n` moves of the red window between two places; each watched by every page at once. Gives,
// for each page, the latencies (ms) and what the page saw of each change (`vistos`: the instant
// the move was confirmed, `t0`, and the frame's metadata).
async function medir(id, paginas, n) {
  const lugares = [[100, 300], [900, 300]];
  const res = paginas.map(() => []);
  const vistos = paginas.map(() => []);
  for (let i = 0; i < n; i++) {
    const [x, y] = lugares[(i + 1) % 2];
    const centro = [(x + 50) / 1280, (y + 50) / 720];
    const espera = paginas.map((p) => p.evaluate(([fx, fy]) => window.vigiar(fx, fy), centro));
    await dormir(150 + Math.random() * 100);
    execFileSync('xdotool', ['windowmove', '--sync', id, String(x), String(y)]);
    const t0 = Date.now();
    const t = await Promise.all(espera);
    t.forEach((ti, k) => {
      res[k].push(ti.visto - t0);
      vistos[k].push({ t0, ...ti });
    });
  }
  res.vistos = vistos;
  return res;
}

// The bare chain's split: its probes (frame into the encoder, packets into webrtcbin and onto
// the network) and the page.
function etapasNua(vistos, rastro) {
  return vistos.map((v) => {
    const e = { total: v.visto - v.t0, t0: v.t0, rtp: v.rtp };
    const pilha = rastro.find((r) => r.rastro === 'webrtcbin' && r.rtp_ts === v.rtp);
    const rede = rastro.find((r) => r.rastro === 'rede' && r.rtp_ts === v.rtp);
    if (pilha) {
      e.webrtcbin = pilha.primeiro_us / 1000 - v.t0;
      // the frame that entered the encoder last before its packets came out
      let cod = null;
      for (const r of rastro) if (r.rastro === 'encoder' && r.us <= pilha.primeiro_us && (!cod || r.us > cod.us)) cod = r;
      if (cod) e.copia = cod.us / 1000 - v.t0;
    }
    if (rede) { e.rede = rede.ultimo_us / 1000 - v.t0; e.pacotes = rede.pacotes; }
    e.recebido = v.recebido === null ? null : v.recebido - v.t0;
    e.apresentado = v.apresentado === null ? null : v.apresentado - v.t0;
    e.decodificado = v.processamento === null || e.recebido === null ? null : e.recebido + v.processamento;
    e.saltados = v.saltados;
    return e;
  });
}

function resumoEtapas(rotulo, prog, nua) {
  const lado = (es) => {
    const ts = es.map(tres);
    const p = (k) => {
      const v = ts.map((t) => t[k]).filter((x) => x !== null);
      if (!v.length) return '—';
      const q = percentis(v);
      return `p50 ${f1(q.p50)} p95 ${f1(q.p95)} (n ${v.length})`;
    };
    return `hospedeiro ${p('host')}; rede ${p('rede')}; buffer+decodificação ${p('decodificacao')}; ` +
      `até a apresentação ${p('apresentacao')}; apresentação→visto ${p('deteccao')}`;
  };
  console.log(`${rotulo}, etapas (ms): programa: ${lado(prog)} | cadeia nua: ${lado(nua)}`);
  const atrasadas = (es) => es.filter((e) => e.saltados > 0).length;
  console.log(`${rotulo}: mudanças cuja detecção pode ter chegado tarde (a página não viu um quadro apresentado antes): ` +
    `programa ${atrasadas(prog)}, cadeia nua ${atrasadas(nua)}; mudanças vistas só numa repetição ociosa: ` +
    `${prog.filter((e) => e.alteracao === null).length}`);
  // The program's slow changes (its slowest 10 %), each beside the bare chain's view of it.
  const ordem = prog.map((e, i) => i).sort((a, b) => prog[b].total - prog[a].total);
  const lentas = ordem.slice(0, Math.max(3, Math.ceil(prog.length / 10)));
  for (const i of lentas) {
    console.log(`  mudança ${i}: programa: ${textoEtapas(prog[i])}`);
    console.log(`  ${' '.repeat(String(i).length + 8)} cadeia nua: ${textoEtapas(nua[i])}`);
  }
}

const fmt = (x) => x.toFixed(2);
function linha(rotulo, prog, nua, fpsNua) {
  const a = percentis(prog);
  const b = percentis(nua);
  console.log(`${rotulo}: programa p50 ${a.p50} ms, p95 ${a.p95} ms, máx ${a.max} ms | ` +
    `cadeia nua ${fpsNua} fps p50 ${b.p50} ms, p95 ${b.p95} ms | razão p50 ${fmt(a.p50 / b.p50)}, p95 ${fmt(a.p95 / b.p95)}`);
}

if (!CADEIA_NUA) {
  console.error('TELVIX_CADEIA_NUA não definido');
  process.exit(77);
}
process.env.TELVIX_RASTRO_VIDEO = '1';
const cliente = await iniciarCliente();
let codigoSaida = 0;
const abertas = [];
try {
  // The program's own windows are unmapped: their repaints would be changes of the screen.
  const pid = cliente.programa.pid;
  await ate(() => {
    try {
      return execFileSync('xdotool', ['search', '--pid', String(pid)], { encoding: 'utf8' }).trim();
    } catch { return null; }
  }, 'janelas do programa');
  const janelasPrograma = () => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
    } catch { return []; }
  };
  const ocultar = () => { for (const w of janelasPrograma()) execFileSync('xdotool', ['windowunmap', w]); };
  ocultar();

  // A red 100x100 window; it jumps between two places of the 1280x720 display.
  const janela = spawn('xmessage', ['-title', 'telvix-marcador', '-bg', '#ff0000', '-fg', '#ff0000', '-geometry', '100x100+100+300', ' '],
    { stdio: 'ignore' });
  cliente.extras.push(janela);
  const id = await ate(() => {
    try {
      return execFileSync('xdotool', ['search', '--name', 'telvix-marcador'], { encoding: 'utf8' }).trim().split('\n')[0];
    } catch { return null; }
  }, 'janela de teste');

  // The bare chain at the program's first ceiling is ready before the session starts.
  const nua12 = await iniciarCadeiaNua(cliente.navegador, 12);
  abertas.push(nua12);
  const a = await cliente.abrirAtendimento(await cliente.codigo());
  ocultar();  // the approval may have shown them again
  await a.pagina.evaluate(() => new Promise((ok) => {
    const v = document.getElementById('v');
    const passo = () => (v.videoWidth ? ok() : setTimeout(passo, 50));
    passo();
  }));
  await instalarVigia(a.pagina);
  const inicio = Date.now();
  // The first seconds: the ceiling stays at 12 for the first 15 s of a software encoder.
  const mInicio = await medir(id, [a.pagina, nua12.pagina], Math.min(AMOSTRAS, 30));
  const [pInicio, nInicio] = mInicio;
  const duracaoInicio = (Date.now() - inicio) / 1000;
  const etapasInicio = [etapasPrograma(mInicio.vistos[0], cliente.pasta, pid), etapasNua(mInicio.vistos[1], nua12.rastro)];
  await nua12.fechar();
  abertas.pop();

  const nua30 = await iniciarCadeiaNua(cliente.navegador, 30);
  abertas.push(nua30);
  // Changes keep the encoder busy enough for its cost to be measured while the ceiling rises.
  await ate(async () => {
    execFileSync('xdotool', ['windowmove', id, String(100 + Math.floor(Math.random() * 800)), '300']);
    return tetoEm30(cliente.pasta, pid);
  }, 'teto de fps do programa em 30', 240000, 200);
  const esperaTeto = (Date.now() - inicio) / 1000;
  const m30 = await medir(id, [a.pagina, nua30.pagina], AMOSTRAS);
  const [p30, n30] = m30;

  console.log(`vidro a vidro 1280x720, cada mudança vista pelas duas páginas ao mesmo tempo`);
  linha(`início da sessão (teto 12, ${pInicio.length} mudanças em ${duracaoInicio.toFixed(0)} s)`, pInicio, nInicio, 12);
  linha(`teto 30 (alcançado ${esperaTeto.toFixed(0)} s após o início, ${p30.length} mudanças)`, p30, n30, 30);
  const intervalo12 = 1000 / 12;
  const acima = pInicio.filter((v, i) => v - nInicio[i] > intervalo12).length;
  console.log(`início da sessão: mudanças mais de um intervalo (${intervalo12.toFixed(0)} ms) atrás da cadeia nua: ${acima} de ${pInicio.length}`);
  // From the program's trace: how long each change waited between being noticed and the
  // decision to encode it (the pacing of the current ceiling).
  const esperas = etapasInicio[0].filter((e) => e.alteracao !== null && e.decisao !== undefined)
    .map((e) => e.decisao - e.alteracao);
  if (esperas.length)
    console.log(`início da sessão: espera de uma mudança até a codificação no programa: máx ${Math.max(...esperas).toFixed(1)} ms ` +
      `(um intervalo a 12 fps: ${intervalo12.toFixed(1)} ms), ${esperas.filter((w) => w > intervalo12).length} de ${esperas.length} acima`);
  resumoEtapas('início da sessão', ...etapasInicio);
  const etapas30 = [etapasPrograma(m30.vistos[0], cliente.pasta, pid), etapasNua(m30.vistos[1], nua30.rastro)];
  resumoEtapas('teto 30', ...etapas30);
  // TELVIX_BENCH_ETAPAS: every change's split, as JSON, for a closer look.
  if (process.env.TELVIX_BENCH_ETAPAS)
    writeFileSync(process.env.TELVIX_BENCH_ETAPAS, JSON.stringify({ inicio: etapasInicio, teto30: etapas30 }));

  // Host CPU: the program and the bare chain at 30 fps, both on the same screen.
  ocultar();
  await dormir(2000);
  const parada = await parcelas([pid, nua30.pid], 10000, (ms) => dormir(ms));
  const movendo = await parcelas([pid, nua30.pid], 10000, async (ms) => {
    const fim = Date.now() + ms;
    for (let i = 0; Date.now() < fim; i++) {
      execFileSync('xdotool', ['windowmove', id, String(100 + (i * 13) % 1000), '300']);
      await dormir(33);
    }
  });
  const cpuLinha = (rotulo, x) => `${rotulo}: programa ${x[0].toFixed(1)} (captura e codificação ${x.captura.toFixed(1)}), ` +
    `cadeia nua 30 fps ${x[1].toFixed(1)}, razão ${fmt(x[0] / x[1])}`;
  console.log(`CPU (% de um núcleo), janela do programa oculta: ${cpuLinha('tela parada', parada)}; ${cpuLinha('tela em movimento', movendo)}`);
  const s = await a.pagina.evaluate(() => window.estatisticas());
  console.log(`vídeo do programa no fim: ${s.largura}x${s.altura}`);
} catch (e) {
  console.error(e);
  codigoSaida = 1;
} finally {
  for (const c of abertas) await c.fechar().catch(() => {});
  await cliente.fechar();
}
process.exit(codigoSaida);
