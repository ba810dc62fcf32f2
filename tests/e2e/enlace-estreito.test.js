// The client program's picture on a narrow, lossy link, measured at the agent's page: a real
// shaped link inside the test's network namespace (tc tbf for the bandwidth, an nftables rule
// dropping packets at random), a display whose picture keeps moving, the product page as the
// agent. From the session's start (its first minute included), once the sender had 10 s to
// adapt, the agent decodes at least 2 frames a second and never waits more than 5 s for one;
// when the link is clean again the picture is whole within 15 s. The full table of conditions,
// side by side with an earlier build, is the benchmark bench/enlace_estreito.mjs. Runs inside
// the network namespace of sessao_host_e2e.sh.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sessaoNoEnlace, temModelagem } from './enlace_apoio.js';

test('on a narrow, lossy link the picture keeps moving, and recovers on a clean one',
  { skip: !temModelagem() && 'tc ou nft ausente' }, async () => {
    const r = await sessaoNoEnlace([
      { nome: '500 kbit/s, 5 % de perda', kbps: 500, perda: 5, adaptarS: 10, medirS: 20 },
      { nome: '1,5 Mbit/s, 10 % de perda', kbps: 1500, perda: 10, adaptarS: 10, medirS: 20 },
    ]);
    console.log(JSON.stringify(r, null, 1));
    for (const c of r.resultados) {
      assert.ok(c.quadrosPorSegundo >= 2, `${c.nome}: ${c.quadrosPorSegundo} quadros decodificados por segundo`);
      assert.ok(c.maiorLacunaS <= 5, `${c.nome}: ${c.maiorLacunaS} s sem quadro novo`);
    }
    assert.ok(r.volta !== null && r.volta <= 15, `imagem inteira de novo em ${r.volta} s depois do enlace limpo`);
  });
