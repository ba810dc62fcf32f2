// The image's way back after a bad minute: one session of the client program that starts on a
// shaped link of 500 kbit/s with 5 % of the packets lost (tc tbf and an nftables drop rule in the
// test's namespace), held for 60 s while the picture keeps moving; then the link is made clean.
// Prints the seconds from the clean link until the host brings the image back to its top level
// (level 0 in the "imagem_config_auto" the agent's page receives), each level change on the way,
// and the seconds until the picture was whole again at the agent, for comparison.
// TELVIX_VOLTA_RUIM_S sets the bad stretch (60 s), TELVIX_VOLTA_LIMITE_S the longest wait for the
// top level (600 s), TELVIX_VOLTA_RODADAS the number of sessions (1).
// Run through tests/e2e/sessao_host_e2e.sh (ctest -L bench -R volta).
import { iniciarCliente } from '../tests/e2e/sessao_host_apoio.js';
import {
  abrirAgente, animarTela, dormir, limparEnlace, moldarEnlace, segundosAteVoltar, temModelagem,
} from '../tests/e2e/enlace_apoio.js';

if (!temModelagem()) {
  console.log('tc ou nft ausente');
  process.exit(77);
}
const RUIM_S = Number(process.env.TELVIX_VOLTA_RUIM_S || 60);
const LIMITE_S = Number(process.env.TELVIX_VOLTA_LIMITE_S || 600);
const RODADAS = Number(process.env.TELVIX_VOLTA_RODADAS || 1);
const ENLACE = { kbps: 500, perda: 5 };

const segundos = (ms) => Math.round(ms / 100) / 10;

async function rodada() {
  const cliente = await iniciarCliente();
  let parar = null;
  let agente = null;
  try {
    parar = await animarTela(cliente);
    moldarEnlace(ENLACE);
    agente = await abrirAgente(cliente);
    await dormir(RUIM_S * 1000);
    limparEnlace();
    const limpo = await agente.agora();
    // the announcements that carry a level (limits the pipeline imposed carry none)
    const niveisAnunciados = async () => (await agente.niveis()).filter((n) => typeof n.nivel === 'number');
    const nivelNoLimpo = (await niveisAnunciados()).filter((n) => n.t <= limpo).at(-1)?.nivel ?? 0;
    let topo = null;
    while (topo === null) {
      const depois = (await niveisAnunciados()).filter((n) => n.t > limpo);
      if (nivelNoLimpo === 0 && depois.length === 0) topo = limpo;
      else if (depois.at(-1)?.nivel === 0) topo = depois.at(-1).t;
      else if ((await agente.agora()) - limpo > LIMITE_S * 1000) break;
      else await dormir(1000);
    }
    const fim = await agente.agora();
    const niveis = await niveisAnunciados();
    const pior = Math.max(0, ...niveis.filter((n) => n.t <= limpo).map((n) => n.nivel));
    const caminho = niveis.filter((n) => n.t > limpo)
      .map((n) => `${segundos(n.t - limpo)} s: nível ${n.nivel} (${n.fps} fps, ${n.bitrate_kbps} kbit/s)`);
    return {
      nivel_ao_limpar: nivelNoLimpo,
      pior_nivel: pior,
      topo_s: topo === null ? null : segundos(topo - limpo),
      imagem_inteira_s: segundosAteVoltar(await agente.amostras(), limpo, fim),
      caminho,
    };
  } finally {
    limparEnlace();
    parar?.();
    await agente?.fechar();
    await cliente.fechar();
  }
}

const resultados = [];
for (let i = 0; i < RODADAS; i++) {
  // a session that could not be set up (a loaded machine) is tried once more
  const r = await rodada().catch((e) => {
    console.log(`rodada ${i + 1}: ${e.message}; de novo`);
    return rodada();
  });
  console.log(JSON.stringify(r, null, 1));
  resultados.push(r);
}
console.log(`\n${RUIM_S} s a ${ENLACE.kbps} kbit/s com ${ENLACE.perda} % de perda, depois enlace limpo:`);
console.log('| rodada | nível ao limpar | pior nível | volta ao nível 0 (s) | imagem inteira (s) |');
console.log('|---|---|---|---|---|');
resultados.forEach((r, i) => console.log(`| ${i + 1} | ${r.nivel_ao_limpar} | ${r.pior_nivel} | ` +
  `${r.topo_s ?? `> ${LIMITE_S}`} | ${r.imagem_inteira_s ?? '-'} |`));
