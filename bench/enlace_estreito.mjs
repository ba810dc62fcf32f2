// Narrow, lossy links: decodable frames a second at the agent and the longest wait for a new
// one, per condition, for this build and (with TELVIX_PROGRAMA_ANTES, the client program of
// an earlier build) the same conditions before, in one run. Each condition is a fresh session
// that starts on the shaped link (its first minute included), measured after 10 s to adapt
// for TELVIX_ENLACE_MEDIR_S seconds (30 by default); then the link is made clean and the time
// until the picture is whole again is measured. Run through tests/e2e/sessao_host_e2e.sh (ctest -L bench -R enlace).
import { sessaoNoEnlace, temModelagem } from '../tests/e2e/enlace_apoio.js';

if (!temModelagem()) {
  console.log('tc ou nft ausente');
  process.exit(77);
}
const MEDIR_S = Number(process.env.TELVIX_ENLACE_MEDIR_S || 30);
const condicoes = [
  { nome: '500 kbit/s, 5 %', kbps: 500, perda: 5 },
  { nome: '1,5 Mbit/s, 2 %', kbps: 1500, perda: 2 },
  { nome: '1,5 Mbit/s, 10 %', kbps: 1500, perda: 10 },
];
// TELVIX_ENLACE_SO=texto keeps only the conditions whose name has that text
if (process.env.TELVIX_ENLACE_SO)
  condicoes.splice(0, condicoes.length, ...condicoes.filter((c) => c.nome.includes(process.env.TELVIX_ENLACE_SO)));
const programas = [['depois', process.env.TELVIX_PROGRAMA]];
if (process.env.TELVIX_PROGRAMA_ANTES) programas.push(['antes', process.env.TELVIX_PROGRAMA_ANTES]);
else console.log('TELVIX_PROGRAMA_ANTES não definido: só esta versão');

const linhas = [];
for (const c of condicoes) {
  for (const [versao, programa] of programas) {
    process.env.TELVIX_PROGRAMA = programa;
    // a session that could not be set up (a loaded machine) is tried once more
    const r = await sessaoNoEnlace([{ ...c, adaptarS: 10, medirS: MEDIR_S }]).catch((e) => {
      console.log(`${c.nome}, ${versao}: ${e.message}; de novo`);
      return sessaoNoEnlace([{ ...c, adaptarS: 10, medirS: MEDIR_S }]);
    });
    const m = r.resultados[0];
    const linha = {
      condicao: c.nome, versao, quadros_s: m?.quadrosPorSegundo ?? null, maior_lacuna_s: m?.maiorLacunaS ?? null,
      volta_s: r.volta, keyframes: m?.keyframes ?? null, plis: m?.plis ?? null, kbps: m?.kbps ?? null,
      descartes_modelador: m?.descartesModelador ?? null, rtx_descartadas: r.registro.rtxDescartadas,
      keyframe_maior_bytes: r.registro.keyframeMaiorBytes, niveis: r.registro.niveis.join(' '),
    };
    linhas.push(linha);
    console.log(JSON.stringify(linha));
  }
}
console.log('\n| condição | versão | quadros decodificáveis/s | maior lacuna (s) | volta ao enlace limpo (s) | keyframes | PLIs | kbit/s recebidos |');
console.log('|---|---|---|---|---|---|---|---|');
for (const l of linhas)
  console.log(`| ${l.condicao} | ${l.versao} | ${l.quadros_s} | ${l.maior_lacuna_s} | ${l.volta_s ?? '> 15'} | ${l.keyframes} | ${l.plis} | ${l.kbps} |`);
