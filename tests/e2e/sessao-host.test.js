// The host session end to end: the real program under Xvfb with the loopback signalling
// server, a small agent page in headless Chromium. The agent unlocks and connects by code, the
// client approves through the program's command bridge, H.264 from the client's display is
// decoded and shown in Chromium, a window drawn on the display appears in the video, input
// bytes from the agent move the display's pointer, and the session ends from either side. With
// the client's window unmapped the program's page is told it is hidden, and the session goes on.
// Runs inside the network namespace of sessao_host_e2e.sh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { ate, iniciarCliente } from './sessao_host_apoio.js';

let cliente;
before(async () => { cliente = await iniciarCliente(); });
after(async () => { await cliente?.fechar(); });

function ponteiro() {
  const t = execFileSync('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
  return { x: Number(/X=(\d+)/.exec(t)[1]), y: Number(/Y=(\d+)/.exec(t)[1]) };
}

test('approval to live video, display pixels and input, ended by either side', async () => {
  const codigo = await cliente.codigo();

  // First session: video, a window drawn on the display, the pointer; the client ends it.
  const a = await cliente.abrirAtendimento(codigo);
  assert.equal(a.stats.codec, 'video/H264');
  assert.ok((await cliente.eventosDe('telvix:atendendo')).length >= 1);
  assert.ok((await cliente.eventosDe('telvix:atend_estado')).some((e) => e.c === 'conectado'));

  // A red window drawn on the display shows in the video: 600x400 at (200, 200) of 1920x1080.
  const vermelho = (p) => p && p[0] > 180 && p[1] < 80 && p[2] < 80;
  const cor = () => a.pagina.evaluate(([x, y]) => window.pixel(x, y), [500 / 1920, 400 / 1080]);
  await ate(async () => (await cor()) !== null, 'o vídeo aparece na página');
  assert.ok(!vermelho(await cor()));
  const janela = spawn('xmessage', ['-bg', '#ff0000', '-fg', '#ff0000', '-geometry', '600x400+200+200', ' '],
    { stdio: 'ignore' });
  cliente.extras.push(janela);
  await ate(async () => vermelho(await cor()), 'a janela desenhada aparece no vídeo mostrado');
  janela.kill('SIGKILL');

  // MouseMove to 32768 of 65536 on both axes (type 1, x and y little-endian): exactly the
  // pixel at the centre of the captured monitor.
  await a.pagina.evaluate(() => window.enviarInput([1, 0x00, 0x80, 0x00, 0x80]));
  await ate(() => {
    const p = ponteiro();
    return p.x === 960 && p.y === 540;
  }, 'o ponteiro do display vai ao pixel central');

  assert.equal(await cliente.app.avaliar(`window.__TELVIX__.invoke('encerrar_atendimento', {})`), null);
  const fimA = await ate(() => a.pagina.evaluate(() => window.st.fim), 'session_ended no atendente');
  assert.equal(fimA.reason, 'encerrar');
  await ate(async () => (await cliente.eventosDe('telvix:atendimento_fim')).length === 1, 'atendimento_fim no app');
  await a.contexto.close();

  // Second session: the agent leaves; the client's page hears the end.
  const b = await cliente.abrirAtendimento(codigo);
  await b.pagina.evaluate(() => window.desconectar());
  await ate(async () => (await cliente.eventosDe('telvix:atendimento_fim')).length === 2, 'segundo atendimento_fim no app');
  const erros = await cliente.eventosDe('telvix:atend_erro');
  assert.deepEqual(erros, []);
  await b.contexto.close();
});

// The program's visible windows, as the display lists them.
function janelasVisiveis(pid) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' })
      .trim().split('\n').filter(Boolean);
  } catch { return []; }
}

test('the client window unmapped during a session: its page is hidden, the session clock and the video go on', async () => {
  const a = await cliente.abrirAtendimento(await cliente.codigo());
  const pagina = (expr) => cliente.app.avaliar(expr);
  await ate(async () => !await pagina(`document.getElementById('banner-tempo').classList.contains('oculto')`), 'relógio do atendimento');
  await ate(async () => await pagina('document.visibilityState') === 'visible', 'página visível');

  // as a window manager does when it iconifies the window
  const janelas = await ate(() => {
    const j = janelasVisiveis(cliente.programa.pid);
    return j.length ? j : null;
  }, 'janelas do programa');
  for (const w of janelas) execFileSync('xdotool', ['windowunmap', w]);
  await ate(async () => await pagina('document.visibilityState') === 'hidden', 'a página sabe que ninguém a vê');
  // the one-second clock of the session banner keeps counting, and the agent keeps getting frames
  const relogio = await pagina(`document.getElementById('banner-tempo').textContent`);
  await ate(async () => await pagina(`document.getElementById('banner-tempo').textContent`) !== relogio,
    'o relógio do atendimento conta com a janela oculta');
  const quadros = (await a.pagina.evaluate(() => window.estatisticas())).framesDecoded;
  await ate(async () => (await a.pagina.evaluate(() => window.estatisticas())).framesDecoded > quadros,
    'o atendente recebe quadros com a janela oculta');

  for (const w of janelas) execFileSync('xdotool', ['windowmap', w]);
  await ate(async () => await pagina('document.visibilityState') === 'visible', 'a página volta a ser vista');

  await a.pagina.evaluate(() => window.desconectar());
  await ate(async () => (await cliente.eventosDe('telvix:atendimento_fim')).length === 3, 'fim do atendimento no app');
  await a.contexto.close();
});

// The keys the X server holds down, as XQueryKeymap reports them.
function teclasNoDisplay() {
  const t = execFileSync(process.env.TELVIX_TECLAS_X11, { encoding: 'utf8' }).trim();
  return t === '' ? [] : t.split(' ').map(Number);
}

// Every packet to or from the media addresses of the namespace is dropped, UDP and TCP alike,
// and IPv6 but for loopback (the signalling and the pages run on 127.0.0.1 and go on); `abrir`
// takes the rules away again.
function cortarMidia() {
  const nft = (...a) => execFileSync('nft', a, { stdio: 'inherit' });
  nft('add', 'table', 'inet', 'telvix_corte');
  for (const gancho of ['input', 'output']) {
    nft('add', 'chain', 'inet', 'telvix_corte', gancho, `{ type filter hook ${gancho} priority 0; }`);
    nft('add', 'rule', 'inet', 'telvix_corte', gancho, 'ip', 'saddr', '10.77.0.0/24', 'drop');
    nft('add', 'rule', 'inet', 'telvix_corte', gancho, 'ip', 'daddr', '10.77.0.0/24', 'drop');
    nft('add', 'rule', 'inet', 'telvix_corte', gancho, 'ip6', 'daddr', '!=', '::1', 'drop');
  }
  return () => nft('delete', 'table', 'inet', 'telvix_corte');
}

test('a key the agent holds goes up on the display when its link goes silent, before the session ends', {
  skip: process.env.TELVIX_TECLAS_X11 ? false : 'TELVIX_TECLAS_X11 não definido',
}, async () => {
  const a = await cliente.abrirAtendimento(await cliente.codigo());
  const fins = (await cliente.eventosDe('telvix:atendimento_fim')).length;
  // Key 0x2A (left Shift) down: X keycode 50.
  const SHIFT = 50;
  assert.ok(!teclasNoDisplay().includes(SHIFT));
  await a.pagina.evaluate(() => window.enviarInput([4, 0x2a, 0x00, 1, 0]));
  await ate(() => teclasNoDisplay().includes(SHIFT), 'Shift pressionado no display');

  const abrir = cortarMidia();
  try {
    // The agent's link is silent after 10 s without a word; the session would end 25 s later.
    await ate(() => !teclasNoDisplay().includes(SHIFT), 'Shift solto no display', 20000, 200);
    assert.equal((await cliente.eventosDe('telvix:atendimento_fim')).length, fins, 'a sessão ainda não terminou');
    assert.equal(await a.pagina.evaluate(() => window.st.fim ?? null), null, 'o atendente não recebeu o fim');
  } finally {
    abrir();
  }
  await a.pagina.evaluate(() => window.desconectar());
  await ate(async () => (await cliente.eventosDe('telvix:atendimento_fim')).length === fins + 1, 'fim do atendimento no app');
  await a.contexto.close();
});
