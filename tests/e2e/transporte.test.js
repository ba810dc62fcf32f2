// The transport session against a real viewer: headless Chromium offers one receive-only
// video transceiver and the four channels, the host program answers with the transport
// session. Run through transporte_e2e.sh (it creates the network namespace).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import {
  servirPagina, abrirChromium, ate, iniciarCoturn, abrirSessao, fecharSessao,
} from './transporte_apoio.js';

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

const sessao = (argsHost, cfgPagina) => abrirSessao(navegador, servidor, argsHost, cfgPagina);

async function encerrar(s) {
  assert.equal(await fecharSessao(s), 0, 'o host terminou sem erro');
}

test('sessão direta: canais nos dois sentidos, vídeo decodificado, PLI vira pedido de keyframe', async () => {
  const s = await sessao([], {});
  const { host, pagina } = s;
  try {
    // viewer -> host, text and binary on every channel
    const controleBin = [...Buffer.from('{"t":"bin"}')];
    await pagina.evaluate(() => {
      window.enviar('control', '{"t":"ola"}');
      window.enviar('input', 'abc');
      window.enviar('pointer', [8, 1, 0, 0, 0, 10, 0, 20, 0]);
      window.enviar('pointer', 'p');
      window.enviar('file', 'arquivo');
      window.enviar('file', Array.from({ length: 1000 }, (_, i) => i & 255));
    });
    await pagina.evaluate((b) => { window.enviar('control', b); window.enviar('input', [4, 30, 0, 1, 0]); }, controleBin);
    await host.esperar((e) => e.tipo === 'controle' && e.texto === '{"t":"ola"}', 'controle em texto');
    await host.esperar((e) => e.tipo === 'controle' && e.texto === '{"t":"bin"}', 'controle em binário');
    await host.esperar((e) => e.tipo === 'input' && e.tamanho === 3 && e.inicio[0] === 97, 'input em texto');
    await host.esperar((e) => e.tipo === 'input' && e.tamanho === 5 && e.inicio[0] === 4, 'input em binário');
    await host.esperar((e) => e.tipo === 'input' && e.tamanho === 9 && e.inicio[0] === 8, 'pointer em binário');
    await host.esperar((e) => e.tipo === 'input' && e.tamanho === 1 && e.inicio[0] === 112, 'pointer em texto');
    await host.esperar((e) => e.tipo === 'arquivo' && e.tamanho === 7, 'arquivo em texto');
    await host.esperar((e) => e.tipo === 'arquivo' && e.tamanho === 1000 && e.inicio[1] === 1, 'arquivo em binário');

    // host -> viewer, text and binary on every channel
    host.enviar({ tipo: 'enviar_canais' });
    const enviado = await host.esperar((e) => e.tipo === 'enviado', 'envio nos canais');
    for (const rotulo of ['control', 'input', 'pointer', 'file'])
      assert.deepEqual(enviado.canais[rotulo], { texto: true, binario: true }, rotulo);
    await ate(() => pagina.evaluate(() => ['control', 'input', 'pointer', 'file'].every((r) => {
      const x = window.estado.recebido[r];
      return x && x.textos.includes('ola ' + r) && x.binarios.some((b) => b.length === 4 && b[3] === r.length);
    })), 'texto e binário do host em cada canal');

    // the viewer may send at most 64 KiB per message: larger ones must be split by the page
    assert.equal((await pagina.evaluate(() => window.situacao())).maxMensagem, 65536);
    // a control text above what the channel carries is refused and the channel survives
    host.enviar({ tipo: 'controle_grande', bytes: 70000 });
    assert.equal((await host.esperar((e) => e.tipo === 'controle_grande', 'controle grande')).ok, false);
    host.enviar({ tipo: 'enviar_controle', texto: 'depois do grande' });
    assert.equal((await host.esperar((e) => e.tipo === 'controle_enviado', 'controle depois')).ok, true);
    await ate(() => pagina.evaluate(() => window.estado.recebido.control.textos.includes('depois do grande')),
      'controle depois do grande chega');
    assert.equal((await pagina.evaluate(() => window.situacao())).canais.control, 'open');

    // video: the first key frame was withheld, so decoding needs the viewer's PLI
    await host.esperar((e) => e.tipo === 'video_iniciado', 'vídeo iniciado');
    await host.esperar((e) => e.tipo === 'keyframe_pedido', 'PLI do viewer no pedido de keyframe');
    const primeiro = await ate(async () => {
      const n = await pagina.evaluate(() => window.quadrosDecodificados());
      return n > 0 ? n : 0;
    }, 'quadros decodificados');
    await ate(async () => (await pagina.evaluate(() => window.quadrosDecodificados())) > primeiro + 5,
      'quadros decodificados crescem');
    const logs = host.logs();
    assert.ok(logs.some((l) => l.includes('par ICE selecionado')), 'par ICE registrado');
  } finally {
    await encerrar(s);
  }
});

test('somente relay: a mídia passa pelo coturn', async () => {
  const turn = await iniciarCoturn();
  try {
    const s = await sessao(['--relay', '--turn', turn.url, '--usuario', turn.usuario, '--senha', turn.senha], {});
    try {
      const par = await ate(() => s.pagina.evaluate(() => window.parSelecionado()), 'par selecionado');
      assert.equal(par.remoto, 'relay', 'o viewer fala com o candidato relay do host');
      assert.ok(s.host.eventos.filter((e) => e.tipo === 'candidate').every((e) => e.candidate.includes('typ relay')),
        'o host só anuncia candidatos relay');
      await s.pagina.evaluate(() => window.enviar('control', '{"t":"via-relay"}'));
      await s.host.esperar((e) => e.tipo === 'controle' && e.texto === '{"t":"via-relay"}', 'controle via relay');
      await ate(async () => (await s.pagina.evaluate(() => window.quadrosDecodificados())) > 0, 'vídeo via relay');
    } finally {
      await encerrar(s);
    }
  } finally {
    if (process.env.TELVIX_E2E_VERBOSO) console.error(turn.log());
    await turn.fechar();
  }
});
