// The agent's sessions in headless Chromium against the loopback signalling server, with a
// scripted machine on /ws/agent answering from a second page: unlock (typed, inherited by an
// extra window, rate-limited, refused for the version), connect requests and their
// refusals, the offer with its channels, feedback, ends, and the timers on the page's
// paused clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { servirUi, abrirPagina, texto, oculto, chamadas, liberar } from './pagina-apoio.js';
import {
  iniciarSinalizacao, abrirNavegadorWebrtc, gravarSocket, gravarSocketComPcFalso, enviados, abrirHost, SENHA,
} from './pagina-sessao-apoio.js';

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

const RELOGIO = 1767225600000; // 2026-01-01T00:00:00Z

async function abrir(cfg = {}) {
  const r = await abrirPagina(navegador, servidor.url, {
    ultimoComando: 'nome_atendente',
    init: gravarSocket,
    ...cfg,
    respostas: {
      servidor_url: { valor: sinal.url + '/' },
      nome_atendente: { valor: 'TX — Ana' },
      ...(cfg.respostas || {}),
    },
  });
  abertos.push(() => r.contexto.close().catch(() => {}));
  // from here on the page's timers move only when the test says so
  await r.pagina.clock.install({ time: RELOGIO });
  await r.pagina.clock.pauseAt(RELOGIO + 1000);
  return r;
}

async function host(opcoes) {
  const h = await abrirHost(navegador, sinal, servidor, opcoes);
  abertos.push(h.fechar);
  return h;
}

// polls on real time: the page's animation frames stand still with its clock
const esperar = (pagina, fn, arg) => pagina.waitForFunction(fn, arg, { timeout: 10000, polling: 50 });

// jumps the page's clock: every timer due on the way fires once
const avancar = (pagina, ms) => pagina.clock.fastForward(ms);

async function destravar(pagina, senha = SENHA) {
  await pagina.fill('#senha', senha);
  await pagina.click('#form-destrava button[type=submit]');
}

async function destravado(pagina) {
  await destravar(pagina);
  await esperar(pagina, () => !document.getElementById('painel-conectar').classList.contains('oculto'));
}

async function pedir(pagina, codigo, apelido = '') {
  await pagina.fill('#codigo-alvo', codigo);
  await pagina.fill('#apelido-alvo', apelido);
  await pagina.click('#btn-conectar');
}

const historico = (pagina) => pagina.evaluate(() => JSON.parse(localStorage.getItem('telvix:historico:v1') || '[]'));
const dialogo = (pagina) => pagina.evaluate(() => ({
  visivel: !document.getElementById('dialogo-overlay').classList.contains('oculto'),
  titulo: document.getElementById('dialogo-titulo').textContent,
  msg: document.getElementById('dialogo-msg').textContent,
  acoes: Array.from(document.querySelectorAll('#dialogo-acoes button')).map((b) => b.textContent),
}));
const eventos = async (pagina, nome) => (await chamadas(pagina, 'telemetria_evento')).filter((c) => c.evento === nome);

test('unlock: a wrong password, then the right one; the password goes only into "unlock"', async () => {
  const { pagina, erros } = await abrir();
  await destravar(pagina, 'errada');
  await esperar(pagina, () => document.getElementById('estado-conexao').textContent === 'Senha inválida.');
  await destravado(pagina);
  const unlocks = await enviados(pagina, 'unlock');
  assert.deepEqual(unlocks.map((m) => JSON.stringify(m)), [
    '{"tipo":"unlock","password":"errada","versao":3,"app_versao":"1.6.3"}',
    `{"tipo":"unlock","password":"${SENHA}","versao":3,"app_versao":"1.6.3"}`,
  ]);
  assert.equal(await pagina.evaluate(() => document.getElementById('senha').value), '');
  assert.equal(await pagina.evaluate(() => document.activeElement.id), 'codigo-alvo');
  // an idle socket carries nothing from the page: no keep-alive
  await avancar(pagina, 20000);
  await avancar(pagina, 20000);
  assert.deepEqual((await enviados(pagina)).map((m) => m.tipo), ['unlock', 'unlock']);
  assert.equal(await texto(pagina, 'estado-conexao'), '');
  // the password is in no command, no log line and no storage
  const todas = await pagina.evaluate(() => JSON.stringify(window.__shellTeste.chamadas));
  const armazenado = await pagina.evaluate(() => JSON.stringify(Object.entries(localStorage)));
  for (const s of [SENHA, 'errada']) {
    assert.ok(!todas.includes(s), 'senha numa chamada ao shell');
    assert.ok(!armazenado.includes(s), 'senha no armazenamento');
  }
  const logs = (await chamadas(pagina, 'log_viewer')).map((c) => c.msg);
  assert.ok(logs.includes(`[aba1] ws: abrindo ${sinal.url}/ws/viewer`), logs.join('\n'));
  assert.deepEqual(erros, []);
});

// Runs in the product page before its scripts: the socket recorder, and the server's frames
// held back while `__reter` is set (a slow network or a busy server); `__soltar()` delivers
// them in order.
function gravarSocketRetendo() {
  window.__enviados = [];
  const enviar = WebSocket.prototype.send;
  WebSocket.prototype.send = function (d) {
    if (typeof d === 'string') window.__enviados.push(JSON.parse(d));
    return enviar.call(this, d);
  };
  window.__reter = false;
  const retidos = [];
  window.__retidos = () => retidos.length;
  window.__soltar = () => {
    window.__reter = false;
    for (const f of retidos.splice(0)) f();
  };
  const original = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage');
  Object.defineProperty(WebSocket.prototype, 'onmessage', {
    configurable: true,
    get() {
      return original.get.call(this);
    },
    set(fn) {
      original.set.call(this, typeof fn !== 'function' ? fn : function (ev) {
        if (window.__reter) retidos.push(() => fn.call(this, ev));
        else fn.call(this, ev);
      });
    },
  });
}

test('a refusal that arrives after a quiet minute reaches the agent: the page sends no keep-alive', async () => {
  const limitado = await iniciarSinalizacao(['--max-pedidos', '0']);
  abertos.push(() => limitado.parar());
  const { pagina, erros } = await abrir({ init: gravarSocketRetendo, respostas: { servidor_url: { valor: limitado.url + '/' } } });
  await destravado(pagina);
  // the server's answer to the request is slow to come; the page stays a minute without it
  await pagina.evaluate(() => { window.__reter = true; });
  await pedir(pagina, '123456789');
  await esperar(pagina, () => window.__retidos() === 1);
  await avancar(pagina, 20000);
  await avancar(pagina, 20000);
  await avancar(pagina, 20000);
  assert.equal(await texto(pagina, 'estado-conexao'), 'Procurando a máquina…');
  await pagina.evaluate(() => window.__soltar());
  await esperar(pagina, () => document.getElementById('estado-conexao').textContent === 'Muitas tentativas. Aguarde.');
  assert.deepEqual((await enviados(pagina)).map((m) => m.tipo), ['unlock', 'connect_by_code']);
  const logs = (await chamadas(pagina, 'log_viewer')).map((c) => c.msg);
  assert.ok(logs.includes('[aba1] ws<- error (rate_limited)'), logs.join('\n'));
  // the request is over: the form takes the next one
  assert.equal(await pagina.evaluate(() => document.getElementById('btn-conectar').disabled), false);
  assert.equal((await dialogo(pagina)).visivel, false);
  assert.deepEqual(erros, []);
});

test('an extra agent window unlocks by itself with the inherited password, once the version is known', async () => {
  const { pagina, erros } = await abrir({
    ultimoComando: 'senha_inicial',
    respostas: { modo_atender_apenas: { valor: true }, senha_inicial: { valor: SENHA }, versao_app: { adiado: true } },
  });
  // the socket opens at once; "unlock" waits for the app version
  await esperar(pagina, () => window.__shellTeste.de('log_viewer').some((c) => c.msg === '[aba1] ws: aberta'));
  assert.deepEqual(await enviados(pagina, 'unlock'), []);
  assert.equal(await texto(pagina, 'estado-conexao'), 'Verificando…');
  await liberar(pagina, 'versao_app', '1.6.3');
  await esperar(pagina, () => !document.getElementById('painel-conectar').classList.contains('oculto'));
  assert.deepEqual(await enviados(pagina, 'unlock'), [{ tipo: 'unlock', password: SENHA, versao: 3, app_versao: '1.6.3' }]);
  assert.equal(await oculto(pagina, 'painel-tranca'), true);
  assert.equal(await texto(pagina, 'estado-conexao'), '');
  assert.equal(await pagina.evaluate(() => document.getElementById('senha').value), '');
  assert.equal(await pagina.evaluate(() => document.activeElement.id), 'codigo-alvo');
  assert.equal(await pagina.evaluate(() => document.body.classList.contains('modo-atender')), true);
  assert.equal((await chamadas(pagina, 'senha_inicial')).length, 1);

  // the inherited password is remembered: a session that ends hands the next one an unlocked socket
  const maquina = await host({ aceitar: true });
  await pedir(pagina, maquina.codigo);
  await esperar(pagina, () => document.querySelector('#host-abas [data-role=barra-estado]')?.textContent === 'conectado');
  await pagina.click('#host-abas [data-role=btn-desconectar]');
  await esperar(pagina, () => window.__enviados.filter((m) => m.tipo === 'unlock').length === 2 &&
    !document.getElementById('painel-conectar').classList.contains('oculto'));
  assert.equal(await oculto(pagina, 'painel-tranca'), true);
  const todas = await pagina.evaluate(() => JSON.stringify(window.__shellTeste.chamadas.filter((c) => c.nome !== 'senha_inicial')));
  assert.ok(!todas.includes(SENHA), 'senha numa chamada ao shell');
  assert.ok(!(await pagina.evaluate(() => JSON.stringify(Object.entries(localStorage)))).includes(SENHA));
  assert.deepEqual(erros, []);
});

test('"rate_limited" from the server after five wrong passwords: a plain notice, the password panel stays', async () => {
  const { pagina, erros } = await abrir();
  for (let i = 1; i <= 5; i++) {
    await destravar(pagina, 'errada' + i);
    await esperar(pagina, (n) => window.__enviados.filter((m) => m.tipo === 'unlock').length === n &&
      document.getElementById('estado-conexao').textContent === 'Senha inválida.', i);
  }
  await destravar(pagina);
  await esperar(pagina, () => document.getElementById('estado-conexao').textContent === 'Muitas tentativas. Aguarde.');
  assert.equal(await pagina.evaluate(() => document.getElementById('estado-conexao').classList.contains('estado--erro')), false);
  assert.equal(await oculto(pagina, 'painel-tranca'), false);
  assert.equal(await oculto(pagina, 'painel-conectar'), true);
  assert.equal((await dialogo(pagina)).visivel, false);
  assert.equal((await enviados(pagina, 'unlock')).length, 6, 'one socket for every attempt');
  const logs = (await chamadas(pagina, 'log_viewer')).map((c) => c.msg);
  assert.equal(logs.filter((l) => /ws: abrindo/.test(l)).length, 1);
  assert.ok(logs.includes('[aba1] ws<- error (rate_limited)'), logs.join('\n'));
  assert.deepEqual(erros, []);
});

// The update-required dialog: the page's socket reaches the real server through the test,
// which answers "unlock" with a version refusal in its place.
const ATUALIZACAO = [
  {
    nome: 'installed copy, the server\'s message first; "Atualizar agora" opens the installer',
    erro: { code: 'version_mismatch', message: 'Versão 1.6.3 bloqueada.' }, instalado: { valor: true },
    mensagem: 'Versão 1.6.3 bloqueada. O servidor não aceita mais esta versão do Telvix. Atualize para continuar.',
    acoes: ['Atualizar agora', 'Fechar'], clicar: 'Atualizar agora',
    comando: 'instalar_atualizacao', resposta: { valor: null }, estado: 'Reiniciando na nova versão…', estiloErro: false,
  },
  {
    nome: 'portable copy ("modo_instalado" fails): "Baixar nova versão", its rejection shown',
    erro: { code: 'versao_minima' }, instalado: { erro: 'falhou' },
    mensagem: 'O servidor não aceita mais esta versão do Telvix. Baixe a nova versão e substitua o executável (esta cópia é portátil).',
    acoes: ['Baixar nova versão', 'Fechar'], clicar: 'Baixar nova versão',
    comando: 'abrir_pagina_download', resposta: { erro: 'nenhum navegador configurado' }, estado: 'nenhum navegador configurado', estiloErro: true,
  },
  {
    nome: 'installed copy, an empty rejection of the installer',
    erro: { code: 'version_mismatch', message: '' }, instalado: { valor: true },
    mensagem: 'O servidor não aceita mais esta versão do Telvix. Atualize para continuar.',
    acoes: ['Atualizar agora', 'Fechar'], clicar: 'Atualizar agora',
    comando: 'instalar_atualizacao', resposta: { erro: '' }, estado: 'Não foi possível atualizar.', estiloErro: true,
  },
  {
    nome: 'portable copy, "Fechar" only closes it',
    erro: { code: 'versao_minima', message: 'Atualize.' }, instalado: { valor: false },
    mensagem: 'Atualize. O servidor não aceita mais esta versão do Telvix. Baixe a nova versão e substitua o executável (esta cópia é portátil).',
    acoes: ['Baixar nova versão', 'Fechar'], clicar: 'Fechar',
    comando: 'abrir_pagina_download', resposta: null, estado: 'Atualização necessária.', estiloErro: false,
  },
];

for (const caso of ATUALIZACAO) {
  test(`update required: ${caso.nome}`, async () => {
    const recusar = (pagina) => pagina.routeWebSocket(/\/ws\/viewer$/, (ws) => {
      const servidor = ws.connectToServer();
      ws.onMessage((m) => {
        if (JSON.parse(m).tipo === 'unlock') ws.send(JSON.stringify({ tipo: 'error', ...caso.erro }));
        else servidor.send(m);
      });
    });
    const { pagina, erros } = await abrir({
      antes: recusar,
      respostas: { modo_instalado: caso.instalado, ...(caso.resposta ? { [caso.comando]: caso.resposta } : {}) },
    });
    await destravar(pagina);
    await esperar(pagina, () => document.getElementById('dialogo-titulo').textContent === 'Atualização necessária');
    const d = await dialogo(pagina);
    assert.equal(d.msg, caso.mensagem);
    assert.deepEqual(d.acoes, caso.acoes);
    assert.equal(await pagina.evaluate(() => document.getElementById('dialogo-icone').textContent), '⬆️');
    assert.equal(await texto(pagina, 'estado-conexao'), 'Atualização necessária.');
    await pagina.click(`#dialogo-acoes button >> text=${caso.clicar}`);
    await esperar(pagina, (t) => document.getElementById('estado-conexao').textContent === t, caso.estado);
    assert.equal(await pagina.evaluate(() => document.getElementById('estado-conexao').classList.contains('estado--erro')), caso.estiloErro);
    assert.equal((await dialogo(pagina)).visivel, false);
    const pedidos = await chamadas(pagina, caso.comando);
    assert.deepEqual(pedidos, caso.clicar === 'Fechar' ? [] : [{}]);
    // still locked: the password panel stays for the next attempt
    assert.equal(await oculto(pagina, 'painel-tranca'), false);
    assert.deepEqual(erros, []);
  });
}

test('refusals: unknown code with "Repetir", a refusal without it, two quick submissions, "Interromper"', async () => {
  const recusa = await host({ aceitar: false });
  const parado = await host({ aceitar: null });
  const { pagina, erros } = await abrir();
  await destravado(pagina);

  await pedir(pagina, '000000001');
  await esperar(pagina, () => document.getElementById('dialogo-titulo').textContent === 'Computador inacessível');
  assert.deepEqual((await dialogo(pagina)).acoes, ['Repetir', 'Voltar']);
  assert.equal(await texto(pagina, 'estado-conexao'), 'Código não encontrado (o cliente está com o Telvix aberto?).');
  assert.equal((await historico(pagina))[0].resultado, 'Não conectado');
  await pagina.click('#dialogo-acoes button >> text=Voltar');

  // the same socket serves the next request; a double submission sends one request
  await pagina.fill('#codigo-alvo', recusa.codigo);
  await pagina.evaluate(() => {
    const f = document.getElementById('form-conectar');
    f.requestSubmit();
    f.requestSubmit();
  });
  await esperar(pagina, () => document.getElementById('dialogo-titulo').textContent === 'Acesso recusado');
  assert.deepEqual((await dialogo(pagina)).acoes, ['Voltar']);
  assert.equal((await historico(pagina))[0].resultado, 'Recusado');
  const pedidos = await enviados(pagina, 'connect_by_code');
  assert.deepEqual(pedidos.slice(1), [{ tipo: 'connect_by_code', code: recusa.codigo, atendente: 'TX — Ana' }]);
  assert.equal((await enviados(pagina, 'unlock')).length, 1);
  await pagina.keyboard.press('Escape');

  // waiting for the client: a blocking dialog; "Interromper" closes the socket, no "disconnect"
  await pedir(pagina, parado.codigo, 'Caixa 2');
  await esperar(pagina, () => document.getElementById('dialogo-titulo').textContent === 'Estabelecendo conexão…');
  assert.equal(await texto(pagina, 'estado-conexao'), 'Aguardando o cliente aceitar…');
  assert.equal((await historico(pagina))[0].resultado, 'Aguardando cliente');
  assert.equal((await historico(pagina))[0].apelido, 'Caixa 2');
  // the refused request counted from "connect_pending" to its refusal
  assert.deepEqual((await chamadas(pagina, 'definir_sessoes_viewer')).map((c) => c.total), [0, 1, 0, 1]);
  await pagina.keyboard.press('Escape');
  await pagina.mouse.click(5, 5);
  assert.equal((await dialogo(pagina)).visivel, true, 'Esc e o fundo não fecham a espera');
  await pagina.click('#dialogo-acoes button >> text=Interromper');
  await parado.esperar(() => window.h.msgs.some((m) => m.tipo === 'session_ended'));
  assert.equal((await parado.avaliar(() => window.h.msgs.find((m) => m.tipo === 'session_ended'))).reason, 'aprovacao_cancelada');
  assert.deepEqual(await enviados(pagina, 'disconnect'), []);
  assert.equal((await historico(pagina))[0].resultado, 'Não conectado');
  assert.deepEqual((await chamadas(pagina, 'definir_sessoes_viewer')).map((c) => c.total), [0, 1, 0, 1, 0]);
  // the remembered password unlocks the next pending session by itself
  await esperar(pagina, () => window.__enviados.filter((m) => m.tipo === 'unlock').length === 2);
  assert.equal(await pagina.evaluate(() => document.getElementById('btn-conectar').disabled), true);
  assert.deepEqual(erros, []);
});

test('session with a real peer: channels, latency profile, feedback every second, ends from both sides', async () => {
  const maquina = await host({ aceitar: true });
  const { pagina, erros } = await abrir();
  await destravado(pagina);
  await pedir(pagina, maquina.codigo, 'Recepção');
  await esperar(pagina, () => document.querySelector('#host-abas [data-role=barra-estado]')?.textContent === 'conectado');
  assert.equal(await oculto(pagina, 'host-abas'), false);
  assert.equal(await oculto(pagina, 'pane-inicio'), true);
  assert.equal((await historico(pagina))[0].resultado, 'Em andamento');
  assert.deepEqual(await pagina.$$eval('#abas-topo .aba-chip-rotulo', (l) => l.map((x) => x.textContent)), ['Recepção']);

  await maquina.esperar(() => window.h.canais.length === 4 && window.h.ctrl.length >= 2);
  const canais = await maquina.avaliar(() => window.h.canais);
  assert.deepEqual(canais.map((c) => c.rotulo).sort(), ['control', 'file', 'input', 'pointer']);
  const pointer = canais.find((c) => c.rotulo === 'pointer');
  assert.equal(pointer.ordered, false);
  assert.equal(pointer.maxRetransmits, null, 'pointer: sem ordem, mas confiável');
  assert.ok(canais.filter((c) => c.rotulo !== 'pointer').every((c) => c.ordered));
  assert.deepEqual((await maquina.avaliar(() => window.h.ctrl.map((x) => x.m))).slice(0, 2),
    [{ t: 'perfil_latencia', perfil: 7 }, { t: 'pronto' }]);
  const oferta = (await enviados(pagina, 'offer'))[0];
  assert.match(oferta.sdp, /m=video [\s\S]*a=recvonly/);
  assert.equal(oferta.session_id, (await maquina.avaliar(() => window.h.sessao)));

  // the picture arrives; then one "perf_feedback" per second from the second sample on
  await esperar(pagina, () => document.querySelector('#host-abas video').videoWidth === 320);
  for (let i = 0; i < 4; i++) {
    await avancar(pagina, 1000);
    await maquina.esperar((n) => window.h.ctrl.filter((x) => x.m.t === 'perf_feedback').length >= n, i);
  }
  const fb = (await maquina.avaliar(() => window.h.ctrl.filter((x) => x.m.t === 'perf_feedback').map((x) => x.m)));
  assert.ok(fb.length >= 3 && fb.length <= 4, `feedbacks: ${fb.length}`);
  assert.deepEqual(Object.keys(fb[0]), ['t', 'ativo', 'video_vivo', 'frames_decodificados_delta', 'buffer_ms',
    'frames_descartados_delta', 'congelamentos_delta', 'via', 'rtt_ms', 'perdidos_delta']);
  assert.equal(fb.at(-1).via, 'direto');
  assert.equal(typeof fb.at(-1).video_vivo, 'boolean');
  // the 3 s statistics paint the indicator and log their line
  await avancar(pagina, 3000);
  await esperar(pagina, () => document.querySelector('#host-abas [data-role=sinal]').title !== '');
  const sinal = await corDoSinal(pagina);
  assert.equal(sinal.cor, CORES_SINAL.light[/^Conexão (boa|instável|ruim)/.exec(sinal.titulo)[1]], sinal.titulo);
  assert.ok((await chamadas(pagina, 'log_viewer')).some((c) => /^\[aba\d+\] stats: rtt=/.test(c.msg)));
  assert.equal((await pagina.evaluate(() => document.querySelector('#host-abas [data-role=barra-tempo]').textContent)).length, 5);

  // the machine ends it: a lost connection, with the dialog, and the history closes
  await maquina.enviar({ tipo: 'session_ended', reason: 'desconectado' });
  await esperar(pagina, () => document.getElementById('dialogo-titulo').textContent === 'Conexão perdida');
  assert.deepEqual((await dialogo(pagina)).acoes, ['Reconectar', 'Voltar']);
  assert.equal(await oculto(pagina, 'pane-inicio'), false);
  assert.equal((await historico(pagina))[0].resultado, 'Concluído');
  assert.deepEqual((await eventos(pagina, 'sessao_viewer_encerrada')).map((e) => e.detalhes),
    [{ erro: true, conectou: true, motivo: 'desconectado' }]);
  // "Reconectar" only fills the form
  await pagina.click('#dialogo-acoes button >> text=Reconectar');
  assert.equal(await pagina.evaluate(() => document.getElementById('codigo-alvo').value.replace(/ /g, '')), maquina.codigo);
  assert.equal((await enviados(pagina, 'connect_by_code')).length, 1);

  // a second session, ended by the agent: "disconnect", no dialog
  await esperar(pagina, () => !document.getElementById('painel-conectar').classList.contains('oculto') &&
    window.__enviados.filter((m) => m.tipo === 'unlock').length === 2);
  await esperar(pagina, () => !document.getElementById('btn-conectar').disabled);
  await pagina.click('#btn-conectar');
  await esperar(pagina, () => document.querySelector('#host-abas [data-role=barra-estado]')?.textContent === 'conectado');
  await pagina.click('#host-abas [data-role=btn-desconectar]');
  await maquina.esperar(() => window.h.msgs.some((m) => m.tipo === 'session_ended' && m.reason === 'viewer_disconnect'));
  assert.equal((await dialogo(pagina)).visivel, false);
  assert.equal(await texto(pagina, 'estado-conexao'), 'Sessão encerrada.');
  const fim = await eventos(pagina, 'sessao_viewer_encerrada');
  assert.deepEqual(fim.at(-1).detalhes, { erro: false, conectou: true, motivo: 'usuario' });
  assert.notEqual(fim[0].sessaoId, fim[1].sessaoId, 'cada aba tem seu id de telemetria');
  assert.deepEqual(erros, []);
});

test('timers on the paused clock: no answer in 12 s; not connected in 25 s; 128 early candidates kept', async () => {
  const mudo = await host({ responder: 'nada' });
  const isolado = await host({ candidatos: false, aceitarCandidatos: false, antesDaResposta: 500 });
  const { pagina, erros } = await abrir();
  await destravado(pagina);

  await pedir(pagina, mudo.codigo);
  await esperar(pagina, () => window.__enviados.some((m) => m.tipo === 'offer'));
  await avancar(pagina, 11999);
  assert.equal(await oculto(pagina, 'host-abas'), false);
  await avancar(pagina, 1);
  await esperar(pagina, () => document.getElementById('dialogo-msg').textContent === 'Sem resposta do cliente.');
  assert.equal((await dialogo(pagina)).titulo, 'Não foi possível conectar');
  assert.deepEqual((await eventos(pagina, 'sessao_viewer_encerrada')).map((e) => e.detalhes),
    [{ erro: true, conectou: false, motivo: 'timeout_answer' }]);
  await mudo.esperar(() => window.h.msgs.some((m) => m.tipo === 'session_ended' && m.reason === 'viewer_disconnect'));
  assert.equal((await historico(pagina))[0].resultado, 'Não conectado');
  await pagina.click('#dialogo-acoes button >> text=Voltar');

  // the next pending session unlocked itself with the remembered password
  await esperar(pagina, () => window.__enviados.filter((m) => m.tipo === 'unlock').length === 2 &&
    !document.getElementById('painel-conectar').classList.contains('oculto'));
  await pedir(pagina, isolado.codigo);
  await esperar(pagina, () => window.__addIce.length >= 128);
  await isolado.esperar(() => window.h.pc && window.h.pc.signalingState === 'stable');
  const adicionados = await pagina.evaluate(() => window.__addIce.slice());
  assert.deepEqual(adicionados.map((c) => Number(/^candidate:(\d+) /.exec(c)[1])), Array.from({ length: 128 }, (_, i) => i));
  assert.ok((await chamadas(pagina, 'log_viewer')).some((c) => / webrtc: answer aplicada; liberando 128 ICE em fila$/.test(c.msg)));
  await avancar(pagina, 24999);
  assert.equal(await oculto(pagina, 'host-abas'), false);
  await avancar(pagina, 1);
  await esperar(pagina, () => document.getElementById('dialogo-msg').textContent === 'Não foi possível conectar (rede/TURN).');
  assert.equal((await eventos(pagina, 'sessao_viewer_encerrada')).at(-1).detalhes.motivo, 'timeout_conexao');
  assert.equal(await pagina.evaluate(() => window.__addIce.length), 128, 'the 129th and later were dropped');
  assert.deepEqual(erros, []);
});

// The quality dot as the agent sees it: its painted colour and its tooltip.
const corDoSinal = (pagina) => pagina.$eval('#host-abas [data-role=sinal]', (e) => ({
  cor: getComputedStyle(e).backgroundColor, titulo: e.title, visivel: e.offsetParent !== null,
}));
const CORES_SINAL = {
  light: { boa: 'rgb(31, 157, 85)', instável: 'rgb(224, 160, 32)', ruim: 'rgb(192, 57, 43)' },
  dark: { boa: 'rgb(55, 196, 107)', instável: 'rgb(224, 160, 32)', ruim: 'rgb(224, 90, 76)' },
};

test('the connection-quality dot is green, amber or red by the measured round trip, in both themes', async () => {
  const maquina = await host({ responder: 'falso' });
  const { pagina, erros } = await abrir({ init: gravarSocketComPcFalso });
  await destravado(pagina);
  await pedir(pagina, maquina.codigo, 'Cores');
  await esperar(pagina, () => window.__pcs.length === 1 && window.__pcs[0].respostas === 1);
  await pagina.evaluate(() => window.__pcs[0].estado('connected'));
  for (const [rtt, nivel] of [[0.04, 'boa'], [0.2, 'instável'], [0.4, 'ruim'], [0.01, 'boa']]) {
    await pagina.evaluate((r) => {
      window.__statsFalsos = [
        ['T', { id: 'T', type: 'transport', selectedCandidatePairId: 'P' }],
        ['P', { id: 'P', type: 'candidate-pair', currentRoundTripTime: r }],
      ];
    }, rtt);
    await avancar(pagina, 3000);
    await esperar(pagina, (n) => document.querySelector('#host-abas [data-role=sinal]').title.startsWith('Conexão ' + n), nivel);
    for (const tema of ['light', 'dark']) {
      await pagina.evaluate((t) => document.documentElement.setAttribute('data-theme', t), tema);
      const s = await corDoSinal(pagina);
      assert.equal(s.visivel, true);
      assert.equal(s.cor, CORES_SINAL[tema][nivel], `${tema}: ${s.titulo}`);
    }
    await pagina.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  }
  assert.deepEqual(erros, []);
});

test('losses with a scripted peer: a restart that recovers, then three restarts and the give-up after 20 s', async () => {
  const maquina = await host({ responder: 'falso' });
  const { pagina, erros } = await abrir({ init: gravarSocketComPcFalso });
  await destravado(pagina);
  await pedir(pagina, maquina.codigo, 'Loja');
  await esperar(pagina, () => window.__pcs.length === 1 && window.__pcs[0].respostas === 1);
  const estado = (s) => pagina.evaluate((x) => window.__pcs[0].estado(x), s);
  const ofertas = () => pagina.evaluate(() => window.__pcs[0].ofertas.map((o) => o.iceRestart === true));
  const restarts = async () => (await eventos(pagina, 'ice_restart')).map((e) => e.detalhes.tentativa);
  assert.equal(await pagina.evaluate(() => window.__pcs[0].cfg.iceServers.length), 1, 'a server without TURN: STUN only');
  await estado('connected');
  assert.equal((await historico(pagina))[0].resultado, 'Em andamento');

  // "disconnected": first restart 2 s later; the answer arrives, the connection comes back
  await estado('disconnected');
  assert.equal(await pagina.evaluate(() => document.querySelector('#host-abas [data-role=barra-estado]').textContent), 'reconectando…');
  await avancar(pagina, 1999);
  assert.deepEqual(await ofertas(), [false]);
  await avancar(pagina, 1);
  await esperar(pagina, () => window.__pcs[0].respostas === 2);
  assert.deepEqual(await ofertas(), [false, true]);
  await estado('connected');
  assert.deepEqual((await eventos(pagina, 'ice_reconectado')).map((e) => e.detalhes), [{ tentativas: 1 }]);
  await avancar(pagina, 20000);
  assert.deepEqual(await ofertas(), [false, true], 'the recovered episode scheduled nothing more');

  // "failed", then "disconnected" in the same episode: one schedule, three restarts at most
  await estado('failed');
  await avancar(pagina, 1);
  await esperar(pagina, () => window.__pcs[0].respostas === 3);
  await estado('disconnected');
  for (const [ms, n] of [[4999, 4], [5000, 5]]) {
    await avancar(pagina, ms);
    await esperar(pagina, (k) => window.__pcs[0].respostas === k, n);
  }
  assert.deepEqual(await restarts(), [1, 1, 2, 3]);
  await avancar(pagina, 9999);
  assert.equal(await oculto(pagina, 'host-abas'), false, 'still within the 20 s after the failure');
  await avancar(pagina, 1);
  await esperar(pagina, () => document.getElementById('dialogo-titulo').textContent === 'Conexão perdida');
  assert.equal((await dialogo(pagina)).msg, 'Conexão perdida.');
  assert.deepEqual(await restarts(), [1, 1, 2, 3]);
  assert.deepEqual((await eventos(pagina, 'sessao_viewer_encerrada')).map((e) => e.detalhes),
    [{ erro: true, conectou: true, motivo: 'conexao_perdida' }]);
  const h = (await historico(pagina))[0];
  assert.equal(h.resultado, 'Concluído');
  assert.ok(h.duracao >= 40000, `duração ${h.duracao}`);
  assert.equal(await pagina.evaluate(() => window.__pcs[0].fechada), true);
  assert.deepEqual(erros, []);
});
