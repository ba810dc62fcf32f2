// TXProto: pure functions of the agent role, without any access to the page. The input
// message encoders, the key table, the button map, the keyboard reconciliation of
// modifiers and diverted system keys, and small helpers for formats, tabs, image settings,
// STUN and ICE, and the remote cursor. Loaded as a classic script it sets the global
// `TXProto`; required as a module it exports the same object.
(function (raiz) {
  'use strict';

  const T_MOUSE_MOVE = 0x01;
  const T_MOUSE_BUTTON = 0x02;
  const T_MOUSE_WHEEL = 0x03;
  const T_KEY = 0x04;
  const T_INPUT_PING = 0x07;
  const T_POINTER_MOVE = 0x08;
  const FLAG_EXT = 0x01;

  // DOM pointer button → protocol button (1 is right, 2 is middle on the wire).
  const BTN = Object.freeze({ 0: 0, 1: 2, 2: 1, 3: 3, 4: 4 });

  // KeyboardEvent.code → [set-1 make code, extended]. Extended keys carry the code without
  // the 0xE0 prefix. PrintScreen has no entry on purpose: it stays with the agent's machine.
  const SC = (function () {
    const t = Object.create(null);
    const n = (code, sc) => {
      t[code] = Object.freeze([sc, false]);
    };
    const e = (code, sc) => {
      t[code] = Object.freeze([sc, true]);
    };
    n('Escape', 0x01);
    for (let i = 1; i <= 9; i++) n('Digit' + i, 0x01 + i);
    n('Digit0', 0x0b);
    n('Minus', 0x0c);
    n('Equal', 0x0d);
    n('Backspace', 0x0e);
    n('Tab', 0x0f);
    'QWERTYUIOP'.split('').forEach((c, i) => n('Key' + c, 0x10 + i));
    n('BracketLeft', 0x1a);
    n('BracketRight', 0x1b);
    n('Enter', 0x1c);
    n('ControlLeft', 0x1d);
    'ASDFGHJKL'.split('').forEach((c, i) => n('Key' + c, 0x1e + i));
    n('Semicolon', 0x27);
    n('Quote', 0x28);
    n('Backquote', 0x29);
    n('ShiftLeft', 0x2a);
    n('Backslash', 0x2b);
    'ZXCVBNM'.split('').forEach((c, i) => n('Key' + c, 0x2c + i));
    n('Comma', 0x33);
    n('Period', 0x34);
    n('Slash', 0x35);
    n('ShiftRight', 0x36);
    n('NumpadMultiply', 0x37);
    n('AltLeft', 0x38);
    n('Space', 0x39);
    n('CapsLock', 0x3a);
    for (let i = 1; i <= 10; i++) n('F' + i, 0x3a + i);
    n('NumLock', 0x45);
    n('ScrollLock', 0x46);
    n('Numpad7', 0x47);
    n('Numpad8', 0x48);
    n('Numpad9', 0x49);
    n('NumpadSubtract', 0x4a);
    n('Numpad4', 0x4b);
    n('Numpad5', 0x4c);
    n('Numpad6', 0x4d);
    n('NumpadAdd', 0x4e);
    n('Numpad1', 0x4f);
    n('Numpad2', 0x50);
    n('Numpad3', 0x51);
    n('Numpad0', 0x52);
    n('NumpadDecimal', 0x53);
    n('IntlBackslash', 0x56);
    n('F11', 0x57);
    n('F12', 0x58);
    n('IntlRo', 0x73);
    e('ControlRight', 0x1d);
    e('AltRight', 0x38);
    e('NumpadEnter', 0x1c);
    e('NumpadDivide', 0x35);
    e('ArrowUp', 0x48);
    e('ArrowLeft', 0x4b);
    e('ArrowRight', 0x4d);
    e('ArrowDown', 0x50);
    e('Insert', 0x52);
    e('Delete', 0x53);
    e('Home', 0x47);
    e('End', 0x4f);
    e('PageUp', 0x49);
    e('PageDown', 0x51);
    e('MetaLeft', 0x5b);
    e('MetaRight', 0x5c);
    e('ContextMenu', 0x5d);
    return Object.freeze(t);
  })();

  // --- encoders (little-endian, one message per buffer) -----------------------

  function novo(tamanho, tipo) {
    const b = new Uint8Array(tamanho);
    b[0] = tipo;
    return { b, d: new DataView(b.buffer) };
  }

  function moveMsg(x, y) {
    const { b, d } = novo(5, T_MOUSE_MOVE);
    d.setUint16(1, x & 0xffff, true);
    d.setUint16(3, y & 0xffff, true);
    return b;
  }

  function pointerMoveMsg(seq, x, y) {
    const { b, d } = novo(9, T_POINTER_MOVE);
    d.setUint32(1, seq >>> 0, true);
    d.setUint16(5, x & 0xffff, true);
    d.setUint16(7, y & 0xffff, true);
    return b;
  }

  function botaoMsg(botao, down) {
    const { b } = novo(3, T_MOUSE_BUTTON);
    b[1] = botao & 0xff;
    b[2] = down ? 1 : 0;
    return b;
  }

  function wheelMsg(dv, dh) {
    const { b, d } = novo(5, T_MOUSE_WHEEL);
    d.setInt16(1, dv, true);
    d.setInt16(3, dh, true);
    return b;
  }

  function keyMsg(sc, down, ext) {
    const { b, d } = novo(5, T_KEY);
    d.setUint16(1, sc & 0xffff, true);
    b[3] = down ? 1 : 0;
    b[4] = ext ? FLAG_EXT : 0;
    return b;
  }

  function pingMsg(seq) {
    const { b, d } = novo(5, T_INPUT_PING);
    d.setUint32(1, seq >>> 0, true);
    return b;
  }

  // --- keyboard reconciliation ----------------------------------------------

  const MODIFICADORES = Object.freeze({
    ControlLeft: [0x1d, false],
    ControlRight: [0x1d, true],
    ShiftLeft: [0x2a, false],
    ShiftRight: [0x36, false],
    AltLeft: [0x38, false],
    AltRight: [0x38, true],
  });

  const chaveTecla = (sc, ext) => (sc >>> 0) + ':' + (ext ? 1 : 0);

  function paraTecla(v) {
    if (Array.isArray(v)) return [Number(v[0]) >>> 0, v[1] === true];
    if (v && typeof v === 'object') return [Number(v.sc) >>> 0, v.ext === true];
    return null;
  }

  // The client must see each modifier exactly once, whether the webview or the native
  // hook reports it first. `send(sc, ext, down)` sends one key message.
  function criarEstadoTecladoRemoto() {
    const normais = new Map();
    let gancho = new Map();
    const sistema = new Map();
    const remotos = new Map();

    function emitir(send, sc, ext, down) {
      send(sc, ext, down);
      const k = chaveTecla(sc, ext);
      if (down) remotos.set(k, [sc, ext]);
      else remotos.delete(k);
    }

    function reconciliar(send) {
      const querido = new Map();
      for (const m of [normais, gancho, sistema]) for (const [k, v] of m) if (!querido.has(k)) querido.set(k, v);
      for (const [k, [sc, ext]] of querido) if (!remotos.has(k)) emitir(send, sc, ext, true);
      const soltar = Array.from(remotos.entries()).filter(([k]) => !querido.has(k)).reverse();
      for (const [, [sc, ext]] of soltar) emitir(send, sc, ext, false);
    }

    function instantaneo(lista) {
      const m = new Map();
      for (const v of Array.isArray(lista) ? lista : []) {
        const t = paraTecla(v);
        if (t) m.set(chaveTecla(t[0], t[1]), t);
      }
      return m;
    }

    return {
      ehModificador(code) {
        return Object.prototype.hasOwnProperty.call(MODIFICADORES, code);
      },
      normal(code, down, send) {
        if (!this.ehModificador(code)) return;
        const [sc, ext] = MODIFICADORES[code];
        const k = chaveTecla(sc, ext);
        if (down) normais.set(k, [sc, ext]);
        else {
          normais.delete(k);
          gancho.delete(k);
        }
        reconciliar(send);
      },
      sistema(registro, send) {
        if (!registro || typeof registro !== 'object') return;
        const foto = instantaneo(registro.modificadores);
        if (registro.sincronizar === true) {
          for (const k of Array.from(gancho.keys())) if (!foto.has(k)) gancho.delete(k);
          reconciliar(send);
          return;
        }
        const sc = Number(registro.sc) >>> 0;
        const ext = registro.ext === true;
        const k = chaveTecla(sc, ext);
        if (registro.down === true) {
          gancho = foto;
          reconciliar(send);
          if (!(foto.has(k) && remotos.has(k))) emitir(send, sc, ext, true);
          sistema.set(k, [sc, ext]);
        } else {
          if (!sistema.has(k)) return;
          sistema.delete(k);
          emitir(send, sc, ext, false);
          gancho = foto;
          reconciliar(send);
        }
      },
      liberar(send) {
        for (const [, [sc, ext]] of Array.from(remotos.entries()).reverse()) send(sc, ext, false);
        normais.clear();
        gancho.clear();
        sistema.clear();
        remotos.clear();
      },
      // the keys held on the client, oldest first (for diagnostics and tests)
      remotos() {
        return Array.from(remotos.values());
      },
    };
  }

  // --- formats and small helpers --------------------------------------------

  function fmtDur(ms) {
    const n = Number(ms);
    const s = Number.isFinite(n) ? Math.max(0, Math.floor(n / 1000)) : 0;
    const d2 = (n) => String(n).padStart(2, '0');
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    return (h > 0 ? d2(h) + ':' : '') + d2(m) + ':' + d2(s % 60);
  }

  function mascaraCodigo(codigo) {
    const t = codigo === null || codigo === undefined ? '' : String(codigo);
    return t.replace(/\d{9}/, (m) => m.slice(0, 3) + ' ' + m.slice(3, 6) + ' ' + m.slice(6));
  }

  function proximaAbaAposFechar(ordem, removida, ativa) {
    const lista = Array.isArray(ordem) ? ordem : [];
    const manter = () => (ativa !== undefined && ativa !== null && lista.includes(ativa) && ativa !== removida ? ativa : null);
    if (removida !== ativa) return manter();
    const i = lista.indexOf(removida);
    if (i < 0) return manter();
    const resto = lista.filter((x) => x !== removida);
    if (resto.length === 0) return null;
    return i < resto.length ? resto[i] : resto[resto.length - 1];
  }

  // Cuts to at most `limite` UTF-16 units without splitting a surrogate pair.
  function cortarTexto(texto, limite) {
    if (texto.length <= limite) return texto;
    let fim = limite;
    const c = texto.charCodeAt(fim - 1);
    if (c >= 0xd800 && c <= 0xdbff) fim -= 1;
    return texto.slice(0, fim);
  }

  function resolverApelido(valorAtual, sugestaoAnterior, codigo, historico) {
    let valor = typeof valorAtual === 'string' ? valorAtual : '';
    const sugestao = typeof sugestaoAnterior === 'string' ? sugestaoAnterior : '';
    if (sugestao !== '' && valor === sugestao) valor = '';
    if (valor.trim() === '' && typeof codigo === 'string' && /^\d{9}$/.test(codigo) && Array.isArray(historico)) {
      const r = historico.find((x) => x && typeof x === 'object' && x.codigo === codigo &&
        typeof x.apelido === 'string' && x.apelido.trim() !== '');
      if (r) {
        const apelido = cortarTexto(r.apelido.trim(), 24);
        return { valor: apelido, sugerido: apelido };
      }
    }
    return { valor, sugerido: '' };
  }

  function numeroOu(v, padrao) {
    const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
    return Number.isFinite(n) && n !== 0 ? n : padrao;
  }

  function configImagemParaVisibilidade(preferida, ativa, efetiva) {
    const p = preferida && typeof preferida === 'object' ? preferida : {};
    const fps = numeroOu(p.fps, 30);
    const bitrate = numeroOu(p.bitrate, 3);
    const altura = numeroOu(p.altura, 0);
    if (ativa) return { fps, bitrate, altura, economia: false };
    let alturaOculta = altura;
    if (efetiva && typeof efetiva === 'object') {
      const a = Number(efetiva.altura);
      if (efetiva.altura !== null && efetiva.altura !== undefined && efetiva.altura !== '' && Number.isFinite(a)) alturaOculta = a;
    }
    return { fps: 8, bitrate: 1, altura: alturaOculta, economia: true };
  }

  function pointerEfemeroDisponivel(capacidadeConfirmada, estadoCanal) {
    return capacidadeConfirmada === true && estadoCanal === 'open';
  }

  const STUN_PADRAO = 'stun:stun.telvix.orbalin.com.br:3478';

  function urlsStun(turnUrls) {
    const lista = [STUN_PADRAO];
    const vistos = new Set([STUN_PADRAO.toLowerCase()]);
    for (const u of Array.isArray(turnUrls) ? turnUrls : []) {
      if (typeof u !== 'string') continue;
      const m = /^(turns?):(.*)$/i.exec(u.trim());
      if (!m) continue;
      const resto = m[2].split('?')[0];
      if (resto === '') continue;
      const url = (m[1].toLowerCase() === 'turns' ? 'stuns:' : 'stun:') + resto;
      if (vistos.has(url.toLowerCase())) continue;
      vistos.add(url.toLowerCase());
      lista.push(url);
    }
    return lista;
  }

  function tipoCandidatoIce(c) {
    const t = typeof c === 'string' ? c : c && typeof c.candidate === 'string' ? c.candidate : '';
    const m = /\btyp\s+(host|srflx|prflx|relay)\b/i.exec(t);
    return m ? m[1].toLowerCase() : null;
  }

  function listaTiposIce(tipos) {
    const l = Array.from(tipos || []).sort();
    return l.length > 0 ? l.join(',') : 'nenhum';
  }

  // A point of the shown picture, as a fraction 0..1 of its width (or height), → 0..65535.
  // The client cuts the range into one equal slice per pixel of its monitor, pixel p getting
  // the positions from p × 65536 / width up; the point sends the first whole position at or
  // after it. So a point anywhere in a pixel but its last 1/65536 of the picture lands on that
  // pixel, on the edge the pointer reports at the picture's own size as at its centre when the
  // picture is scaled, the first and last column and row included.
  function posicaoDaFracao(f) {
    const n = Number(f);
    if (!(n > 0)) return 0;
    return Math.min(65535, Math.ceil(n * 65536));
  }

  // The inverse: the middle of the points that send position `v`, as a fraction.
  function fracaoDaPosicao(v) {
    const n = Math.min(65535, Math.max(0, Math.floor(Number(v)) || 0));
    return n === 0 ? 0 : (n - 0.5) / 65536;
  }

  // Where the client's cursor falls in the stage: the inverse of the page's normalisation
  // of a click, so the arrow lands on the pixel that a click there would reach.
  function posicaoCursorRemoto(cfg) {
    if (!cfg || typeof cfg !== 'object') return null;
    const vw = Number(cfg.videoLargura);
    const vh = Number(cfg.videoAltura);
    const cx = cfg.caixaVideo;
    const cp = cfg.caixaPai;
    if (!(vw > 0) || !(vh > 0) || !cx || !cp) return null;
    if (!(cx.width > 0) || !(cx.height > 0)) return null;
    const escala = Math.min(cx.width / vw, cx.height / vh);
    const dw = vw * escala;
    const dh = vh * escala;
    const offX = cx.left - cp.left + (Number(cfg.scrollLeft) || 0) + (cx.width - dw) / 2;
    const offY = cx.top - cp.top + (Number(cfg.scrollTop) || 0) + (cx.height - dh) / 2;
    return { x: offX + fracaoDaPosicao(cfg.x) * dw, y: offY + fracaoDaPosicao(cfg.y) * dh };
  }

  // Whether a message's JSON text fits in `limite` bytes of UTF-8: the size a data channel counts.
  function cabeNoControle(obj, limite) {
    return new TextEncoder().encode(JSON.stringify(obj)).length <= limite;
  }

  const TXProto = Object.freeze({
    T_MOUSE_MOVE, T_MOUSE_BUTTON, T_MOUSE_WHEEL, T_KEY, T_INPUT_PING, T_POINTER_MOVE, FLAG_EXT,
    BTN, SC, STUN_PADRAO,
    moveMsg, pointerMoveMsg, botaoMsg, wheelMsg, keyMsg, pingMsg,
    criarEstadoTecladoRemoto,
    fmtDur, mascaraCodigo, cortarTexto, proximaAbaAposFechar, resolverApelido, configImagemParaVisibilidade,
    pointerEfemeroDisponivel, urlsStun, tipoCandidatoIce, listaTiposIce, posicaoDaFracao, fracaoDaPosicao,
    posicaoCursorRemoto, cabeNoControle,
  });

  if (typeof module === 'object' && module && module.exports) module.exports = TXProto;
  else raiz.TXProto = TXProto;
})(typeof globalThis !== 'undefined' ? globalThis : this);
