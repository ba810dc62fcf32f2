// The page in headless Chromium with a stand-in shell: structure, theme, client role,
// update banner, automatic-update notice, start with the session, reload keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  servirUi, abrirNavegador, abrirPagina, disparar, chamadas, responder, texto, oculto, esperar,
} from './pagina-apoio.js';

let servidor;
let navegador;
const abertas = [];

before(async () => {
  servidor = await servirUi();
  navegador = await abrirNavegador();
});
after(async () => {
  for (const c of abertas) await c.close().catch(() => {});
  await navegador?.close();
  await servidor?.fechar();
});

async function abrir(cfg) {
  const r = await abrirPagina(navegador, servidor.url, cfg);
  abertas.push(r.contexto);
  return r;
}

const IDS = [
  'barra-janela', 'app-versao', 'abas-topo', 'status', 'status-texto', 'btn-tema', 'win-min', 'win-max', 'win-fechar',
  'banner-atendimento', 'banner-texto', 'banner-tempo', 'btn-encerrar-atend',
  'chat-cliente', 'btn-destino-arquivo-cliente', 'chat-cliente-msgs', 'chat-cliente-form', 'chat-cliente-entrada',
  'btn-clip-cliente', 'btn-chat-enviar-cliente',
  'pane-inicio', 'atualizacao', 'atualizacao-texto', 'btn-atualizar', 'atualizacao-estado',
  'pane-cliente', 'link-voltar', 'codigo', 'btn-copiar', 'auto-aceitar', 'auto-aviso', 'permitir-admin', 'admin-aviso',
  'modo-instalado', 'iniciar-windows', 'autostart-estado',
  'pane-atendente', 'link-atendente', 'painel-tranca', 'form-destrava', 'senha', 'btn-mostrar-senha', 'painel-conectar',
  'form-conectar', 'codigo-alvo', 'btn-conectar', 'apelido-alvo', 'btn-exportar-config', 'btn-importar-config',
  'arq-importar-config', 'estado-conexao',
  'favoritos', 'favoritos-lista', 'historico', 'historico-lista', 'btn-modo-exibicao', 'btn-ajuda-historico',
  'btn-limpar-historico', 'ajuda-historico', 'btn-fechar-ajuda-historico', 'menu-card',
  'host-abas', 'template-sessao', 'dialogo-overlay', 'dialogo-icone', 'dialogo-titulo', 'dialogo-msg', 'dialogo-acoes',
  'prompt-aprovacao', 'btn-recusar', 'btn-aceitar', 'prompt-admin', 'btn-admin-recusar', 'btn-admin-permitir',
  'aviso-trava', 'btn-trava-liberar', 'aviso-controle', 'aviso-controle-texto', 'btn-permitir-controle', 'confirm-auto', 'auto-cancelar', 'auto-confirmar',
  'aviso-atualizacao', 'aviso-atualizacao-texto', 'aviso-atualizacao-agora', 'aviso-atualizacao-adiar',
];

const OUVINTES = [
  'codigo', 'status', 'pedido', 'atendimento_participantes', 'fim_pedido', 'pedido_admin', 'trava_inicio', 'trava_fim',
  'controle_remoto',  'atendendo', 'atend_estado', 'atendimento_fim', 'atend_erro', 'controle', 'controle_pronto', 'clipboard-local',
  'arquivo-inicio', 'arquivo-recebido', 'arquivo-cancelado', 'atualizacao_necessaria', 'atualizacao_automatica',
  'atualizacao_automatica_cancelada', 'atualizacao_automatica_falhou',
].map((n) => 'listen:telvix:' + n);

const CSP = "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; media-src 'self' blob:; " +
  "style-src 'self' 'unsafe-inline'; script-src 'self'";

test('structure: policy first, scripts in order, every id once; without the shell nothing breaks', async () => {
  const { pagina, erros } = await abrir({ semShell: true });
  const e = await pagina.evaluate((ids) => {
    const todos = Array.from(document.querySelectorAll('[id]')).map((x) => x.id);
    const head = document.head;
    const primeiro = head.firstElementChild;
    return {
      titulo: document.title,
      primeiro: [primeiro.tagName, primeiro.getAttribute('http-equiv'), primeiro.getAttribute('content')],
      cabeca: Array.from(head.querySelectorAll('script, link[rel=stylesheet]')).map((x) => x.getAttribute('src') || x.getAttribute('href')),
      corpo: Array.from(document.body.querySelectorAll('script')).map((x) => x.getAttribute('src')),
      inline: Array.from(document.querySelectorAll('script:not([src])')).length,
      faltando: ids.filter((i) => todos.filter((t) => t === i).length !== 1),
      repetidos: todos.filter((t, i) => todos.indexOf(t) !== i),
      tema: document.documentElement.getAttribute('data-theme'),
      paineis: document.querySelectorAll('#host-abas [data-role="paineis"]').length,
    };
  }, IDS);
  assert.equal(e.titulo, 'Telvix');
  assert.deepEqual(e.primeiro, ['META', 'Content-Security-Policy', CSP]);
  assert.deepEqual(e.cabeca, ['theme-init.js', 'styles.css']);
  assert.deepEqual(e.corpo, ['proto.js', 'main.js', 'viewer.js']);
  assert.equal(e.inline, 0);
  assert.deepEqual(e.faltando, []);
  assert.deepEqual(e.repetidos, []);
  assert.equal(e.tema, 'light');
  assert.equal(e.paineis, 1);
  assert.equal(await texto(pagina, 'codigo'), '— — —');
  assert.equal(await texto(pagina, 'status-texto'), 'Sem conexão');
  assert.equal(await texto(pagina, 'btn-copiar'), 'Copiar');
  assert.ok(await oculto(pagina, 'app-versao'));
  // controls still answer, with nothing native behind them
  await pagina.click('#btn-tema');
  await pagina.click('#btn-copiar');
  await pagina.keyboard.press('F5');
  assert.equal(await pagina.evaluate(() => document.documentElement.dataset.theme), 'dark');
  assert.equal(await pagina.evaluate(() => typeof window.Telvix.mostrarCodigo), 'function');
  assert.equal(await pagina.evaluate(() => window.Telvix.MSG_APROVACAO), 'A equipe de suporte da Orbalin deseja acessar este computador.');
  assert.equal(await pagina.evaluate(() => window.TelvixViewer.temSessoesAtivas()), false);
  assert.deepEqual(erros, []);
});

test('theme: applied before the first paint; only "dark" gives the dark theme', async () => {
  // records the theme at the moment the body is inserted, before anything can be painted
  const vigia = () => {
    new MutationObserver((_, obs) => {
      if (document.body) {
        window.__temaNoCorpo = document.documentElement.getAttribute('data-theme');
        obs.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  };
  for (const [guardado, esperado] of [['dark', 'dark'], ['Dark', 'light'], ['dark ', 'light'], ['light', 'light'], [null, 'light']]) {
    const armazenamento = guardado === null ? {} : { 'telvix:tema': guardado };
    const { pagina, contexto } = await abrir({ armazenamento, init: vigia });
    assert.equal(await pagina.evaluate(() => window.__temaNoCorpo), esperado, `stored ${guardado}`);
    await contexto.close();
  }

  const { pagina } = await abrir({ armazenamento: { 'telvix:tema': 'dark' } });
  const botao = () => pagina.evaluate(() => {
    const b = document.getElementById('btn-tema');
    return [b.textContent, b.title, document.documentElement.dataset.theme, localStorage.getItem('telvix:tema')];
  });
  assert.deepEqual(await botao(), ['☀', 'Mudar para tema claro', 'dark', 'dark']);
  await pagina.click('#btn-tema');
  assert.deepEqual(await botao(), ['🌙', 'Mudar para tema escuro', 'light', 'light']);
  await pagina.click('#btn-tema');
  assert.deepEqual(await botao(), ['☀', 'Mudar para tema claro', 'dark', 'dark']);
  // another part of the page changed the stored value
  await pagina.evaluate(() => {
    localStorage.setItem('telvix:tema', 'light');
    window.dispatchEvent(new Event('telvix:tema'));
  });
  assert.deepEqual(await botao(), ['🌙', 'Mudar para tema escuro', 'light', 'light']);
  await pagina.evaluate(() => {
    localStorage.setItem('telvix:tema', 'roxo');
    window.dispatchEvent(new Event('telvix:tema'));
  });
  assert.equal((await botao())[2], 'light');
});

test('start-up: every listener before the first command; code, version and cache warning', async () => {
  const { pagina } = await abrir({
    respostas: { codigo_atual: { valor: '123456789' }, versao_app: { valor: '1.7.0' } },
    ultimoComando: 'log_viewer',
  });
  const ordem = await pagina.evaluate(() => window.__shellTeste.ordem);
  assert.deepEqual(ordem.slice(0, OUVINTES.length), OUVINTES);
  assert.deepEqual(ordem.slice(OUVINTES.length, OUVINTES.length + 4),
    ['invoke:modo_atender_apenas', 'invoke:codigo_atual', 'invoke:verificar_atualizacao', 'invoke:versao_app']);
  assert.equal(await texto(pagina, 'codigo'), '123 456 789');
  assert.equal(await texto(pagina, 'app-versao'), 'v1.7.0');
  assert.equal(await oculto(pagina, 'app-versao'), false);
  assert.deepEqual(await chamadas(pagina, 'log_viewer'), [{
    msg: 'ATENCAO: interface em cache (ui=1.6.3 backend=1.7.0). A WebView2 nao recarregou os arquivos apos a atualizacao.',
  }]);
  await esperar(pagina, () => window.__shellTeste.nomes().includes('modo_instalado'));
  assert.equal(await oculto(pagina, 'modo-instalado'), true);
});

test('extra agent window: no code, no update check, no autostart, no status pill', async () => {
  const { pagina } = await abrir({ respostas: { modo_atender_apenas: { valor: true } } });
  const nomes = await pagina.evaluate(() => window.__shellTeste.nomes());
  // the agent script's own start-up (version, label, inherited password) runs beside it
  const AGENTE = ['definir_sessoes_viewer', 'versao_app', 'nome_atendente', 'modo_atender_apenas', 'senha_inicial'];
  assert.deepEqual(nomes.slice(0, 2), ['modo_atender_apenas', 'versao_app']);
  assert.deepEqual(nomes.slice(2).filter((n) => !AGENTE.includes(n)), []);
  assert.equal(await pagina.evaluate(() => document.body.classList.contains('modo-atender')), true);
  assert.equal(await pagina.evaluate(() => getComputedStyle(document.getElementById('status')).display), 'none');
  await pagina.keyboard.press('F5');
  await pagina.click('#app-versao');
  assert.deepEqual(await chamadas(pagina, 'verificar_atualizacao'), []);
});

test('machine code, status and the copy button', async () => {
  const { pagina } = await abrir({ permissoes: ['clipboard-read', 'clipboard-write'] });
  await pagina.click('#btn-copiar');
  assert.equal(await texto(pagina, 'btn-copiar'), 'Copiar', 'nothing to copy without a code');

  await disparar(pagina, 'telvix:status', 'conectado');
  await disparar(pagina, 'telvix:codigo', '123456789');
  assert.equal(await texto(pagina, 'codigo'), '123 456 789');
  assert.equal(await texto(pagina, 'status-texto'), 'Pronto para atendimento');
  assert.equal(await pagina.getAttribute('#status', 'class'), 'status status--on');

  await pagina.click('#btn-copiar');
  await esperar(pagina, () => document.getElementById('btn-copiar').textContent === 'Código copiado');
  assert.equal(await pagina.evaluate(() => navigator.clipboard.readText()), '123456789');
  assert.ok(await pagina.evaluate(() => document.getElementById('btn-copiar').classList.contains('copiado')));
  await esperar(pagina, () => document.getElementById('btn-copiar').textContent === 'Copiar código');

  // neither way copies: never claim it did
  await pagina.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new Error('negado'));
    document.execCommand = () => false;
  });
  await pagina.click('#btn-copiar');
  await esperar(pagina, () => document.getElementById('btn-copiar').textContent === 'Copie manualmente');
  assert.ok(await pagina.evaluate(() => document.getElementById('btn-copiar').classList.contains('erro')));

  await disparar(pagina, 'telvix:status', 'desconectado');
  assert.equal(await texto(pagina, 'codigo'), '— — —');
  assert.equal(await texto(pagina, 'status-texto'), 'Sem conexão');
  assert.equal(await pagina.getAttribute('#status', 'class'), 'status status--off');
});

test('approval prompt: default texts, a further agent, answers and withdrawal', async () => {
  const { pagina } = await abrir();
  const prompt = () => pagina.evaluate(() => {
    const p = document.getElementById('prompt-aprovacao');
    return {
      visivel: !p.classList.contains('oculto'),
      titulo: p.querySelector('.dialogo-titulo').textContent,
      msg: p.querySelector('.dialogo-msg').textContent,
      negrito: p.querySelectorAll('b').length,
    };
  });
  await disparar(pagina, 'telvix:pedido', { session_id: 's1', rotulo: 'PC1 — Ana', ja_atendendo: [] });
  let p = await prompt();
  assert.equal(p.visivel, true);
  assert.equal(p.titulo, 'A Orbalin deseja acessar este computador');
  assert.equal(p.msg, 'Durante o atendimento, o técnico poderá ver a sua tela e controlar o mouse e o teclado. Você poderá encerrar o acesso a qualquer momento.');
  await pagina.click('#btn-aceitar');
  assert.deepEqual(await chamadas(pagina, 'aprovar'), [{ sessionId: 's1' }]);
  assert.equal((await prompt()).visivel, false);

  await disparar(pagina, 'telvix:pedido', { session_id: 's2', rotulo: '', ja_atendendo: ['PC1 — <b>Ana</b>'] });
  p = await prompt();
  assert.equal(p.titulo, 'Mais um técnico da Orbalin deseja acessar este computador');
  assert.ok(p.msg.startsWith('TX Suporte quer entrar no atendimento'), p.msg);
  assert.ok(p.msg.includes(' com PC1 — <b>Ana</b>. Os dois'), p.msg);
  assert.equal(p.negrito, 0, 'labels are text, never markup');
  // a newer request replaces the older one on screen
  await disparar(pagina, 'telvix:pedido', { session_id: 's3', rotulo: 'B', ja_atendendo: [] });
  p = await prompt();
  assert.equal(p.titulo, 'A Orbalin deseja acessar este computador');
  await pagina.click('#btn-recusar');
  assert.deepEqual(await chamadas(pagina, 'recusar'), [{ sessionId: 's3' }]);

  await disparar(pagina, 'telvix:pedido', { session_id: 's4', rotulo: 'C', ja_atendendo: [] });
  await pagina.keyboard.press('Escape');
  await pagina.mouse.click(5, 300);
  assert.equal((await prompt()).visivel, true, 'only an answer or the withdrawal closes it');
  await disparar(pagina, 'telvix:fim_pedido', 'encerrada');
  assert.equal((await prompt()).visivel, false);
  assert.equal((await chamadas(pagina, 'aprovar')).length + (await chamadas(pagina, 'recusar')).length, 2);

  // a request without a session id is dropped
  await disparar(pagina, 'telvix:pedido', { rotulo: 'X', ja_atendendo: [] });
  assert.equal((await prompt()).visivel, false);
});

test('direct access: only after the in-page confirmation, then requests are approved at once', async () => {
  const { pagina } = await abrir();
  const estado = () => pagina.evaluate(() => ({
    marcado: document.getElementById('auto-aceitar').checked,
    confirma: !document.getElementById('confirm-auto').classList.contains('oculto'),
    aviso: !document.getElementById('auto-aviso').classList.contains('oculto'),
  }));
  await pagina.click('#auto-aceitar');
  assert.deepEqual(await estado(), { marcado: false, confirma: true, aviso: false });
  await pagina.click('#auto-cancelar');
  assert.deepEqual(await estado(), { marcado: false, confirma: false, aviso: false });
  await disparar(pagina, 'telvix:pedido', { session_id: 'a1', rotulo: 'A', ja_atendendo: [] });
  assert.equal(await oculto(pagina, 'prompt-aprovacao'), false);
  await disparar(pagina, 'telvix:fim_pedido', 'encerrada');

  await pagina.click('#auto-aceitar');
  await pagina.click('#auto-confirmar');
  assert.deepEqual(await estado(), { marcado: true, confirma: false, aviso: true });
  assert.equal(await texto(pagina, 'auto-aviso'), '⚠ Acesso sem autorização ATIVO — um atendente com a senha da TX e o código entra sem avisar.');
  await disparar(pagina, 'telvix:pedido', { session_id: 'a2', rotulo: 'A', ja_atendendo: [] });
  await disparar(pagina, 'telvix:pedido', { session_id: 'a3', rotulo: '', ja_atendendo: ['B'] });
  assert.deepEqual(await chamadas(pagina, 'aprovar'), [{ sessionId: 'a2' }, { sessionId: 'a3' }]);
  assert.equal(await oculto(pagina, 'prompt-aprovacao'), true);
  assert.equal(await pagina.evaluate(() => Object.keys(localStorage).length), 0, 'never stored');

  await pagina.click('#auto-aceitar');
  assert.deepEqual(await estado(), { marcado: false, confirma: false, aviso: false });

  // a reload of the page never brings it back on
  await pagina.click('#auto-aceitar');
  await pagina.click('#auto-confirmar');
  await pagina.click('#permitir-admin');
  await pagina.reload();
  await esperar(pagina, () => window.__shellTeste && window.__shellTeste.nomes().includes('versao_app'));
  assert.deepEqual(await estado(), { marcado: false, confirma: false, aviso: false });
  assert.equal(await pagina.isChecked('#permitir-admin'), false);
});

test('administrator access: prompt or pre-authorisation', async () => {
  const { pagina } = await abrir();
  await disparar(pagina, 'telvix:pedido_admin');
  assert.equal(await oculto(pagina, 'prompt-admin'), false);
  await pagina.click('#btn-admin-permitir');
  await disparar(pagina, 'telvix:pedido_admin');
  await pagina.click('#btn-admin-recusar');
  assert.equal(await oculto(pagina, 'prompt-admin'), true);
  await pagina.click('#permitir-admin');
  assert.equal(await oculto(pagina, 'admin-aviso'), false);
  await disparar(pagina, 'telvix:pedido_admin');
  assert.equal(await oculto(pagina, 'prompt-admin'), true);
  assert.deepEqual(await chamadas(pagina, 'responder_admin'), [{ permitir: true }, { permitir: false }, { permitir: true }]);
  await pagina.click('#permitir-admin');
  assert.equal(await oculto(pagina, 'admin-aviso'), true);
});

test('lock notice: release waits for the native end; a refused release offers the button again', async () => {
  const { pagina } = await abrir({ respostas: { liberar_trava: { erro: 'falhou' } } });
  const botao = () => pagina.evaluate(() => {
    const b = document.getElementById('btn-trava-liberar');
    return [b.textContent, b.disabled];
  });
  await disparar(pagina, 'telvix:atendendo');
  await disparar(pagina, 'telvix:trava_inicio');
  assert.equal(await oculto(pagina, 'aviso-trava'), false);
  assert.deepEqual(await botao(), ['Destravar', false]);
  await pagina.click('#btn-trava-liberar');
  await esperar(pagina, () => !document.getElementById('btn-trava-liberar').disabled);
  assert.deepEqual(await botao(), ['Destravar', false]);
  assert.equal(await oculto(pagina, 'aviso-trava'), false);

  await responder(pagina, 'liberar_trava', { valor: null });
  await pagina.click('#btn-trava-liberar');
  await esperar(pagina, () => window.__shellTeste.de('liberar_trava').length === 2);
  assert.deepEqual(await botao(), ['Destravando…', true]);
  await disparar(pagina, 'telvix:trava_fim');
  assert.equal(await oculto(pagina, 'aviso-trava'), true);
  assert.deepEqual(await botao(), ['Destravar', false]);
  const linhas = await pagina.$$eval('#chat-cliente-msgs .sistema', (l) => l.map((x) => x.textContent));
  assert.deepEqual(linhas, ['🔒 O suporte travou seu teclado e mouse. Ctrl+Alt+Del destrava.', '🔓 Seu teclado e mouse foram liberados.']);

  await disparar(pagina, 'telvix:trava_inicio');
  await disparar(pagina, 'telvix:atendimento_fim');
  assert.equal(await oculto(pagina, 'aviso-trava'), true, 'every end of a session hides it');
});

test('control left off at the desktop: the window says how to allow it, a refusal says so and offers the button again, control allowed hides it', async () => {
  const { pagina } = await abrir({ respostas: { permitir_controle_remoto: { erro: 'a pessoa recusou ou fechou o pedido de compartilhamento da tela do desktop' } } });
  const botao = () => pagina.evaluate(() => {
    const b = document.getElementById('btn-permitir-controle');
    return [b.textContent, b.disabled];
  });
  const como = 'Para deixar o suporte controlar, clique em Permitir controle e, no aviso do sistema que vai abrir, ' +
    'ligue "Permitir interação remota" (em inglês, "Allow remote interaction") antes de clicar em Compartilhar.';
  await disparar(pagina, 'telvix:atendendo');
  assert.equal(await oculto(pagina, 'aviso-controle'), true);
  await disparar(pagina, 'telvix:controle_remoto', { permitido: false });
  assert.equal(await oculto(pagina, 'aviso-controle'), false);
  assert.equal(await texto(pagina, 'aviso-controle-texto'), 'O suporte vê sua tela, mas não pode usar seu teclado e mouse: ' +
    'no aviso de compartilhamento do sistema, "Permitir interação remota" ficou desligado. ' + como);
  assert.deepEqual(await botao(), ['Permitir controle', false]);

  await pagina.click('#btn-permitir-controle');
  await esperar(pagina, () => /^O controle continua desligado/.test(document.getElementById('aviso-controle-texto').textContent));
  assert.equal(await texto(pagina, 'aviso-controle-texto'),
    'O controle continua desligado (a pessoa recusou ou fechou o pedido de compartilhamento da tela do desktop). ' + como);
  assert.deepEqual(await botao(), ['Permitir controle', false]);

  await responder(pagina, 'permitir_controle_remoto', { valor: true });
  await pagina.click('#btn-permitir-controle');
  await esperar(pagina, () => document.getElementById('aviso-controle').classList.contains('oculto'));
  assert.deepEqual(await chamadas(pagina, 'permitir_controle_remoto'), [{}, {}]);
  // the native side's own word that control arrived adds nothing more
  await disparar(pagina, 'telvix:controle_remoto', { permitido: true });
  const linhas = await pagina.$$eval('#chat-cliente-msgs .sistema', (l) => l.map((x) => x.textContent));
  assert.deepEqual(linhas, ['🖱 Você permitiu o controle: o suporte agora pode usar seu teclado e mouse.']);

  await disparar(pagina, 'telvix:controle_remoto', { permitido: false });
  assert.equal(await oculto(pagina, 'aviso-controle'), false);
  await disparar(pagina, 'telvix:atendimento_fim');
  assert.equal(await oculto(pagina, 'aviso-controle'), true, 'every end of a session hides it');
});

test('session banner: stages, elapsed time 59:59 then 01:00:00, a further agent, the end', async () => {
  const { pagina } = await abrir({ relogio: Date.UTC(2025, 0, 1) });
  const banner = () => pagina.evaluate(() => ({
    visivel: !document.getElementById('banner-atendimento').classList.contains('oculto'),
    texto: document.getElementById('banner-texto').textContent,
    tempo: document.getElementById('banner-tempo').classList.contains('oculto') ? null : document.getElementById('banner-tempo').textContent,
    chat: !document.getElementById('chat-cliente').classList.contains('oculto'),
    entrada: !document.getElementById('chat-cliente-entrada').disabled,
  }));
  await disparar(pagina, 'telvix:atendendo');
  assert.deepEqual(await banner(), { visivel: true, texto: 'Preparando atendimento…', tempo: null, chat: true, entrada: false });
  await disparar(pagina, 'telvix:atend_estado', 'conectando');
  assert.equal((await banner()).texto, 'Conectando ao suporte…');
  await disparar(pagina, 'telvix:atend_estado', 'conectado');
  await disparar(pagina, 'telvix:controle_pronto');
  assert.deepEqual(await banner(), {
    visivel: true, texto: 'Suporte da Orbalin conectado — a sua tela está sendo compartilhada', tempo: '00:00', chat: true, entrada: true,
  });
  await pagina.clock.fastForward(3598000);
  await pagina.clock.runFor(1999);
  assert.equal((await banner()).tempo, '59:59');
  await pagina.clock.runFor(1);
  assert.equal((await banner()).tempo, '01:00:00');

  // a further agent joins the connected session: text and clock stay
  await disparar(pagina, 'telvix:atendendo');
  await disparar(pagina, 'telvix:atend_estado', 'conectando');
  await disparar(pagina, 'telvix:atend_estado', 'conectado');
  let b = await banner();
  assert.equal(b.texto, 'Suporte da Orbalin conectado — a sua tela está sendo compartilhada');
  assert.equal(b.tempo, '01:00:00');
  await disparar(pagina, 'telvix:atendimento_participantes', ['PC1 — Ana', 'PC2 — Bruno']);
  b = await banner();
  assert.equal(b.texto, '2 técnicos da Orbalin conectados — a sua tela está sendo compartilhada');
  await pagina.clock.runFor(5000);
  assert.equal((await banner()).tempo, '01:00:05');

  // the further agent's start fails: the running session keeps its banner, clock and chat
  assert.equal(b.entrada, false, 'the chat waits for the further agent');
  await disparar(pagina, 'telvix:atend_erro', 'Não foi possível iniciar a captura.');
  await pagina.clock.runFor(10000);
  b = await banner();
  assert.equal(b.visivel, true);
  assert.equal(b.tempo, '01:00:15');
  assert.equal(b.entrada, true);
  assert.equal(await pagina.evaluate(() => document.querySelector('#chat-cliente-msgs .sistema').textContent), 'Não foi possível iniciar a captura.');

  await disparar(pagina, 'telvix:atendimento_fim');
  b = await banner();
  assert.equal(b.visivel, false);
  assert.equal(b.chat, false);
  assert.equal(b.entrada, false);

  // a new session starts the count again and with one agent
  await disparar(pagina, 'telvix:atendendo');
  await disparar(pagina, 'telvix:atend_estado', 'conectado');
  assert.deepEqual(await banner(), {
    visivel: true, texto: 'Suporte da Orbalin conectado — a sua tela está sendo compartilhada', tempo: '00:00', chat: true, entrada: false,
  });
  await pagina.click('#btn-encerrar-atend');
  assert.equal((await chamadas(pagina, 'encerrar_atendimento')).length, 1);
  assert.equal((await banner()).visivel, false, 'ends on the page at once');
});

test('session banner: a start error shows for 10 s; a new session cancels it', async () => {
  const { pagina } = await abrir({ relogio: Date.UTC(2025, 0, 1) });
  await disparar(pagina, 'telvix:atendendo');
  await disparar(pagina, 'telvix:atendimento_fim');
  await disparar(pagina, 'telvix:atend_erro', '');
  assert.equal(await texto(pagina, 'banner-texto'), 'Não foi possível iniciar o atendimento.');
  assert.equal(await oculto(pagina, 'banner-atendimento'), false);
  assert.equal(await oculto(pagina, 'banner-tempo'), true);
  assert.equal(await oculto(pagina, 'chat-cliente'), true);
  await pagina.clock.runFor(9999);
  assert.equal(await oculto(pagina, 'banner-atendimento'), false);
  await pagina.clock.runFor(1);
  assert.equal(await oculto(pagina, 'banner-atendimento'), true);

  await disparar(pagina, 'telvix:atend_erro', 'Não foi possível iniciar a captura de tela neste computador.');
  assert.equal(await texto(pagina, 'banner-texto'), 'Não foi possível iniciar a captura de tela neste computador.');
  await pagina.clock.runFor(4000);
  await disparar(pagina, 'telvix:atendendo');
  await disparar(pagina, 'telvix:atend_estado', 'conectado');
  await pagina.clock.runFor(8000);
  assert.equal(await oculto(pagina, 'banner-atendimento'), false, 'the old error timer does not end the new session');
  assert.equal(await texto(pagina, 'banner-tempo'), '00:08');
});

test("session banner: the failed session's own end coming after its start error leaves the error up", async () => {
  // the approval's end and error, then the host session's own end (another activity, no order)
  const { pagina } = await abrir({ relogio: Date.UTC(2025, 0, 1) });
  await disparar(pagina, 'telvix:atendendo');
  await disparar(pagina, 'telvix:atendimento_fim');
  await disparar(pagina, 'telvix:atend_erro', 'Não foi possível iniciar a captura de tela neste computador.');
  await disparar(pagina, 'telvix:atendimento_fim');
  assert.equal(await oculto(pagina, 'banner-atendimento'), false);
  assert.equal(await texto(pagina, 'banner-texto'), 'Não foi possível iniciar a captura de tela neste computador.');
  await pagina.clock.runFor(10000);
  assert.equal(await oculto(pagina, 'banner-atendimento'), true);
});

test('client chat: length cut, delivery, agent lines as text only', async () => {
  const { pagina } = await abrir();
  await disparar(pagina, 'telvix:atendendo');
  assert.equal(await pagina.isDisabled('#chat-cliente-entrada'), true);
  await disparar(pagina, 'telvix:controle_pronto');
  await responder(pagina, 'enviar_controle', { valor: true });
  await pagina.fill('#chat-cliente-entrada', '  ' + 'x'.repeat(5000) + '  ');
  await pagina.click('#btn-chat-enviar-cliente');
  await esperar(pagina, () => document.querySelectorAll('#chat-cliente-msgs .eu').length === 1);
  const [enviado] = await chamadas(pagina, 'enviar_controle');
  assert.deepEqual(Object.keys(JSON.parse(enviado.json)), ['t', 'texto', 'de']);
  assert.deepEqual(JSON.parse(enviado.json), { t: 'chat', texto: 'x'.repeat(4000), de: 'cliente' });
  assert.equal(await pagina.inputValue('#chat-cliente-entrada'), '');

  await responder(pagina, 'enviar_controle', { valor: false });
  await pagina.fill('#chat-cliente-entrada', 'oi');
  await pagina.press('#chat-cliente-entrada', 'Enter');
  await esperar(pagina, () => document.querySelectorAll('#chat-cliente-msgs .sistema').length === 1);
  assert.equal(await pagina.textContent('#chat-cliente-msgs .sistema'), 'Mensagem não enviada (canal indisponível).');
  assert.equal(await pagina.inputValue('#chat-cliente-entrada'), 'oi');

  await pagina.fill('#chat-cliente-entrada', '   ');
  await pagina.press('#chat-cliente-entrada', 'Enter');
  assert.equal((await chamadas(pagina, 'enviar_controle')).length, 2);

  await disparar(pagina, 'telvix:controle', JSON.stringify({ t: 'chat', texto: '<img src=x onerror="window.__xss=1">Olá' }));
  await disparar(pagina, 'telvix:controle', JSON.stringify({ t: 'clip', texto: 'não aparece' }));
  await disparar(pagina, 'telvix:controle', JSON.stringify({ t: 'chat' }));
  await disparar(pagina, 'telvix:controle', 'não é json');
  const outros = await pagina.$$eval('#chat-cliente-msgs .outro', (l) => l.map((x) => x.textContent));
  assert.deepEqual(outros, ['<img src=x onerror="window.__xss=1">Olá']);
  assert.equal(await pagina.evaluate(() => document.querySelectorAll('#chat-cliente-msgs img').length), 0);

  await disparar(pagina, 'telvix:atendendo');
  assert.equal(await pagina.evaluate(() => document.getElementById('chat-cliente-msgs').children.length), 0, 'a new session starts with an empty chat');
});

// The refusal of a text too large, with its size as the message carries it.
const grandeDemais = (kb) => `Área de transferência não enviada: codificado para o envio, o texto ocupa ${kb} KB, e o limite é de 64 KB por envio (letras acentuadas, aspas, barras e quebras de linha ocupam 2 bytes ou mais).`;

test('clipboard: what one message can carry is sent, a larger text is refused plainly and logged once, the same text once, again after a failure', async () => {
  const grande = 'c'.repeat(300000);
  // the largest text that fits in one 64 KiB message of the transport: {"t":"clip","texto":"..."}
  const cabe = 'é'.repeat(32756) + 'a';
  const { pagina } = await abrir({ respostas: { enviar_controle: { valor: true }, ler_clipboard: { valor: grande } } });
  await disparar(pagina, 'telvix:atendendo');
  await disparar(pagina, 'telvix:controle_pronto');
  const sistema = () => pagina.$$eval('#chat-cliente-msgs .sistema', (l) => l.map((x) => x.textContent));
  const enviados = async () => (await chamadas(pagina, 'enviar_controle')).map((c) => JSON.parse(c.json));
  const logs = async () => (await chamadas(pagina, 'log_viewer')).map((c) => c.msg).filter((m) => m.startsWith('clip:'));

  await pagina.click('#btn-clip-cliente');
  await esperar(pagina, () => document.querySelectorAll('#chat-cliente-msgs .sistema').length === 1);
  assert.deepEqual(await enviados(), [], 'a text over 64 KiB never reaches the transport');
  assert.deepEqual(await sistema(), [grandeDemais(196)]); // cut to 200000 characters first
  await responder(pagina, 'ler_clipboard', { valor: cabe });
  await pagina.click('#btn-clip-cliente');
  await esperar(pagina, () => document.querySelectorAll('#chat-cliente-msgs .sistema').length === 2);
  assert.deepEqual(await enviados(), [{ t: 'clip', texto: cabe }]);
  assert.equal((await sistema())[1], '📋 Enviei sua área de transferência ao atendente.');
  await responder(pagina, 'ler_clipboard', { valor: cabe + 'x' });
  await pagina.click('#btn-clip-cliente');
  await responder(pagina, 'ler_clipboard', { valor: '' });
  await pagina.click('#btn-clip-cliente');
  await responder(pagina, 'ler_clipboard', { erro: 'x' });
  await pagina.click('#btn-clip-cliente');
  await esperar(pagina, () => document.querySelectorAll('#chat-cliente-msgs .sistema').length === 5);
  assert.deepEqual((await sistema()).slice(2), [
    grandeDemais(65),
    'Sua área de transferência está vazia.',
    'Não consegui ler sua área de transferência.',
  ]);
  assert.equal((await enviados()).length, 1);
  // quotes take two bytes each in the message: the limit is met, then passed by one
  const aspas = '"'.repeat(32756) + 'a';
  for (const [valor, n] of [[aspas, 6], [aspas + '"', 7]]) {
    await responder(pagina, 'ler_clipboard', { valor });
    await pagina.click('#btn-clip-cliente');
    await esperar(pagina, (k) => document.querySelectorAll('#chat-cliente-msgs .sistema').length === k, n);
  }
  assert.deepEqual((await sistema()).slice(5), ['📋 Enviei sua área de transferência ao atendente.', grandeDemais(65)]);
  assert.deepEqual((await enviados()).at(-1), { t: 'clip', texto: aspas });
  assert.equal((await enviados()).length, 2);

  // the automatic mirror: a text too large is not sent, is logged once, and the client's chat
  // stays quiet
  await disparar(pagina, 'telvix:clipboard-local', grande);
  await disparar(pagina, 'telvix:clipboard-local', grande);
  await disparar(pagina, 'telvix:clipboard-local', '');
  await esperar(pagina, () => window.__shellTeste.de('telemetria_evento').length === 1);
  assert.equal((await enviados()).length, 2);
  assert.deepEqual(await logs(), ['clip: texto local grande demais para uma mensagem (300000 caracteres); não espelhado']);
  assert.equal((await sistema()).length, 7);
  await disparar(pagina, 'telvix:clipboard-local', cabe);
  await esperar(pagina, () => window.__shellTeste.de('telemetria_evento').length === 2);
  let lista = await enviados();
  assert.deepEqual(lista.at(-1), { t: 'clip', texto: cabe });
  assert.deepEqual((await chamadas(pagina, 'telemetria_evento')).map((t) => t.evento), ['clip_enviado_cliente', 'clip_enviado_cliente']);

  await responder(pagina, 'enviar_controle', { valor: false });
  await disparar(pagina, 'telvix:clipboard-local', 'abc');
  await esperar(pagina, () => window.__shellTeste.de('telemetria_evento').length === 3);
  await responder(pagina, 'enviar_controle', { valor: true });
  await disparar(pagina, 'telvix:clipboard-local', 'abc');
  await esperar(pagina, () => window.__shellTeste.de('telemetria_evento').length === 4);
  lista = await enviados();
  assert.deepEqual(lista.slice(-2), [{ t: 'clip', texto: 'abc' }, { t: 'clip', texto: 'abc' }]);
  assert.deepEqual((await chamadas(pagina, 'telemetria_evento')).map((t) => t.detalhes), [
    { ok: false, tamanho: 300000 }, { ok: true, tamanho: cabe.length }, { ok: false, tamanho: 3 }, { ok: true, tamanho: 3 },
  ]);
  assert.deepEqual(await chamadas(pagina, 'telemetria_evento').then((l) => l.map((t) => t.sessaoId)), [null, null, null, null]);

  // this window serves as an agent: the text already travels that way
  await pagina.evaluate(() => {
    window.__txAtendendoAtivo = () => true;
  });
  await disparar(pagina, 'telvix:clipboard-local', 'outro texto');
  assert.equal((await enviados()).length, lista.length);
});

test('received files and the destination folder', async () => {
  const { pagina } = await abrir();
  await disparar(pagina, 'telvix:atendendo');
  await disparar(pagina, 'telvix:arquivo-inicio', { nome: 'fotos', tamanho: 10, itens: 3 });
  await disparar(pagina, 'telvix:arquivo-recebido', { nome: 'fotos', itens: 3, tamanho: 10, caminho: '/home/u/Telvix/fotos' });
  await disparar(pagina, 'telvix:arquivo-inicio', { tamanho: 0, itens: 1 });
  await disparar(pagina, 'telvix:arquivo-cancelado');
  await disparar(pagina, 'telvix:arquivo-recebido', { nome: '<i>a.txt</i>', itens: 1, tamanho: 1, caminho: '' });
  const linhas = await pagina.$$eval('#chat-cliente-msgs > div', (l) => l.map((x) => [x.className, x.querySelector('.chat-texto').textContent, x.querySelectorAll('button').length]));
  assert.deepEqual(linhas, [
    ['chat-linha sistema', '📎 Recebendo "fotos" (3 arquivos)…', 0],
    ['chat-linha outro chat-clip', '📎 Arquivo recebido: fotos (3 arquivos)', 1],
    ['chat-linha sistema', '📎 Recebendo "arquivo"…', 0],
    ['chat-linha sistema', 'O envio foi cancelado.', 0],
    ['chat-linha outro chat-clip', '📎 Arquivo recebido: <i>a.txt</i>', 1],
  ]);
  const abrirPasta = (n) => pagina.click(`#chat-cliente-msgs > div:nth-child(${n}) button:text("Abrir pasta")`);
  const ultimaLinha = () => pagina.$eval('#chat-cliente-msgs > div:last-child', (l) => [l.className, l.textContent]);
  await abrirPasta(2);
  assert.deepEqual(await chamadas(pagina, 'abrir_arquivo'), [{ caminho: '/home/u/Telvix/fotos' }]);
  // without a known place the button still shows, and the click says there is nothing to open
  await abrirPasta(5);
  assert.deepEqual(await ultimaLinha(), ['chat-linha sistema', 'Não há pasta para abrir: o local deste arquivo não foi informado.']);
  assert.equal((await chamadas(pagina, 'abrir_arquivo')).length, 1);
  // a place that no longer opens is said so too
  await responder(pagina, 'abrir_arquivo', { erro: 'arquivo não encontrado' });
  await abrirPasta(2);
  await pagina.waitForFunction(() => document.querySelector('#chat-cliente-msgs > div:last-child').textContent.startsWith('Não foi possível abrir'));
  assert.deepEqual(await ultimaLinha(), ['chat-linha sistema', 'Não foi possível abrir a pasta: arquivo não encontrado']);
  await responder(pagina, 'abrir_arquivo', { valor: null });

  const ultima = () => pagina.evaluate(() => {
    const l = document.querySelectorAll('#chat-cliente-msgs .sistema');
    return l.length ? l[l.length - 1].textContent : '';
  });
  await responder(pagina, 'escolher_pasta_cliente', { valor: '/home/u/Recebidos' });
  await pagina.click('#btn-destino-arquivo-cliente');
  await esperar(pagina, () => document.getElementById('chat-cliente-msgs').textContent.includes('Recebidos'));
  assert.equal(await ultima(), 'Arquivos recebidos serão salvos em: /home/u/Recebidos');
  await responder(pagina, 'escolher_pasta_cliente', { valor: null });
  await pagina.click('#btn-destino-arquivo-cliente');
  await responder(pagina, 'escolher_pasta_cliente', { erro: 'pasta sem permissão de escrita' });
  await pagina.click('#btn-destino-arquivo-cliente');
  await esperar(pagina, () => document.getElementById('chat-cliente-msgs').textContent.includes('escrita'));
  assert.equal(await ultima(), 'Não foi possível alterar o destino: pasta sem permissão de escrita');
  await responder(pagina, 'escolher_pasta_cliente', { erro: '' });
  await pagina.click('#btn-destino-arquivo-cliente');
  await esperar(pagina, () => document.getElementById('chat-cliente-msgs').textContent.endsWith('destino: erro'));
  assert.equal((await chamadas(pagina, 'escolher_pasta_cliente')).length, 4);
});

test('update banner: manual checks, installed and portable copies, urgent, install refusals', async () => {
  const { pagina } = await abrir({ relogio: Date.UTC(2025, 0, 1) });
  const banner = () => pagina.evaluate(() => ({
    visivel: !document.getElementById('atualizacao').classList.contains('oculto'),
    titulo: document.querySelector('#atualizacao .atualizacao-titulo').textContent,
    texto: document.getElementById('atualizacao-texto').textContent,
    estado: document.getElementById('atualizacao-estado').textContent,
    botao: document.getElementById('btn-atualizar').classList.contains('oculto') ? null : document.getElementById('btn-atualizar').textContent,
    habilitado: !document.getElementById('btn-atualizar').disabled,
  }));
  assert.equal((await banner()).visivel, false, 'a silent check with nothing new leaves no trace');

  await pagina.keyboard.press('F5');
  await esperar(pagina, () => !document.getElementById('atualizacao').classList.contains('oculto'));
  assert.deepEqual(await banner(), {
    visivel: true, titulo: 'Você já está na versão mais recente', texto: ' v1.6.3.', estado: '', botao: null, habilitado: true,
  });
  await pagina.clock.runFor(3999);
  assert.equal((await banner()).visivel, true);
  await pagina.clock.runFor(1);
  assert.equal((await banner()).visivel, false);

  await responder(pagina, 'verificar_atualizacao', { erro: 'rede' });
  await pagina.click('#app-versao').catch(() => {});
  await pagina.evaluate(() => document.getElementById('app-versao').click());
  await esperar(pagina, () => document.querySelector('#atualizacao .atualizacao-titulo').textContent === 'Não foi possível consultar agora');
  assert.equal((await banner()).texto, ' Verifique a conexão e tente de novo.');

  // installed copy with a new version
  await responder(pagina, 'verificar_atualizacao', { valor: { versao: '1.7.0' } });
  await responder(pagina, 'modo_instalado', { valor: true });
  await pagina.keyboard.press('F5');
  await esperar(pagina, () => document.getElementById('btn-atualizar').textContent === 'Baixar atualização');
  assert.deepEqual(await banner(), {
    visivel: true, titulo: 'Nova versão disponível', texto: ' Versão 1.7.0. Você decide quando instalar.', estado: '', botao: 'Baixar atualização', habilitado: true,
  });
  await pagina.clock.runFor(10000);
  assert.equal((await banner()).visivel, true, 'stays until the page changes it');

  await pagina.evaluate(() => {
    window.TelvixViewer.temSessoesAtivas = () => true;
  });
  await pagina.click('#btn-atualizar');
  assert.deepEqual(await banner(), {
    visivel: true, titulo: 'Nova versão disponível', texto: ' Versão 1.7.0. Você decide quando instalar.',
    estado: 'Encerre todas as abas de atendimento antes de atualizar.', botao: 'Tentar novamente', habilitado: true,
  });
  assert.equal((await chamadas(pagina, 'instalar_atualizacao')).length, 0);
  await pagina.evaluate(() => {
    window.TelvixViewer.temSessoesAtivas = () => false;
  });
  await responder(pagina, 'instalar_atualizacao', { erro: 'assinatura do instalador inválida' });
  await pagina.click('#btn-atualizar');
  await esperar(pagina, () => document.getElementById('atualizacao-estado').textContent !== '');
  let b = await banner();
  assert.equal(b.estado, 'assinatura do instalador inválida');
  assert.equal(b.botao, 'Tentar novamente');
  assert.equal(b.habilitado, true);
  await responder(pagina, 'instalar_atualizacao', { erro: '' });
  await pagina.click('#btn-atualizar');
  await esperar(pagina, () => document.getElementById('atualizacao-estado').textContent !== '');
  assert.equal((await banner()).estado, 'Não foi possível atualizar.');
  await responder(pagina, 'instalar_atualizacao', { valor: null });
  await pagina.click('#btn-atualizar');
  await esperar(pagina, () => document.getElementById('btn-atualizar').textContent === 'Reiniciando na nova versão…');
  assert.equal((await banner()).habilitado, false);

  // portable copy, urgent
  await responder(pagina, 'modo_instalado', { valor: false });
  await responder(pagina, 'verificar_atualizacao', { valor: null });
  await disparar(pagina, 'telvix:atualizacao_necessaria');
  await esperar(pagina, () => document.getElementById('btn-atualizar').textContent === 'Baixar nova versão');
  b = await banner();
  assert.equal(b.texto, ' Atualização necessária para conectar. Esta cópia é portátil — baixe a nova versão e substitua o executável.');
  await responder(pagina, 'abrir_pagina_download', { erro: 'x' });
  await pagina.click('#btn-atualizar');
  await esperar(pagina, () => document.getElementById('atualizacao-estado').textContent !== '');
  assert.equal((await banner()).estado, 'Não foi possível abrir a página de download.');
  await responder(pagina, 'abrir_pagina_download', { valor: null });
  await pagina.click('#btn-atualizar');
  await esperar(pagina, () => window.__shellTeste.de('abrir_pagina_download').length === 2);
  assert.equal((await banner()).estado, '');
});

test('update checks: silent at start and every 30 minutes', async () => {
  const { pagina } = await abrir({
    relogio: Date.UTC(2025, 0, 1),
    respostas: { verificar_atualizacao: { valor: { versao: '2.0.0' } } },
  });
  await esperar(pagina, () => document.getElementById('atualizacao-texto').textContent !== '');
  assert.equal(await texto(pagina, 'atualizacao-texto'),
    ' Versão 2.0.0. Esta cópia é portátil — baixe a nova versão e substitua o executável.');
  assert.equal((await chamadas(pagina, 'verificar_atualizacao')).length, 1);
  await pagina.clock.fastForward(1800000);
  assert.equal((await chamadas(pagina, 'verificar_atualizacao')).length, 2);
});

test('automatic-update notice: countdown, answers, withdrawal and failure', async () => {
  const { pagina } = await abrir({ relogio: Date.UTC(2025, 0, 1) });
  await disparar(pagina, 'telvix:atualizacao_automatica', { versao: '1.7.0', segundos: 0 });
  assert.equal(await oculto(pagina, 'aviso-atualizacao'), false);
  assert.equal(await texto(pagina, 'aviso-atualizacao-texto'), ' Versão 1.7.0 em 60 s. O Telvix fecha e volta sozinho.');
  await pagina.clock.runFor(1000);
  assert.equal(await texto(pagina, 'aviso-atualizacao-texto'), ' Versão 1.7.0 em 59 s. O Telvix fecha e volta sozinho.');
  await pagina.clock.runFor(59000);
  assert.equal(await texto(pagina, 'aviso-atualizacao-texto'), ' Atualizando…');
  await disparar(pagina, 'telvix:atualizacao_automatica', { segundos: 30 });
  assert.equal(await texto(pagina, 'aviso-atualizacao-texto'), ' Versão nova em 30 s. O Telvix fecha e volta sozinho.');
  await pagina.click('#aviso-atualizacao-adiar');
  assert.equal(await oculto(pagina, 'aviso-atualizacao'), true);
  await pagina.clock.runFor(5000);
  await disparar(pagina, 'telvix:atualizacao_automatica', { versao: '1.7.0', segundos: 60 });
  await pagina.click('#aviso-atualizacao-agora');
  assert.deepEqual(await chamadas(pagina, 'responder_atualizacao_automatica'), [{ resposta: 'adiar' }, { resposta: 'agora' }]);

  await disparar(pagina, 'telvix:atualizacao_automatica', { versao: '1.7.0', segundos: 60 });
  await disparar(pagina, 'telvix:atualizacao_automatica_cancelada');
  assert.equal(await oculto(pagina, 'aviso-atualizacao'), true);

  await disparar(pagina, 'telvix:atualizacao_automatica', { versao: '1.7.0', segundos: 60 });
  await disparar(pagina, 'telvix:atualizacao_automatica_falhou', { mensagem: 'instalador recusado' });
  assert.equal(await oculto(pagina, 'aviso-atualizacao'), true);
  assert.equal(await oculto(pagina, 'atualizacao'), false);
  assert.equal(await pagina.textContent('#atualizacao .atualizacao-titulo'), 'A atualização automática falhou');
  assert.equal(await texto(pagina, 'atualizacao-texto'), '');
  assert.equal(await texto(pagina, 'atualizacao-estado'), 'instalador recusado');
  assert.equal(await texto(pagina, 'btn-atualizar'), 'Tentar novamente');
  assert.equal(await oculto(pagina, 'btn-atualizar'), false);
  await pagina.clock.runFor(10000);
  assert.equal(await oculto(pagina, 'atualizacao'), false);
  assert.equal((await chamadas(pagina, 'verificar_atualizacao')).length, 1, 'no new check after the failure');
});

test('reload keys: F5 and Ctrl+R never reload; the remote video keeps them', async () => {
  const { pagina } = await abrir();
  let navegacoes = 0;
  pagina.on('framenavigated', () => navegacoes++);
  await pagina.evaluate(() => {
    window.__marca = 7;
  });
  await pagina.keyboard.press('F5');
  await pagina.keyboard.press('Control+r');
  await pagina.keyboard.press('Control+Shift+R');
  await pagina.focus('#codigo-alvo').catch(() => {});
  await pagina.keyboard.press('F5');
  await esperar(pagina, () => window.__shellTeste.de('verificar_atualizacao').length === 3);
  assert.equal(await pagina.evaluate(() => window.__marca), 7);
  assert.equal(navegacoes, 0);

  const prevenido = await pagina.evaluate(() => {
    const video = document.createElement('video');
    video.tabIndex = 0;
    document.body.appendChild(video);
    const res = [];
    for (const [alvo, init] of [[video, { code: 'F5', key: 'F5' }], [video, { code: 'KeyR', key: 'r', ctrlKey: true }],
      [document.body, { code: 'KeyR', key: 'r', ctrlKey: true }], [document.body, { code: 'KeyR', key: 'r', ctrlKey: true, altKey: true }]]) {
      const ev = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
      alvo.dispatchEvent(ev);
      res.push(ev.defaultPrevented);
    }
    video.remove();
    return res;
  });
  assert.deepEqual(prevenido, [false, false, true, false]);
});

test('start with the session: installed copies only; managed by the installation; a refused change', async () => {
  const base = { modo_instalado: { valor: true }, autostart_ativo: { valor: true }, autostart_gerenciado: { valor: false } };
  const { pagina } = await abrir({ respostas: { ...base, definir_autostart: { valor: false } }, ultimoComando: 'autostart_gerenciado' });
  assert.equal(await oculto(pagina, 'modo-instalado'), false);
  assert.equal(await pagina.isChecked('#iniciar-windows'), true);
  await pagina.click('#iniciar-windows');
  await esperar(pagina, () => !document.getElementById('iniciar-windows').disabled);
  assert.deepEqual(await chamadas(pagina, 'definir_autostart'), [{ ativo: false }]);
  assert.equal(await pagina.isChecked('#iniciar-windows'), false);
  assert.equal(await texto(pagina, 'autostart-estado'), '');

  await responder(pagina, 'definir_autostart', { erro: 'não foi possível abrir a pasta de início automático' });
  await pagina.click('#iniciar-windows');
  await esperar(pagina, () => document.getElementById('autostart-estado').textContent !== '');
  assert.equal(await texto(pagina, 'autostart-estado'), 'Não foi possível alterar esta opção.');
  assert.equal(await pagina.isChecked('#iniciar-windows'), true, 'shows what autostart_ativo reports');
  assert.equal(await pagina.isDisabled('#iniciar-windows'), false);

  const g = await abrir({ respostas: { ...base, autostart_gerenciado: { valor: true } }, ultimoComando: 'autostart_gerenciado' });
  await esperar(g.pagina, () => document.getElementById('autostart-estado').textContent !== '');
  assert.equal(await texto(g.pagina, 'autostart-estado'), 'Configurado pela instalação.');
  assert.equal(await g.pagina.isDisabled('#iniciar-windows'), true);
});

test('title bar: window buttons and the double click', async () => {
  const { pagina } = await abrir();
  await pagina.click('#win-min');
  await pagina.click('#win-max');
  await pagina.click('#win-fechar');
  await pagina.dblclick('.barra-espaco');
  await pagina.dblclick('#status');
  await pagina.dblclick('#btn-tema');
  const nomes = await pagina.evaluate(() => window.__shellTeste.nomes().filter((n) => n.startsWith('janela_')));
  assert.deepEqual(nomes, ['janela_minimizar', 'janela_maximizar', 'janela_fechar', 'janela_maximizar']);
});
