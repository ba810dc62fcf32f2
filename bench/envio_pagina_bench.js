// Throughput of a file sent from the product page (the agent, in headless Chromium) to the real
// program (the client, under Xvfb) writing to a fast disk: the time from the file's choice to
// the page's "✓ … enviado", over several rounds; every file that arrives is checked byte for
// byte. With TELVIX_PROGRAMA_ANTES (an earlier build's program) and TELVIX_UI_ANTES (the ui/
// folder of that build's checkout), the earlier version is measured in the same run: both
// sessions stay open side by side and the rounds alternate between them (this, earlier,
// earlier, this, ...), so that a change in the machine's load weighs on both alike. Run
// through tests/e2e/sessao_host_e2e.sh (it creates the network namespace and the display).
//
//   TELVIX_BENCH_BYTES    the file's size (256 MiB by default)
//   TELVIX_BENCH_RODADAS  rounds per version (4 by default); the median of each is reported
import { test, before, after } from 'node:test';
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { abrirAtendimentoReal, papel, shaArquivo } from '../tests/e2e/atendimento_apoio.js';
import assert from 'node:assert/strict';

const TAMANHO = Number(process.env.TELVIX_BENCH_BYTES || 256 * 1024 * 1024);
const RODADAS = Number(process.env.TELVIX_BENCH_RODADAS || 4);
const VERSOES = { depois: { programa: process.env.TELVIX_PROGRAMA } };
if (process.env.TELVIX_PROGRAMA_ANTES) {
  if (!process.env.TELVIX_UI_ANTES) throw new Error('TELVIX_PROGRAMA_ANTES pede TELVIX_UI_ANTES (a pasta ui/ da mesma versão)');
  VERSOES.antes = { programa: process.env.TELVIX_PROGRAMA_ANTES, raizUi: process.env.TELVIX_UI_ANTES };
}

let pasta;
let arquivo;
let sha;
const sessoes = {};
before(async () => {
  pasta = mkdtempSync(join(tmpdir(), 'telvix-bench-envio-'));
  arquivo = join(pasta, 'bench.bin');
  const fd = openSync(arquivo, 'w');
  for (let feito = 0; feito < TAMANHO; feito += 16 << 20) writeSync(fd, randomBytes(Math.min(16 << 20, TAMANHO - feito)));
  closeSync(fd);
  sha = shaArquivo(arquivo);
  for (const [versao, v] of Object.entries(VERSOES)) {
    // two programs side by side: each has its own runtime folder (its single-instance lock)
    const runtime = join(pasta, 'runtime-' + versao);
    mkdirSync(runtime, { mode: 0o700 });
    sessoes[versao] = await abrirAtendimentoReal({ ...v, ambiente: { XDG_RUNTIME_DIR: runtime } });
    await sessoes[versao].conectar();
  }
});
after(async () => {
  for (const a of Object.values(sessoes)) await a.fechar();
  if (pasta) rmSync(pasta, { recursive: true, force: true });
});

// One sending of the file in a version's session: its time in ms.
async function rodada(versao) {
  const a = sessoes[versao];
  const recebido = join(a.cliente.pasta, 'Downloads', 'Telvix', 'bench.bin');
  const t0 = Date.now();
  await a.agente.pagina.setInputFiles(papel('arq-input'), arquivo);
  await a.esperar(([s, t]) => {
    const e = document.querySelector(s);
    return !e.classList.contains('oculto') && e.textContent === t;
  }, [papel('arq-progresso'), '✓ bench.bin enviado'], 600000);
  const ms = Date.now() - t0;
  assert.equal(shaArquivo(recebido), sha, `${versao}: the file arrived different`);
  rmSync(recebido);
  // the success text is shown for 5 s (and then hidden, its text kept): the next round in
  // this session waits for it to go
  await a.esperar((s) => document.querySelector(s).classList.contains('oculto'), papel('arq-progresso'), 10000);
  return ms;
}

test(`envio de ${TAMANHO} bytes pela página ao programa real`, { timeout: 3600000 }, async () => {
  const versoes = Object.keys(VERSOES);
  const tempos = Object.fromEntries(versoes.map((v) => [v, []]));
  for (let r = 0; r < RODADAS; r++) {
    for (const versao of r % 2 ? [...versoes].reverse() : versoes) tempos[versao].push(await rodada(versao));
  }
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
