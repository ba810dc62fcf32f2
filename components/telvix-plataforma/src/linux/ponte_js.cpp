#include "ponte_js.hpp"

namespace telvix::plataforma::linux_qt {

// Runs at document creation in the page's main world, right after qwebchannel.js.
// invoke() always settles: it resolves with the command's JSON result or rejects with a text.
// listen() registers at once and resolves with the unlisten function once the bridge is up,
// so an awaited registration is in place before the page asks the native side for anything.
// Handlers receive the event's payload (null for none). Presses on the page's drag regions
// (elements marked data-arrastar) move the window.
const char* const PONTE_JS = R"JS(
(function () {
  'use strict';
  if (window.__TELVIX__) return;
  var pendentes = new Map();
  var ouvintes = new Map();
  var sequencia = 0;
  var ponte = null;
  var aguardando = [];

  function comoTexto(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    try { return String(e); } catch (_) { return 'erro desconhecido'; }
  }
  function quandoPronta(f) {
    if (ponte) f(ponte); else aguardando.push(f);
  }
  function ligar(p) {
    p.resposta.connect(function (id, ok, json) {
      var pendente = pendentes.get(id);
      if (!pendente) return;
      pendentes.delete(id);
      var valor = null;
      try { valor = JSON.parse(json); } catch (e) { ok = false; valor = 'resposta inválida do app'; }
      if (ok) pendente.resolver(valor);
      else pendente.rejeitar(typeof valor === 'string' ? valor : JSON.stringify(valor));
    });
    p.evento.connect(function (nome, json) {
      var mapa = ouvintes.get(nome);
      if (!mapa || mapa.size === 0) return;
      var carga = null;
      try { carga = JSON.parse(json); } catch (e) { carga = null; }
      Array.from(mapa.values()).forEach(function (f) {
        try { f(carga); } catch (e) { console.error(e); }
      });
    });
    ponte = p;
    var fila = aguardando;
    aguardando = [];
    fila.forEach(function (f) { f(p); });
  }
  function conectar() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel !== 'function') {
      return false;
    }
    new QWebChannel(qt.webChannelTransport, function (canal) {
      if (canal.objects && canal.objects.telvix) ligar(canal.objects.telvix);
    });
    return true;
  }
  if (!conectar()) {
    var tentativas = 0;
    var timer = setInterval(function () {
      if (conectar() || ++tentativas > 200) clearInterval(timer);
    }, 10);
  }

  function invoke(nome, args) {
    return new Promise(function (resolver, rejeitar) {
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      var json = 'null';
      if (!bytes) {
        try { json = JSON.stringify(args === undefined ? {} : args); } catch (e) {
          rejeitar(comoTexto(e));
          return;
        }
        if (json === undefined) json = 'null';
      }
      var id = String(++sequencia);
      pendentes.set(id, { resolver: resolver, rejeitar: rejeitar });
      quandoPronta(function (p) { p.invocar(id, String(nome), json, bytes); });
    });
  }

  // The frameless window's drag regions: a primary-button press (not the second of a double
  // click) on an element that itself carries data-arrastar moves the window. A press on a
  // child without the attribute, such as a button in the title bar, keeps its click.
  window.addEventListener('mousedown', function (e) {
    if (!e.isTrusted || e.button !== 0 || e.detail > 1 || !ponte) return;
    var alvo = e.target;
    if (!(alvo instanceof Element) || !alvo.hasAttribute('data-arrastar')) return;
    ponte.arrastar(e.clientX, e.clientY);
  }, true);

  var proximoOuvinte = 0;
  function listen(evento, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler inválido');
    var nome = String(evento);
    var id = ++proximoOuvinte;
    if (!ouvintes.has(nome)) ouvintes.set(nome, new Map());
    ouvintes.get(nome).set(id, handler);
    var parar = function () {
      var mapa = ouvintes.get(nome);
      if (mapa) mapa.delete(id);
    };
    return new Promise(function (resolver) { quandoPronta(function () { resolver(parar); }); });
  }

  Object.defineProperty(window, '__TELVIX__', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";

}  // namespace telvix::plataforma::linux_qt
