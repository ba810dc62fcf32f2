// The session panel in headless Chromium against the loopback signalling server and a
// scripted machine with a real peer connection: the control messages both ways, input on
// the video, tabs with their background economy, and file sending with its frames and
// back-pressure.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { servirUi, abrirPagina, chamadas, disparar } from './pagina-apoio.js';
import { iniciarSinalizacao, abrirNavegadorWebrtc, gravarSocket, abrirHost, SENHA } from './pagina-sessao-apoio.js';

let servidor;
let navegador;
let sinal;
const abertos = [];

before(async () => {
  servidor = await servirUi();
  navegador = await abrirNavegadorWebrtc();
  sinal = await iniciarSinalizacao(['--espera-cliente', '60000']);
});
after(async () => {
  for (const f of abertos) await f();
  await navegador?.close();
  await servidor?.fechar();
  await sinal?.parar();
});

const RELOGIO = 1767225600000;

// Runs in the product page before its scripts: the largest backlog of the "file" channel
// seen before each send, the channels made, and a backlog of the control channel that the
// test can pretend (`__backlogControle`).
function gravarBufferArquivo() {
  window.__maxBufferArquivo = 0;
  window.__canais = [];
  const criar = RTCPeerConnection.prototype.createDataChannel;
  RTCPeerConnection.prototype.createDataChannel = function (...a) {
    const c = criar.apply(this, a);
    window.__canais.push(c);
    return c;
  };
  const real = Object.getOwnPropertyDescriptor(RTCDataChannel.prototype, 'bufferedAmount');
  Object.defineProperty(RTCDataChannel.prototype, 'bufferedAmount', {
    configurable: true,
    get() {
      if (this.label === 'control' && window.__backlogControle) return window.__backlogControle;
      return real.get.call(this);
    },
  });
  const enviar = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function (d) {
    if (this.label === 'file') window.__maxBufferArquivo = Math.max(window.__maxBufferArquivo, this.bufferedAmount);
    return enviar.call(this, d);
  };
}

async function abrir() {
  const r = await abrirPagina(navegador, servidor.url, {
    ultimoComando: 'nome_atendente',
    init: `(${gravarSocket})(); (${gravarBufferArquivo})();`,
    respostas: {
      servidor_url: { valor: sinal.url + '/' },
      nome_atendente: { valor: 'TX — Ana' },
      gravar_clipboard: { valor: true },
    },
  });
  abertos.push(() => r.contexto.close().catch(() => {}));
  await r.pagina.clock.install({ time: RELOGIO });
  await r.pagina.clock.pauseAt(RELOGIO + 1000);
  return r;
}

async function host() {
  const h = await abrirHost(navegador, sinal, servidor, { aceitar: true });
  abertos.push(h.fechar);
  h.ctrl = (m) => h.avaliar((x) => window.h.control.send(JSON.stringify(x)), m);
  return h;
}

const esperar = (pagina, fn, arg) => pagina.waitForFunction(fn, arg, { timeout: 15000, polling: 50 });
const avancar = (pagina, ms) => pagina.clock.fastForward(ms);
const painel = '#host-abas section:not(.oculto) ';
const papel = (r) => painel + `[data-role=${r}]`;
const txt = (pagina, r) => pagina.$eval(papel(r), (e) => e.textContent);
const linhasChat = (pagina) => pagina.$$eval(papel('chat-msgs') + ' > div', (l) => l.map((x) => x.textContent));
const ctrlRecebidos = (h, t) => h.avaliar((tipo) => window.h.ctrl.map((x) => x.m).filter((m) => !tipo || m.t === tipo), t);
const eventos = async (pagina, nome) => (await chamadas(pagina, 'telemetria_evento')).filter((c) => c.evento === nome);

async function conectar(pagina, maquina, apelido, primeira = true) {
  if (primeira) {
    await pagina.fill('#senha', SENHA);
    await pagina.click('#form-destrava button[type=submit]');
  } else {
    await pagina.click('#abas-topo .aba-mais');
  }
  await esperar(pagina, () => !document.getElementById('painel-conectar').classList.contains('oculto'));
  await pagina.fill('#codigo-alvo', maquina.codigo);
  await pagina.fill('#apelido-alvo', apelido);
  await esperar(pagina, () => !document.getElementById('btn-conectar').disabled);
  await pagina.click('#btn-conectar');
  await esperar(pagina, (n) => Array.from(document.querySelectorAll('#abas-topo .aba-chip-rotulo')).some((x) => x.textContent === n) &&
    document.querySelector('#host-abas section:not(.oculto) [data-role=barra-estado]')?.textContent === 'conectado', apelido);
  await maquina.esperar(() => !!window.h.control && window.h.control.readyState === 'open' && window.h.ctrl.some((x) => x.m.t === 'pronto'));
}

test('control messages both ways: capabilities, monitors, chat, exclusive control, agents, clipboard, admin, image', async () => {
  const maquina = await host();
  const { pagina, erros } = await abrir();
  await conectar(pagina, maquina, 'Recepção');

  await maquina.ctrl({ t: 'capacidades', elevado: false, pointer: true, seletor_pasta: true });
  await esperar(pagina, (s) => !document.querySelector(s).classList.contains('oculto'), papel('arq-destino-opcao'));
  assert.equal(await pagina.$eval(papel('btn-admin'), (b) => b.classList.contains('oculto')), false);

  // monitors: remote names shown as text; the current one and a pending change send nothing
  await maquina.ctrl({ t: 'monitores', itens: [{ slot: 0, nome: 'DISPLAY1' }, { slot: 1, nome: '<b>TV</b>' }], atual: 0 });
  await esperar(pagina, (s) => document.querySelectorAll(s).length === 2, papel('monitores') + ' .btn-mon');
  const botoes = papel('monitores') + ' .btn-mon';
  assert.deepEqual(await pagina.$$eval(botoes, (l) => l.map((b) => [b.title, b.classList.contains('ativo'), !!b.querySelector('b')])),
    [['Compartilhar DISPLAY1', true, false], ['Compartilhar <b>TV</b>', false, false]]);
  await pagina.click(botoes + ':nth-child(1)');
  await pagina.click(botoes + ':nth-child(2)');
  await pagina.click(botoes + ':nth-child(2)');
  await maquina.esperar(() => window.h.ctrl.some((x) => x.m.t === 'monitor'));
  assert.deepEqual((await eventos(pagina, 'monitor_troca_ignorada')).map((e) => e.detalhes.motivo), ['ativo', 'pendente']);
  // never confirmed: the wait ends after 5 s with the old marking
  assert.equal(await pagina.$eval(botoes + ':nth-child(2)', (b) => b.classList.contains('trocando')), true);
  await avancar(pagina, 5000);
  assert.deepEqual(await pagina.$$eval(botoes, (l) => l.map((b) => b.className)), ['btn-mon ativo', 'btn-mon']);
  assert.deepEqual(await ctrlRecebidos(maquina, 'monitor'), [{ t: 'monitor', i: 1 }]);

  // chat: remote text as text; the agent's line cut to 4000 characters
  await maquina.ctrl({ t: 'chat', texto: '<img src=x onerror="window.__xss=1">oi' });
  await esperar(pagina, (s) => document.querySelectorAll(s).length === 1, papel('chat-msgs') + ' > div');
  assert.deepEqual(await linhasChat(pagina), ['<img src=x onerror="window.__xss=1">oi']);
  assert.equal(await pagina.$$eval(papel('chat-msgs') + ' img', (l) => l.length), 0);
  assert.equal(await pagina.$eval(papel('btn-chat'), (b) => b.classList.contains('tem-novo')), true);
  await pagina.click(papel('btn-chat'));
  await pagina.fill(papel('chat-entrada'), '  ' + 'x'.repeat(5000));
  await pagina.press(papel('chat-entrada'), 'Enter');
  await maquina.esperar(() => window.h.ctrl.some((x) => x.m.t === 'chat'));
  const [chat] = await ctrlRecebidos(maquina, 'chat');
  assert.equal(chat.texto, 'x'.repeat(4000));
  assert.equal(chat.de, 'atendente');
  // "Copiar conversa": one line a message, through the page's copy function
  await pagina.evaluate(() => {
    navigator.clipboard.writeText = (t) => {
      window.__copiado = t;
      return Promise.resolve();
    };
  });
  await pagina.click(papel('btn-copiar-chat'));
  await esperar(pagina, (s) => document.querySelector(s).textContent === 'Copiado ✓', papel('btn-copiar-chat'));
  assert.equal(await pagina.evaluate(() => window.__copiado),
    'Cliente: <img src=x onerror="window.__xss=1">oi\nAtendente: ' + 'x'.repeat(4000));

  // exclusive control: asked, granted, pulses every 2 s, then it drops
  await pagina.click(papel('btn-exclusivo'));
  await maquina.esperar(() => window.h.ctrl.some((x) => x.m.t === 'exclusivo'));
  assert.equal(await txt(pagina, 'barra-estado'), 'aguardando o cliente autorizar a trava…');
  await maquina.ctrl({ t: 'exclusivo', on: true });
  await esperar(pagina, (s) => document.querySelector(s).classList.contains('ativo'), papel('btn-exclusivo'));
  await avancar(pagina, 2000);
  await maquina.esperar(() => window.h.ctrl.some((x) => x.m.t === 'pulso'));
  await maquina.ctrl({ t: 'exclusivo_caiu', motivo: 'pulso_ausente' });
  await esperar(pagina, (s) => !document.querySelector(s).classList.contains('ativo'), papel('btn-exclusivo'));
  assert.equal(await txt(pagina, 'barra-estado'), '⚠ a trava caiu — o cliente voltou a ter teclado e mouse');
  assert.equal((await linhasChat(pagina)).at(-1), 'A trava foi desfeita: o computador do cliente parou de receber sinal desta janela.');
  const pulsos = (await ctrlRecebidos(maquina, 'pulso')).length;
  await avancar(pagina, 4000);
  assert.equal((await ctrlRecebidos(maquina, 'pulso')).length, pulsos, 'no pulse after the lock dropped');

  // agents: a second agent owns the image, then leaves
  await maquina.ctrl({ t: 'participantes', lista: ['TX — Bia', 'TX — Ana'], voce_controla_imagem: false });
  await esperar(pagina, (s) => document.querySelector(s).disabled, papel('imagem-preset'));
  assert.equal(await txt(pagina, 'barra-estado'), '👥 2 atendentes nesta máquina — a imagem é ajustada por quem conectou primeiro');
  await maquina.ctrl({ t: 'participantes', lista: ['TX — Ana'], voce_controla_imagem: true });
  await esperar(pagina, (s) => !document.querySelector(s).disabled, papel('imagem-preset'));
  assert.deepEqual((await linhasChat(pagina)).slice(-2), ['Bia saiu do atendimento.', 'Agora é você quem ajusta a imagem (qualidade e monitor).']);
  assert.equal(await txt(pagina, 'barra-estado'), 'conectado');

  // clipboard: written at once by the visible tab; its echo is not sent back; a new text is
  await maquina.ctrl({ t: 'clip', texto: 'do cliente' });
  await esperar(pagina, () => window.__shellTeste.de('gravar_clipboard').length === 1);
  assert.deepEqual(await chamadas(pagina, 'gravar_clipboard'), [{ texto: 'do cliente' }]);
  await disparar(pagina, 'telvix:clipboard-local', 'do cliente');
  await disparar(pagina, 'telvix:clipboard-local', 'do atendente');
  await maquina.esperar(() => window.h.ctrl.some((x) => x.m.t === 'clip'));
  assert.deepEqual(await ctrlRecebidos(maquina, 'clip'), [{ t: 'clip', texto: 'do atendente' }]);
  // under a backlog only the latest local text waits, sent once the channel drains
  await pagina.evaluate(() => {
    window.__backlogControle = 300000;
  });
  for (const t of ['um', 'dois', 'três']) await disparar(pagina, 'telvix:clipboard-local', t);
  assert.equal(await pagina.evaluate(() => window.__canais.find((c) => c.label === 'control').bufferedAmountLowThreshold), 262144);
  await pagina.evaluate(() => {
    window.__backlogControle = 0;
    window.__canais.find((c) => c.label === 'control').onbufferedamountlow();
  });
  await maquina.esperar(() => window.h.ctrl.filter((x) => x.m.t === 'clip').length === 2);
  assert.deepEqual((await ctrlRecebidos(maquina, 'clip')).map((m) => m.texto), ['do atendente', 'três']);
  // a text that one control message cannot carry is refused with a line, never sent
  await disparar(pagina, 'telvix:clipboard-local', '\u0001'.repeat(200000));
  await esperar(pagina, (s) => /grande demais/.test(document.querySelector(s).lastElementChild.textContent), papel('chat-msgs'));
  assert.equal((await ctrlRecebidos(maquina, 'clip')).length, 2);

  // blocked input offers the administrator access once
  await maquina.ctrl({ t: 'input_bloqueado' });
  await esperar(pagina, () => document.getElementById('dialogo-titulo').textContent === 'Janela de administrador');
  await pagina.click('#dialogo-acoes button >> text=Solicitar admin');
  await maquina.esperar(() => window.h.ctrl.some((x) => x.m.t === 'solicitar_admin'));
  assert.equal(await pagina.$eval(papel('btn-admin'), (b) => b.disabled), true);
  await maquina.ctrl({ t: 'admin_ativo' });
  await esperar(pagina, (s) => document.querySelector(s).textContent === '✅ acesso de administrador ativo', papel('barra-estado'));
  assert.equal(await pagina.$eval(papel('btn-admin'), (b) => b.title), 'Acesso de administrador ativo nesta sessão');

  // image: the host's echo moves the lists; a preset sends the request with the next number
  await maquina.ctrl({ t: 'imagem_config', fps: 24, bitrate_mbps: 3.0, altura: 720, economia_segundo_plano: false, preservar_preferencia: false, config_seq: 0 });
  await esperar(pagina, (s) => document.querySelector(s).value === 'equilibrado', papel('imagem-preset'));
  assert.equal(await pagina.$eval(papel('imagem-fps'), (e) => e.value), '24');
  assert.equal(await txt(pagina, 'barra-estado'), 'imagem: 24 fps · 3 Mbps');
  await pagina.selectOption(papel('imagem-preset'), 'rapido');
  await maquina.esperar(() => window.h.ctrl.some((x) => x.m.t === 'imagem_config'));
  assert.deepEqual(await ctrlRecebidos(maquina, 'imagem_config'),
    [{ t: 'imagem_config', fps: 15, bitrate_mbps: 2, altura: 540, economia_segundo_plano: false, config_seq: 1 }]);
  // an echo older than the last request is ignored; a height no preset has leaves the list
  await maquina.ctrl({ t: 'imagem_config', fps: 8, bitrate_mbps: 1, altura: 0, config_seq: -1 });
  await maquina.ctrl({ t: 'imagem_config', fps: 10, bitrate_mbps: 4, altura: 1080, config_seq: 1 });
  await esperar(pagina, (s) => document.querySelector(s).value === '10', papel('imagem-fps'));
  assert.equal(await pagina.$eval(papel('imagem-preset'), (e) => e.value), 'rapido');
  // values the lists do not offer (a software encoder's 12 fps) are shown, not left blank, and a
  // change of the other list keeps them; a listed value takes the extra option away
  const opcoes = (r) => pagina.$$eval(papel(r) + ' option', (l) => l.map((o) => o.textContent));
  await maquina.ctrl({ t: 'imagem_config', fps: 12, bitrate_mbps: 2.5, config_seq: 1 });
  await esperar(pagina, (s) => document.querySelector(s).value === '12', papel('imagem-fps'));
  assert.deepEqual(await opcoes('imagem-fps'), ['8 fps', '10 fps', '12 fps', '15 fps', '24 fps', '30 fps']);
  assert.equal(await pagina.$eval(papel('imagem-bitrate'), (e) => e.value), '2.5');
  await maquina.avaliar(() => {
    window.h.ctrl.length = 0;
  });
  await pagina.selectOption(papel('imagem-bitrate'), '4');
  await maquina.esperar(() => window.h.ctrl.some((x) => x.m.t === 'imagem_config'));
  assert.deepEqual((await ctrlRecebidos(maquina, 'imagem_config')).map((m) => [m.fps, m.bitrate_mbps]), [[12, 4]]);
  assert.deepEqual(await opcoes('imagem-bitrate'), ['1 Mbps', '2 Mbps', '3 Mbps', '4 Mbps', '6 Mbps', '8 Mbps']);
  await maquina.ctrl({ t: 'imagem_config', fps: 24, bitrate_mbps: 4, config_seq: 2 });
  await esperar(pagina, (s) => document.querySelector(s).value === '24', papel('imagem-fps'));
  assert.deepEqual(await opcoes('imagem-fps'), ['8 fps', '10 fps', '15 fps', '24 fps', '30 fps']);
  assert.equal(await pagina.evaluate(() => window.__xss), undefined);

  // the client's cursor: placed over the drawn picture, hidden on request and after 3 s
  await esperar(pagina, (s) => document.querySelector(s).videoWidth === 320, papel('video'));
  await maquina.ctrl({ t: 'cursor', x: 65535, y: 0 });
  await esperar(pagina, (s) => !document.querySelector(s).classList.contains('oculto'), papel('cursor-remoto'));
  const [cx, cy, fimX, topo] = await pagina.$eval(papel('video'), (v, sel) => {
    const r = v.getBoundingClientRect();
    const p = v.parentElement.getBoundingClientRect();
    const e = Math.min(r.width / v.videoWidth, r.height / v.videoHeight);
    const m = /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(document.querySelector(sel).style.transform);
    return [Number(m[1]), Number(m[2]), r.left - p.left + (r.width + v.videoWidth * e) / 2, r.top - p.top + (r.height - v.videoHeight * e) / 2];
  }, papel('cursor-remoto'));
  assert.ok(Math.abs(cx - fimX) <= 0.1 && Math.abs(cy - topo) <= 0.1, `cursor at ${cx},${cy}`);
  // the arrow for the client's pixel (50, 7) of the picture: a click on its tip sends that pixel
  const pixel = { x: Math.ceil((101 * 65536) / 640), y: Math.ceil((15 * 65536) / 480) };
  const antes = await pagina.$eval(papel('cursor-remoto'), (c) => c.style.transform);
  await maquina.ctrl({ t: 'cursor', ...pixel });
  await esperar(pagina, ([s, t]) => document.querySelector(s).style.transform !== t, [papel('cursor-remoto'), antes]);
  const ponta = await pagina.$eval(papel('cursor-remoto'), (c) => {
    const p = c.parentElement;
    const r = p.getBoundingClientRect();
    const m = /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(c.style.transform);
    return { x: r.left - p.scrollLeft + Number(m[1]), y: r.top - p.scrollTop + Number(m[2]) };
  });
  await maquina.avaliar(() => {
    window.h.recebidos.length = 0;
  });
  await pagina.mouse.move(ponta.x, ponta.y);
  await pagina.mouse.down();
  await pagina.mouse.up();
  await maquina.esperar(() => window.h.recebidos.some((x) => x.canal === 'input' && x.bytes[0] === 2));
  const clique = (await maquina.avaliar(() => window.h.recebidos)).find((x) => x.canal === 'input' && x.bytes[0] === 1).bytes;
  assert.deepEqual(clique, [1, pixel.x & 255, pixel.x >> 8, pixel.y & 255, pixel.y >> 8]);
  await maquina.ctrl({ t: 'cursor', v: false });
  await esperar(pagina, (s) => document.querySelector(s).classList.contains('oculto'), papel('cursor-remoto'));
  await maquina.ctrl({ t: 'cursor', x: 1, y: 1 });
  await esperar(pagina, (s) => !document.querySelector(s).classList.contains('oculto'), papel('cursor-remoto'));
  await avancar(pagina, 3000);
  assert.equal(await pagina.$eval(papel('cursor-remoto'), (c) => c.classList.contains('oculto')), true);
  assert.deepEqual(erros, []);
});

// Input bytes that reached the machine, without the latency probes.
const entradas = (h) => h.avaliar(() => window.h.recebidos.filter((x) => x.canal !== 'file' && x.bytes[0] !== 7));

// A connected tab whose machine takes pointer input, its 320x240 video shown.
async function sessaoComVideo(apelido) {
  const maquina = await host();
  const { pagina, erros } = await abrir();
  await conectar(pagina, maquina, apelido);
  await maquina.ctrl({ t: 'capacidades', elevado: false, pointer: true, seletor_pasta: false });
  await esperar(pagina, (s) => document.querySelector(s).videoWidth === 320, papel('video'));
  return { maquina, pagina, erros };
}

test('input on the video: click at the drawn corner, letterbox ignored, keys by scan code, wheel, release on blur', async () => {
  const { maquina, pagina, erros } = await sessaoComVideo('Caixa');
  const caixa = await pagina.$eval(papel('video'), (v) => {
    const r = v.getBoundingClientRect();
    const e = Math.min(r.width / v.videoWidth, r.height / v.videoHeight);
    return { left: r.left + (r.width - v.videoWidth * e) / 2, top: r.top + (r.height - v.videoHeight * e) / 2,
      w: v.videoWidth * e, h: v.videoHeight * e, boxLeft: r.left, boxTop: r.top };
  });
  assert.ok(caixa.left > caixa.boxLeft + 5, 'the test window letterboxes the picture at the sides');
  await maquina.avaliar(() => {
    window.h.recebidos.length = 0;
  });
  // a press in the letterbox band is ignored
  await pagina.mouse.move(caixa.boxLeft + 2, caixa.top + 10);
  await pagina.mouse.down();
  await avancar(pagina, 50);
  assert.deepEqual((await entradas(maquina)).filter((x) => x.bytes[0] === 2), []);
  await pagina.mouse.up();
  await maquina.esperar(() => window.h.recebidos.some((x) => x.bytes[0] === 2));
  await maquina.avaliar(() => {
    window.h.recebidos.length = 0;
  });
  // the centre of the drawn top-left pixel sends 0.5 / 320 and 0.5 / 240 of 65536, rounded up;
  // the release outside the picture is clamped to the edges and still sent
  await pagina.mouse.move(caixa.left + caixa.w / 640, caixa.top + caixa.h / 480);
  await pagina.mouse.down();
  await pagina.mouse.move(caixa.boxLeft + 1, caixa.top + caixa.h + 50);
  await pagina.mouse.up();
  await pagina.mouse.move(caixa.left + caixa.w / 2, caixa.top + caixa.h / 2);
  await pagina.mouse.down({ button: 'right' });
  await pagina.mouse.up({ button: 'right' });
  await pagina.mouse.wheel(0, 3);
  await pagina.keyboard.press('KeyA');
  await pagina.keyboard.press('ArrowLeft');
  await pagina.keyboard.press('PrintScreen');
  await pagina.keyboard.down('ShiftLeft');
  await pagina.keyboard.down('KeyB');
  // leaving the video releases the held key and the modifier
  await pagina.focus(papel('chat-entrada'));
  await pagina.keyboard.up('KeyB');
  await pagina.keyboard.up('ShiftLeft');
  const fim = [2, 1, 0];
  await maquina.esperar((n) => window.h.recebidos.filter((x) => x.bytes[0] === 4).length >= n, 8);
  const msgs = (await entradas(maquina)).filter((x) => x.canal === 'input');
  const semMoves = msgs.filter((x) => x.bytes[0] !== 1).map((x) => x.bytes);
  const moves = msgs.filter((x) => x.bytes[0] === 1).map((x) => x.bytes);
  assert.deepEqual(moves[0], [1, 103, 0, 137, 0], 'the press goes on the drawn corner pixel');
  assert.deepEqual(moves[1], [1, 0, 0, 0xff, 0xff], 'the release is clamped to the edges');
  assert.deepEqual(semMoves, [
    [2, 0, 1], [2, 0, 0], [2, 1, 1], fim,
    [3, 0x88, 0xff, 0, 0],
    [4, 0x1e, 0, 1, 0], [4, 0x1e, 0, 0, 0],
    [4, 0x4b, 0, 1, 1], [4, 0x4b, 0, 0, 1],
    [4, 0x2a, 0, 1, 0], [4, 0x30, 0, 1, 0],
    [4, 0x30, 0, 0, 0], [4, 0x2a, 0, 0, 0],
  ]);
  // pointer moves go from the frame loop on "pointer", with a growing sequence number
  await maquina.avaliar(() => {
    window.h.recebidos.length = 0;
  });
  await pagina.mouse.move(caixa.left + caixa.w / 2, caixa.top + caixa.h / 2);
  // in the band beside the picture: clamped to the right edge, at the centre of row 120 of 240
  // (241 / 480 of 65536, rounded up)
  await pagina.mouse.move(caixa.left + caixa.w + 20, caixa.top + (caixa.h * 241) / 480);
  await avancar(pagina, 50);
  await maquina.esperar(() => window.h.recebidos.some((x) => x.canal === 'pointer' && x.bytes.slice(5).join() === '255,255,137,128'));
  const ponteiro = (await entradas(maquina)).filter((x) => x.canal === 'pointer').map((x) => x.bytes);
  assert.ok(ponteiro.length <= 2 && ponteiro.every((b) => b.length === 9 && b[0] === 8));
  const seqs = ponteiro.map((b) => b[1] | (b[2] << 8));
  assert.deepEqual(seqs, [...seqs].sort((x, y) => x - y));
  assert.equal((await entradas(maquina)).filter((x) => x.canal === 'input' && x.bytes[0] === 1).length, 0, 'moves are not sent on "input"');
  assert.deepEqual(erros, []);
});

test('the frame loop asks for a frame only while a pointer move waits, and sends that move', async () => {
  const { maquina, pagina, erros } = await sessaoComVideo('Quadros');
  // the frames the page asks for from here on (the clock's own animation frames, counted)
  await pagina.evaluate(() => {
    window.__quadrosPedidos = 0;
    const pedir = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (f) => {
      window.__quadrosPedidos++;
      return pedir(f);
    };
  });
  const pedidos = () => pagina.evaluate(() => window.__quadrosPedidos);
  await avancar(pagina, 1000);
  assert.equal(await pedidos(), 0, 'an idle session asks for no frame');

  const centro = await pagina.$eval(papel('video'), (v) => {
    const r = v.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await maquina.avaliar(() => {
    window.h.recebidos.length = 0;
  });
  await pagina.mouse.move(centro.x, centro.y);
  await pagina.mouse.move(centro.x + 1, centro.y);
  await esperar(pagina, () => window.__quadrosPedidos > 0);
  assert.equal(await pedidos(), 1, 'two moves before the frame: one frame asked for');
  await avancar(pagina, 50);
  await maquina.esperar(() => window.h.recebidos.some((x) => x.canal === 'pointer'));
  await avancar(pagina, 1000);
  assert.equal(await pedidos(), 1, 'the move sent, the page asks for no further frame');
  const ponteiro = (await entradas(maquina)).filter((x) => x.canal === 'pointer');
  assert.equal(ponteiro.length, 1, 'the two moves went as one');
  assert.deepEqual(erros, []);
});

// Key events made in the page (the browser's own paste never fires for them).
function teclaSintetica(pagina, sel, tipo, code, ctrl) {
  return pagina.$eval(sel, (v, [t, c, k]) => v.dispatchEvent(new KeyboardEvent(t, { code: c, ctrlKey: k, bubbles: true, cancelable: true })), [tipo, code, ctrl]);
}
function colarSintetico(pagina, sel, conteudo) {
  return pagina.$eval(sel, (v, c) => {
    const dt = new DataTransfer();
    if (c.texto !== undefined) dt.setData('text/plain', c.texto);
    if (c.arquivo) dt.items.add(new File(['x'], c.arquivo));
    v.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, conteudo);
}
const teclas = async (h) => (await entradas(h)).filter((x) => x.bytes[0] === 4).map((x) => x.bytes);
const limparEntradas = (h) => h.avaliar(() => {
  window.h.recebidos.length = 0;
});

test('paste decisions, diverted system keys with the capture switch, and the keys menu', async () => {
  const maquina = await host();
  const { pagina, erros } = await abrir();
  await conectar(pagina, maquina, 'Colar');
  const video = papel('video');
  await pagina.focus(video);
  await limparEntradas(maquina);

  // Ctrl+V with text: one "clip" with colar, no V key
  await teclaSintetica(pagina, video, 'keydown', 'ControlLeft', true);
  await teclaSintetica(pagina, video, 'keydown', 'KeyV', true);
  await colarSintetico(pagina, video, { texto: 'colado' });
  await teclaSintetica(pagina, video, 'keyup', 'KeyV', true);
  await teclaSintetica(pagina, video, 'keyup', 'ControlLeft', false);
  await maquina.esperar(() => window.h.ctrl.some((x) => x.m.t === 'clip'));
  assert.deepEqual(await ctrlRecebidos(maquina, 'clip'), [{ t: 'clip', texto: 'colado', colar: true }]);
  await maquina.esperar(() => window.h.recebidos.filter((x) => x.bytes[0] === 4).length === 2);
  assert.deepEqual(await teclas(maquina), [[4, 0x1d, 0, 1, 0], [4, 0x1d, 0, 0, 0]]);

  // no paste event and no Ctrl seen by the page: the release sends the chord, wrapped in Ctrl
  await limparEntradas(maquina);
  await teclaSintetica(pagina, video, 'keydown', 'KeyV', true);
  await teclaSintetica(pagina, video, 'keyup', 'KeyV', true);
  await maquina.esperar(() => window.h.recebidos.filter((x) => x.bytes[0] === 4).length === 4);
  assert.deepEqual(await teclas(maquina), [[4, 0x1d, 0, 1, 0], [4, 0x2f, 0, 1, 0], [4, 0x2f, 0, 0, 0], [4, 0x1d, 0, 0, 0]]);

  // files on the clipboard: the confirmation opens and the V release is swallowed
  await limparEntradas(maquina);
  await teclaSintetica(pagina, video, 'keydown', 'KeyV', true);
  await colarSintetico(pagina, video, { arquivo: 'relatorio.pdf' });
  await esperar(pagina, () => document.getElementById('dialogo-titulo').textContent === 'Enviar este item ao cliente?');
  // the dialog took the focus, so the release lands there
  await teclaSintetica(pagina, '#dialogo-acoes button', 'keyup', 'KeyV', true);
  assert.equal(await pagina.$eval('#dialogo-msg', (e) => e.textContent), 'relatorio.pdf — vai para a pasta Downloads\\Telvix do computador do cliente.');
  await pagina.click('#dialogo-acoes button >> text=Cancelar');
  assert.deepEqual(await teclas(maquina), []);

  // the capture switches on while the video has the focus; a diverted key goes to the client
  await pagina.focus(video);
  await avancar(pagina, 1000);
  await esperar(pagina, () => window.__shellTeste.de('captura_teclas_ativa').some((c) => c.ativa === true));
  assert.equal(await pagina.$eval(papel('btn-teclas'), (b) => b.classList.contains('captura-on')), true);
  await limparEntradas(maquina);
  await disparar(pagina, 'telvix:tecla_sistema', { sc: 0x5b, ext: true, down: true, modificadores: [[0x5b, true]], sincronizar: false });
  await disparar(pagina, 'telvix:tecla_sistema', { sc: 0x5b, ext: true, down: false, modificadores: [], sincronizar: false });
  await maquina.esperar(() => window.h.recebidos.filter((x) => x.bytes[0] === 4).length === 2);
  assert.deepEqual(await teclas(maquina), [[4, 0x5b, 0, 1, 1], [4, 0x5b, 0, 0, 1]]);

  // the menu's capture option switches it off and remembers that
  await pagina.click(papel('btn-teclas'));
  await pagina.click(papel('teclas-menu') + ' [data-acao=captura]');
  await esperar(pagina, () => window.__shellTeste.de('captura_teclas_ativa').at(-1).ativa === false);
  assert.equal(await pagina.evaluate(() => localStorage.getItem('telvix.capturaTeclas')), 'off');
  assert.equal(await pagina.$eval(papel('teclas-menu') + ' [data-acao=captura]', (b) => b.textContent), 'Atalhos de sistema → cliente: desligado');
  // a combination: pressed in order, released in reverse, then the menu closes
  await limparEntradas(maquina);
  await pagina.click(papel('teclas-menu') + ' [data-combo=ctrlshiftesc]');
  await maquina.esperar(() => window.h.recebidos.filter((x) => x.bytes[0] === 4).length === 6);
  assert.deepEqual(await teclas(maquina), [[4, 0x1d, 0, 1, 0], [4, 0x2a, 0, 1, 0], [4, 0x01, 0, 1, 0],
    [4, 0x01, 0, 0, 0], [4, 0x2a, 0, 0, 0], [4, 0x1d, 0, 0, 0]]);
  assert.equal(await pagina.$eval(papel('teclas-menu'), (m) => m.classList.contains('oculto')), true);
  assert.deepEqual(erros, []);
});

test('tabs: input only to the visible one, economy after 2 s hidden, restored when shown, clipboard kept for later', async () => {
  const m1 = await host();
  const m2 = await host();
  const { pagina, erros } = await abrir();
  await conectar(pagina, m1, 'Um');
  await conectar(pagina, m2, 'Dois', false);
  // hidden for less than 2 s and shown again: no economy request
  await pagina.click('#abas-topo .aba-chip:nth-child(2)');
  await esperar(pagina, () => document.querySelector('#abas-topo .aba-chip.ativa .aba-chip-rotulo')?.textContent === 'Um');
  await pagina.click('#abas-topo .aba-chip:nth-child(3)');
  await esperar(pagina, () => document.querySelector('#abas-topo .aba-chip.ativa .aba-chip-rotulo')?.textContent === 'Dois');
  await avancar(pagina, 1999);
  assert.deepEqual(await ctrlRecebidos(m1, 'imagem_config'), []);
  await avancar(pagina, 1);
  await m1.esperar(() => window.h.ctrl.some((x) => x.m.t === 'imagem_config'));
  assert.deepEqual(await ctrlRecebidos(m1, 'imagem_config'),
    [{ t: 'imagem_config', fps: 8, bitrate_mbps: 1, altura: 0, economia_segundo_plano: true, config_seq: 1 }]);
  await m1.ctrl({ t: 'imagem_config', fps: 8, bitrate_mbps: 1, altura: 0, economia_segundo_plano: true, preservar_preferencia: true, config_seq: 1 });

  // the hidden tab keeps its client's clipboard and counts its chat lines
  await m1.ctrl({ t: 'clip', texto: 'de um' });
  await m1.ctrl({ t: 'chat', texto: 'olá' });
  await esperar(pagina, () => document.querySelector('#abas-topo .aba-chip-badge')?.textContent === '1');
  assert.deepEqual(await chamadas(pagina, 'gravar_clipboard'), []);

  // keys go to the visible tab's machine only
  await m1.avaliar(() => {
    window.h.recebidos.length = 0;
  });
  await pagina.focus(papel('video'));
  await pagina.keyboard.press('KeyQ');
  await m2.esperar(() => window.h.recebidos.filter((x) => x.bytes[0] === 4).length === 2);

  // shown again: the clipboard is written, the preference comes back, the badge goes
  await pagina.click('#abas-topo .aba-chip:nth-child(2)');
  await esperar(pagina, () => window.__shellTeste.de('gravar_clipboard').length === 1);
  assert.deepEqual(await chamadas(pagina, 'gravar_clipboard'), [{ texto: 'de um' }]);
  await m1.esperar(() => window.h.ctrl.filter((x) => x.m.t === 'imagem_config').length === 2);
  assert.deepEqual((await ctrlRecebidos(m1, 'imagem_config'))[1],
    { t: 'imagem_config', fps: 30, bitrate_mbps: 3, altura: 0, economia_segundo_plano: false, config_seq: 2 });
  assert.equal(await pagina.$$eval('#abas-topo .aba-chip-badge', (l) => l.length), 0);
  assert.deepEqual((await entradas(m1)).filter((x) => x.bytes[0] === 4), []);

  // Ctrl+Tab cycles home → Um → Dois → home; no Tab reaches a client, the Ctrl is released
  const ativa = () => pagina.evaluate(() => document.querySelector('#abas-topo .aba-chip.ativa .aba-chip-rotulo')?.textContent ?? 'Início');
  await pagina.focus(papel('video'));
  await pagina.keyboard.down('ControlLeft');
  await pagina.keyboard.press('Tab');
  assert.equal(await ativa(), 'Dois');
  await pagina.keyboard.press('Tab');
  assert.equal(await ativa(), 'Início');
  await pagina.keyboard.down('ShiftLeft');
  await pagina.keyboard.press('Tab');
  assert.equal(await ativa(), 'Dois');
  await pagina.keyboard.up('ShiftLeft');
  await pagina.keyboard.up('ControlLeft');
  await m1.esperar(() => window.h.recebidos.filter((x) => x.bytes[0] === 4).length === 2);
  assert.deepEqual((await entradas(m1)).filter((x) => x.bytes[0] === 4).map((x) => x.bytes), [[4, 0x1d, 0, 1, 0], [4, 0x1d, 0, 0, 0]]);
  assert.ok([...(await entradas(m1)), ...(await entradas(m2))].every((x) => !(x.bytes[0] === 4 && x.bytes[1] === 0x0f)));
  assert.deepEqual(erros, []);
});

// The machine's view of the "file" channel: each frame's opcode, JSON bodies parsed,
// chunks by size with a running sum of their bytes.
async function gravarArquivo(h) {
  await h.esperar(() => !!window.h.file);
  await h.avaliar(() => {
    const q = [];
    window.h.quadros = q;
    window.h.somaBytes = 0;
    window.h.file.onmessage = (ev) => {
      const b = new Uint8Array(ev.data);
      if (b[0] === 3) {
        let s = window.h.somaBytes;
        for (let i = 1; i < b.length; i++) s = (s * 31 + b[i]) % 1000000007;
        window.h.somaBytes = s;
        q.push({ op: 3, n: b.length - 1 });
        if (window.h.aoChunk) window.h.aoChunk();
      } else if (b[0] === 1 || b[0] === 2) {
        q.push({ op: b[0], j: JSON.parse(new TextDecoder().decode(b.subarray(1))) });
      } else q.push({ op: b[0] });
    };
  });
}

const quadros = (h) => h.avaliar(() => window.h.quadros);

test('file sending: frames of a loose pair with an empty file, a refusal mid-way, the destination choice, back-pressure', async () => {
  const maquina = await host();
  const { pagina, erros } = await abrir();
  await conectar(pagina, maquina, 'Arquivos');
  await maquina.ctrl({ t: 'capacidades', elevado: false, pointer: false, seletor_pasta: true });
  await esperar(pagina, (s) => !document.querySelector(s).classList.contains('oculto'), papel('arq-destino-opcao'));
  await gravarArquivo(maquina);

  const dados = Buffer.alloc(40000, 7);
  await pagina.setInputFiles(papel('arq-input'), [
    { name: 'a.bin', mimeType: 'application/octet-stream', buffer: dados },
    { name: 'vazio.txt', mimeType: 'text/plain', buffer: Buffer.alloc(0) },
  ]);
  await maquina.esperar(() => window.h.quadros.some((q) => q.op === 5));
  const q = await quadros(maquina);
  const id = q[0].j.id;
  assert.match(id, /^[0-9a-f-]{36}$/);
  assert.deepEqual(q, [
    { op: 1, j: { v: 2, id, raiz: 'Envio', solto: true, itens: [{ p: 'a.bin', s: 40000 }, { p: 'vazio.txt', s: 0 }] } },
    { op: 2, j: { i: 0 } }, { op: 3, n: 16384 }, { op: 3, n: 16384 }, { op: 3, n: 7232 }, { op: 4 },
    { op: 2, j: { i: 1 } }, { op: 4 },
    { op: 5 },
  ]);
  await esperar(pagina, (s) => document.querySelector(s).textContent === 'Confirmando 2 itens (Envio) no computador do cliente…', papel('arq-progresso'));
  await maquina.ctrl({ t: 'arquivo_resultado', id: 'outro', ok: true });
  await maquina.ctrl({ t: 'arquivo_resultado', id, ok: true, itens: 2, tamanho: 40000, caminho: 'C:\\x' });
  await esperar(pagina, (s) => document.querySelector(s).textContent === '✓ 2 itens (Envio) enviado', papel('arq-progresso'));
  assert.equal((await linhasChat(pagina)).at(-1), '📎 Enviei 2 itens (Envio).');
  assert.deepEqual((await eventos(pagina, 'transferencia_viewer_concluida')).map((e) => e.detalhes), [{ tamanho: 40000, itens: 2 }]);

  // a refusal that comes once bytes go out, of the manifest (empty id) or of this transfer:
  // the chunks stop, the cancel follows them, no commit, and the reason's text
  const oitoMiB = Buffer.alloc(8 * 1024 * 1024, 1);
  for (const [recusaId, motivo, texto] of [
    ['', 'caminho_duplicado', 'há dois itens com o mesmo caminho.'],
    [null, 'destino_indisponivel', 'não foi possível gravar na pasta de destino.'],
  ]) {
    await maquina.avaliar((r) => {
      window.h.quadros.length = 0;
      window.h.aoChunk = () => {
        window.h.aoChunk = null;
        const id = r.id === null ? window.h.quadros[0].j.id : r.id;
        window.h.control.send(JSON.stringify({ t: 'arquivo_resultado', id, ok: false, motivo: r.motivo }));
      };
    }, { id: recusaId, motivo });
    await pagina.setInputFiles(papel('arq-input'), [{ name: 'b.bin', mimeType: 'application/octet-stream', buffer: oitoMiB }]);
    await esperar(pagina, (s) => document.querySelector(s).textContent.startsWith('Falha ao enviar: '), papel('arq-progresso'));
    assert.equal(await txt(pagina, 'arq-progresso'), 'Falha ao enviar: ' + texto);
    await maquina.esperar(() => window.h.quadros.some((x) => x.op === 6), undefined, 60000);
    const recebidos = await quadros(maquina);
    assert.deepEqual(recebidos.filter((x) => x.op === 5), [], 'no commit after a refusal');
    assert.deepEqual(recebidos.at(-1), { op: 6 }, 'the cancel comes last');
    const enviados = recebidos.filter((x) => x.op === 3).reduce((n, x) => n + x.n, 0);
    assert.ok(enviados < oitoMiB.length, `the chunks went on after the refusal: ${enviados} bytes`);
  }

  // the agent chooses the folder on the client first; a timeout sends nothing
  await pagina.check(papel('arq-escolher-destino'));
  await maquina.avaliar(() => {
    window.h.quadros.length = 0;
  });
  await pagina.setInputFiles(papel('arq-input'), [{ name: 'c.txt', mimeType: 'text/plain', buffer: Buffer.from('olá') }]);
  await maquina.esperar(() => window.h.ctrl.some((x) => x.m.t === 'escolher_destino'));
  assert.equal(await txt(pagina, 'arq-progresso'), 'Escolha a pasta na tela do cliente (janela "Salvar aqui")…');
  await avancar(pagina, 180000);
  await esperar(pagina, (s) => document.querySelector(s).textContent === 'Ninguém escolheu a pasta a tempo; envio cancelado.', papel('arq-progresso'));
  assert.deepEqual(await quadros(maquina), []);
  await pagina.setInputFiles(papel('arq-input'), [{ name: 'c.txt', mimeType: 'text/plain', buffer: Buffer.from('olá') }]);
  await maquina.esperar(() => window.h.ctrl.filter((x) => x.m.t === 'escolher_destino').length === 2);
  const pedido = (await ctrlRecebidos(maquina, 'escolher_destino'))[1];
  await maquina.ctrl({ t: 'destino_resultado', id: pedido.id, ok: true, pasta: 'C:\\Users\\ana\\Documentos' });
  await maquina.esperar(() => window.h.quadros.some((x) => x.op === 5));
  const m = (await quadros(maquina))[0].j;
  assert.equal(m.id, pedido.id);
  assert.equal(m.destino, 'escolhido');
  assert.deepEqual(m.itens, [{ p: 'c.txt', s: 4 }]);
  await maquina.ctrl({ t: 'arquivo_resultado', id: pedido.id, ok: true });
  await esperar(pagina, (s) => document.querySelector(s).textContent === '✓ c.txt enviado', papel('arq-progresso'));
  assert.equal((await linhasChat(pagina)).at(-1), '📎 Enviei o arquivo "c.txt".');
  await pagina.uncheck(papel('arq-escolher-destino'));

  // a large file: the backlog stays bounded and every byte arrives in order
  await maquina.avaliar(() => {
    window.h.quadros.length = 0;
    window.h.somaBytes = 0;
  });
  const grande = Buffer.alloc(6 * 1024 * 1024);
  for (let i = 0; i < grande.length; i++) grande[i] = (i * 31 + (i >> 9)) & 0xff;
  let soma = 0;
  for (let i = 0; i < grande.length; i++) soma = (soma * 31 + grande[i]) % 1000000007;
  await pagina.setInputFiles(papel('arq-input'), [{ name: 'grande.bin', mimeType: 'application/octet-stream', buffer: grande }]);
  await maquina.esperar(() => window.h.quadros.some((x) => x.op === 5), undefined, 120000);
  const qs = await quadros(maquina);
  const chunks = qs.filter((x) => x.op === 3);
  assert.equal(chunks.reduce((s, x) => s + x.n, 0), grande.length);
  assert.ok(chunks.every((x) => x.n <= 16384));
  assert.equal(await maquina.avaliar(() => window.h.somaBytes), soma);
  const maxBuffer = await pagina.evaluate(() => window.__maxBufferArquivo);
  assert.ok(maxBuffer <= 1048576 + 16385, `backlog reached ${maxBuffer}`);
  assert.deepEqual(erros, []);
});

// Chunk bytes the machine has received so far.
const bytesRecebidos = (h) => h.avaliar(() => window.h.quadros.filter((q) => q.op === 3).reduce((n, q) => n + q.n, 0));

test('file sending held by the client disk: never more than the window ahead of what it wrote, the wait said, the result wait kept alive by its word', async () => {
  const maquina = await host();
  const { pagina, erros } = await abrir();
  await conectar(pagina, maquina, 'Janela');
  const janela = 65536;
  await maquina.ctrl({ t: 'capacidades', elevado: false, pointer: false, seletor_pasta: false, janela_arquivo: janela });
  await gravarArquivo(maquina);
  const dados = Buffer.alloc(200000, 3);
  await pagina.setInputFiles(papel('arq-input'), [{ name: 'j.bin', mimeType: 'application/octet-stream', buffer: dados }]);
  await maquina.esperar((n) => window.h.quadros.filter((q) => q.op === 3).reduce((s, q) => s + q.n, 0) >= n, janela);
  const id = (await quadros(maquina))[0].j.id;
  // nothing more goes out while the client has written nothing
  await new Promise((ok) => setTimeout(ok, 500));
  assert.equal(await bytesRecebidos(maquina), janela);
  assert.doesNotMatch(await txt(pagina, 'arq-progresso'), /aguardando/);
  await avancar(pagina, 1000);
  await esperar(pagina, (s) => document.querySelector(s).textContent === 'Enviando j.bin… 33% — aguardando o disco do cliente', papel('arq-progresso'));

  // another transfer's count, or a bad one, changes nothing; this one's lets as much more go
  await maquina.ctrl({ t: 'arquivo_gravado', id: 'outra', bytes: 200000 });
  await maquina.ctrl({ t: 'arquivo_gravado', id, bytes: -1 });
  await new Promise((ok) => setTimeout(ok, 300));
  assert.equal(await bytesRecebidos(maquina), janela);
  await maquina.ctrl({ t: 'arquivo_gravado', id, bytes: 32768 });
  await maquina.esperar((n) => window.h.quadros.filter((q) => q.op === 3).reduce((s, q) => s + q.n, 0) >= n, janela + 32768);
  await new Promise((ok) => setTimeout(ok, 300));
  assert.equal(await bytesRecebidos(maquina), janela + 32768);
  await maquina.ctrl({ t: 'arquivo_gravado', id, bytes: 200000 - janela + 1 });
  await maquina.esperar(() => window.h.quadros.some((q) => q.op === 5));
  assert.equal(await bytesRecebidos(maquina), 200000);
  await esperar(pagina, (s) => document.querySelector(s).textContent === 'Confirmando j.bin no computador do cliente…', papel('arq-progresso'));

  // the client still at work (a slow disk at the end) keeps the wait for the result going:
  // 60 s count from its last word
  await avancar(pagina, 59000);
  await maquina.ctrl({ t: 'arquivo_gravado', id, bytes: 200000 });
  await new Promise((ok) => setTimeout(ok, 300));
  await avancar(pagina, 59000);
  assert.equal(await txt(pagina, 'arq-progresso'), 'Confirmando j.bin no computador do cliente…');
  await avancar(pagina, 2000);
  await esperar(pagina, (s) => document.querySelector(s).textContent === 'Falha ao enviar: sem confirmação de gravação do cliente', papel('arq-progresso'));
  assert.deepEqual(erros, []);
});

test('file sending held by the client disk: the client giving up ends the wait at once with its reason', async () => {
  const maquina = await host();
  const { pagina, erros } = await abrir();
  await conectar(pagina, maquina, 'Desistiu');
  await maquina.ctrl({ t: 'capacidades', elevado: false, pointer: false, seletor_pasta: false, janela_arquivo: 32768 });
  await gravarArquivo(maquina);
  await pagina.setInputFiles(papel('arq-input'), [{ name: 'k.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(100000, 5) }]);
  await maquina.esperar(() => window.h.quadros.filter((q) => q.op === 3).length === 2);
  await maquina.ctrl({ t: 'arquivo_resultado', id: '', ok: false, motivo: 'fila_cheia' });
  await esperar(pagina, (s) => document.querySelector(s).textContent === 'Falha ao enviar: o cliente não conseguiu acompanhar o fluxo da transferência.', papel('arq-progresso'));
  await maquina.esperar(() => window.h.quadros.some((q) => q.op === 6));
  assert.equal(await bytesRecebidos(maquina), 32768);
  assert.deepEqual(erros, []);
});

test('a file dropped on the panel is sent; ending the session while it waits for the result ends it quietly', async () => {
  const maquina = await host();
  const { pagina, erros } = await abrir();
  await conectar(pagina, maquina, 'Soltar');
  await gravarArquivo(maquina);
  await pagina.$eval(painel.trim(), (p) => {
    const dt = new DataTransfer();
    dt.items.add(new File(['conteúdo'], 'd.txt'));
    for (const tipo of ['dragenter', 'dragover']) p.dispatchEvent(new DragEvent(tipo, { dataTransfer: dt, bubbles: true, cancelable: true }));
    window.__arrastando = p.classList.contains('arrastando');
    p.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  assert.equal(await pagina.evaluate(() => window.__arrastando), true);
  await maquina.esperar(() => window.h.quadros.some((x) => x.op === 5));
  const q = await quadros(maquina);
  assert.deepEqual({ ...q[0].j, id: null }, { v: 2, id: null, raiz: 'd.txt', solto: true, itens: [{ p: 'd.txt', s: 9 }] });
  assert.equal(await pagina.$eval(painel.trim(), (p) => p.classList.contains('arrastando')), false);
  await esperar(pagina, (s) => /^Confirmando d\.txt/.test(document.querySelector(s).textContent), papel('arq-progresso'));
  await pagina.click(papel('btn-desconectar'));
  await esperar(pagina, () => !document.getElementById('pane-inicio').classList.contains('oculto'));
  await avancar(pagina, 61000);
  assert.deepEqual(await eventos(pagina, 'transferencia_viewer_falhou'), []);
  assert.ok((await chamadas(pagina, 'log_viewer')).some((c) => c.msg.endsWith('arquivo: erro conexão encerrada antes da confirmação do arquivo')));
  assert.deepEqual(erros, []);
});

test('a view-only desktop: the bar and the chat say the client did not allow control, blocked input offers no administrator access, control arriving is told', async () => {
  const maquina = await host();
  const { pagina, erros } = await abrir();
  await conectar(pagina, maquina, 'Só ver');
  const somenteVer = () => pagina.$eval(papel('somente-ver'), (e) => !e.classList.contains('oculto') && e.textContent);
  assert.equal(await somenteVer(), false);
  await maquina.ctrl({ t: 'capacidades', elevado: false, pointer: true, seletor_pasta: true });
  await maquina.ctrl({ t: 'controle_remoto', permitido: false, motivo: 'nao_permitido_no_desktop' });
  await esperar(pagina, (s) => !document.querySelector(s).classList.contains('oculto'), papel('somente-ver'));
  assert.equal(await somenteVer(), '👁 Somente visualização');
  assert.equal(await txt(pagina, 'barra-estado'), '👁 somente visualização — o cliente não permitiu o controle');
  assert.deepEqual(await linhasChat(pagina), ['👁 Sessão só de visualização: no aviso de compartilhamento do sistema, o cliente ' +
    'não permitiu o controle do teclado e do mouse. Você vê a tela, mas seus cliques e teclas não chegam. O cliente pode ' +
    'permitir pelo botão "Permitir controle" no app dele.']);
  // input that cannot land is no administrator window: no offer of administrator access
  await maquina.ctrl({ t: 'input_bloqueado' });
  await maquina.ctrl({ t: 'chat', texto: 'depois do bloqueio' });
  await esperar(pagina, (s) => document.querySelector(s).lastElementChild?.textContent === 'depois do bloqueio', papel('chat-msgs'));
  assert.equal(await pagina.$eval('#dialogo-overlay', (e) => e.classList.contains('oculto')), true);
  assert.equal(await txt(pagina, 'barra-estado'), '👁 somente visualização — o cliente não permitiu o controle');
  // the person allows control at the desktop
  await maquina.ctrl({ t: 'controle_remoto', permitido: true });
  await esperar(pagina, (s) => document.querySelector(s).classList.contains('oculto'), papel('somente-ver'));
  assert.equal(await txt(pagina, 'barra-estado'), '🖱 o cliente permitiu o controle');
  assert.equal((await linhasChat(pagina)).at(-1), '🖱 O cliente permitiu o controle: seus cliques e teclas agora chegam ao computador dele.');
  await avancar(pagina, 5000);
  await esperar(pagina, (s) => document.querySelector(s).textContent === 'conectado', papel('barra-estado'));
  assert.deepEqual(erros, []);
});
