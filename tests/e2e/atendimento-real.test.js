// The product page as the agent, in headless Chromium, against the real program as the client
// under Xvfb: a click and typing on the shown video reach the client's display, a folder sent
// from the page lands intact in the client's downloads, clipboard texts and chat lines go both
// ways, and exclusive control takes the client's own keyboard and mouse while the agent's input
// still lands, giving them back at its end and when the program is killed. The agent's own
// shell is the recording stand-in; everything the client does is the real program. Runs inside
// the network namespace of sessao_host_e2e.sh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ate } from './sessao_host_apoio.js';
import { responder, chamadas } from './pagina-apoio.js';
import { abrirAtendimentoReal, naPagina as naPaginaDe, papel, hashes } from './atendimento_apoio.js';

// The client's monitor in the picture, in display pixels.
let monitor = { x: 0, y: 0, w: 1920, h: 1080 };

let a;
let cliente;
let agente;
let esperar;
let linhasChat;
let conectar;

before(async () => {
  a = await abrirAtendimentoReal();
  ({ cliente, agente, esperar, linhasChat, conectar } = a);
  await conectar();
});
after(async () => {
  await a?.fechar();
});

// Page coordinates of a display pixel of the shown monitor.
const naPagina = (x, y) => naPaginaDe(agente, monitor, x, y);

function ponteiro() {
  const t = execFileSync('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
  return { x: Number(/X=(\d+)/.exec(t)[1]), y: Number(/Y=(\d+)/.exec(t)[1]) };
}

// The key presses and button events an xev window on the client's display reported.
function eventosXev(saida) {
  const teclas = [];
  const botoes = [];
  for (const bloco of saida.split(/\n(?=\S)/)) {
    const tipo = /^(KeyPress|ButtonPress|ButtonRelease) event/.exec(bloco);
    if (!tipo) continue;
    if (tipo[1] === 'KeyPress') teclas.push(/keysym 0x[0-9a-f]+, ([^)]+)\)/.exec(bloco)?.[1]);
    else botoes.push(`${tipo[1]} ${/button (\d+)/.exec(bloco)?.[1]}`);
  }
  return { teclas, botoes };
}

// An xev window on the client's display at (100, 100), 600x400, reporting keys and buttons.
async function abrirXev() {
  let saida = '';
  const xev = spawn('xev', ['-geometry', '600x400+100+100', '-event', 'keyboard', '-event', 'button'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  cliente.extras.push(xev);
  xev.stdout.on('data', (d) => { saida += d; });
  const janela = await ate(() => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Event Tester$'], { encoding: 'utf8' }).trim();
    } catch {
      return false;
    }
  }, 'a janela do xev aparece');
  // the keyboard focus goes to it (the client's window may have taken it, say for a chat line)
  execFileSync('xdotool', ['windowfocus', '--sync', janela.split('\n')[0]]);
  return { eventos: () => eventosXev(saida), fechar: () => xev.kill('SIGKILL') };
}

// The pointer over the video at the centre of a display pixel: the client's pointer gets to
// that very pixel (a miss reports where it went).
async function apontar(x, y) {
  const alvo = await naPagina(x, y);
  await agente.pagina.mouse.move(alvo.x, alvo.y);
  await noPixel(x, y);
}

async function noPixel(x, y) {
  let ultimo = null;
  await ate(() => {
    ultimo = ponteiro();
    return ultimo.x === x && ultimo.y === y;
  }, `o ponteiro do cliente vai a (${x}, ${y})`).catch(() => {
    assert.deepEqual(ultimo, { x, y }, 'o ponteiro cai no pixel exato');
  });
}

// A click there: it lands on that very pixel.
async function clicar(x, y) {
  const alvo = await naPagina(x, y);
  await agente.pagina.mouse.move(alvo.x, alvo.y);
  await agente.pagina.mouse.down();
  await agente.pagina.mouse.up();
  await noPixel(x, y);
}

test('a click and typing on the video reach the client display', async () => {
  const { pagina } = agente;
  // the first and last column and row, the middle, and a pixel of a picture shown smaller
  // than the display
  for (const [x, y] of [[0, 0], [1919, 1079], [1919, 0], [0, 1079], [640, 360], [1279, 719], [961, 541]]) await apontar(x, y);
  const xev = await abrirXev();
  await clicar(400, 300);
  await ate(() => xev.eventos().botoes.length >= 2, 'o clique chega à janela do cliente');
  assert.deepEqual(xev.eventos().botoes, ['ButtonPress 1', 'ButtonRelease 1']);

  // the click focused the video: keys go by scan code, Shift included
  assert.equal(await pagina.evaluate((s) => document.activeElement === document.querySelector(s), papel('video')), true);
  await pagina.keyboard.down('ShiftLeft');
  await pagina.keyboard.press('KeyT');
  await pagina.keyboard.up('ShiftLeft');
  await pagina.keyboard.type('elvix 2');
  await pagina.keyboard.press('Enter');
  await ate(() => xev.eventos().teclas.includes('Return'), 'as teclas chegam à janela do cliente');
  assert.deepEqual(xev.eventos().teclas, ['Shift_L', 'T', 'e', 'l', 'v', 'i', 'x', 'space', '2', 'Return']);
  xev.fechar();
});

test('a folder sent from the page arrives intact in the client downloads', async () => {
  const { pagina } = agente;
  const origem = join(cliente.pasta, 'origem', 'Relatórios de março');
  mkdirSync(join(origem, 'notas fiscais', 'antigas'), { recursive: true });
  writeFileSync(join(origem, 'leia-me.txt'), 'Olá, cliente! ✓\n');
  writeFileSync(join(origem, 'notas fiscais', 'grande.bin'), randomBytes(1024 * 1024 + 12345));
  writeFileSync(join(origem, 'notas fiscais', 'vazio.txt'), '');
  writeFileSync(join(origem, 'notas fiscais', 'antigas', 'exatos.bin'), randomBytes(3 * 16384));
  const esperado = hashes(origem);

  await pagina.setInputFiles(papel('arq-input-pasta'), origem);
  await esperar((s) => document.querySelector(s).textContent === '✓ 4 itens (Relatórios de março) enviado', papel('arq-progresso'), 60000);
  assert.equal((await linhasChat()).at(-1), '📎 Enviei 4 itens (Relatórios de março).');
  const destino = join(cliente.pasta, 'Downloads', 'Telvix', 'Relatórios de março');
  assert.deepEqual(hashes(destino), esperado);
});

test("the agent's clipboard text becomes the client's, and a text copied on the client comes back", async () => {
  const { pagina } = agente;
  const texto = 'Senha do Wi-Fi: ação «café» ✓ 🚀\nsegunda linha';
  await responder(pagina, 'ler_clipboard', { valor: texto });
  await pagina.click(papel('btn-chat'));
  await pagina.click(papel('btn-clip'));
  await esperar((s) => document.querySelector(s).lastElementChild?.textContent === '📋 Enviei sua área de transferência ao cliente.',
    papel('chat-msgs'));
  const lido = () => {
    try {
      return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
    } catch {
      return null;
    }
  };
  await ate(() => lido() === texto, 'o texto chega à área de transferência do cliente');

  // and back: a text copied on the client reaches the agent's clipboard
  const copiado = 'copiado no cliente: nº 42 ✓';
  const xclip = spawn('xclip', ['-i', '-selection', 'clipboard'], { stdio: ['pipe', 'ignore', 'ignore'] });
  cliente.extras.push(xclip);
  xclip.stdin.end(copiado);
  await ate(async () => (await chamadas(pagina, 'gravar_clipboard')).some((c) => c.texto === copiado),
    'o texto copiado no cliente chega ao atendente');
  assert.deepEqual(agente.erros, []);
  // a look by eye at the panel with the client's real picture: TELVIX_E2E_CAPTURA=file.png
  if (process.env.TELVIX_E2E_CAPTURA) await pagina.screenshot({ path: process.env.TELVIX_E2E_CAPTURA });
});

test('chat both ways between the agent page and the client window, remote text shown as text', async () => {
  const { pagina } = agente;
  if (!await pagina.$eval(papel('chat-entrada'), (e) => e.offsetParent !== null)) await pagina.click(papel('btn-chat'));
  await pagina.fill(papel('chat-entrada'), 'Olá! Vou abrir o <b>Painel</b>.');
  await pagina.press(papel('chat-entrada'), 'Enter');
  const linhasCliente = a.linhasChatCliente;
  await ate(async () => (await linhasCliente()).some((l) => l.includes('Vou abrir o <b>Painel</b>.')), 'a mensagem chega ao cliente');
  assert.equal(await cliente.app.avaliar(`document.querySelectorAll('#chat-cliente-msgs b').length`), 0);

  await cliente.app.avaliar(`(() => {
    const e = document.getElementById('chat-cliente-entrada');
    e.value = 'Pode abrir, obrigado <i>!</i>';
    document.getElementById('chat-cliente-form').requestSubmit();
    return true;
  })()`);
  await ate(async () => (await linhasChat()).some((l) => l.includes('Pode abrir, obrigado <i>!</i>')), 'a resposta chega ao atendente');
  assert.equal(await pagina.$$eval(papel('chat-msgs') + ' i', (l) => l.length), 0);
});

test('monitors: the client lists its monitors, the agent picks one, and input lands on it', async () => {
  const { pagina } = agente;
  // monitors are read when a session starts: end this one, split the display, connect again
  await pagina.click(papel('btn-desconectar'));
  await ate(async () => (await cliente.eventosDe('telvix:atendimento_fim')).length === 1, 'o fim chega ao cliente');
  execFileSync('xrandr', ['--setmonitor', 'ESQUERDA', '960/254x1080/286+0+0', 'none']);
  execFileSync('xrandr', ['--setmonitor', 'DIREITA', '960/254x1080/286+960+0', 'none']);
  await conectar();
  const botoes = papel('monitores') + ' .btn-mon';
  await esperar((s) => document.querySelectorAll(s).length === 3, botoes);
  const nomes = await pagina.$$eval(botoes, (l) => l.map((b) => [b.title, b.classList.contains('ativo')]));
  assert.deepEqual(nomes, [['Compartilhar Tela 1', true], ['Compartilhar Tela 2', false], ['Compartilhar Tela 3', false]]);
  const proporcao = () => pagina.$eval(papel('video'), (v) => v.videoWidth / v.videoHeight);
  assert.ok(Math.abs(await proporcao() - 960 / 1080) < 0.02, 'the left half is shown');

  // the right half: the picture follows, and a click at its centre lands at the display's 1440
  await pagina.click(botoes + ':nth-child(2)');
  await esperar((s) => document.querySelector(s).classList.contains('ativo'), botoes + ':nth-child(2)');
  monitor = { x: 960, y: 0, w: 960, h: 1080 };
  for (const [x, y] of [[960, 0], [1919, 1079], [960, 1079], [1919, 0]]) await apontar(x, y);
  await clicar(1440, 540);
  await clicar(1900, 1000);

  // the whole display again, for what follows
  await pagina.click(botoes + ':nth-child(3)');
  await esperar((s) => document.querySelector(s).classList.contains('ativo'), botoes + ':nth-child(3)');
  await esperar((s) => Math.abs(document.querySelector(s).videoWidth / document.querySelector(s).videoHeight - 16 / 9) < 0.02, papel('video'));
  monitor = { x: 0, y: 0, w: 1920, h: 1080 };
  await clicar(1700, 100);
});

// The client's own keyboard and mouse that exclusive control takes away (not the XTEST ones).
function fisicosSoltos() {
  return execFileSync('xinput', ['list', '--short'], { encoding: 'utf8' })
    .split('\n').filter((l) => /floating slave/.test(l) && !/XTEST/.test(l)).length;
}

test('exclusive control: the client devices are taken while the agent keeps typing, and come back at the end or when the program dies', async () => {
  const { pagina } = agente;
  const botao = papel('btn-exclusivo');
  const ativo = (sim) => esperar(([s, v]) => document.querySelector(s).classList.contains('ativo') === v, [botao, sim]);
  assert.equal(fisicosSoltos(), 0);
  await pagina.click(botao);
  await ativo(true);
  assert.equal(fisicosSoltos(), 2);

  // the agent's input now goes through the lock and still lands
  const xev = await abrirXev();
  await clicar(300, 200);
  await pagina.keyboard.type('ok');
  await ate(() => xev.eventos().teclas.join() === 'o,k', 'as teclas chegam com a trava ativa');
  assert.deepEqual(xev.eventos().botoes, ['ButtonPress 1', 'ButtonRelease 1']);
  xev.fechar();

  await pagina.click(botao);
  await ativo(false);
  await ate(() => fisicosSoltos() === 0, 'o fim da trava devolve os dispositivos');

  // a program killed while it holds the lock cannot keep the machine's own input
  await pagina.click(botao);
  await ativo(true);
  assert.equal(fisicosSoltos(), 2);
  cliente.programa.kill('SIGKILL');
  await ate(() => fisicosSoltos() === 0, 'o X devolve os dispositivos quando o programa morre');
});
