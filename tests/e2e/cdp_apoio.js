// A minimal DevTools client for the real program's web engine (its remote debugging port,
// opened by the test through QTWEBENGINE_REMOTE_DEBUGGING): evaluates expressions in the
// program's own page, where the native command bridge lives.
export async function abrirCdp(porta, ms = 30000) {
  const fim = Date.now() + ms;
  let alvo;
  for (;;) {
    try {
      const lista = await (await fetch(`http://127.0.0.1:${porta}/json/list`)).json();
      alvo = lista.find((t) => t.type === 'page' && t.url.startsWith('app:'));
      if (alvo) break;
    } catch { /* not listening yet */ }
    if (Date.now() > fim) throw new Error('página do programa não apareceu no depurador');
    await new Promise((ok) => setTimeout(ok, 200));
  }
  const ws = new WebSocket(alvo.webSocketDebuggerUrl);
  await new Promise((ok, falha) => { ws.onopen = ok; ws.onerror = () => falha(new Error('CDP: falha ao conectar')); });
  let id = 0;
  const pendentes = new Map();
  ws.onmessage = (ev) => {
    const m = JSON.parse(ev.data);
    const p = m.id && pendentes.get(m.id);
    if (!p) return;
    pendentes.delete(m.id);
    if (m.error) p.falha(new Error(m.error.message));
    else p.ok(m.result);
  };
  const chamar = (method, params) => new Promise((ok, falha) => {
    const n = ++id;
    pendentes.set(n, { ok, falha });
    ws.send(JSON.stringify({ id: n, method, params }));
  });
  return {
    url: alvo.url,
    // Evaluates `expr` (a promise is awaited) and gives its JSON value.
    async avaliar(expr) {
      const r = await chamar('Runtime.evaluate', { expression: expr, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) throw new Error('CDP: ' + (r.exceptionDetails.exception?.description || r.exceptionDetails.text));
      return r.result.value;
    },
    // Any DevTools method (Page.captureScreenshot...) and its result.
    chamar,
    fechar: () => ws.close(),
  };
}
