// Throughput of a 1 GiB file received over the real "file" data channel (headless Chromium as
// the agent, the session's reception writing to disk), against the raw throughput of the same
// channel measured in the same run (the same frames only counted by the host).
// Run through tests/e2e/transporte_e2e.sh (it creates the network namespace).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  servirPagina, abrirChromium, abrirSessao, fecharSessao, ate,
} from '../tests/e2e/transporte_apoio.js';

const TAMANHO = Number(process.env.TELVIX_BENCH_BYTES || 1024 * 1024 * 1024);
const CHUNK = 16384;

let servidor;
let navegador;
before(async () => {
  servidor = await servirPagina();
  navegador = await abrirChromium();
});
after(async () => {
  await navegador?.close();
  servidor?.fechar();
});

// In the page: the frames of one loose file of `tamanho` bytes, or only its chunks (`bruto`).
async function enviarNaPagina({ tamanho, chunk, bruto }) {
  const c = window.estado.canais.file;
  c.bufferedAmountLowThreshold = 256 * 1024;
  const enviar = async (q) => {
    while (c.bufferedAmount > 1024 * 1024)
      await new Promise((ok) => c.addEventListener('bufferedamountlow', ok, { once: true }));
    c.send(q);
  };
  const texto = (op, s) => {
    const p = new TextEncoder().encode(s);
    const q = new Uint8Array(1 + p.length);
    q[0] = op;
    q.set(p, 1);
    return q;
  };
  const cheio = new Uint8Array(1 + chunk);
  cheio[0] = 3;
  for (let i = 1; i < cheio.length; i++) cheio[i] = (i * 31) & 255;
  if (!bruto) {
    await enviar(texto(1, JSON.stringify({ v: 2, id: 'bench', raiz: 'bench.bin', solto: true,
      itens: [{ p: 'bench.bin', s: tamanho }] })));
    await enviar(texto(2, '{"i":0}'));
  }
  for (let o = 0; o < tamanho; o += chunk) {
    const n = Math.min(chunk, tamanho - o);
    await enviar(n === chunk ? cheio : cheio.subarray(0, 1 + n));
  }
  if (!bruto) {
    await enviar(new Uint8Array([4]));
    await enviar(new Uint8Array([5]));
  }
}

const mibs = (bytes, ms) => (bytes / (1024 * 1024)) / (ms / 1000);

test(`recepção de ${TAMANHO} bytes contra o canal bruto`, async () => {
  const destino = mkdtempSync(join(tmpdir(), 'telvix-bench-recepcao-'));
  const s = await abrirSessao(navegador, servidor, ['--destino', destino], {});
  try {
    // Raw: frames carry the same 16 KiB payloads plus their opcode byte. Measured before and
    // after the reception, so that the channel's warm-up does not count against either.
    const frames = Math.ceil(TAMANHO / CHUNK);
    const medirBruto = async () => {
      s.host.eventos.splice(0);
      s.host.enviar({ tipo: 'bruto', bytes: TAMANHO + frames });
      await s.host.esperar((e) => e.tipo === 'bruto_pronto', 'modo bruto');
      const t0 = Date.now();
      await s.pagina.evaluate(enviarNaPagina, { tamanho: TAMANHO, chunk: CHUNK, bruto: true });
      await s.host.esperar((e) => e.tipo === 'bruto_completo', 'canal bruto', 900000);
      return Date.now() - t0;
    };
    const bruto1 = await medirBruto();

    const t0 = Date.now();
    await s.pagina.evaluate(enviarNaPagina, { tamanho: TAMANHO, chunk: CHUNK, bruto: false });
    const r = await ate(async () => s.host.eventos.find((e) => e.tipo === 'controle_enviado'
      && e.texto.includes('"arquivo_resultado"')), 'resultado', 900000, 50);
    const recepcao = Date.now() - t0;
    const bruto2 = await medirBruto();
    const bruto = (bruto1 + bruto2) / 2;
    const m = JSON.parse(r.texto);
    assert.equal(m.ok, true, m.motivo);
    assert.equal(statSync(join(destino, 'bench.bin')).size, TAMANHO);
    assert.deepEqual(readdirSync(destino), ['bench.bin']);

    const linha = `recepcao_bench: ${TAMANHO} bytes; canal bruto ${bruto1} e ${bruto2} ms `
      + `(media ${mibs(TAMANHO, bruto).toFixed(1)} MiB/s); `
      + `recepcao ${recepcao} ms (${mibs(TAMANHO, recepcao).toFixed(1)} MiB/s); `
      + `razao ${(bruto / recepcao).toFixed(2)}`;
    console.log(linha);
  } finally {
    assert.equal(await fecharSessao(s), 0);
    rmSync(destino, { recursive: true, force: true });
  }
});
