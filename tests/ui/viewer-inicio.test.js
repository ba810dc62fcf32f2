// Pure helpers of the agent home (ui/viewer.js): history rules, thumbnails, settings file.
const test = require('node:test');
const assert = require('node:assert/strict');
const v = require('../../ui/viewer.js');
const P = require('../../ui/proto.js');

const reg = (codigo, extra = {}) => ({ id: `1-${codigo}`, codigo, apelido: '', inicio: 1, resultado: 'Concluído', duracao: 0, ...extra });

test('saving: a new record of a machine keeps the old favourite mark and nickname', () => {
  const novo = reg('111111111', { id: '9-111111111' });
  const antigo = reg('111111111', { fav: true, apelido: 'Caixa' });
  const r = v.normalizarHistorico([novo, reg('222222222'), antigo]);
  assert.equal(r.length, 2);
  assert.equal(r[0].id, '9-111111111');
  assert.equal(r[0].fav, true);
  assert.equal(r[0].apelido, 'Caixa');
  assert.equal(r[1].codigo, '222222222');
});

test('saving: every favourite, then the five newest others; invalid codes dropped', () => {
  const itens = [];
  for (let i = 0; i < 10; i++) itens.push(reg(String(100000000 + i)));
  for (let i = 0; i < 8; i++) itens.push(reg(String(200000000 + i), { fav: true }));
  itens.splice(3, 0, reg('12345678'), reg(123456789), null, 'x', reg('1234567890'));
  const r = v.normalizarHistorico(itens);
  assert.deepEqual(r.map((x) => x.codigo), [
    '200000000', '200000001', '200000002', '200000003', '200000004', '200000005', '200000006', '200000007',
    '100000000', '100000001', '100000002', '100000003', '100000004',
  ]);
});

test("a tab's record takes the stored favourite; the stored nickname wins after the first save", () => {
  const armazenado = [reg('333333333', { id: 'a', fav: true, apelido: 'Loja' }), reg('444444444', { id: 'b' }), 7];
  const primeiro = v.mesclarRegistroSessao(reg('333333333', { id: 't', apelido: 'Novo nome' }), armazenado, true);
  assert.equal(primeiro[0].fav, true);
  assert.equal(primeiro[0].apelido, 'Novo nome');
  assert.deepEqual(primeiro.map((x) => x.id), ['t', 'a', 'b']);

  const depois = v.mesclarRegistroSessao(reg('333333333', { id: 't', apelido: 'Novo nome' }), [reg('333333333', { id: 't', apelido: '' })], false);
  assert.equal(depois[0].apelido, '', 'renaming to empty on the card removes the name');
  assert.equal(depois[0].fav, false);
  assert.equal(depois.length, 1);
});

test('new record: id, trimmed nickname of at most 24 characters', () => {
  const r = v.novoRegistro('555555555', '  ' + 'n'.repeat(30) + ' ', 1700000000000);
  assert.deepEqual(r, {
    id: '1700000000000-555555555', codigo: '555555555', apelido: 'n'.repeat(24),
    inicio: 1700000000000, resultado: 'Solicitado', duracao: 0,
  });
});


test('code field: digits only, at most nine, grouped by three', () => {
  const casos = [
    ['123456789', '123 456 789', '123456789'],
    ['12a3 45-6x789', '123 456 789', '123456789'],
    ['1234567890', '123 456 789', '123456789'],
    ['1234', '123 4', '1234'],
    ['123', '123', '123'],
    ['', '', ''],
  ];
  for (const [entrada, texto, digitos] of casos) {
    assert.deepEqual(v.agruparCampoCodigo(entrada), { texto, digitos }, entrada);
  }
  assert.equal(P.mascaraCodigo('123456789'), '123 456 789');
  assert.equal(P.mascaraCodigo(null), '');
});

test('placeholder gradient by a 32-bit hash of the code', () => {
  let h = 0;
  for (const c of '123456789') h = (h * 31 + c.charCodeAt(0)) | 0;
  assert.equal(v.hashCodigo('123456789'), h >>> 0);
  const g = v.gradienteCodigo('123456789');
  assert.match(g, /^linear-gradient\(135deg, #[0-9a-f]{6}, #[0-9a-f]{6}\)$/);
  const usados = new Set();
  for (let i = 0; i < 50; i++) usados.add(v.gradienteCodigo(String(100000000 + i)));
  assert.equal(usados.size, 5);
});

test('thumbnails: only a whole base64 image data URL is used', () => {
  const casos = [
    ['data:image/jpeg;base64,/9j/4AAQSkZJRg==', true],
    ['data:image/svg+xml;base64,PHN2Zz4=', true],
    ['data:image/jpeg;base64,abc")  ; background:url("http://x/y', false],
    ['data:image/jpeg;base64,abc)', false],
    ["data:image/jpeg;base64,abc'", false],
    ['data:text/html;base64,PGI+', false],
    ['http://exemplo/x.jpg', false],
    [undefined, false],
  ];
  for (const [t, ok] of casos) assert.equal(v.thumbValida(t), ok, String(t));
});

test('status colour and record texts', () => {
  assert.equal(v.corStatus('Concluído'), 'var(--ok)');
  for (const r of ['Recusado', 'Não conectado', 'Falhou']) assert.equal(v.corStatus(r), 'var(--erro)');
  for (const r of ['Solicitado', 'Em andamento', undefined]) assert.equal(v.corStatus(r), 'var(--off)');
  assert.equal(v.formatarData('x'), '');
  assert.equal(v.formatarData(NaN), '');
  assert.equal(v.formatarData(8.64e16), '');
  assert.match(v.formatarData(Date.UTC(2024, 2, 5, 12, 7)), /05\/03/);
  assert.equal(v.nomeRegistro(reg('123456789')), '123 456 789');
  assert.equal(v.nomeRegistro(reg('123456789', { apelido: ' Caixa ' })), 'Caixa');
  assert.equal(v.dicaRegistro(reg('123456789', { apelido: 'Caixa' }), '05/03, 12:07'), 'Caixa · 123 456 789 · 05/03, 12:07');
  assert.equal(v.dicaRegistro(reg('123456789'), 'd'), '123 456 789 · d');
});

test('export: no thumbnail ever, keys in order, only those present', () => {
  const armazenado = {
    'telvix:historico:v1': JSON.stringify([reg('123456789', { thumb: 'data:image/jpeg;base64,AAAA', fav: true }), 'solto', reg('987654321')]),
    'telvix:exibicao': 'lista',
    'telvix:tema': 'dark',
  };
  const ler = (k) => (k in armazenado ? armazenado[k] : null);
  const arquivo = JSON.parse(v.arquivoConfig(ler));
  assert.deepEqual(Object.keys(arquivo), ['app', 'tipo', 'versao', 'dados']);
  assert.equal(arquivo.app, 'telvix');
  assert.equal(arquivo.versao, 1);
  assert.deepEqual(Object.keys(arquivo.dados), ['telvix:historico:v1', 'telvix:tema', 'telvix:exibicao']);
  const hist = JSON.parse(arquivo.dados['telvix:historico:v1']);
  assert.equal(hist.length, 3);
  assert.ok(!('thumb' in hist[0]));
  assert.equal(hist[0].fav, true);
  assert.ok(!v.arquivoConfig(ler).includes('base64'));
  assert.match(v.arquivoConfig(ler), /\n  "app": "telvix"/);

  assert.deepEqual(v.dadosExportacao((k) => (k === 'telvix:historico:v1' ? 'não json' : null)), { 'telvix:historico:v1': '[]' });
  assert.deepEqual(v.dadosExportacao((k) => (k === 'telvix:historico:v1' ? '{"a":1}' : null)), { 'telvix:historico:v1': '{"a":1}' });
  assert.deepEqual(v.dadosExportacao(() => null), {});
});

test('import: every refusal, and which values are taken', () => {
  const recusa = 'Este arquivo não é uma configuração do Telvix.';
  const casos = [
    ['{', 'Arquivo inválido.'],
    ['', 'Arquivo inválido.'],
    ['[]', recusa],
    ['null', recusa],
    ['{"app":"outro","tipo":"config","dados":{}}', recusa],
    ['{"app":"telvix","tipo":"tema","dados":{}}', recusa],
    ['{"app":"telvix","tipo":"config"}', recusa],
    ['{"app":"telvix","tipo":"config","dados":null}', recusa],
    ['{"app":"telvix","tipo":"config","dados":false}', recusa],
    ['{"app":"telvix","tipo":"config","dados":0}', recusa],
    ['{"app":"telvix","tipo":"config","dados":""}', recusa],
  ];
  for (const [texto, erro] of casos) assert.deepEqual(v.lerArquivoConfig(texto), { erro }, texto);
  assert.deepEqual(v.lerArquivoConfig('{"app":"telvix","tipo":"config","versao":99,"dados":{"x":1}}'), { dados: { x: 1 } });

  assert.deepEqual(v.valoresImportaveis({
    'telvix:historico:v1': '{}', 'telvix:tema': 'dark', 'telvix:exibicao': 5, 'telvix.capturaTeclas': 'off',
  }), [['telvix:tema', 'dark']]);
  assert.deepEqual(v.valoresImportaveis({ 'telvix:exibicao': 'lista', 'telvix:historico:v1': '[]' }),
    [['telvix:historico:v1', '[]'], ['telvix:exibicao', 'lista']]);
  assert.deepEqual(v.valoresImportaveis({ 'telvix:historico:v1': 'x' }), []);
  assert.deepEqual(v.valoresImportaveis('texto'), []);
  assert.deepEqual(v.valoresImportaveis(true), []);
});

test('card menu: under its button, above it near the bottom edge, 8 px from the edges', () => {
  const botao = { left: 180, right: 200, top: 100, bottom: 124 };
  assert.deepEqual(v.posicaoMenu(botao, 160, 150, 800), { left: 40, top: 128 });
  assert.deepEqual(v.posicaoMenu({ left: 20, right: 40, top: 700, bottom: 724 }, 0, 150, 800), { left: 8, top: 546 });
  assert.deepEqual(v.posicaoMenu({ left: 20, right: 300, top: 60, bottom: 84 }, 160, 900, 800), { left: 140, top: 8 });
});

test('failure dialog: the first matching row decides', () => {
  const casos = [
    ['x', 'inicializacao_falhou', 'aviso', 'A transmissão não iniciou', false],
    ['x', 'desconectado', 'info', 'Conexão perdida', true],
    ['x', 'timeout_conexao', 'info', 'Conexão perdida', true],
    ['Conexão PERDIDA.', 'qualquer', 'info', 'Conexão perdida', true],
    ['x', 'refused', 'aviso', 'Acesso recusado pelo cliente', false],
    ['x', 'recusado', 'aviso', 'Acesso recusado pelo cliente', false],
    ['x', 'timeout_answer', 'erro', 'Não foi possível conectar', false],
  ];
  for (const [msg, motivo, tipo, titulo, perdida] of casos) {
    const c = v.classificarFalha(msg, motivo);
    assert.equal(c.tipo, tipo, motivo);
    assert.equal(c.titulo, titulo, motivo);
    assert.equal(c.perdida, perdida, motivo);
  }
});

test('short name of an agent label', () => {
  assert.equal(v.nomeCurto('PC-07 — Ana Souza '), 'Ana Souza');
  assert.equal(v.nomeCurto('  Bruno  '), 'Bruno');
  assert.equal(v.nomeCurto('PC — '), 'outro atendente');
  assert.equal(v.nomeCurto(null), 'outro atendente');
  assert.equal(v.nomeCurto('a — b — c'), 'b — c');
});
