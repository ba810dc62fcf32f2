// Pure pieces of the session panel (ui/viewer.js): the manifest of a sending, its frames
// and texts, the agents' list, the outdated-client check, the chat copy and the size of
// one control message.
const test = require('node:test');
const assert = require('node:assert/strict');
const v = require('../../ui/viewer.js');

const arq = (name, size, rel = '') => ({ name, size, webkitRelativePath: rel });

test('manifest root: loose files, one folder, empty folders, mixed drops', () => {
  const casos = [
    ['one loose file', [arq('a.txt', 3)], 'a.txt', true, ['a.txt']],
    ['two loose files', [arq('a.txt', 3), arq('b.txt', 1)], 'Envio', true, ['a.txt', 'b.txt']],
    ['folder picker', [arq('x.txt', 1, 'Projeto/x.txt'), arq('y.txt', 1, 'Projeto/sub/y.txt')], 'Projeto', false, ['x.txt', 'sub/y.txt']],
    ['empty folder dropped', [{ p: 'Vazia', f: null }], 'Vazia', false, []],
    ['folder holding only empty folders', [{ p: 'Raiz/a', f: null }, { p: 'Raiz/b', f: null }], 'Raiz', false, ['a', 'b']],
    ['a folder and a loose file', [{ p: 'Pasta/x.txt', f: arq('x.txt', 1) }, arq('solto.txt', 2)], 'Envio', true, ['Pasta/x.txt', 'solto.txt']],
    ['backslashes and a leading ./', [{ p: '.\\Docs\\a.txt', f: arq('a.txt', 1) }], 'Docs', false, ['a.txt']],
    ['a folder with one file stays a folder', [{ p: 'P/a.txt', f: arq('a.txt', 1) }], 'P', false, ['a.txt']],
  ];
  for (const [nome, entrada, raiz, solto, caminhos] of casos) {
    const m = v.montarManifesto(entrada);
    assert.equal(m.raiz, raiz, nome);
    assert.equal(m.solto, solto, nome);
    assert.deepEqual(m.itens.map((i) => i.p), caminhos, nome);
  }
  assert.equal(v.rotuloEnvio(v.montarManifesto([arq('a.txt', 3)])), 'a.txt');
  assert.equal(v.rotuloEnvio(v.montarManifesto([{ p: 'Vazia', f: null }])), 'Vazia (pasta vazia)');
  assert.equal(v.rotuloEnvio(v.montarManifesto([arq('a', 1), arq('b', 1)])), '2 itens (Envio)');
});

test('frames: opcode then bytes; JSON frames in UTF-8', () => {
  assert.deepEqual(Array.from(v.quadroArq(4)), [4]);
  assert.deepEqual(Array.from(v.quadroArq(3, new Uint8Array([9, 8]))), [3, 9, 8]);
  const q = v.quadroJson(1, { raiz: 'ç' });
  assert.equal(q[0], 1);
  assert.equal(new TextDecoder().decode(q.subarray(1)), '{"raiz":"ç"}');
  assert.match(v.idTransferencia(), /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

test('answer texts: refusals, destination, exclusive control', () => {
  assert.equal(v.textoMotivo('caminho_duplicado'), 'há dois itens com o mesmo caminho.');
  assert.equal(v.textoMotivo('itens_demais'), 'são mais de 20000 itens.');
  for (const x of ['outra', '__proto__', undefined]) assert.equal(v.textoMotivo(x), 'o cliente não conseguiu gravar os arquivos.');
  assert.equal(v.textoDestino('tempo'), 'Ninguém escolheu a pasta a tempo; envio cancelado.');
  assert.equal(v.textoDestino('id_invalido'), 'Não foi possível abrir a escolha de pasta no cliente.');
  assert.equal(v.textoExclusivoCaiu('ctrl_alt_del'), 'O cliente apertou Ctrl+Alt+Del — a trava é desfeita nesse caso.');
  assert.equal(v.textoExclusivoCaiu('sessao_grafica_perdida'), 'A trava foi desfeita: a sessão gráfica do cliente foi encerrada ou ficou inacessível.');
  assert.equal(v.textoDestino('sem_permissao'), 'O cliente não tem permissão para gravar nessa pasta. Escolha outra.');
  assert.equal(v.textoExclusivoRecusado('windows_recusou'), 'o sistema do cliente não permitiu travar nesta máquina');
  assert.equal(v.textoExclusivoCaiu('constructor'), 'A trava foi desfeita no computador do cliente.');
  assert.equal(v.textoExclusivoRecusado('admin_ativo'), 'não dá para travar com o acesso de administrador ativo');
  assert.equal(v.textoExclusivoRecusado(null), 'o cliente não autorizou');
  assert.equal(v.textoExclusivoRecusado('wayland_sem_trava'),
    'a sessão Wayland do cliente não permite travar o teclado e o mouse dele (o acesso remoto continua)');
});

test('agents: short names, and who came and left compared by counts', () => {
  assert.deepEqual(v.nomesParticipantes(['TX — Ana', 'TX —  ', 'Bruno', 7]), ['Ana', 'outro atendente', 'Bruno', 'outro atendente']);
  assert.deepEqual(v.nomesParticipantes('x'), []);
  assert.deepEqual(v.mudancasParticipantes(['Ana', 'Ana'], ['Ana']), ['Ana saiu do atendimento.']);
  assert.deepEqual(v.mudancasParticipantes(['Ana'], ['Ana', 'Bia']), ['Bia entrou no atendimento.']);
  assert.deepEqual(v.mudancasParticipantes(['Ana'], ['Ana']), []);
});

test('outdated client: below 1.4.5 only, readable versions only', () => {
  const casos = [['1.4.4', true], ['0.9.9', true], ['1.3.99', true], ['1.4.5', false], ['2.0.0', false],
    ['1.4', false], ['1.4.x', false], [' 1.4.4 ', true], ['', false], [null, false]];
  for (const [ver, esperado] of casos) assert.equal(v.versaoComDefeitoClip(ver), esperado, String(ver));
  assert.match(v.avisoClienteDesatualizado('1.4.4'), /^⚠ O Telvix deste cliente está na versão 1\.4\.4, .*F5 na janela do Telvix, ou baixar em https:\/\/\S+\.$/);
});

test('chat copy and the size of one control message', () => {
  assert.equal(v.textoConversa([
    { de: 'eu', texto: ' oi ' }, { de: 'outro', texto: '' }, { de: 'sistema', texto: 'x' }, { de: 'outro', texto: 'ok' },
  ]), 'Atendente: oi\n(sistema): x\nCliente: ok');
  assert.equal(v.textoConversa([]), '');
  // 200000 characters fit when ASCII, not when each takes three bytes
  assert.equal(v.cabeNoControle({ t: 'clip', texto: 'a'.repeat(200000) }, 262144), true);
  assert.equal(v.cabeNoControle({ t: 'clip', texto: '€'.repeat(200000) }, 1048576), true);
  assert.equal(v.cabeNoControle({ t: 'clip', texto: '€'.repeat(200000) }, 262144), false);
  assert.equal(v.cabeNoControle({ t: 'clip', texto: '\u0001'.repeat(200000) }, 1048576), false);
});

test('presets: by height, none for an unknown height', () => {
  assert.equal(v.presetPorAltura(540), 'rapido');
  assert.equal(v.presetPorAltura(0), 'nitido');
  assert.equal(v.presetPorAltura(1080), null);
});

// Stand-ins of the browser's dropped entries: a file, or a folder whose reader hands its
// children in batches of `lote`.
function arquivoE(name) {
  return { name, isFile: true, isDirectory: false, file: (ok) => ok({ name, size: 1 }) };
}
function pastaE(name, filhos, lote = 100) {
  return {
    name, isFile: false, isDirectory: true,
    createReader() {
      let i = 0;
      return {
        readEntries(ok) {
          const b = filhos.slice(i, i + lote);
          i += b.length;
          setTimeout(() => ok(b), 0);
        },
      };
    },
  };
}
async function andar(entradas) {
  const saida = [];
  const limite = { marcado: null };
  for (const e of entradas) {
    if (limite.marcado) break;
    await v.lerEntradaArrastada(e, '', saida, limite);
  }
  return { saida: saida.map((x) => [x.p, x.f === null ? null : x.f.name]), marcado: limite.marcado };
}

test('walking dropped entries: paths, empty folders, batches, and the two limits', async () => {
  const arvore = pastaE('Projeto', [arquivoE('a.txt'), pastaE('vazia', []), pastaE('sub', [arquivoE('b.txt')])], 1);
  assert.deepEqual(await andar([arvore, arquivoE('solto.txt'), { name: 'x', isFile: false, isDirectory: false }]), {
    saida: [['Projeto/a.txt', 'a.txt'], ['Projeto/vazia', null], ['Projeto/sub/b.txt', 'b.txt'], ['solto.txt', 'solto.txt']],
    marcado: null,
  });
  // a file inside 31 folders, the dropped one counted, still goes; one more is too deep
  const aninhar = (n) => {
    let e = arquivoE('fundo.txt');
    for (let i = n; i >= 1; i--) e = pastaE('p' + i, [e]);
    return e;
  };
  assert.equal((await andar([aninhar(31)])).marcado, null);
  assert.equal((await andar([aninhar(32)])).marcado, 'profundidade');
  // more than 20000 children stop the walk before anything is read
  const muitos = Array.from({ length: 20001 }, (_, i) => arquivoE('f' + i));
  const r = await andar([pastaE('Grande', muitos, 5000)]);
  assert.equal(r.marcado, 'itens');
  assert.equal(r.saida.length, 0);
  // a drop that fills 20000 entries stops at the next one
  const r2 = await andar([pastaE('A', muitos.slice(0, 20000), 5000), arquivoE('mais.txt')]);
  assert.equal(r2.marcado, 'itens');
  assert.equal(r2.saida.length, 20000);
});

test('collecting a drop: entries where the browser offers them, the plain files always', () => {
  assert.deepEqual(v.colherDoTransfer(null), { entradas: [], arquivos: [] });
  const e = { name: 'e' };
  const dt = {
    items: [
      { kind: 'file', webkitGetAsEntry: () => e },
      { kind: 'string', webkitGetAsEntry: () => ({ name: 'texto' }) },
      { kind: 'file', webkitGetAsEntry: () => null },
      { kind: 'file' },
    ],
    files: [{ name: 'f', size: 1 }],
  };
  assert.deepEqual(v.colherDoTransfer(dt), { entradas: [e], arquivos: [{ name: 'f', size: 1 }] });
});

test('manifest body: sizes, folders as null, the destination marker, and the 512 KiB frame limit', () => {
  const m = v.montarManifesto([{ p: 'P/a.txt', f: arq('a.txt', 5) }, { p: 'P/vazia', f: null }]);
  assert.deepEqual(v.corpoManifesto('id-1', m, false), { v: 2, id: 'id-1', raiz: 'P', solto: false, itens: [{ p: 'a.txt', s: 5 }, { p: 'vazia', s: null }] });
  assert.equal(v.corpoManifesto('id-1', m, true).destino, 'escolhido');
  assert.equal(v.manifestoCabe(v.corpoManifesto('id-1', m, true)), true);
  // 20000 items of long paths do not fit in one frame
  const longos = Array.from({ length: 20000 }, (_, i) => ({ p: 'Raiz/' + 'pasta-com-nome-comprido/'.repeat(4) + i + '.txt', f: arq(i + '.txt', 1) }));
  assert.equal(v.manifestoCabe(v.corpoManifesto('id-1', v.montarManifesto(longos), false)), false);
});
