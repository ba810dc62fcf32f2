// The real program as the client on a GNOME Wayland desktop (headless mutter with Xwayland,
// PipeWire and the desktop portal: tests/wayland/sessao_wayland.sh), the product page as the
// agent in headless Chromium, through the loopback signalling server and WebRTC. The person at
// the desktop (telvix_pessoa_wayland) answers the desktop's own sharing dialog: left
// unanswered, it is withdrawn when the wait ends; refused, the request ends at once with the
// reason on both pages; accepted, the agent sees a native Wayland window on the video and puts
// the client's pointer on the exact pixel it points at. The desktop then stops sharing (the
// portal's session closed from outside, its back end ended) and the agent is told within 2 s.
// Runs inside the network namespace and desktop of atendimento_wayland_e2e.sh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ate, iniciarCliente } from './sessao_host_apoio.js';
import {
  abrirAgente, abrirAtendimentoWayland, conectar, conversar, corNoVideo, esperarNa, naPagina, papel, pedirConexao,
  registroDoCliente,
} from './atendimento_apoio.js';

const MONITOR = { x: 0, y: 0, w: 1280, h: 720 };
const COR = '#d83c8c';
// The person's time at the desktop's dialog, shortened for the test.
const ESPERA_DIALOGO_S = 15;

let cliente;
let ui;
let agente;
let pessoa;
let janela;
let fimAntes;
let fechar;

before(async () => {
  ({ pessoa, cliente, ui, agente, fechar } = await abrirAtendimentoWayland({
    ambiente: { TELVIX_ESPERA_DIALOGO_DESKTOP: String(ESPERA_DIALOGO_S) },
  }));
});
after(async () => {
  janela?.fechar();
  await fechar?.();
});

// The agent's rejection dialog once it shows in place of the waiting one: [title, message].
async function rejeicaoDoAgente(a = agente, c = cliente) {
  await esperarNa(a, () => !document.getElementById('dialogo-overlay').classList.contains('oculto') &&
    document.getElementById('dialogo-titulo').textContent !== 'Estabelecendo conexão…', null, 30000)
    .catch(async (e) => {
      console.error('página do atendente:', await a.pagina.evaluate(() => document.body.innerText));
      console.error(registroDoCliente(c));
      throw e;
    });
  return a.pagina.evaluate(() => [document.getElementById('dialogo-titulo').textContent,
    document.getElementById('dialogo-msg').textContent]);
}

// The client's banner once it shows the failed start (its text begins with `inicio`).
const faixaDoCliente = (inicio, c = cliente) => ate(() => c.app.avaliar(`(() => {
  const b = document.getElementById('banner-texto');
  return b && b.offsetParent !== null && b.textContent.startsWith(${JSON.stringify(inicio)}) && b.textContent;
})()`), 'a faixa do cliente mostra o erro').catch(async (e) => {
  console.error('eventos do cliente:', JSON.stringify(await c.app.avaliar('window.__ev')));
  console.error('faixa do cliente:', await c.app.avaliar(`document.getElementById('banner-atendimento').outerHTML`));
  console.error(registroDoCliente(c, 40));
  throw e;
});

const eventos = async (n) => (await cliente.eventosDe(n)).length;
const finalizadas = () => (registroDoCliente(cliente, 2000).match(/sessão de host finalizada/g) || []).length;

// The agent's page back at the connect form, for the next request.
async function recomecarAgente() {
  await agente.pagina.reload();
  await esperarNa(agente, () => window.__shellTeste?.nomes().includes('nome_atendente'));
}

test('the desktop dialog left unanswered: the person has their time there, then it is withdrawn and both pages say so', async () => {
  await pedirConexao(agente, cliente);
  const pedido = Date.now();
  // the waiting agent is told that the client's desktop asks the person
  await esperarNa(agente, () => /numa janela própria, se pode compartilhar a tela/.test(
    document.getElementById('dialogo-msg').textContent), null, 20000);
  assert.equal(await agente.pagina.$eval('#dialogo-titulo', (e) => e.textContent), 'Estabelecendo conexão…');
  // nobody answers: the request ends when the person's time at the dialog is over, not at the
  // start limit of 12 s
  await ate(async () => (await eventos('telvix:atend_erro')) === 1, 'o erro chega ao cliente', 90000);
  assert.ok(Date.now() - pedido >= ESPERA_DIALOGO_S * 1000, `desistiu depois de ${Date.now() - pedido} ms`);
  assert.deepEqual(await rejeicaoDoAgente(), ['Compartilhamento sem resposta',
    'O sistema do cliente pediu, numa janela própria, para compartilhar a tela, e ninguém respondeu a tempo. Confirme com ele e tente de novo.']);
  assert.equal(await faixaDoCliente('A janela do sistema'),
    'A janela do sistema que pede para compartilhar a tela ficou sem resposta, e o atendimento não começou. ' +
    'Quando o atendente conectar de novo, escolha Compartilhar nessa janela.');
  await ate(() => finalizadas() === 1, 'a sessão que esperava o diálogo termina');
  // the desktop's dialog went away with the request: there is nothing left to answer
  assert.equal(await pessoa.pedir('recusar 3'), 'sem-dialogo', 'o diálogo abandonado continua na tela');
});

test("the person refusing the desktop's sharing dialog ends the request at once, the reason on both pages", async () => {
  await recomecarAgente();
  const erros = await eventos('telvix:atend_erro');
  await pedirConexao(agente, cliente);
  // the next request shows a dialog of its own at once, not stuck behind the withdrawn one
  assert.equal(await pessoa.pedir('recusar'), 'ok', 'o diálogo do desktop aparece');
  // the agent is told at once that the client refused to share the screen
  assert.deepEqual(await rejeicaoDoAgente(), ['Compartilhamento recusado',
    'O cliente aceitou o atendimento, mas recusou compartilhar a tela na janela do próprio sistema. ' +
    'Se foi engano, peça para escolher Compartilhar nessa janela e tente de novo.']);
  // the client's window says the sharing was refused, and its session is over
  await ate(async () => (await eventos('telvix:atend_erro')) === erros + 1, 'o erro chega ao cliente');
  assert.equal(await faixaDoCliente('O compartilhamento'),
    'O compartilhamento da tela foi recusado na janela do sistema, e o atendimento não começou. ' +
    'Se quiser ajuda, peça ao atendente para conectar de novo e escolha Compartilhar nessa janela.');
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

// A session bus of the test's own with nothing on it (no portal can be started there): its
// address, and the means to end it.
async function barramentoVazio(pasta) {
  const conf = join(pasta, 'barramento.conf');
  writeFileSync(conf, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${pasta}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`);
  const proc = spawn('dbus-daemon', ['--config-file', conf, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [linha] = await once(proc.stdout, 'data');
  return { endereco: linha.toString().trim(), fechar: () => proc.kill('SIGTERM') };
}

test('a desktop without the sharing portal: both pages say so, and what to install', async () => {
  // a second client on the same desktop, whose session bus has no portal
  const pasta = mkdtempSync('/tmp/telvix-sem-portal-');
  const run = join(pasta, 'run');
  mkdirSync(run, { mode: 0o700 });
  const bus = await barramentoVazio(pasta);
  let outro;
  let outroAgente;
  try {
    outro = await iniciarCliente({
      ambiente: {
        QTWEBENGINE_DISABLE_SANDBOX: '1', DBUS_SESSION_BUS_ADDRESS: bus.endereco, XDG_RUNTIME_DIR: run,
        WAYLAND_DISPLAY: join(process.env.XDG_RUNTIME_DIR, process.env.WAYLAND_DISPLAY),
      },
    });
    outroAgente = await abrirAgente(outro, ui);
    await pedirConexao(outroAgente, outro);
    assert.deepEqual(await rejeicaoDoAgente(outroAgente, outro), ['Compartilhamento de tela indisponível',
      'O computador do cliente usa uma sessão Wayland sem o portal de compartilhamento de tela do desktop. ' +
      'Peça para instalar os pacotes xdg-desktop-portal e o portal do desktop dele (xdg-desktop-portal-gnome no GNOME, ' +
      'xdg-desktop-portal-kde no KDE Plasma) e tente de novo.']);
    assert.equal(await faixaDoCliente('Este computador', outro),
      'Este computador não tem o portal de compartilhamento de tela do desktop, que o Telvix usa numa sessão Wayland. ' +
      'Instale os pacotes xdg-desktop-portal e o portal do seu desktop (xdg-desktop-portal-gnome no GNOME, ' +
      'xdg-desktop-portal-kde no KDE Plasma) e tente de novo.');
  } finally {
    await outroAgente?.contexto.close().catch(() => {});
    await outro?.fechar();
    bus.fechar();
    rmSync(pasta, { recursive: true, force: true });
  }
});

// --- the desktop stops sharing --------------------------------------------------------------

const PORTAL_GNOME = 'org.freedesktop.impl.portal.desktop.gnome';
const gdbus = (...args) => execFileSync('gdbus', [args[0], '--session', ...args.slice(1)], { encoding: 'utf8' });

// The sharing sessions that the GNOME portal's back end holds: their object paths.
function sessoesDoPortal() {
  const arvore = gdbus('introspect', '--dest', PORTAL_GNOME, '--object-path', '/org/freedesktop/portal/desktop/session', '--recurse');
  return [...arvore.matchAll(/^\s*node (\/org\/freedesktop\/portal\/desktop\/session\/\S+\/\S+) \{/gm)].map((m) => m[1]);
}

// The agent's tab ended and its failure dialog shows, within `prazo` ms: [title, message], and
// whether a tab with a live picture (its clock, its frame rate) is still on the page.
async function fimDoAgente(prazo) {
  await esperarNa(agente, () => !document.getElementById('dialogo-overlay').classList.contains('oculto'), null, prazo)
    .catch(async (e) => {
      console.error('página do atendente:', await agente.pagina.evaluate(() => document.body.innerText.replace(/\s+/g, ' ')));
      console.error(registroDoCliente(cliente, 60));
      throw e;
    });
  return agente.pagina.evaluate(() => [document.getElementById('dialogo-titulo').textContent,
    document.getElementById('dialogo-msg').textContent,
    document.querySelectorAll('#host-abas section:not(.oculto) video').length]);
}

// A running session, the person having shared the screen.
async function sessaoCompartilhada() {
  await recomecarAgente();
  await conectar(agente, cliente, {
    aposAprovar: async () => assert.equal(await pessoa.pedir('aceitar'), 'ok', 'o diálogo do desktop aparece'),
  });
}

const PAROU = ['Compartilhamento encerrado', 'O cliente parou o compartilhamento da tela.', 0];

test("the share stopped at the desktop (the portal's session closed from outside): the agent is told within 2 s", async () => {
  // the session of the tests above, still running
  const sessoes = sessoesDoPortal();
  assert.equal(sessoes.length, 1, sessoes.join(' '));
  const fim = await eventos('telvix:atendimento_fim');
  gdbus('call', '--dest', PORTAL_GNOME, '--object-path', sessoes[0], '--method', 'org.freedesktop.impl.portal.Session.Close');
  assert.deepEqual(await fimDoAgente(2000), PAROU);
  await ate(async () => (await eventos('telvix:atendimento_fim')) === fim + 1, 'o atendimento termina no cliente');
  assert.match(registroDoCliente(cliente, 2000), /encerrando sessão de host motivo="compartilhamento_encerrado"/);
});

test("the desktop's sharing back end ends mid-session: the agent is told within 2 s", async () => {
  await sessaoCompartilhada();
  const fim = await eventos('telvix:atendimento_fim');
  const pid = gdbus('call', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', PORTAL_GNOME).match(/uint32 (\d+)/)[1];
  process.kill(Number(pid), 'SIGKILL');
  assert.deepEqual(await fimDoAgente(2000), PAROU);
  await ate(async () => (await eventos('telvix:atendimento_fim')) === fim + 1, 'o atendimento termina no cliente');
});
