// File reception end to end: the page plays the agent's side of the transfer protocol on the
// real "file" data channel (manifest, items in chunks of 16 KiB with the channel's
// back-pressure, commit or cancel); the host program receives into a temporary folder.
// The published files are compared by SHA-256 with what was sent.
// Run through transporte_e2e.sh (it creates the network namespace).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { servirPagina, abrirChromium, abrirSessao, fecharSessao, ate } from './transporte_apoio.js';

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

// The same bytes on both sides: a xorshift32 stream seeded per file.
function gerar(semente, tamanho) {
  const b = new Uint8Array(tamanho);
  let x = semente >>> 0 || 1;
  for (let i = 0; i < tamanho; i++) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    b[i] = x & 255;
  }
  return b;
}
const sha = (b) => createHash('sha256').update(b).digest('hex');

// Runs in the page: sends one transfer and returns once the frames are handed to the channel.
async function enviarNaPagina({ manifesto, arquivos, cancelarApos }) {
  const c = window.estado.canais.file;
  c.bufferedAmountLowThreshold = 256 * 1024;
  const gerar = (semente, tamanho) => {
    const b = new Uint8Array(tamanho);
    let x = semente >>> 0 || 1;
    for (let i = 0; i < tamanho; i++) {
      x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
      b[i] = x & 255;
    }
    return b;
  };
  const quadro = (op, payload) => {
    const p = payload || new Uint8Array(0);
    const q = new Uint8Array(1 + p.length);
    q[0] = op;
    q.set(p, 1);
    return q;
  };
  const texto = (s) => new TextEncoder().encode(s);
  const enviar = async (q) => {
    while (c.bufferedAmount > 1024 * 1024)
      await new Promise((ok) => c.addEventListener('bufferedamountlow', ok, { once: true }));
    c.send(q);
  };
  await enviar(quadro(1, texto(JSON.stringify(manifesto))));
  let enviados = 0;
  for (const { i, semente, tamanho } of arquivos) {
    await enviar(quadro(2, texto(JSON.stringify({ i }))));
    const dados = gerar(semente, tamanho);
    for (let o = 0; o < tamanho; o += 16384) {
      await enviar(quadro(3, dados.subarray(o, Math.min(o + 16384, tamanho))));
      enviados += Math.min(16384, tamanho - o);
      if (cancelarApos !== undefined && enviados >= cancelarApos) {
        await enviar(quadro(6));
        return;
      }
    }
    await enviar(quadro(4));
  }
  await enviar(quadro(5));
}

async function resultado(pagina, id) {
  return ate(async () => {
    const textos = await pagina.evaluate(() => (window.estado.recebido.control || { textos: [] }).textos);
    for (const t of textos) {
      const m = JSON.parse(t);
      if (m.t === 'arquivo_resultado' && m.id === id) return m;
    }
    return null;
  }, `arquivo_resultado de ${id}`, 120000, 100);
}

const temporarias = (pasta) => readdirSync(pasta).filter((n) => n.startsWith('.tx-'));

test('pasta com subpastas, pasta vazia e arquivo vazio chega inteira, com os mesmos bytes', async () => {
  const destino = mkdtempSync(join(tmpdir(), 'telvix-recepcao-'));
  const s = await abrirSessao(navegador, servidor, ['--destino', destino], {});
  try {
    const arquivos = [
      { i: 1, p: 'docs/grande.bin', semente: 7, tamanho: 6 * 1024 * 1024 + 123 },
      { i: 3, p: 'zero.txt', semente: 9, tamanho: 0 },
      { i: 4, p: 'docs/sub/pequeno.bin', semente: 11, tamanho: 100000 },
    ];
    const manifesto = {
      v: 2, id: 'e2e-pasta', raiz: 'Envio',
      itens: [
        { p: 'docs', s: null },
        { p: arquivos[0].p, s: arquivos[0].tamanho },
        { p: 'vazia', s: null },
        { p: arquivos[1].p, s: 0 },
        { p: arquivos[2].p, s: arquivos[2].tamanho },
      ],
    };
    await s.pagina.evaluate(enviarNaPagina, { manifesto, arquivos });
    const r = await resultado(s.pagina, 'e2e-pasta');
    const total = arquivos.reduce((a, f) => a + f.tamanho, 0);
    assert.deepEqual(r, {
      t: 'arquivo_resultado', id: 'e2e-pasta', ok: true, motivo: '', itens: 3, tamanho: total,
      caminho: join(destino, 'Envio'),
    });
    for (const f of arquivos)
      assert.equal(sha(readFileSync(join(destino, 'Envio', f.p))), sha(gerar(f.semente, f.tamanho)), f.p);
    assert.ok(statSync(join(destino, 'Envio', 'vazia')).isDirectory());
    assert.deepEqual(temporarias(destino), []);
    await s.host.esperar((e) => e.tipo === 'evento' && e.nome === 'telvix:arquivo-recebido', 'evento recebido');
  } finally {
    assert.equal(await fecharSessao(s), 0);
    rmSync(destino, { recursive: true, force: true });
  }
});

test('arquivo solto enviado duas vezes ganha nome livre; cancelamento no meio não deixa nada', async () => {
  const destino = mkdtempSync(join(tmpdir(), 'telvix-recepcao-'));
  const s = await abrirSessao(navegador, servidor, ['--destino', destino], {});
  try {
    const arquivo = { i: 0, semente: 3, tamanho: 70000 };
    for (const id of ['solto-1', 'solto-2']) {
      const manifesto = { v: 2, id, raiz: 'relatorio.pdf', solto: true,
        itens: [{ p: 'relatorio.pdf', s: arquivo.tamanho }] };
      await s.pagina.evaluate(enviarNaPagina, { manifesto, arquivos: [arquivo] });
      assert.equal((await resultado(s.pagina, id)).ok, true);
    }
    assert.deepEqual(readdirSync(destino).sort(), ['relatorio (1).pdf', 'relatorio.pdf']);
    assert.equal(sha(readFileSync(join(destino, 'relatorio (1).pdf'))), sha(gerar(3, 70000)));

    const grande = { i: 0, semente: 5, tamanho: 4 * 1024 * 1024 };
    await s.pagina.evaluate(enviarNaPagina, {
      manifesto: { v: 2, id: 'cancelado', raiz: 'x.bin', solto: true, itens: [{ p: 'x.bin', s: grande.tamanho }] },
      arquivos: [grande], cancelarApos: 1024 * 1024,
    });
    const r = await resultado(s.pagina, 'cancelado');
    assert.equal(r.ok, false);
    assert.equal(r.motivo, 'cancelado');
    assert.deepEqual(readdirSync(destino).sort(), ['relatorio (1).pdf', 'relatorio.pdf']);
  } finally {
    assert.equal(await fecharSessao(s), 0);
    rmSync(destino, { recursive: true, force: true });
  }
});
