// One back end's half of bench/vidro_a_vidro_wayland.sh: glass-to-glass latency and the client's
// CPU on the session it runs in (X11 on Xvfb, or Wayland on a headless mutter desktop through the
// portal and PipeWire), at 1280x720, with the same change on both: the marker window
// (TELVIX_BENCH_MARCADOR, grey over the whole monitor) moves its red 100x100 square between two
// places; the latency runs from the display server having the new picture (and, on Wayland, from
// the compositor putting it on the monitor) to the first frame shown in the agent's Chromium that
// has it. Measured once the software encoder's frame-rate ceiling has reached 30. Then the CPU
// (% of one core) of the program with the processes it started (its web engine's renderer), of its
// threads, and of the desktop's side (the X server; or the compositor, PipeWire, WirePlumber and
// the portals), over 10 s of a still screen and 10 s of a square moving at 30 changes a second.
// Writes the figures as JSON to TELVIX_BENCH_SAIDA. On Wayland the desktop's sharing dialog is
// answered by TELVIX_BENCH_PESSOA, which afterwards, with the program gone, also times the same
// moves straight from mutter's screen cast (the desktop's own part of the latency).
// TELVIX_BENCH_AMOSTRAS changes (120 by default).
import { spawn, execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { ate, iniciarCliente } from '../tests/e2e/sessao_host_apoio.js';
import { TICKS, threadsArvore, ticksArvore } from './cpu_apoio.mjs';
import {
  dormir, etapasPrograma, instalarVigia, linhasRastro, logPrograma, tetoEm30, tres,
} from './vidro_apoio.mjs';

const AMOSTRAS = Number(process.env.TELVIX_BENCH_AMOSTRAS || 120);
const WAYLAND = process.env.XDG_SESSION_TYPE === 'wayland';
const LUGARES = [[100, 300], [900, 300]];

// The marker window: `pintar(x, y)` gives when the display server had the picture and when it
// was put on the monitor (ms since the epoch; null when the display did not tell).
async function abrirMarcador() {
  const proc = spawn(process.env.TELVIX_BENCH_MARCADOR, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const linhas = [];
  const esperando = [];
  createInterface({ input: proc.stdout }).on('line', (l) => {
    if (esperando.length) esperando.shift()(l);
    else linhas.push(l);
  });
  const proxima = () => new Promise((ok, falha) => {
    if (linhas.length) return ok(linhas.shift());
    const limite = setTimeout(() => falha(new Error('o marcador não respondeu')), 10000);
    esperando.push((l) => { clearTimeout(limite); ok(l); });
  });
  const inicio = await proxima();
  if (inicio !== 'pronto') throw new Error('marcador: ' + inicio);
  let fila = Promise.resolve();
  return {
    pid: proc.pid,
    pintar(x, y) {
      const r = fila.then(async () => {
        proc.stdin.write(`${x} ${y}\n`);
        const [, c, a] = (await proxima()).split(' ').map(Number);
        return { confirmado: c / 1000, apresentado: a ? a / 1000 : null };
      });
      fila = r.catch(() => {});
      return r;
    },
    fechar: () => proc.kill('SIGTERM'),
  };
}

// The desktop's side of the capture: processes named so, within the session (Wayland runs in a
// PID namespace of its own; the X server's pid is given).
function pidsDesktop() {
  if (!WAYLAND) return process.env.TELVIX_BENCH_SERVIDOR_PID ? [Number(process.env.TELVIX_BENCH_SERVIDOR_PID)] : [];
  const nomes = /^(mutter|pipewire|wireplumber|xdg-desktop-por|gnome-shell)/;
  return readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try { return nomes.test(readFileSync(`/proc/${p}/comm`, 'utf8')); } catch { return false; }
  }).map(Number);
}

// utime + stime (ticks) of each process, by pid.
function ticksDe(pids) {
  const t = new Map();
  for (const p of pids) {
    try {
      const c = readFileSync(`/proc/${p}/stat`, 'utf8');
      const f = c.slice(c.lastIndexOf(')') + 2).split(' ');
      t.set(p, { nome: c.slice(c.indexOf('(') + 1, c.lastIndexOf(')')), ticks: Number(f[11]) + Number(f[12]) });
    } catch { /* ended */ }
  }
  return t;
}

// % of one core while `durante` runs: the program with its descendants, the desktop's side (in
// all and by process name), and the program's threads (by name, those that spent anything).
async function cpuDurante(pid, durante) {
  const desktop = pidsDesktop();
  const p0 = ticksArvore(pid), d0 = ticksDe(desktop), t0 = threadsArvore(pid);
  const inicio = process.hrtime.bigint();
  await durante();
  const s = Number(process.hrtime.bigint() - inicio) / 1e9;
  const p1 = ticksArvore(pid), d1 = ticksDe(desktop), t1 = threadsArvore(pid);
  const pct = (ticks) => (100 * ticks) / TICKS / s;
  const porProcesso = {};
  let desktopTotal = 0;
  for (const [p, { nome, ticks }] of d1) {
    const d = ticks - (d0.get(p)?.ticks ?? 0);
    desktopTotal += d;
    porProcesso[nome] = (porProcesso[nome] ?? 0) + pct(d);
  }
  const threads = {};
  for (const [tid, { nome, ticks }] of t1) {
    const d = ticks - (t0.get(tid)?.ticks ?? 0);
    if (d > 0) threads[nome] = (threads[nome] ?? 0) + pct(d);
  }
  return { programa: pct(p1 - p0), desktop: pct(desktopTotal), porProcesso, threads };
}

// The changes the program was told of between `de` and `ate` (ms since the epoch), and how many
// of them had nothing new in the picture: their frame came out of the encoder as small as an
// unchanged one.
function avisosDeMudanca(pasta, pid, de, ate) {
  const log = logPrograma(pasta, pid);
  const cod = linhasRastro(log, 'rastro de vídeo: quadro codificado')
    .filter((c) => c.alteracao_us > 0 && c.copia_us / 1000 >= de && c.copia_us / 1000 <= ate);
  const ent = linhasRastro(log, 'rastro de vídeo: quadro entregue');
  let vazios = 0;
  for (const c of cod) {
    const e = ent.find((x) => Math.abs(x.decisao_us - c.copia_us) < 1000);
    if (e && e.bytes < 64) vazios++;
  }
  return { avisos: cod.length, vazios };
}

// The square's centre, as a fraction of the picture.
const centro = ([x, y]) => [(x + 50) / 1280, (y + 50) / 720];

async function main() {
  process.env.TELVIX_RASTRO_VIDEO = '1';
  const cliente = await iniciarCliente();
  const pid = cliente.programa.pid;
  let marcador = null;
  let resultado;
  try {
    // The program's own windows are put away (their repaints would be changes of the screen,
    // and on Wayland its buttons would look like the desktop's dialog to the person): unmapped
    // on X11, minimised through the program's own command on Wayland.
    const ocultar = async () => {
      if (WAYLAND) {
        await cliente.app.avaliar("window.__TELVIX__.invoke('janela_minimizar', {}).then(() => true, () => false)");
        return;
      }
      let ws = [];
      try {
        ws = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
      } catch { /* none */ }
      for (const w of ws) execFileSync('xdotool', ['windowunmap', w]);
    };
    const codigo = await cliente.codigo();
    await ocultar();
    // The square keeps moving while the session starts, so that there are frames to send.
    let passo = 0;
    let pisca = null;
    const piscar = () => {
      pisca = setInterval(() => { marcador.pintar(...LUGARES[passo++ % 2]).catch(() => {}); }, 300);
    };
    let a;
    try {
      if (WAYLAND) {
        // The desktop asks the person at the machine before it shares the screen; its dialog
        // must not be hidden under the marker, which comes once the person has answered.
        const atendimento = cliente.abrirAtendimento(codigo);
        atendimento.catch(() => {});
        await ate(() => logPrograma(cliente.pasta, pid).includes('pedindo ao desktop o compartilhamento'),
          'pedido de compartilhamento ao desktop');
        await ocultar();
        const dialogo = new Promise((ok) => {
          const p = spawn(process.env.TELVIX_BENCH_PESSOA, ['dialogo', '60'], { stdio: 'inherit' });
          p.on('exit', (c) => ok(c));
        });
        if ((await dialogo) !== 0) throw new Error('o diálogo de compartilhamento não foi respondido');
        marcador = await abrirMarcador();
        piscar();
        a = await atendimento;
      } else {
        marcador = await abrirMarcador();
        piscar();
        a = await cliente.abrirAtendimento(codigo);
      }
    } finally {
      clearInterval(pisca);
    }
    await ocultar();  // the approval may have shown them again
    await instalarVigia(a.pagina);
    // The agent must see the marker's square where it was put.
    const visivel = async () => {
      for (const l of LUGARES) {
        const espera = a.pagina.evaluate(([fx, fy]) => window.vigiar(fx, fy), centro(l));
        await dormir(200);
        await marcador.pintar(...l);
        const ok = await Promise.race([espera.then(() => true), dormir(5000).then(() => false)]);
        if (!ok) return false;
      }
      return true;
    };
    if (!await visivel()) throw new Error('a página não vê o marcador');

    // Changes keep the encoder busy while its ceiling rises to 30.
    const inicio = Date.now();
    await ate(async () => {
      await marcador.pintar(100 + Math.floor(Math.random() * 800), 300);
      return tetoEm30(cliente.pasta, pid);
    }, 'teto de fps do programa em 30', 240000, 200);
    const esperaTeto = (Date.now() - inicio) / 1000;

    const vistos = [];
    let semApresentacao = 0;
    const inicioMedida = Date.now();
    for (let i = 0; i < AMOSTRAS; i++) {
      const l = LUGARES[(i + 1) % 2];
      const espera = a.pagina.evaluate(([fx, fy]) => window.vigiar(fx, fy), centro(l));
      await dormir(150 + Math.random() * 100);
      const p = await marcador.pintar(...l);
      if (p.apresentado === null) semApresentacao++;
      const v = await Promise.race([espera, dormir(10000).then(() => null)]);
      if (!v) throw new Error(`mudança ${i} não vista pela página em 10 s`);
      vistos.push({ t0: p.confirmado, apresentado_local: p.apresentado, ...v });
    }
    const avisos = avisosDeMudanca(cliente.pasta, pid, inicioMedida, Date.now());
    const etapas = etapasPrograma(vistos, cliente.pasta, pid).map((e, i) => ({
      ...tres(e),
      total: e.total,
      desde_apresentacao: vistos[i].apresentado_local === null ? null : vistos[i].visto - vistos[i].apresentado_local,
      alteracao: e.alteracao ?? null,
      decisao: e.decisao ?? null,
      adiamentos: e.adiamentos ?? 0,
      copia: e.copia ?? null,
      codificado: e.codificado ?? null,
      entregue: e.entregue ?? null,
    }));

    // CPU: a still screen, then the square moving at 30 changes a second.
    await dormir(2000);
    const parada = await cpuDurante(pid, () => dormir(10000));
    const movendo = await cpuDurante(pid, async () => {
      const fim = Date.now() + 10000;
      for (let i = 0; Date.now() < fim; i++) {
        await marcador.pintar(100 + (i * 13) % 1000, 300);
        await dormir(33);
      }
    });
    const s = await a.pagina.evaluate(() => window.estatisticas());
    resultado = {
      sessao: WAYLAND ? 'wayland' : 'x11',
      esperaTeto,
      etapas,
      semApresentacao,
      avisos,
      cpu: { parada, movendo },
      video: `${s.largura}x${s.altura}`,
    };
  } finally {
    marcador?.fechar();
    await cliente.fechar();
  }
  // The desktop's own part, with the program gone: the same moves read straight from mutter's
  // screen cast through PipeWire.
  if (WAYLAND) resultado.desktopSo = cronometrarDesktop(Math.min(AMOSTRAS, 60));
  writeFileSync(process.env.TELVIX_BENCH_SAIDA, JSON.stringify(resultado));
}

function cronometrarDesktop(n) {
  const saida = execFileSync(process.env.TELVIX_BENCH_PESSOA,
    ['cronometrar', process.env.TELVIX_BENCH_MARCADOR, String(n)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  return JSON.parse(saida.trim().split('\n').at(-1));
}

try {
  await main();
  process.exit(0);
} catch (e) {
  console.error(e);
  process.exit(1);
}
