// Glass-to-glass latency at 720p30: from a change drawn on the client's display (a window
// moved, the move confirmed by the X server) to the first frame shown in the agent's Chromium
// that has it, through capture, encoding, WebRTC and decoding. Prints p50/p95 in ms, and the
// program's CPU share (of one core) over 10 s of a still screen and 10 s of a moving one.
// Runs inside bench/vidro_a_vidro.sh (network namespace, 1280x720 display).
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { ate, iniciarCliente } from '../tests/e2e/sessao_host_apoio.js';

const AMOSTRAS = Number(process.env.TELVIX_BENCH_AMOSTRAS || 60);

// utime + stime of a process, in seconds (clock ticks of 1/100 s).
function cpu(pid) {
  const campos = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(campos[11]) + Number(campos[12])) / 100;
}

// The program's CPU share in % of one core while `durante` runs for `ms`.
async function parcela(pid, ms, durante) {
  const c0 = cpu(pid);
  const t0 = Date.now();
  await durante(ms);
  return (100 * (cpu(pid) - c0)) / ((Date.now() - t0) / 1000);
}
const cliente = await iniciarCliente();
let codigoSaida = 0;
try {
  const a = await cliente.abrirAtendimento(await cliente.codigo());
  // A red 100x100 window; it jumps between two places of the 1280x720 display.
  const janela = spawn('xmessage', ['-title', 'telvix-marcador', '-bg', '#ff0000', '-fg', '#ff0000', '-geometry', '100x100+100+300', ' '],
    { stdio: 'ignore' });
  cliente.extras.push(janela);
  const id = await ate(() => {
    try {
      return execFileSync('xdotool', ['search', '--name', 'telvix-marcador'], { encoding: 'utf8' }).trim().split('\n')[0];
    } catch { return null; }
  }, 'janela de teste');
  await a.pagina.evaluate(() => new Promise((ok) => {
    const v = document.getElementById('v');
    const passo = () => (v.videoWidth ? ok() : setTimeout(passo, 50));
    passo();
  }));
  // The page watches one point for red, frame by frame, and tells when it first saw it.
  await a.pagina.evaluate(() => {
    window.vigiar = (fx, fy, vermelho) => new Promise((ok) => {
      const v = document.getElementById('v');
      const c = document.createElement('canvas');
      const g = c.getContext('2d', { willReadFrequently: true });
      const ver = () => {
        c.width = v.videoWidth;
        c.height = v.videoHeight;
        g.drawImage(v, 0, 0);
        const d = g.getImageData(Math.floor(fx * c.width), Math.floor(fy * c.height), 1, 1).data;
        const eh = d[0] > 180 && d[1] < 80 && d[2] < 80;
        if (eh === vermelho) ok(Date.now());
        else v.requestVideoFrameCallback(ver);
      };
      v.requestVideoFrameCallback(ver);
    });
  });
  const lugares = [[100, 300], [900, 300]];
  const amostras = [];
  for (let i = 0; i < AMOSTRAS; i++) {
    const [x, y] = lugares[(i + 1) % 2];
    const centro = [(x + 50) / 1280, (y + 50) / 720];
    const visto = a.pagina.evaluate(([fx, fy]) => window.vigiar(fx, fy, true), centro);
    await new Promise((ok) => setTimeout(ok, 150 + Math.random() * 100));
    execFileSync('xdotool', ['windowmove', '--sync', id, String(x), String(y)]);
    const t0 = Date.now();
    amostras.push((await visto) - t0);
  }
  amostras.sort((p, q) => p - q);
  const pc = (p) => amostras[Math.min(amostras.length - 1, Math.round(p * (amostras.length - 1)))];
  const pid = cliente.programa.pid;
  const parada = await parcela(pid, 10000, (ms) => new Promise((ok) => setTimeout(ok, ms)));
  const movendo = await parcela(pid, 10000, async (ms) => {
    const fim = Date.now() + ms;
    for (let i = 0; Date.now() < fim; i++) {
      execFileSync('xdotool', ['windowmove', id, String(100 + (i * 13) % 1000), '300']);
      await new Promise((ok) => setTimeout(ok, 33));
    }
  });
  console.log(`CPU do programa (% de um núcleo): tela parada ${parada.toFixed(1)}, tela em movimento ${movendo.toFixed(1)}`);
  const s = await a.pagina.evaluate(() => window.estatisticas());
  console.log(`vidro a vidro ${s.largura}x${s.altura}, ${AMOSTRAS} mudanças: p50 ${pc(0.5)} ms, p95 ${pc(0.95)} ms, máx ${amostras.at(-1)} ms`);
} catch (e) {
  console.error(e);
  codigoSaida = 1;
} finally {
  await cliente.fechar();
}
process.exit(codigoSaida);
