// Packet loss between viewer and host while the viewer floods the "pointer" channel: the
// control and input channels must keep flowing. Run through transporte_e2e.sh.
//
//   TELVIX_E2E_PERDA_RODADAS   rounds (default 1)
//   TELVIX_E2E_PERDA_POINTER   "confiavel" (unordered, reliable: what the page opens) or
//                              "parcial" (unordered, maxRetransmits 0)
//   TELVIX_E2E_PERDA_PCT       loss in percent, both directions (default 10)
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { servirPagina, abrirChromium, ate, abrirSessao, fecharSessao } from './transporte_apoio.js';

const RODADAS = Number(process.env.TELVIX_E2E_PERDA_RODADAS || 1);
const MODO = process.env.TELVIX_E2E_PERDA_POINTER || 'confiavel';
const PCT = Number(process.env.TELVIX_E2E_PERDA_PCT || 10);
const DURACAO_MS = Number(process.env.TELVIX_E2E_PERDA_MS || 6000);
const POINTER = MODO === 'parcial' ? { ordered: false, maxRetransmits: 0 } : { ordered: false };

function nft(...args) { execFileSync('nft', args, { stdio: 'pipe' }); }
function temNft() { try { execFileSync('nft', ['list', 'tables'], { stdio: 'pipe' }); return true; } catch { return false; } }
function ligarPerda(pct) {
  nft('add', 'table', 'inet', 'telvix_perda');
  nft('add', 'chain', 'inet', 'telvix_perda', 'entrada', '{ type filter hook input priority 0; }');
  nft('add', 'rule', 'inet', 'telvix_perda', 'entrada', 'meta', 'l4proto', 'udp', 'numgen', 'random', 'mod', '100', '<', String(pct), 'drop');
}
function desligarPerda() { try { nft('delete', 'table', 'inet', 'telvix_perda'); } catch { /* absent */ } }

let servidor;
let navegador;
before(async () => {
  servidor = await servirPagina();
  navegador = await abrirChromium();
});
after(async () => {
  desligarPerda();
  await navegador?.close();
  servidor?.fechar();
});

test(`enxurrada no pointer (${MODO}) com ${PCT}% de perda não trava os outros canais`, { skip: !temNft() && 'nft ausente' }, async () => {
  const resultados = [];
  for (let r = 0; r < RODADAS; r++) {
    const s = await abrirSessao(navegador, servidor, ['--contar-input'], { pointer: POINTER });
    try {
      ligarPerda(PCT);
      const desde = await s.pagina.evaluate(() => window.agora());
      await s.pagina.evaluate(() => window.iniciarEnxurrada());
      await new Promise((ok) => setTimeout(ok, DURACAO_MS));
      const medida = await s.pagina.evaluate((d) => window.medidaEco(d), desde);
      await s.pagina.evaluate(() => window.pararEnxurrada());
      desligarPerda();
      // after the loss ends the echo must come back quickly
      const n = await s.pagina.evaluate(() => window.estado.ecos.length);
      await s.pagina.evaluate(() => window.estado.canais.control.send('eco:fim'));
      const voltou = await ate(async () => (await s.pagina.evaluate(() => window.estado.ecos.length)) > n,
        'eco depois da perda', 10000).then(() => true, () => false);
      s.host.enviar({ tipo: 'contadores' });
      const cont = await s.host.esperar((e) => e.tipo === 'contadores', 'contadores');
      resultados.push({ rodada: r + 1, ...medida, voltou, host: cont });
      console.log(JSON.stringify(resultados.at(-1)));
    } finally {
      desligarPerda();
      await fecharSessao(s);
    }
  }
  const travadas = resultados.filter((x) => x.maiorIntervaloMs > 3000 || !x.voltou);
  console.log(`modo=${MODO} perda=${PCT}% rodadas=${RODADAS} travadas=${travadas.length}`);
  assert.equal(travadas.length, 0, `canais travados em ${travadas.length} de ${RODADAS} rodadas`);
  for (const x of resultados) assert.ok(x.host.inputs > 0, 'input e pointer chegaram ao host');
});
