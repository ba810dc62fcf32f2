// TXProto (ui/proto.js): the input encoders against the vectors that the native decoder is
// tested with, the key table, the keyboard reconciliation and the small helpers.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const P = require('../../ui/proto.js');

const vetores = JSON.parse(fs.readFileSync(path.join(__dirname, '../vetores/input_proto.json'), 'utf8'));
const hex = (s) => s.split(/\s+/).filter(Boolean).map((h) => parseInt(h, 16));

function codificar(m) {
  switch (m.tipo) {
    case 'MouseMove': return P.moveMsg(m.x, m.y);
    case 'PointerMove': return P.pointerMoveMsg(m.seq, m.x, m.y);
    case 'MouseButton': return P.botaoMsg(m.button, m.down);
    case 'MouseWheel': return P.wheelMsg(m.dv, m.dh);
    case 'Key': return P.keyMsg(m.scancode, m.down, m.ext);
    case 'InputPing': return P.pingMsg(m.seq);
    default: return null; // the page sends clipboard text and special actions otherwise
  }
}

test('encoders write exactly the canonical bytes of the shared vectors', () => {
  let conferidos = 0;
  for (const v of vetores.validas) {
    if (!v.canonica) continue;
    const b = codificar(v.mensagem);
    if (!b) continue;
    assert.ok(b instanceof Uint8Array, v.nome);
    assert.deepEqual(Array.from(b), hex(v.hex), v.nome);
    conferidos++;
  }
  assert.ok(conferidos > 0, "the vector file lost its page-side messages");
});

test('encoders: down and ext as 1 or 0 whatever truthy value, seq taken as unsigned 32-bit', () => {
  assert.deepEqual(Array.from(P.botaoMsg(2, 'sim')), [2, 2, 1]);
  assert.deepEqual(Array.from(P.keyMsg(0x2f, 0, 1)), [4, 0x2f, 0, 0, 1]);
  assert.deepEqual(Array.from(P.pingMsg(-1)), [7, 0xff, 0xff, 0xff, 0xff]);
  assert.deepEqual(Array.from(P.pointerMoveMsg(2 ** 32 + 5, 0, 0)), [8, 5, 0, 0, 0, 0, 0, 0, 0]);
  // a fresh buffer every time
  assert.notEqual(P.moveMsg(1, 1), P.moveMsg(1, 1));
});

test('buttons: DOM middle is protocol 2, DOM right is protocol 1, nothing past 4', () => {
  assert.deepEqual({ ...P.BTN }, { 0: 0, 1: 2, 2: 1, 3: 3, 4: 4 });
  assert.equal(P.BTN[5], undefined);
});

test('key table: 104 positions, the 17 extended ones, no PrintScreen or Pause', () => {
  const codigos = Object.keys(P.SC);
  assert.equal(codigos.length, 104);
  const estendidas = codigos.filter((c) => P.SC[c][1]).sort();
  assert.deepEqual(estendidas, ['AltRight', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ContextMenu',
    'ControlRight', 'Delete', 'End', 'Home', 'Insert', 'MetaLeft', 'MetaRight', 'NumpadDivide', 'NumpadEnter',
    'PageDown', 'PageUp']);
  const casos = {
    Escape: [0x01, false], Digit1: [0x02, false], Digit9: [0x0a, false], Digit0: [0x0b, false],
    KeyQ: [0x10, false], KeyP: [0x19, false], KeyA: [0x1e, false], KeyL: [0x26, false], KeyZ: [0x2c, false],
    KeyV: [0x2f, false], KeyM: [0x32, false], F1: [0x3b, false], F10: [0x44, false], F11: [0x57, false],
    F12: [0x58, false], NumpadDecimal: [0x53, false], IntlBackslash: [0x56, false], IntlRo: [0x73, false],
    NumpadEnter: [0x1c, true], NumpadDivide: [0x35, true], MetaLeft: [0x5b, true], Delete: [0x53, true],
    ControlRight: [0x1d, true], AltRight: [0x38, true],
  };
  for (const [c, esperado] of Object.entries(casos)) assert.deepEqual(Array.from(P.SC[c]), esperado, c);
  for (const c of ['PrintScreen', 'Pause', 'AudioVolumeUp', '__proto__', 'toString']) assert.equal(P.SC[c], undefined, c);
  // no two positions share a code
  const vistos = new Set(codigos.map((c) => P.SC[c].join(':')));
  assert.equal(vistos.size, codigos.length);
});

// A recording `send` for the reconciliation state.
function gravador() {
  const saida = [];
  const send = (sc, ext, down) => saida.push((down ? '+' : '-') + sc.toString(16) + (ext ? 'e' : ''));
  return { saida, send };
}

test('reconciliation: each modifier reaches the client once, whichever path reports it first', () => {
  const k = P.criarEstadoTecladoRemoto();
  const { saida, send } = gravador();
  assert.equal(k.ehModificador('ControlLeft'), true);
  assert.equal(k.ehModificador('KeyA'), false);
  k.normal('KeyA', true, send); // not a modifier: ignored here
  k.normal('ControlLeft', true, send);
  // the hook then reports Ctrl held in the snapshot of a diverted Escape
  k.sistema({ sc: 0x01, ext: false, down: true, modificadores: [[0x1d, false]] }, send);
  assert.deepEqual(saida, ['+1d', '+1']);
  // a late webview release of Ctrl removes it from the hook's snapshot too
  k.normal('ControlLeft', false, send);
  assert.deepEqual(saida, ['+1d', '+1', '-1d']);
  k.sistema({ sc: 0x01, ext: false, down: false, modificadores: [] }, send);
  assert.deepEqual(saida, ['+1d', '+1', '-1d', '-1']);
});

test('reconciliation: hook edge cases', () => {
  // a release of a key that this tab never pressed belongs to another tab
  let k = P.criarEstadoTecladoRemoto();
  let g = gravador();
  k.sistema({ sc: 0x5b, ext: true, down: false, modificadores: [] }, g.send);
  assert.deepEqual(g.saida, []);

  // a synchronising record only removes, never presses
  k = P.criarEstadoTecladoRemoto();
  g = gravador();
  k.sistema({ sincronizar: true, modificadores: [[0x1d, false], [0x2a, false]] }, g.send);
  assert.deepEqual(g.saida, []);
  k.sistema({ sc: 0x5b, ext: true, down: true, modificadores: [[0x2a, false]] }, g.send);
  assert.deepEqual(g.saida, ['+2a', '+5be']);
  k.sistema({ sincronizar: true, modificadores: [] }, g.send);
  assert.deepEqual(g.saida, ['+2a', '+5be', '-2a']);

  // a modifier diverted inside Win+Shift goes down once; other keys keep the auto-repeat
  k = P.criarEstadoTecladoRemoto();
  g = gravador();
  k.sistema({ sc: 0x5b, ext: true, down: true, modificadores: [[0x5b, true]] }, g.send);
  k.sistema({ sc: 0x5b, ext: true, down: true, modificadores: [[0x5b, true]] }, g.send);
  k.sistema({ sc: 0x0f, ext: false, down: true, modificadores: [[0x5b, true]] }, g.send);
  k.sistema({ sc: 0x0f, ext: false, down: true, modificadores: [[0x5b, true]] }, g.send);
  assert.deepEqual(g.saida, ['+5be', '+f', '+f']);
});

test('reconciliation: liberar releases newest first and forgets everything', () => {
  const k = P.criarEstadoTecladoRemoto();
  const g = gravador();
  k.normal('ControlLeft', true, g.send);
  k.normal('ShiftRight', true, g.send);
  k.sistema({ sc: 0x0f, ext: false, down: true, modificadores: [[0x1d, false], [0x36, false], [0x38, true]] }, g.send);
  g.saida.length = 0;
  k.liberar(g.send);
  assert.deepEqual(g.saida, ['-f', '-38e', '-36', '-1d']);
  g.saida.length = 0;
  k.liberar(g.send);
  k.normal('ControlLeft', false, g.send);
  assert.deepEqual(g.saida, []);
});

test('helpers: durations, code mask, cut texts, tab after closing', () => {
  const duracoes = [
    [0, '00:00'], [999, '00:00'], [59999, '00:59'], [60000, '01:00'], [3599999, '59:59'], [3600000, '01:00:00'],
    [3725000, '01:02:05'], [100 * 3600000, '100:00:00'], [-5000, '00:00'], [NaN, '00:00'], [Infinity, '00:00'],
  ];
  for (const [ms, esperado] of duracoes) assert.equal(P.fmtDur(ms), esperado, `fmtDur(${ms})`);
  assert.equal(P.mascaraCodigo('123456789'), '123 456 789');
  assert.equal(P.mascaraCodigo(null), '');
  assert.equal(P.mascaraCodigo('ab1234567890'), 'ab123 456 7890');
  assert.equal(P.mascaraCodigo('12345678'), '12345678');
  assert.equal(P.mascaraCodigo('cod 987654321!'), 'cod 987 654 321!');
  assert.equal(P.cortarTexto('x'.repeat(5000), 4000).length, 4000);
  assert.equal(P.cortarTexto('abc', 4000), 'abc');
  assert.equal(P.cortarTexto('a'.repeat(3999) + '😀', 4000), 'a'.repeat(3999), 'no half of a surrogate pair');
  const o = ['a', 'b', 'c'];
  const casos = [
    [o, 'b', 'b', 'c'], [o, 'c', 'c', 'b'], [o, 'a', 'c', 'c'], [o, 'a', 'x', null],
    [['a'], 'a', 'a', null], [null, 'a', 'a', null], [o, 'z', 'z', null],
  ];
  for (const [ordem, removida, ativa, esperado] of casos) {
    assert.equal(P.proximaAbaAposFechar(ordem, removida, ativa), esperado, JSON.stringify([ordem, removida, ativa]));
  }
});

test('helpers: nickname from history, image for visibility, ephemeral pointer', () => {
  const hist = [{ codigo: '111222333', apelido: '  ' }, { codigo: '111222333', apelido: '  Loja da esquina com nome comprido ' }];
  assert.deepEqual(P.resolverApelido('', '', '111222333', hist), { valor: 'Loja da esquina com nome', sugerido: 'Loja da esquina com nome' });
  assert.deepEqual(P.resolverApelido('velho', 'velho', '999999999', hist), { valor: '', sugerido: '' });
  assert.deepEqual(P.resolverApelido('meu', '', '111222333', hist), { valor: 'meu', sugerido: '' });
  // a dropped suggestion is not replaced for a code that is not nine digits, or no stored name
  assert.deepEqual(P.resolverApelido('Loja', 'Loja', '11122233', hist), { valor: '', sugerido: '' });
  assert.deepEqual(P.resolverApelido('', '', '111222333', 'x'), { valor: '', sugerido: '' });
  assert.deepEqual(P.resolverApelido('', '', '444555666', [null, 7, { codigo: '444555666' }]), { valor: '', sugerido: '' });

  const pref = { fps: 24, bitrate: 3, altura: 720 };
  assert.deepEqual(P.configImagemParaVisibilidade(pref, true, null), { fps: 24, bitrate: 3, altura: 720, economia: false });
  assert.deepEqual(P.configImagemParaVisibilidade({ fps: 0, bitrate: 'x' }, true), { fps: 30, bitrate: 3, altura: 0, economia: false });
  assert.deepEqual(P.configImagemParaVisibilidade(pref, false, { altura: 540 }), { fps: 8, bitrate: 1, altura: 540, economia: true });
  assert.deepEqual(P.configImagemParaVisibilidade(pref, false, { altura: 'nada' }), { fps: 8, bitrate: 1, altura: 720, economia: true });

  assert.equal(P.pointerEfemeroDisponivel(true, 'open'), true);
  assert.equal(P.pointerEfemeroDisponivel(1, 'open'), false);
  assert.equal(P.pointerEfemeroDisponivel(true, 'connecting'), false);
});

test('helpers: STUN from TURN, ICE candidate types', () => {
  const l = P.urlsStun(['turn:relay.exemplo:3478?transport=udp', 'TURN:relay.exemplo:3478', 'turns:relay.exemplo:5349', 'turn:', 'http://x', 7]);
  assert.deepEqual(l, [P.STUN_PADRAO, 'stun:relay.exemplo:3478', 'stuns:relay.exemplo:5349']);
  assert.match(P.STUN_PADRAO, /^stun:[^:]+:\d+$/);
  assert.equal(P.tipoCandidatoIce('candidate:1 1 udp 1 10.0.0.1 9 typ SRFLX raddr'), 'srflx');
  assert.equal(P.tipoCandidatoIce({ candidate: 'candidate:1 1 udp 1 ::1 9 typ relay' }), 'relay');
  assert.equal(P.tipoCandidatoIce('typhost'), null);
  assert.equal(P.listaTiposIce(new Set(['srflx', 'host'])), 'host,srflx');
  assert.equal(P.listaTiposIce([]), 'nenhum');
});

// The slice of 0..65535 that the client gives pixel `p` of a monitor `w` pixels wide: the
// positions whose floor(v × w / 65536) is p.
const fatiaDoPixel = (p, w) => [Math.ceil((p * 65536) / w), Math.ceil(((p + 1) * 65536) / w) - 1];

test('pointer position: a point of a shown pixel sends the slice the client gives that pixel', () => {
  const ponteiro = JSON.parse(fs.readFileSync(path.join(__dirname, '../vetores/posicao_ponteiro.json'), 'utf8'));
  assert.ok(ponteiro.casos.length > 0);
  for (const c of ponteiro.casos) {
    assert.equal(P.posicaoDaFracao((c.pixel + 0.5) / c.largura), c.valor, `${c.largura} ${c.pixel}`);
  }
  // every pixel of a monitor shown at its own size: the edge the pointer reports there, the
  // centre, and most of the way to the next pixel
  for (const w of [1280, 1366, 1920, 3840, 7680]) {
    for (let p = 0; p < w; p++) {
      const [de, ate] = fatiaDoPixel(p, w);
      for (const x of [p, p + 0.5, p + 0.8]) {
        const v = P.posicaoDaFracao(x / w);
        assert.ok(v >= de && v <= ate, `${w}: pixel ${p} at ${x} sent ${v}, not in ${de}..${ate}`);
      }
    }
  }
  // a monitor shown smaller or larger: the centre of a shown pixel lands on the monitor pixel
  // under it (on a corner of monitor pixels, the one after it)
  for (const [monitor, mostrada] of [[1920, 1280], [3840, 1280], [2560, 1280], [3840, 1920], [1920, 1152], [7680, 1280], [1280, 3840]]) {
    for (let i = 0; i < mostrada; i++) {
      const sob = Math.floor(((2 * i + 1) * monitor) / (2 * mostrada));
      const [de, ate] = fatiaDoPixel(sob, monitor);
      const v = P.posicaoDaFracao((i + 0.5) / mostrada);
      assert.ok(v >= de && v <= ate, `${monitor} at ${mostrada}: ${i} sent ${v}, not in ${de}..${ate}`);
    }
  }
  // the picture's edges and beyond
  assert.equal(P.posicaoDaFracao(0), 0);
  assert.equal(P.posicaoDaFracao(1), 65535);
  assert.equal(P.posicaoDaFracao(-0.2), 0);
  assert.equal(P.posicaoDaFracao(7), 65535);
  assert.equal(P.posicaoDaFracao(NaN), 0);
});

test('remote cursor: the inverse of a click normalisation, letterbox and scroll included', () => {
  // 1600×900 video in a 1000×1000 box: drawn 1000×562.5, 218.75 px band on top
  const base = { videoLargura: 1600, videoAltura: 900, caixaVideo: { left: 10, top: 20, width: 1000, height: 1000 }, caixaPai: { left: 10, top: 0 }, scrollLeft: 0, scrollTop: 0 };
  const topo = 20 + 218.75;
  // a click where the arrow is sends the very position the arrow was drawn for
  for (let v = 0; v <= 65535; v++) {
    const a = P.posicaoCursorRemoto({ ...base, x: v, y: v });
    assert.equal(P.posicaoDaFracao(a.x / 1000), v);
    assert.equal(P.posicaoDaFracao((a.y - topo) / 562.5), v);
  }
  // the first position at the picture's corner, the last (and anything above) next to the far edge
  assert.deepEqual(P.posicaoCursorRemoto({ ...base, x: 0, y: 0 }), { x: 0, y: topo });
  const ultima = P.posicaoCursorRemoto({ ...base, x: 65535, y: 99999 });
  assert.ok(ultima.x < 1000 && ultima.x > 1000 - 2 * (1000 / 65536), `x ${ultima.x}`);
  assert.ok(ultima.y < topo + 562.5 && ultima.y > topo + 562.5 - 2 * (562.5 / 65536), `y ${ultima.y}`);
  assert.deepEqual(P.posicaoCursorRemoto({ ...base, scrollLeft: 30, x: 0, y: 0 }), { x: 30, y: topo });
  // the host's cursor on pixel p of its monitor (that pixel's centre): the arrow is drawn on p
  for (const w of [1280, 1920, 3840]) {
    for (let p = 0; p < w; p++) {
      const x = Math.ceil(((2 * p + 1) * 65536) / (2 * w));
      const a = P.posicaoCursorRemoto({ ...base, videoLargura: w, videoAltura: w, caixaVideo: { left: 10, top: 0, width: w, height: w }, x, y: 0 });
      assert.equal(Math.floor(a.x), p, `${w}: ${p}`);
    }
  }
  assert.equal(P.posicaoCursorRemoto({ ...base, videoLargura: 0, x: 1, y: 1 }), null);
  assert.equal(P.posicaoCursorRemoto({ ...base, caixaVideo: { left: 0, top: 0, width: 0, height: 10 }, x: 1, y: 1 }), null);
  assert.equal(P.posicaoCursorRemoto({ ...base, caixaPai: null, x: 1, y: 1 }), null);
});
