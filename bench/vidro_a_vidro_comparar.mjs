// Prints the two halves of bench/vidro_a_vidro_wayland.sh side by side: X11 and Wayland.
// Usage: node vidro_a_vidro_comparar.mjs X11.json [WAYLAND.json]
import { readFileSync } from 'node:fs';
import { percentis } from './vidro_apoio.mjs';

const META = 1.25;
const lados = process.argv.slice(2).map((f) => JSON.parse(readFileSync(f, 'utf8')));
const f1 = (x) => (x === null || x === undefined || Number.isNaN(x) ? '—' : x.toFixed(1));
const col = (t) => String(t).padStart(14);

// p50 and p95 of a stage over the changes that have it.
function pp(r, k) {
  const v = r.etapas.map((e) => e[k]).filter((x) => x !== null && x !== undefined);
  return v.length ? { ...percentis(v), n: v.length } : null;
}

function linha(rotulo, valores, razao = true) {
  let l = rotulo.padEnd(44) + valores.map((v) => col(f1(v))).join('');
  if (razao && valores.length === 2 && valores[0] && valores[1] !== null && valores[1] !== undefined)
    l += col((valores[1] / valores[0]).toFixed(2) + 'x');
  console.log(l);
}

console.log(`vidro a vidro 1280x720, teto 30, ${lados[0].etapas.length} mudanças por sessão ` +
  '(um quadrado vermelho 100x100 que salta entre dois lugares)');
console.log(''.padEnd(44) + lados.map((r) => col(r.sessao)).join('') + (lados.length === 2 ? col('razão') : ''));
const lat = lados.map((r) => pp(r, 'total'));
linha('latência p50 (ms)', lat.map((x) => x?.p50));
linha('latência p95 (ms)', lat.map((x) => x?.p95));
linha('latência máx (ms)', lat.map((x) => x?.max));
const ap = lados.map((r) => pp(r, 'desde_apresentacao'));
if (lados.some((r) => r.sessao === 'wayland'))
  linha('  desde a apresentação no monitor p50/p95', ap.map((x) => x?.p50), false),
  linha('', ap.map((x) => x?.p95), false);
console.log('etapas, p50 (ms após a mudança):');
for (const [k, r] of [['alteracao', 'mudança notada pelo programa'], ['copia', 'cópia feita'],
  ['codificado', 'codificado'], ['entregue', 'entregue ao transporte'], ['host', 'último pacote na rede']])
  linha('  ' + r, lados.map((x) => pp(x, k)?.p50), false);
console.log('etapas, duração p50 (ms):');
for (const [k, r] of [['rede', 'rede'], ['decodificacao', 'buffer e decodificação'],
  ['apresentacao', 'até a apresentação na página'], ['deteccao', 'apresentação até ser vista']])
  linha('  ' + r, lados.map((x) => pp(x, k)?.p50), false);
console.log('CPU (% de um núcleo):');
for (const [fase, nome] of [['parada', 'tela parada'], ['movendo', 'tela em movimento (30/s)']]) {
  linha(`  programa e filhos, ${nome}`, lados.map((r) => r.cpu[fase].programa));
  linha(`  lado do desktop, ${nome}`, lados.map((r) => r.cpu[fase].desktop), false);
}
for (const r of lados) {
  const top = Object.entries(r.cpu.movendo.threads).sort((a, b) => b[1] - a[1]).slice(0, 8);
  console.log(`  ${r.sessao}, threads do programa com a tela em movimento: ` +
    top.map(([n, v]) => `${n} ${v.toFixed(1)}`).join(', '));
}
for (const r of lados) {
  console.log(`${r.sessao}: teto 30 após ${r.esperaTeto.toFixed(0)} s; vídeo ${r.video}` +
    (r.semApresentacao ? `; ${r.semApresentacao} mudanças sem aviso de apresentação do compositor` : ''));
}
if (lados.length === 2) {
  const ok = (a, b) => b <= a * META;
  const lp = ok(lat[0].p50, lat[1].p50) && ok(lat[0].p95, lat[1].p95);
  const cpu = ok(lados[0].cpu.movendo.programa, lados[1].cpu.movendo.programa);
  console.log(`meta Wayland até ${META}x do X11: latência ${lp ? 'atingida' : 'NÃO atingida'}, ` +
    `CPU do programa em movimento ${cpu ? 'atingida' : 'NÃO atingida'}`);
}
