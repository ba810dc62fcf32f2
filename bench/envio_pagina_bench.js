// Throughput of a file sent from the product page (the agent, in headless Chromium) to the real
// program (the client, under Xvfb) writing to a fast disk: the time from the file's choice to
// the page's "✓ … enviado", over several rounds. With TELVIX_PROGRAMA_ANTES (an earlier build's
// program) and TELVIX_UI_ANTES (the ui/ folder of that build's checkout), the earlier version
// is measured in the same run, in sessions that alternate with this version's (this, earlier,
// earlier, this), so that a change in the machine's load weighs on both alike. Run through
// tests/e2e/sessao_host_e2e.sh (it creates the network namespace and the display).
//
//   TELVIX_BENCH_BYTES    the file's size (256 MiB by default)
//   TELVIX_BENCH_RODADAS  rounds per session (3 by default); the median of each version's
//                         rounds is reported
import { test, before, after } from 'node:test';
import { closeSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { abrirAtendimentoReal, papel } from '../tests/e2e/atendimento_apoio.js';

const TAMANHO = Number(process.env.TELVIX_BENCH_BYTES || 256 * 1024 * 1024);
const RODADAS = Number(process.env.TELVIX_BENCH_RODADAS || 3);
const VERSOES = { depois: { programa: process.env.TELVIX_PROGRAMA } };
if (process.env.TELVIX_PROGRAMA_ANTES) {
  if (!process.env.TELVIX_UI_ANTES) throw new Error('TELVIX_PROGRAMA_ANTES pede TELVIX_UI_ANTES (a pasta ui/ da mesma versão)');
  VERSOES.antes = { programa: process.env.TELVIX_PROGRAMA_ANTES, raizUi: process.env.TELVIX_UI_ANTES };
}
const ORDEM = VERSOES.antes ? ['depois', 'antes', 'antes', 'depois'] : ['depois'];

let pasta;
let arquivo;
before(() => {
  pasta = mkdtempSync(join(tmpdir(), 'telvix-bench-envio-'));
  arquivo = join(pasta, 'bench.bin');
  const fd = openSync(arquivo, 'w');
  for (let feito = 0; feito < TAMANHO; feito += 16 << 20) writeSync(fd, randomBytes(Math.min(16 << 20, TAMANHO - feito)));
  closeSync(fd);
});
after(() => {
  if (pasta) rmSync(pasta, { recursive: true, force: true });
});

// One session of a version: RODADAS sendings of the file, their times in ms.
async function rodadas(versao) {
  const a = await abrirAtendimentoReal(VERSOES[versao]);
  try {
    await a.conectar();
    const recebido = join(a.cliente.pasta, 'Downloads', 'Telvix', 'bench.bin');
    const tempos = [];
    for (let r = 0; r < RODADAS; r++) {
      const t0 = Date.now();
      await a.agente.pagina.setInputFiles(papel('arq-input'), arquivo);
      await a.esperar((s) => document.querySelector(s).textContent === '✓ bench.bin enviado', papel('arq-progresso'), 600000);
      tempos.push(Date.now() - t0);
      rmSync(recebido);
      // the success text stays 5 s; the next round waits for it to go
      await a.esperar((s) => document.querySelector(s).textContent !== '✓ bench.bin enviado', papel('arq-progresso'), 10000);
    }
    return tempos;
  } finally {
    await a.fechar();
  }
}

test(`envio de ${TAMANHO} bytes pela página ao programa real`, { timeout: 1800000 }, async () => {
  const tempos = Object.fromEntries(Object.keys(VERSOES).map((v) => [v, []]));
  for (const versao of ORDEM) tempos[versao].push(...await rodadas(versao));
  const mibs = (ms) => (TAMANHO / (1 << 20)) / (ms / 1000);
  const medianas = {};
  for (const [versao, t] of Object.entries(tempos)) {
    const ordenados = [...t].sort((x, y) => x - y);
    medianas[versao] = ordenados[Math.floor(ordenados.length / 2)];
    console.log(`envio_pagina_bench ${versao}: ${TAMANHO} bytes; rodadas ${t.join(', ')} ms; `
      + `mediana ${medianas[versao]} ms (${mibs(medianas[versao]).toFixed(1)} MiB/s)`);
  }
  if (medianas.antes) {
    const razao = mibs(medianas.depois) / mibs(medianas.antes);
    console.log(`envio_pagina_bench: esta versão a ${(100 * razao).toFixed(1)} % da anterior`);
  }
});
