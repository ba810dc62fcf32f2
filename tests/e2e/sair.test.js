// Leaving the program through its tray with a support session live: the real program, installed
// (so it has its tray icon) on a display with a desktop panel's tray, the agent's page in
// headless Chromium with live video. "Sair" in the tray's menu ends the session as "Encerrar"
// does, so the agent is told, and the program stops its capture and exits cleanly. Runs inside
// the network namespace of sessao_host_e2e.sh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ate, iniciarCliente } from './sessao_host_apoio.js';

let painel;
let cliente;
before(async () => {
  // A panel with a tray at the top right, as a desktop has, before the program starts.
  painel = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '200',
    '--height', '24'], { stdio: 'ignore' });
  await ate(() => janelas(['--class', 'trayer']).length > 0, 'painel com bandeja');
  cliente = await iniciarCliente({ instalado: true });
});
after(async () => {
  await cliente?.fechar();
  painel?.kill('SIGKILL');
});

function janelas(criterio) {
  try {
    return execFileSync('xdotool', ['search', ...criterio], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  } catch { return []; }
}

function geometria(janela) {
  const t = execFileSync('xdotool', ['getwindowgeometry', '--shell', janela], { encoding: 'utf8' });
  const v = (k) => Number(new RegExp(`${k}=(-?\\d+)`).exec(t)[1]);
  return { x: v('X'), y: v('Y'), w: v('WIDTH'), h: v('HEIGHT') };
}

// The program's windows that are as small as a tray icon or a menu, by id.
function pequenas(pid, alturaMaxima) {
  return janelas(['--onlyvisible', '--pid', String(pid)])
    .map((id) => ({ id, ...geometria(id) }))
    .filter((g) => g.h <= alturaMaxima && g.w <= 400);
}

test('Sair in the tray with a live session: the agent hears the end, the program exits cleanly', async () => {
  const a = await cliente.abrirAtendimento(await cliente.codigo());
  const pid = cliente.programa.pid;
  const saiu = new Promise((ok) => cliente.programa.once('exit', (codigo, sinal) => ok({ codigo, sinal })));

  // The icon docked in the panel; its menu opens with the right button.
  const icone = await ate(() => pequenas(pid, 48).find((g) => g.w >= 16 && g.w <= 48 && g.h >= 16 && g.y < 30), 'ícone na bandeja', 60000);
  execFileSync('xdotool', ['mousemove', String(icone.x + icone.w / 2), String(icone.y + icone.h / 2), 'click', '3']);
  const menu = await ate(() => pequenas(pid, 200).find((g) => g.id !== icone.id && g.h > 40), 'menu da bandeja');
  // "Sair" is the menu's last item.
  execFileSync('xdotool', ['mousemove', String(menu.x + menu.w / 2), String(menu.y + menu.h - 10), 'click', '1']);

  const fim = await ate(() => a.pagina.evaluate(() => window.st.fim), 'session_ended no atendente');
  assert.equal(fim.reason, 'encerrar');
  const { codigo, sinal } = await Promise.race([saiu,
    new Promise((_, falha) => setTimeout(() => falha(new Error('o programa não saiu')), 60000))]);
  assert.equal(sinal, null);
  assert.equal(codigo, 0);
  const log = readFileSync(join(cliente.pasta, `telvix-app-${pid}.log`), 'utf8');
  assert.match(log, /encerrando os atendimentos antes de sair/);
  assert.match(log, /captura parada; saindo/);
  assert.doesNotMatch(log, /PANIC|panicked/);
  await a.contexto.close();
});
