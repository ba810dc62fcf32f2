// The real program as the client on a GNOME Wayland desktop (headless mutter with Xwayland,
// PipeWire and the desktop portal: tests/wayland/sessao_wayland.sh), the product page as the
// agent in headless Chromium, through the loopback signalling server and WebRTC. The person at
// the desktop (telvix_pessoa_wayland) answers the desktop's own sharing dialog: refused, the
// request ends at once with the reason on both pages; accepted, the agent sees a native Wayland
// window on the video and puts the client's pointer on the exact pixel it points at. Runs
// inside the network namespace and desktop of atendimento_wayland_e2e.sh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ate } from './sessao_host_apoio.js';
import {
  abrirAtendimentoWayland, conectar, conversar, corNoVideo, esperarNa, naPagina, papel, pedirConexao, registroDoCliente,
} from './atendimento_apoio.js';

const MONITOR = { x: 0, y: 0, w: 1280, h: 720 };
const COR = '#d83c8c';

let cliente;
let agente;
let pessoa;
let janela;
let fimAntes;
let fechar;

before(async () => {
  ({ pessoa, cliente, agente, fechar } = await abrirAtendimentoWayland());
});
after(async () => {
  janela?.fechar();
  await fechar?.();
});

// The agent's rejection dialog once it shows in place of the waiting one: [title, message].
async function rejeicaoDoAgente() {
  await esperarNa(agente, () => !document.getElementById('dialogo-overlay').classList.contains('oculto') &&
    document.getElementById('dialogo-titulo').textContent !== 'Estabelecendo conexão…', null, 30000)
    .catch(async (e) => {
      console.error('página do atendente:', await agente.pagina.evaluate(() => document.body.innerText));
      console.error(registroDoCliente(cliente));
      throw e;
    });
  return agente.pagina.evaluate(() => [document.getElementById('dialogo-titulo').textContent,
    document.getElementById('dialogo-msg').textContent]);
}

// The client's banner once it shows the failed start.
const faixaDoCliente = () => ate(() => cliente.app.avaliar(`(() => {
  const b = document.getElementById('banner-texto');
  return b && b.offsetParent !== null && /^Não foi possível iniciar/.test(b.textContent) && b.textContent;
})()`), 'a faixa do cliente mostra o erro').catch(async (e) => {
  console.error('eventos do cliente:', JSON.stringify(await cliente.app.avaliar('window.__ev')));
  console.error('faixa do cliente:', await cliente.app.avaliar(`document.getElementById('banner-atendimento').outerHTML`));
  console.error(registroDoCliente(cliente, 40));
  throw e;
});

const eventos = async (n) => (await cliente.eventosDe(n)).length;
const finalizadas = () => (registroDoCliente(cliente, 2000).match(/sessão de host finalizada/g) || []).length;

// The agent's page back at the connect form, for the next request.
async function recomecarAgente() {
  await agente.pagina.reload();
  await esperarNa(agente, () => window.__shellTeste?.nomes().includes('nome_atendente'));
}

test('the desktop dialog left unanswered: the approval gives up at its limit and both pages say so', async () => {
  await pedirConexao(agente, cliente);
  // nobody answers: the request still ends within its start limit
  await ate(async () => (await eventos('telvix:atend_erro')) === 1, 'o erro chega ao cliente', 40000);
  assert.deepEqual(await rejeicaoDoAgente(), ['Acesso recusado', 'O cliente recusou o pedido de acesso a este computador.']);
  assert.match(await faixaDoCliente(), /^Não foi possível iniciar a captura de tela neste computador\./);
  assert.equal(await eventos('telvix:atendimento_fim'), 1);
  // the dialog is still up: the person closes it, and the session that waited on it ends
  assert.equal(await pessoa.pedir('recusar'), 'ok', 'o diálogo do desktop continua aberto');
  await ate(() => finalizadas() === 1, 'a sessão que esperava o diálogo termina');
});

test("the person refusing the desktop's sharing dialog ends the request at once, the reason on both pages", async () => {
  await recomecarAgente();
  const erros = await eventos('telvix:atend_erro');
  await pedirConexao(agente, cliente);
  assert.equal(await pessoa.pedir('recusar'), 'ok', 'o diálogo do desktop aparece');
  // the agent is told at once that the client side refused or could not start
  const [titulo, msg] = await rejeicaoDoAgente();
  assert.ok(['Acesso recusado', 'Não foi possível conectar'].includes(titulo), titulo);
  assert.match(msg, /recus/);
  // the client's window says the capture did not start, and its session is over
  await ate(async () => (await eventos('telvix:atend_erro')) === erros + 1, 'o erro chega ao cliente');
  assert.match(await faixaDoCliente(), /^Não foi possível iniciar a captura de tela neste computador\./);
  await ate(() => finalizadas() === 2, 'a sessão termina');
  // it was the refusal that ended it
  assert.match(registroDoCliente(cliente, 2000),
    /sessão de host encerrou com erro erro=acesso negado à captura da tela: a pessoa recusou ou fechou o pedido/);
  // and the person is not asked again
  assert.equal(await pessoa.pedir('recusar 5'), 'sem-dialogo', 'um segundo diálogo apareceu');
});

test("accepted, the agent sees a native Wayland window's colour on the video", async () => {
  await recomecarAgente();
  fimAntes = await eventos('telvix:atendimento_fim');
  await conectar(agente, cliente, {
    aposAprovar: async () => assert.equal(await pessoa.pedir('aceitar'), 'ok', 'o diálogo do desktop aparece'),
  });
  assert.deepEqual(await agente.pagina.$eval(papel('video'), (v) => [v.videoWidth, v.videoHeight]), [MONITOR.w, MONITOR.h]);

  janela = conversar(process.env.TELVIX_JANELA_WAYLAND, [COR]);
  assert.equal(await janela.pronta, 'pronta');
  // the window is on the desktop as the person sees it...
  await ate(async () => (await pessoa.pedir('pixel 640 360')) === COR, 'a janela aparece no desktop');
  // ...and on the agent's video: corners and middle plainly that colour (H.264 moves it a little)
  const alvo = [0xd8, 0x3c, 0x8c];
  const perto = (c) => c.every((v, i) => Math.abs(v - alvo[i]) <= 24);
  for (const [x, y] of [[2, 2], [1277, 2], [640, 360], [2, 717], [1277, 717]]) {
    let visto = null;
    await ate(async () => perto(visto = await corNoVideo(agente, MONITOR, x, y)), `a cor da janela em (${x}, ${y}) no vídeo`)
      .catch(() => assert.deepEqual(visto, alvo, `cor no vídeo em (${x}, ${y})`));
  }
});

test('the agent moves the pointer over the video and the desktop puts it on that very pixel', async () => {
  const onde = async () => (await pessoa.pedir('ponteiro')).split(' ').map(Number);
  for (const [x, y] of [[640, 360], [0, 0], [1279, 719], [1279, 0], [0, 719], [333, 444]]) {
    const p = await naPagina(agente, MONITOR, x, y);
    await agente.pagina.mouse.move(p.x, p.y);
    let visto = null;
    await ate(async () => { visto = await onde(); return visto[0] === x && visto[1] === y; },
      `o ponteiro do cliente vai a (${x}, ${y})`).catch(() => assert.deepEqual(visto, [x, y], 'o ponteiro cai no pixel exato'));
  }
  // a click and typing there leave the pointer where it is and the session running
  const p = await naPagina(agente, MONITOR, 500, 300);
  await agente.pagina.mouse.move(p.x, p.y);
  await agente.pagina.mouse.down();
  await agente.pagina.mouse.up();
  await agente.pagina.keyboard.type('ok');
  await ate(async () => (await onde()).join() === '500,300', 'o ponteiro fica no clique');
  assert.equal(await eventos('telvix:atendimento_fim'), fimAntes, 'o atendimento continua');
  assert.deepEqual(agente.erros, []);
});
