// Host CPU of the client program on a still screen, thread by thread (the processes it started,
// such as the web engine's renderer, included): one approved agent session showing video, the
// program's windows unmapped, then rounds of CPU time read from /proc/<pid>/task/*/stat. Prints, per round, the whole program (% of one core) and every thread
// that spent anything, and at the end the median of each thread name over the rounds.
// TELVIX_BENCH_RODADAS rounds (3) of TELVIX_BENCH_SEGUNDOS seconds (20). With TELVIX_BENCH_PERF
// set to a folder, a `perf record -g` of the whole program over one more round is written there
// (perf.data; read it with `perf report -i <folder>/perf.data --sort comm,dso,sym`).
// Runs inside bench/cpu_parada.sh (network namespace, 1280x720 display).
import { execFileSync, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { ate, iniciarCliente } from '../tests/e2e/sessao_host_apoio.js';
import { TICKS, threadsArvore } from './cpu_apoio.mjs';

const RODADAS = Number(process.env.TELVIX_BENCH_RODADAS || 3);
const SEGUNDOS = Number(process.env.TELVIX_BENCH_SEGUNDOS || 20);
const PERF = process.env.TELVIX_BENCH_PERF;

const dormir = (ms) => new Promise((ok) => setTimeout(ok, ms));
const mediana = (v) => { const a = [...v].sort((p, q) => p - q); return a[Math.floor(a.length / 2)]; };

// One round: % of one core of the program with its descendants, and of each thread name
// (threads of one name summed). Threads that ended during the round are not counted.
async function rodada(pid) {
  const t0 = threadsArvore(pid);
  const inicio = process.hrtime.bigint();
  await dormir(SEGUNDOS * 1000);
  const s = Number(process.hrtime.bigint() - inicio) / 1e9;
  const t1 = threadsArvore(pid);
  const pct = (ticks) => (100 * ticks) / TICKS / s;
  const porNome = new Map();
  const porThread = [];
  let total = 0;
  for (const [tid, { nome, ticks }] of t1) {
    const d = ticks - (t0.get(tid)?.ticks ?? 0);
    total += d;
    porNome.set(nome, (porNome.get(nome) ?? 0) + pct(d));
    if (d > 0) porThread.push({ tid, nome, pct: pct(d) });
  }
  porThread.sort((a, b) => b.pct - a.pct);
  return { total: pct(total), porNome, porThread, nThreads: t1.size };
}

const cliente = await iniciarCliente();
let codigoSaida = 0;
try {
  const pid = cliente.programa.pid;
  const janelas = () => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
    } catch { return []; }
  };
  const ocultar = () => { for (const w of janelas()) execFileSync('xdotool', ['windowunmap', w]); };
  await ate(() => {
    try {
      return execFileSync('xdotool', ['search', '--pid', String(pid)], { encoding: 'utf8' }).trim();
    } catch { return null; }
  }, 'janelas do programa');
  ocultar();
  const a = await cliente.abrirAtendimento(await cliente.codigo());
  ocultar();  // the approval may have shown them again
  // The debugging connection is the test's, not the product's: closed before measuring.
  cliente.app.fechar();
  await dormir(3000);

  const rodadas = [];
  for (let i = 0; i < RODADAS; i++) {
    const r = await rodada(pid);
    rodadas.push(r);
    console.log(`rodada ${i + 1}: programa ${r.total.toFixed(2)} % de um núcleo, ${r.nThreads} threads`);
    for (const t of r.porThread) console.log(`  ${t.pct.toFixed(2).padStart(6)}  ${t.tid.padStart(13)}  ${t.nome}`);
  }
  const nomes = new Set(rodadas.flatMap((r) => [...r.porNome.keys()]));
  const linhas = [...nomes].map((n) => ({ n, m: mediana(rodadas.map((r) => r.porNome.get(n) ?? 0)) }))
    .filter((x) => x.m > 0).sort((p, q) => q.m - p.m);
  console.log(`mediana de ${RODADAS} rodadas de ${SEGUNDOS} s, tela parada, janela oculta: ` +
    `programa ${mediana(rodadas.map((r) => r.total)).toFixed(2)} % de um núcleo`);
  for (const { n, m } of linhas) console.log(`  ${m.toFixed(2).padStart(6)}  ${n}`);

  if (PERF) {
    const r = spawnSync('perf', ['record', '-g', '-F', '999', '-p', String(pid), '-o', join(PERF, 'perf.data'),
      '--', 'sleep', String(SEGUNDOS)], { stdio: 'inherit' });
    if (r.status !== 0) console.error('perf record falhou');
    else console.log(`perf: ${join(PERF, 'perf.data')}`);
  }
  const s = await a.pagina.evaluate(() => window.estatisticas());
  console.log(`vídeo no agente: ${s.largura}x${s.altura}, ${s.framesDecoded} quadros decodificados`);
} catch (e) {
  console.error(e);
  codigoSaida = 1;
} finally {
  await cliente.fechar();
}
process.exit(codigoSaida);
