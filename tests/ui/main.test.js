// Pure helpers of the client script (ui/main.js).
const test = require('node:test');
const assert = require('node:assert/strict');
const m = require('../../ui/main.js');

test('banner text follows the number of agents', () => {
  assert.equal(m.textoConectado(1), 'Suporte da Orbalin conectado — a sua tela está sendo compartilhada');
  assert.equal(m.textoConectado(3), '3 técnicos da Orbalin conectados — a sua tela está sendo compartilhada');
  assert.equal(m.contarParticipantes(['a', 'b']), 2);
  assert.equal(m.contarParticipantes([]), 1);
  assert.equal(m.contarParticipantes('a'), 1);
  assert.equal(m.contarParticipantes(null), 1);
});

test('a request from a further agent names the agents already in session', () => {
  assert.equal(m.textosPedido({ session_id: 'x', rotulo: 'Ana', ja_atendendo: [] }), null);
  assert.equal(m.textosPedido({ session_id: 'x', rotulo: 'Ana' }), null);
  const t = m.textosPedido({ session_id: 'x', rotulo: '', ja_atendendo: ['PC1 — Bruno', 'Carla'] });
  assert.equal(t.titulo, 'Mais um técnico da Orbalin deseja acessar este computador');
  assert.equal(t.mensagem,
    'TX Suporte quer entrar no atendimento que já está em andamento com PC1 — Bruno, Carla. ' +
    'Os dois verão a sua tela e poderão usar o mouse e o teclado. ' +
    'Você pode encerrar o acesso de todos a qualquer momento.');
});

test('file notices: name and item suffix', () => {
  assert.equal(m.sufixoItens(1), '');
  assert.equal(m.sufixoItens(0), '');
  assert.equal(m.sufixoItens(3), ' (3 arquivos)');
  assert.equal(m.nomeArquivo({ nome: 'a.txt' }), 'a.txt');
  assert.equal(m.nomeArquivo({}), 'arquivo');
  assert.equal(m.nomeArquivo(null), 'arquivo');
});

test('update banner texts for installed and portable copies', () => {
  const nota = 'Esta cópia é portátil — baixe a nova versão e substitua o executável.';
  assert.equal(m.textoNovaVersao(false, true, '1.7.0'), ' Versão 1.7.0. Você decide quando instalar.');
  assert.equal(m.textoNovaVersao(false, false, '1.7.0'), ' Versão 1.7.0. ' + nota);
  assert.equal(m.textoNovaVersao(false, true, ''), ' Você decide quando instalar.');
  assert.equal(m.textoNovaVersao(true, true, '1.7.0'), ' Atualização necessária para conectar. ');
  assert.equal(m.textoNovaVersao(true, false, ''), ' Atualização necessária para conectar. ' + nota);
});

test('automatic-update countdown: 60 s unless a positive number is given', () => {
  for (const [v, s] of [[undefined, 60], [0, 60], ['x', 60], [-3, 60], [30, 30], ['45', 45]]) {
    assert.equal(m.segundosContagem(v), s, `segundosContagem(${v})`);
  }
  assert.equal(m.textoContagem('1.7.0', 60), ' Versão 1.7.0 em 60 s. O Telvix fecha e volta sozinho.');
  assert.equal(m.textoContagem(undefined, 5), ' Versão nova em 5 s. O Telvix fecha e volta sozinho.');
});

test('reload keys by physical key', () => {
  const casos = [
    [{ code: 'F5' }, true],
    [{ code: 'KeyR', ctrlKey: true }, true],
    [{ code: 'KeyR', metaKey: true }, true],
    [{ code: 'KeyR', ctrlKey: true, altKey: true }, false],
    [{ code: 'KeyR' }, false],
    [{ code: 'KeyT', ctrlKey: true }, false],
  ];
  for (const [e, esperado] of casos) assert.equal(m.ehTeclaRecarregar(e), esperado, JSON.stringify(e));
});

test('a control message fits when its JSON text is at most 64 KiB in UTF-8', () => {
  const vazio = JSON.stringify({ t: 'clip', texto: '' }).length;
  assert.equal(m.cabeNoControle({ t: 'clip', texto: 'a'.repeat(65536 - vazio) }), true);
  assert.equal(m.cabeNoControle({ t: 'clip', texto: 'a'.repeat(65536 - vazio + 1) }), false);
  // counted in bytes: two per "é", six per escaped control character
  assert.equal(vazio, 23);
  assert.equal(m.cabeNoControle({ t: 'clip', texto: 'é'.repeat(32756) + 'a' }), true);
  assert.equal(m.cabeNoControle({ t: 'clip', texto: 'é'.repeat(32757) }), false);
  assert.equal(m.cabeNoControle({ t: 'clip', texto: '\u0001'.repeat(11000) }), false);
});

test('a clipboard text too large is refused in the unit the limit is checked in', () => {
  // accented letters and escaped characters on both sides of the limit: what fits is sent,
  // what does not is said in the message's own size, never as 64 KB
  const casos = [
    ['é'.repeat(32756) + 'a', true, 64],
    ['é'.repeat(32757), false, 65],
    ['"'.repeat(32756) + 'a', true, 64],
    ['"'.repeat(32757), false, 65],
    ['\\'.repeat(20000) + 'ã'.repeat(12756) + 'a', true, 64],
    ['\\'.repeat(20000) + 'ã'.repeat(12756) + 'a"', false, 65],
    ['a'.repeat(300000), false, 293],
  ];
  for (const [texto, cabe, kb] of casos) {
    const msg = { t: 'clip', texto };
    assert.equal(m.cabeNoControle(msg), cabe, texto.slice(0, 3) + ' ' + texto.length);
    assert.equal(Math.ceil(m.tamanhoControle(msg) / 1024), kb);
    if (!cabe) {
      assert.equal(m.textoClipGrande(m.tamanhoControle(msg)),
        `Área de transferência não enviada: codificado para o envio, o texto ocupa ${kb} KB, e o limite é de 64 KB por envio (letras acentuadas, aspas, barras e quebras de linha ocupam 2 bytes ou mais).`);
    }
  }
});
