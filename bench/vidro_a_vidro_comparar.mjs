// Prints the halves of bench/vidro_a_vidro_wayland.sh side by side: X11 and Wayland, the rounds
// of each back end put together (changes pooled, CPU shares averaged).
// Usage: node vidro_a_vidro_comparar.mjs HALF.json...
import { readFileSync } from 'node:fs';
import { percentis } from './vidro_apoio.mjs';

const META = 1.25;

// Shares (objects of numbers, nested) averaged over the rounds.
function media(objs) {
  const r = {};
  for (const k of new Set(objs.flatMap((o) => Object.keys(o)))) {
    const v = objs.map((o) => o[k] ?? 0);
    r[k] = typeof v[0] === 'object' ? media(v.map((x) => x || {})) : v.reduce((a, b) => a + b, 0) / v.length;
  }
  return r;
}

const meios = process.argv.slice(2).map((f) => JSON.parse(readFileSync(f, 'utf8')));
const lados = ['x11', 'wayland'].map((sessao) => meios.filter((m) => m.sessao === sessao)).filter((ms) => ms.length)
  .map((ms) => ({
    sessao: ms[0].sessao,
    rodadas: ms.length,
    etapas: ms.flatMap((m) => m.etapas),
    cpu: media(ms.map((m) => m.cpu)),
    esperaTeto: ms.map((m) => m.esperaTeto),
    video: [...new Set(ms.map((m) => m.video))].join(', '),
    semApresentacao: ms.reduce((a, m) => a + (m.semApresentacao || 0), 0),
    temAvisos: ms.some((m) => m.avisos),
    avisos: ms.reduce((a, m) => a + (m.avisos?.avisos ?? 0), 0),
    avisosVazios: ms.reduce((a, m) => a + (m.avisos?.vazios ?? 0), 0),
    desktopSo: ms.some((m) => m.desktopSo) ? {
      confirmado: ms.flatMap((m) => m.desktopSo?.confirmado ?? []),
      apresentado: ms.flatMap((m) => m.desktopSo?.apresentado ?? []),
      quadros: ms.flatMap((m) => m.desktopSo?.quadros ?? []),
    } : null,
  }));

const f1 = (x) => (x === null || x === undefined || Number.isNaN(x) ? '—' : x.toFixed(1));
const col = (t) => String(t).padStart(14);
// p50, p95 and max of a stage over the changes that have it.
function pp(r, k) {
  const v = r.etapas.map((e) => e[k]).filter((x) => x !== null && x !== undefined);
  return v.length ? { ...percentis(v), n: v.length } : null;
}
function linha(rotulo, valores, razao = true) {
  let l = rotulo.padEnd(52) + valores.map((v) => col(f1(v))).join('');
  if (razao && valores.length === 2 && valores[0] && valores[1] !== null && valores[1] !== undefined)
    l += col((valores[1] / valores[0]).toFixed(2) + 'x');
  console.log(l);
}

console.log(`vidro a vidro 1280x720, teto 30: um quadrado vermelho 100x100 que salta entre dois lugares; ` +
  lados.map((r) => `${r.sessao} ${r.etapas.length} mudanças em ${r.rodadas} rodada(s)`).join(', ') +
  (lados.length === 2 ? ', as rodadas alternadas' : ''));
console.log(''.padEnd(52) + lados.map((r) => col(r.sessao)).join('') + (lados.length === 2 ? col('razão') : ''));
const lat = lados.map((r) => pp(r, 'total'));
const host = lados.map((r) => pp(r, 'host'));
linha('latência p50 (ms)', lat.map((x) => x?.p50));
linha('latência p95 (ms)', lat.map((x) => x?.p95));
linha('latência máx (ms)', lat.map((x) => x?.max));
linha('  no hospedeiro (até o último pacote na rede) p50', host.map((x) => x?.p50));
linha('  no hospedeiro p95', host.map((x) => x?.p95));
if (lados.some((r) => r.sessao === 'wayland')) {
  const ap = lados.map((r) => pp(r, 'desde_apresentacao'));
  linha('latência desde a apresentação no monitor p50', ap.map((x) => x?.p50), false);
  linha('latência desde a apresentação no monitor p95', ap.map((x) => x?.p95), false);
}
for (const r of lados.filter((x) => x.desktopSo && x.desktopSo.confirmado.length)) {
  const c = percentis(r.desktopSo.confirmado);
  const a = r.desktopSo.apresentado.length ? percentis(r.desktopSo.apresentado) : null;
  console.log(`${r.sessao}, só o desktop (as mesmas mudanças lidas direto do screen cast do mutter, sem o ` +
    `programa, ${r.desktopSo.confirmado.length} mudanças): p50 ${f1(c.p50)} p95 ${f1(c.p95)} ms; desde a ` +
    `apresentação p50 ${f1(a?.p50)} p95 ${f1(a?.p95)} ms` +
    (r.desktopSo.quadros.length ? `; imagens enviadas pelo desktop por mudança: p50 ${percentis(r.desktopSo.quadros).p50}, ` +
      `máx ${percentis(r.desktopSo.quadros).max}` : ''));
}
console.log('etapas no hospedeiro, p50 (ms após a mudança):');
for (const [k, r] of [['alteracao', 'mudança notada pelo programa'], ['decisao', 'vez do quadro (ritmo do teto)'], ['copia', 'cópia feita'],
  ['codificado', 'codificado'], ['entregue', 'entregue ao transporte'], ['host', 'último pacote na rede']])
  linha('  ' + r, lados.map((x) => pp(x, k)?.p50), false);
for (const r of lados.filter((x) => x.temAvisos)) {
  const rep = r.etapas.filter((e) => e.alteracao === null).length;
  console.log(`  ${r.sessao}: ${r.avisos} mudanças avisadas ao programa durante a medição, ${r.avisosVazios} delas sem ` +
    `nada novo na imagem (quadro codificado com menos de 64 bytes); ${rep} mudanças vistas pela página só num ` +
    'quadro de repetição');
}
console.log('etapas depois do hospedeiro, duração p50 (ms):');
for (const [k, r] of [['rede', 'rede'], ['decodificacao', 'buffer e decodificação'],
  ['apresentacao', 'até a apresentação na página'], ['deteccao', 'apresentação até ser vista']])
  linha('  ' + r, lados.map((x) => pp(x, k)?.p50), false);
console.log('CPU (% de um núcleo, média das rodadas):');
for (const [fase, nome] of [['parada', 'tela parada'], ['movendo', 'tela em movimento (30/s)']]) {
  linha(`  programa e filhos, ${nome}`, lados.map((r) => r.cpu[fase].programa));
  linha(`  lado do desktop, ${nome}`, lados.map((r) => r.cpu[fase].desktop), false);
}
const maiores = (o, n) => Object.entries(o).sort((a, b) => b[1] - a[1]).filter(([, v]) => v >= 0.1).slice(0, n)
  .map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ');
for (const r of lados)
  console.log(`  ${r.sessao}, lado do desktop com a tela em movimento: ${maiores(r.cpu.movendo.porProcesso, 6)}`);
for (const fase of ['parada', 'movendo'])
  for (const r of lados)
    console.log(`  ${r.sessao}, threads do programa, ${fase === 'parada' ? 'tela parada' : 'tela em movimento'}: ` +
      maiores(r.cpu[fase].threads, 8));
for (const r of lados)
  console.log(`${r.sessao}: teto 30 após ${r.esperaTeto.map((s) => s.toFixed(0)).join(', ')} s; vídeo ${r.video}` +
    (r.semApresentacao ? `; ${r.semApresentacao} mudanças sem aviso de apresentação do compositor` : ''));
if (lados.length === 2) {
  const ok = (a, b) => b <= a * META;
  const sim = (c) => (c ? 'atingida' : 'NÃO atingida');
  console.log(`meta Wayland até ${META}x do X11: latência p50 e p95 ${sim(ok(lat[0].p50, lat[1].p50) && ok(lat[0].p95, lat[1].p95))}; ` +
    `no hospedeiro ${sim(ok(host[0].p50, host[1].p50) && ok(host[0].p95, host[1].p95))}; ` +
    `CPU do programa em movimento ${sim(ok(lados[0].cpu.movendo.programa, lados[1].cpu.movendo.programa))}, ` +
    `parada ${sim(ok(lados[0].cpu.parada.programa, lados[1].cpu.parada.programa))}`);
}
