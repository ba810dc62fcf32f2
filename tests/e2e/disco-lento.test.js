// A client disk that stalls, with two real programs: the product page as the agent in headless
// Chromium and the real program as the client under Xvfb, whose download folder is a FUSE file
// system that holds every write while the test says so (disco_lento). Files and a folder sent
// while the disk stands still for 20 s arrive byte for byte: the page is held back by what the
// client has written and says it waits for the client's disk, while chat, input and video go
// on; ending the session during a stall, and a disk stuck past the client's limit, leave no
// panic and the same outcome on both sides. Runs inside the network namespace of
// sessao_host_e2e.sh; the FUSE helper is TELVIX_DISCO_LENTO.
//
//   TELVIX_E2E_DISCO=longo   the long cases (a 1 GiB file, a disk stuck past the limit) instead
//                            of the short ones
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, readdirSync, rmSync, unlinkSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { ate } from './sessao_host_apoio.js';
import { chamadas, responder } from './pagina-apoio.js';
import { abrirAtendimentoReal, papel, hashes, piscarTela, shaArquivo } from './atendimento_apoio.js';

const LONGO = process.env.TELVIX_E2E_DISCO === 'longo';
const PARADA_MS = 20000;
const MiB = 1 << 20;
const AGUARDANDO = 'aguardando o disco do cliente';
// What the client lets the page send ahead of its disk.
const JANELA = 16 * MiB;

let a;
let disco;

before(async () => {
  if (!process.env.TELVIX_DISCO_LENTO) throw new Error('TELVIX_DISCO_LENTO não definido (o ctest define)');
  a = await abrirAtendimentoReal();
  disco = montarDisco(a.cliente.pasta);
  await ate(() => montado(disco.ponto), 'o disco lento montado');
  await a.conectar();
});
after(async () => {
  if (disco) await desmontarDisco(disco);
  await a?.fechar();
});

// The client's download folder ($HOME/Downloads) on the stalling file system.
function montarDisco(pasta) {
  const d = {
    apoio: join(pasta, 'disco-apoio'),
    controle: join(pasta, 'disco-parado'),
    ponto: join(pasta, 'Downloads'),
  };
  mkdirSync(d.apoio, { recursive: true });
  mkdirSync(d.ponto, { recursive: true });
  d.processo = spawn(process.env.TELVIX_DISCO_LENTO, [d.apoio, d.controle, d.ponto], { stdio: ['ignore', 'inherit', 'inherit'] });
  return d;
}

function montado(ponto) {
  return readFileSync('/proc/self/mountinfo', 'utf8').split('\n').some((l) => l.split(' ')[4] === ponto);
}

// The helper unmounts its folder when told to end (every held write let go first); a lazy
// unmount is the fallback for a helper that does not end.
async function desmontarDisco(d) {
  if (existsSync(d.controle)) unlinkSync(d.controle);
  if (d.processo.exitCode === null && d.processo.signalCode === null) {
    const fim = new Promise((ok) => d.processo.once('exit', ok));
    d.processo.kill('SIGTERM');
    await Promise.race([fim, new Promise((ok) => setTimeout(ok, 10000))]);
  }
  if (montado(d.ponto)) {
    try {
      execFileSync('umount', ['-l', d.ponto], { stdio: 'ignore' });
    } catch {
      // already gone
    }
    d.processo.kill('SIGKILL');
  }
}

const pararDisco = () => writeFileSync(disco.controle, '');
const soltarDisco = () => unlinkSync(disco.controle);
const escritasPresas = () => {
  try {
    return Number(readFileSync(disco.controle + '.esperando', 'utf8'));
  } catch {
    return 0;
  }
};
// Where the program publishes what it receives.
const recebidos = () => join(disco.apoio, 'Telvix');
const temporarias = () => (existsSync(recebidos()) ? readdirSync(recebidos()).filter((n) => n.startsWith('.tx-transfer-')) : []);
const progresso = () => a.agente.pagina.$eval(papel('arq-progresso'), (e) => e.textContent);

// Writes `tamanho` random bytes to `caminho` in pieces (the large file never sits in memory).
function arquivoAleatorio(caminho, tamanho) {
  const fd = openSync(caminho, 'w');
  try {
    for (let feito = 0; feito < tamanho;) {
      const n = Math.min(16 * MiB, tamanho - feito);
      writeSync(fd, randomBytes(n));
      feito += n;
    }
  } finally {
    closeSync(fd);
  }
}

// Everything that can be wrong in either program's log: in the client's, a panic, a frame
// dropped by the transport, a transfer aborted; in the agent page's, an uncaught error, an
// error on its console, or (`envioFalhou`) a sending that failed.
async function problemasNosRegistros({ envioFalhou = true } = {}) {
  const cliente = a.registroDoCliente(0).split('\n')
    .filter((l) => /PANIC|panicked|mensagem descartada|abortada/.test(l));
  const agente = (await chamadas(a.agente.pagina, 'log_viewer')).map((c) => c.msg)
    .filter((m) => envioFalhou && /^arquivo: erro/.test(m));
  return [...cliente, ...a.agente.erros, ...agente];
}

// While the disk stands still: a chat line reaches the client, the agent's pointer moves the
// client's, and the video goes on.
async function sessaoSegueViva() {
  const { pagina } = a.agente;
  const frase = `ainda aí? ${Date.now()}`;
  if (!await pagina.$eval(papel('chat-entrada'), (e) => e.offsetParent !== null)) await pagina.click(papel('btn-chat'));
  await pagina.fill(papel('chat-entrada'), frase);
  await pagina.press(papel('chat-entrada'), 'Enter');
  await ate(async () => (await a.linhasChatCliente()).some((l) => l.includes(frase)), 'o chat chega ao cliente durante a parada', 10000);

  const ponteiro = () => execFileSync('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
  const caixa = await pagina.$eval(papel('video'), (v) => {
    const b = v.getBoundingClientRect();
    return { x: b.left, y: b.top, w: b.width, h: b.height };
  });
  for (const f of [0.3, 0.6]) {
    const antes = ponteiro();
    await pagina.mouse.move(caixa.x + caixa.w * f, caixa.y + caixa.h * f);
    await ate(() => ponteiro() !== antes, 'o ponteiro do cliente se move durante a parada', 10000);
  }

  const quadros = () => pagina.$eval(papel('video'), (v) => v.getVideoPlaybackQuality().totalVideoFrames);
  const parar = piscarTela(a.cliente, 200);
  try {
    const q0 = await quadros();
    await ate(async () => (await quadros()) > q0 + 5, 'o vídeo segue durante a parada', 10000);
  } finally {
    parar();
  }
}

// One sending of `tamanho` bytes of file data with the disk standing still from its start for
// PARADA_MS: the page says it waits for the client's disk and has sent no more than the
// client's window, the rest of the session goes on, and after the disk comes back everything
// arrives. `enviar` starts the sending; `fim` is the page's text at its success.
async function enviarComParada(enviar, fim, tamanho, { timeoutMs = 120000 } = {}) {
  const { pagina } = a.agente;
  // nothing is on the disk during the stall: the page may be at most a window ahead
  const teto = Math.ceil((100 * JANELA) / tamanho);
  const seguraNaJanela = async (quando) => {
    const texto = await progresso();
    const m = new RegExp(`… (\\d+)% — ${AGUARDANDO}$`).exec(texto);
    assert.ok(m, `${quando}: ${texto}`);
    assert.ok(Number(m[1]) <= teto, `${quando}: ${texto} (no more than ${teto}% before the disk writes)`);
  };
  pararDisco();
  const inicio = Date.now();
  try {
    await enviar();
    await ate(() => escritasPresas() > 0, 'uma escrita presa no disco do cliente', 30000);
    await a.esperar((t) => document.querySelector(t[0]).textContent.includes(t[1]), [papel('arq-progresso'), AGUARDANDO], 30000)
      .catch(async () => {
        throw new Error(`the page never said it waits for the client's disk; it shows "${await progresso()}"`);
      });
    await sessaoSegueViva();
    await seguraNaJanela('after chat, input and video during the stall');
    const falta = PARADA_MS - (Date.now() - inicio);
    if (falta > 0) await new Promise((ok) => setTimeout(ok, falta));
    await seguraNaJanela('at the end of the stall');
  } finally {
    soltarDisco();
  }
  await pagina.waitForFunction(([s, t]) => document.querySelector(s).textContent === t, [papel('arq-progresso'), fim],
    { timeout: timeoutMs, polling: 100 }).catch(async (e) => {
    console.error('progresso:', await progresso());
    console.error(a.registroDoCliente());
    throw e;
  });
  return Date.now() - inicio;
}

test('a 64 MiB file sent while the client disk stands still for 20 s arrives byte for byte', { skip: LONGO }, async () => {
  const origem = join(a.cliente.pasta, 'origem');
  mkdirSync(origem, { recursive: true });
  const arquivo = join(origem, 'grande.bin');
  arquivoAleatorio(arquivo, 64 * MiB);
  const ms = await enviarComParada(() => a.agente.pagina.setInputFiles(papel('arq-input'), arquivo), '✓ grande.bin enviado', 64 * MiB);
  console.log(`64 MiB com parada de ${PARADA_MS / 1000} s: ${(ms / 1000).toFixed(1)} s`);
  assert.equal(shaArquivo(join(recebidos(), 'grande.bin')), shaArquivo(arquivo));
  const cliente = await a.linhasChatCliente();
  assert.ok(cliente.some((l) => l.startsWith('📎 Recebendo "grande.bin"')), cliente.join('\n'));
  assert.ok(cliente.at(-1).startsWith('📎 Arquivo recebido: grande.bin'), cliente.join('\n'));
  assert.deepEqual(temporarias(), []);
  assert.deepEqual(await problemasNosRegistros(), []);
});

test('a folder sent while the client disk stands still for 20 s arrives whole', { skip: LONGO }, async () => {
  const origem = join(a.cliente.pasta, 'origem', 'Projeto parado');
  mkdirSync(join(origem, 'dados', 'brutos'), { recursive: true });
  arquivoAleatorio(join(origem, 'dados', 'grande.bin'), 24 * MiB + 777);
  for (let i = 0; i < 3; i++) arquivoAleatorio(join(origem, 'dados', 'brutos', `parte-${i}.bin`), MiB + i);
  writeFileSync(join(origem, 'leia-me.txt'), 'Olá ✓\n');
  writeFileSync(join(origem, 'dados', 'vazio.txt'), '');
  const esperado = hashes(origem);
  const tamanho = 24 * MiB + 777 + 3 * MiB + 3 + Buffer.byteLength('Olá ✓\n');
  await enviarComParada(() => a.agente.pagina.setInputFiles(papel('arq-input-pasta'), origem), '✓ 6 itens (Projeto parado) enviado',
    tamanho);
  assert.deepEqual(hashes(join(recebidos(), 'Projeto parado')), esperado);
  assert.deepEqual(temporarias(), []);
  assert.deepEqual(await problemasNosRegistros(), []);
});

test('ending the session while the disk stands still logs no panic and leaves nothing behind', { skip: LONGO }, async () => {
  const { pagina } = a.agente;
  const origem = join(a.cliente.pasta, 'origem');
  mkdirSync(origem, { recursive: true });
  const arquivo = join(origem, 'interrompido.bin');
  arquivoAleatorio(arquivo, 16 * MiB);
  const fins = (await a.cliente.eventosDe('telvix:atendimento_fim')).length;
  pararDisco();
  try {
    await pagina.setInputFiles(papel('arq-input'), arquivo);
    await ate(() => escritasPresas() > 0, 'uma escrita presa no disco do cliente', 30000);
    // more than the receive queue holds is already on its way: the host waits for room
    await new Promise((ok) => setTimeout(ok, 2000));
    await pagina.click(papel('btn-desconectar'));
    await ate(async () => (await a.cliente.eventosDe('telvix:atendimento_fim')).length > fins, 'o fim chega ao cliente');
    // the client's page says the sending ended with the session, while the disk still stands
    await ate(async () => (await a.linhasChatCliente()).at(-1) === 'O envio foi cancelado.', 'o cancelamento na página do cliente', 10000);
    assert.ok(escritasPresas() > 0);
  } finally {
    soltarDisco();
  }
  await ate(() => temporarias().length === 0, 'a área temporária some quando o disco volta', 30000);
  assert.equal(existsSync(join(recebidos(), 'interrompido.bin')), false);
  assert.deepEqual(await problemasNosRegistros({ envioFalhou: false }), []);
  await a.conectar();
});

// The agent ends the session and connects again, as a person whose sending hangs would.
async function reconectar() {
  const fins = (await a.cliente.eventosDe('telvix:atendimento_fim')).length;
  await a.agente.pagina.click(papel('btn-desconectar'));
  await ate(async () => (await a.cliente.eventosDe('telvix:atendimento_fim')).length > fins, 'o fim chega ao cliente');
  await a.conectar();
}

test('six sendings left stuck on a disk that stopped answering hold nothing else: a new session starts, switches monitor and gets the agent clipboard, and nothing is lost when the disk returns', { skip: LONGO }, async () => {
  mkdirSync(join(a.cliente.pasta, 'origem', 'presos'), { recursive: true });
  // monitors are read when a session starts: the next sessions see the display split in two
  execFileSync('xrandr', ['--setmonitor', 'ESQUERDA', '960/254x1080/286+0+0', 'none']);
  execFileSync('xrandr', ['--setmonitor', 'DIREITA', '960/254x1080/286+960+0', 'none']);
  try {
    await seisEnviosPresos();
  } finally {
    execFileSync('xrandr', ['--delmonitor', 'ESQUERDA']);
    execFileSync('xrandr', ['--delmonitor', 'DIREITA']);
  }
  await a.conectar();
});

// Six sendings, each left stuck by the end of its session; then the new session's monitor
// switch and clipboard text, and what the disk holds once it returns.
async function seisEnviosPresos() {
  const { pagina } = a.agente;
  const origem = join(a.cliente.pasta, 'origem', 'presos');
  const recusa = 'Falha ao enviar: o disco do cliente não está respondendo.';
  const presas = 4;
  // more than the client's window: the page waits for the disk before its commit
  const tamanho = JANELA + 4 * MiB;
  pararDisco();
  try {
    for (let i = 0; i < 6; i++) {
      const arquivo = join(origem, `preso-${i}.bin`);
      arquivoAleatorio(arquivo, tamanho);
      await pagina.setInputFiles(papel('arq-input'), arquivo);
      if (i < presas) {
        await ate(() => escritasPresas() === i + 1, `a escrita ${i + 1} presa no disco do cliente`, 30000);
      } else {
        // too many writes already hang on this disk: the sending is refused, and said so
        await a.esperar(([s, t]) => document.querySelector(s).textContent === t, [papel('arq-progresso'), recusa], 30000)
          .catch(async () => {
            throw new Error(`sending ${i + 1}: the page shows "${await progresso()}"`);
          });
        assert.equal(escritasPresas(), presas);
      }
      // the session ends with its write still stuck, and a new one starts
      await reconectar();
    }

    // the new session lists the monitors and switches to the right half
    const botoes = papel('monitores') + ' .btn-mon';
    await a.esperar((s) => document.querySelectorAll(s).length === 3, botoes, 30000);
    await pagina.click(botoes + ':nth-child(2)');
    await a.esperar((s) => document.querySelector(s).classList.contains('ativo'), botoes + ':nth-child(2)', 30000);
    const parar = piscarTela(a.cliente, 200);
    try {
      await a.esperar((s) => Math.abs(document.querySelector(s).videoWidth / document.querySelector(s).videoHeight - 960 / 1080) < 0.02,
        papel('video'), 30000);
    } finally {
      parar();
    }

    // and the agent's clipboard text reaches the client's clipboard
    const texto = `com o disco parado: ação ✓ ${Date.now()}`;
    await responder(pagina, 'ler_clipboard', { valor: texto });
    if (!await pagina.$eval(papel('chat-entrada'), (e) => e.offsetParent !== null)) await pagina.click(papel('btn-chat'));
    await pagina.click(papel('btn-clip'));
    const lido = () => {
      try {
        return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
      } catch {
        return null;
      }
    };
    await ate(() => lido() === texto, 'o texto do atendente chega à área de transferência do cliente', 30000);
    assert.equal(escritasPresas(), presas);
  } finally {
    soltarDisco();
  }

  // the disk returns: every stuck sending goes away without a trace, and the disk takes a new
  // one whole
  await ate(() => escritasPresas() === 0 && temporarias().length === 0, 'as escritas presas terminam e nada fica', 30000);
  for (let i = 0; i < 6; i++) assert.equal(existsSync(join(recebidos(), `preso-${i}.bin`)), false);
  const depois = join(origem, 'depois.bin');
  arquivoAleatorio(depois, tamanho);
  await pagina.setInputFiles(papel('arq-input'), depois);
  await a.esperar(([s, t]) => document.querySelector(s).textContent === t, [papel('arq-progresso'), '✓ depois.bin enviado'], 60000);
  assert.equal(shaArquivo(join(recebidos(), 'depois.bin')), shaArquivo(depois));
  assert.deepEqual(temporarias(), []);
  assert.deepEqual(await problemasNosRegistros({ envioFalhou: false }), []);
  // the session ends before the display is whole again
  const fins = (await a.cliente.eventosDe('telvix:atendimento_fim')).length;
  await pagina.click(papel('btn-desconectar'));
  await ate(async () => (await a.cliente.eventosDe('telvix:atendimento_fim')).length > fins, 'o fim chega ao cliente');
}

test('a 1 GiB file sent while the client disk stands still for 20 s arrives byte for byte', { skip: !LONGO }, async () => {
  const origem = join(a.cliente.pasta, 'origem');
  mkdirSync(origem, { recursive: true });
  const arquivo = join(origem, 'enorme.bin');
  arquivoAleatorio(arquivo, 1024 * MiB);
  const ms = await enviarComParada(() => a.agente.pagina.setInputFiles(papel('arq-input'), arquivo), '✓ enorme.bin enviado',
    1024 * MiB, { timeoutMs: 600000 });
  console.log(`1 GiB com parada de ${PARADA_MS / 1000} s: ${(ms / 1000).toFixed(1)} s`);
  assert.equal(shaArquivo(join(recebidos(), 'enorme.bin')), shaArquivo(arquivo));
  rmSync(join(recebidos(), 'enorme.bin'));
  rmSync(arquivo);
  assert.deepEqual(temporarias(), []);
  assert.deepEqual(await problemasNosRegistros(), []);
});

// A disk stuck past the client's limit, two ways: a large file fills the client's queue and its
// next frame gives up waiting for room; a small one fits whole with its commit, so nothing ever
// waits and only the client's once-a-second look at the stuck write can give it up.
for (const caso of [
  { nome: 'a large file waiting for room', tamanho: 64 * MiB, falha: 'o cliente não conseguiu acompanhar o fluxo da transferência.' },
  { nome: 'a small file whose write never returns', tamanho: 2 * MiB, falha: 'o cliente não conseguiu confirmar a transferência.' },
]) {
  test(`a disk stuck past the client limit (${caso.nome}): both sides show the failure at the same moment, and nothing is published later`, { skip: !LONGO }, async () => {
    const origem = join(a.cliente.pasta, 'origem');
    mkdirSync(origem, { recursive: true });
    const arquivo = join(origem, 'preso.bin');
    arquivoAleatorio(arquivo, caso.tamanho);
    const falha = `Falha ao enviar: ${caso.falha}`;
    const cancelado = 'O envio foi cancelado.';
    const linhasAntes = (await a.linhasChatCliente()).filter((l) => l === cancelado).length;
    pararDisco();
    let agenteEm = 0;
    let clienteEm = 0;
    try {
      await a.agente.pagina.setInputFiles(papel('arq-input'), arquivo);
      await ate(() => escritasPresas() > 0, 'uma escrita presa no disco do cliente', 30000);
      const presaEm = Date.now();
      await ate(async () => {
        if (!agenteEm && (await progresso()) === falha) agenteEm = Date.now();
        if (!clienteEm && (await a.linhasChatCliente()).at(-1) === cancelado) clienteEm = Date.now();
        return agenteEm && clienteEm;
      }, 'o fim nos dois lados', 90000, 50).catch(async (e) => {
        console.error('progresso:', await progresso());
        throw e;
      });
      // not before the limit: a disk that is only slow is waited for
      assert.ok(agenteEm - presaEm >= 55000, `given up after ${agenteEm - presaEm} ms`);
      assert.equal(escritasPresas(), 1, 'the write was still stuck when it was given up');
    } finally {
      soltarDisco();
    }
    assert.ok(Math.abs(agenteEm - clienteEm) < 2000, `agente ${agenteEm}, cliente ${clienteEm}`);
    // the disk comes back: nothing is published and the client's page says nothing more
    await ate(() => temporarias().length === 0, 'a área temporária some quando o disco volta', 30000);
    await new Promise((ok) => setTimeout(ok, 2000));
    assert.equal(existsSync(join(recebidos(), 'preso.bin')), false);
    const linhas = await a.linhasChatCliente();
    assert.equal(linhas.filter((l) => l === cancelado).length, linhasAntes + 1, linhas.join('\n'));
    assert.ok(!(await progresso()).startsWith('✓'));
    const registro = a.registroDoCliente(0);
    assert.doesNotMatch(registro, /PANIC|panicked|mensagem descartada/);
    rmSync(arquivo);
  });
}
