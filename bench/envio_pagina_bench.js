// Throughput of a file sent from the product page (the agent, in headless Chromium) to the real
// program (the client, under Xvfb) writing to a fast disk: the time from the file's choice to
// the page's "✓ … enviado", over several rounds. Run through tests/e2e/sessao_host_e2e.sh (it
// creates the network namespace and the display).
//
//   TELVIX_BENCH_BYTES    the file's size (256 MiB by default)
//   TELVIX_BENCH_RODADAS  rounds (3 by default); the median is reported
//   TELVIX_UI_RAIZ        another checkout's ui/ folder, with TELVIX_PROGRAMA of the same
//                         checkout, to measure that version against this one in one run
import { test, before, after } from 'node:test';
import { closeSync, mkdirSync, openSync, rmSync, writeSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { abrirAtendimentoReal, papel } from '../tests/e2e/atendimento_apoio.js';

const TAMANHO = Number(process.env.TELVIX_BENCH_BYTES || 256 * 1024 * 1024);
const RODADAS = Number(process.env.TELVIX_BENCH_RODADAS || 3);

let a;
before(async () => {
  a = await abrirAtendimentoReal();
  await a.conectar();
});
after(async () => {
  await a?.fechar();
});

test(`envio de ${TAMANHO} bytes pela página ao programa real`, async () => {
  const origem = join(a.cliente.pasta, 'origem');
  mkdirSync(origem, { recursive: true });
  const arquivo = join(origem, 'bench.bin');
  const fd = openSync(arquivo, 'w');
  for (let feito = 0; feito < TAMANHO; feito += 16 << 20) writeSync(fd, randomBytes(Math.min(16 << 20, TAMANHO - feito)));
  closeSync(fd);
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
  const ordenados = [...tempos].sort((x, y) => x - y);
  const mediana = ordenados[Math.floor(ordenados.length / 2)];
  const mibs = (TAMANHO / (1 << 20)) / (mediana / 1000);
  console.log(`envio_pagina_bench: ${TAMANHO} bytes; rodadas ${tempos.join(', ')} ms; `
    + `mediana ${mediana} ms (${mibs.toFixed(1)} MiB/s)`);
});
