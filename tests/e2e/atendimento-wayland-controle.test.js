// Control left off at the desktop's sharing dialog, as most people leave it: the real program as
// the client on a GNOME Wayland desktop (headless mutter with Xwayland, PipeWire and the desktop
// portal), the product page as the agent in headless Chromium. The person clicks Share without
// turning "Allow remote interaction" on: the session runs view only and both windows say so
// (the agent's page that the person did not allow control there, with no offer of
// administrator access; the client's window how to allow it), and the agent's keys and clicks
// reach nothing. Then the person allows control from the client's window and answers the
// desktop's new dialog with the switch on: both windows are told, the picture goes on and the
// agent's typed keys land in a native Wayland window. Runs inside the network namespace and
// desktop of atendimento_wayland_e2e.sh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ate } from './sessao_host_apoio.js';
import {
  abrirAtendimentoWayland, conectar, conversar, corNoVideo, esperarNa, naPagina, papel, registroDoCliente,
} from './atendimento_apoio.js';

const MONITOR = { x: 0, y: 0, w: 1280, h: 720 };

let cliente;
let agente;
let pessoa;
let janela;
let fechar;

before(async () => {
  ({ pessoa, cliente, agente, fechar } = await abrirAtendimentoWayland());
});
after(async () => {
  janela?.fechar();
  await fechar?.();
});

const linhasChatAgente = () => agente.pagina.$$eval(papel('chat-msgs') + ' > div', (l) => l.map((x) => x.textContent));
const avisoDoCliente = () => cliente.app.avaliar(`(() => {
  const a = document.getElementById('aviso-controle');
  return !a.classList.contains('oculto') && document.getElementById('aviso-controle-texto').textContent;
})()`);
const diagnostico = async (e) => {
  console.error('página do atendente:', await agente.pagina.evaluate(() => document.body.innerText.replace(/\s+/g, ' ')));
  console.error('eventos do cliente:', JSON.stringify(await cliente.app.avaliar('window.__ev')));
  console.error(registroDoCliente(cliente, 60));
  throw e;
};

// The native window over the whole monitor as the person sees it, painted `cor`.
async function abrirJanela(cor) {
  janela = conversar(process.env.TELVIX_JANELA_WAYLAND, [cor]);
  assert.equal(await janela.pronta, 'pronta');
  await ate(async () => (await pessoa.pedir('pixel 640 360')) === cor, 'a janela aparece no desktop');
}

// A click at the middle of the client's monitor and `texto` typed, from the agent's page; with
// `ateAJanela`, typed once the click has reached the window (as a person waits to see it focused).
async function clicarEDigitar(texto, ateAJanela = false) {
  const p = await naPagina(agente, MONITOR, 640, 360);
  await agente.pagina.mouse.move(p.x, p.y);
  await agente.pagina.mouse.down();
  await agente.pagina.mouse.up();
  if (ateAJanela) {
    await ate(() => janela.linhas.includes('botao sobe 272 640 360'), 'o clique chega à janela');
    await new Promise((r) => setTimeout(r, 300));
  }
  await agente.pagina.keyboard.type(texto);
}

// What the native window got from keys and buttons (its focus changes left out).
const recebidoPelaJanela = () => janela.linhas.filter((l) => /^(tecla|botao|roda) /.test(l));

test('a Share with control left off: a view-only session that both windows describe as such', async () => {
  // The desktop has a keyboard of its own, as every desktop a person sits at (a headless one
  // gets its keyboard with the first key pressed, and that first key goes nowhere).
  assert.equal(await pessoa.pedir('tecla 42'), 'ok');
  await conectar(agente, cliente, {
    aposAprovar: async () => assert.equal(await pessoa.pedir('so-ver'), 'ok', 'o diálogo do desktop aparece'),
  });
  // the agent's page: view only, because the person did not allow control at the dialog
  await esperarNa(agente, (s) => !document.querySelector(s).classList.contains('oculto'), papel('somente-ver'), 15000)
    .catch(diagnostico);
  assert.equal(await agente.pagina.$eval(papel('somente-ver'), (e) => e.textContent), '👁 Somente visualização');
  assert.ok((await linhasChatAgente()).includes('👁 Sessão só de visualização: no aviso de compartilhamento do sistema, ' +
    'o cliente não permitiu o controle do teclado e do mouse. Você vê a tela, mas seus cliques e teclas não chegam. ' +
    'O cliente pode permitir pelo botão "Permitir controle" no app dele.'), 'a conversa do atendente explica');
  // the client's window: what happened and how to allow control
  const aviso = await ate(avisoDoCliente, 'a janela do cliente avisa que o controle ficou desligado').catch(diagnostico);
  assert.match(aviso, /^O suporte vê sua tela, mas não pode usar seu teclado e mouse: no aviso de compartilhamento do sistema, "Permitir interação remota" ficou desligado\. /);
  assert.match(aviso, /clique em Permitir controle/);

  // the agent's clicks and keys reach nothing, and nothing offers administrator access
  await abrirJanela('#d83c8c');
  await clicarEDigitar('x');
  await new Promise((r) => setTimeout(r, 3000));
  assert.deepEqual(recebidoPelaJanela(), [], 'nada chega à janela sem o controle');
  assert.equal(await agente.pagina.$eval('#dialogo-overlay', (e) => e.classList.contains('oculto')), true,
    await agente.pagina.$eval('#dialogo-titulo', (e) => e.textContent));
  assert.equal(await agente.pagina.$eval(papel('somente-ver'), (e) => e.classList.contains('oculto')), false);
  janela.fechar();
  janela = null;
});

test('the person allows control from the client window: both windows are told, the picture goes on, typed keys land', async () => {
  await cliente.app.avaliar(`document.getElementById('btn-permitir-controle').click()`);
  assert.equal(await pessoa.pedir('aceitar'), 'ok', 'o desktop pergunta de novo');
  // the client's window
  await ate(async () => (await avisoDoCliente()) === false, 'o aviso da janela do cliente some').catch(diagnostico);
  const linhasCliente = await cliente.app.avaliar(
    `Array.from(document.querySelectorAll('#chat-cliente-msgs .sistema')).map((d) => d.textContent)`);
  assert.ok(linhasCliente.includes('🖱 Você permitiu o controle: o suporte agora pode usar seu teclado e mouse.'), linhasCliente.join('\n'));
  // the agent's page
  await esperarNa(agente, (s) => document.querySelector(s).classList.contains('oculto'), papel('somente-ver'), 15000)
    .catch(diagnostico);
  assert.equal((await linhasChatAgente()).at(-1), '🖱 O cliente permitiu o controle: seus cliques e teclas agora chegam ao computador dele.');

  // the picture goes on: a new window shows on the agent's video
  await abrirJanela('#2ca02c');
  const alvo = [0x2c, 0xa0, 0x2c];
  let visto = null;
  await ate(async () => (visto = await corNoVideo(agente, MONITOR, 640, 360)).every((v, i) => Math.abs(v - alvo[i]) <= 24),
    'a janela nova aparece no vídeo do atendente').catch(() => assert.deepEqual(visto, alvo, 'cor no vídeo'));

  // a click gives the window the focus, and the typed keys land there
  await clicarEDigitar('ok', true);
  await ate(() => recebidoPelaJanela().filter((l) => l.startsWith('tecla desce')).length >= 2, 'as teclas chegam à janela')
    .catch(async () => {
      console.error('janela:', janela.linhas.join(' | '));
      await new Promise((r) => setTimeout(r, 2000));
      console.error(registroDoCliente(cliente).split('\n').filter((l) => /telvix_(input|captura)|WARN|host: (o desktop|teclas)/.test(l)).join('\n'));
      assert.deepEqual(recebidoPelaJanela(), [], 'o que a janela recebeu');
    });
  const teclas = recebidoPelaJanela().filter((l) => l.startsWith('tecla desce')).map((l) => l.split(' ').at(-1));
  assert.deepEqual(teclas, ['o', 'k']);
  assert.ok(recebidoPelaJanela().includes('botao desce 272 640 360'), recebidoPelaJanela().join('\n'));
  assert.deepEqual(agente.erros, []);
});
