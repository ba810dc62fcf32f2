// Client role of the page (the person being helped) and the window chrome: machine code,
// approval prompts, session banner, chat, received files, lock notice, title bar, update
// banner, automatic-update notice, start with Windows and the reload keys.
//
// Everything native goes through the shell object `window.__TELVIX__` (invoke/listen).
// Without it the page shows its initial state and does nothing native.
(function () {
  'use strict';

  // TXProto: in the page, proto.js loads before this file; under node it is required.
  const TXP = typeof TXProto === 'object' ? TXProto : require('./proto.js');

  const UI_VERSAO = '1.6.3';
  const MSG_APROVACAO = 'A equipe de suporte da Orbalin deseja acessar este computador.';

  const CODIGO_VAZIO = '— — —';
  const LIMITE_CHAT = 4000;
  const LIMITE_CLIP = 200000;
  // The native transport carries at most 64 KiB per control message (its JSON text in UTF-8).
  const LIMITE_MENSAGEM_CONTROLE = 65536;
  const INTERVALO_VERIFICACAO_MS = 1800000;
  const NOTA_PORTATIL = 'Esta cópia é portátil — baixe a nova versão e substitua o executável.';

  // ---------------------------------------------------------------------------
  // Pure helpers (also loaded by the unit tests under node)
  // ---------------------------------------------------------------------------

  // Elapsed time (mm:ss, hh:mm:ss from one hour on), the code grouped 3-3-3, and texts cut
  // without splitting a surrogate pair: the agent script's own helpers.
  const { fmtDur, mascaraCodigo, cortarTexto } = TXP;

  function textoConectado(participantes) {
    const inicio = participantes > 1
      ? participantes + ' técnicos da Orbalin conectados'
      : 'Suporte da Orbalin conectado';
    return inicio + ' — a sua tela está sendo compartilhada';
  }

  function contarParticipantes(lista) {
    return Array.isArray(lista) ? Math.max(1, lista.length) : 1;
  }

  // Title and message of the approval prompt for a request; null means the default texts.
  function textosPedido(pedido) {
    const ja = pedido && Array.isArray(pedido.ja_atendendo) ? pedido.ja_atendendo : [];
    if (ja.length === 0) return null;
    const rotulo = pedido && typeof pedido.rotulo === 'string' && pedido.rotulo !== '' ? pedido.rotulo : 'TX Suporte';
    return {
      titulo: 'Mais um técnico da Orbalin deseja acessar este computador',
      mensagem: rotulo + ' quer entrar no atendimento que já está em andamento com ' +
        ja.map((x) => String(x)).join(', ') + '. ' +
        'Os dois verão a sua tela e poderão usar o mouse e o teclado. ' +
        'Você pode encerrar o acesso de todos a qualquer momento.',
    };
  }

  function sufixoItens(itens) {
    return Number(itens) > 1 ? ' (' + itens + ' arquivos)' : '';
  }

  function nomeArquivo(p) {
    return p && typeof p.nome === 'string' && p.nome !== '' ? p.nome : 'arquivo';
  }

  // Text of the update banner once a new version is known or the update is urgent.
  function textoNovaVersao(urgente, instalado, versao) {
    if (urgente) return ' Atualização necessária para conectar. ' + (instalado ? '' : NOTA_PORTATIL);
    const v = typeof versao === 'string' && versao !== '' ? 'Versão ' + versao + '. ' : '';
    return ' ' + v + (instalado ? 'Você decide quando instalar.' : NOTA_PORTATIL);
  }

  function segundosContagem(valor) {
    const n = Math.floor(Number(valor));
    return Number.isFinite(n) && n > 0 ? n : 60;
  }

  function textoContagem(versao, segundos) {
    const v = typeof versao === 'string' && versao !== '' ? versao : 'nova';
    return ' Versão ' + v + ' em ' + segundos + ' s. O Telvix fecha e volta sozinho.';
  }

  // F5, or R with Ctrl or Meta and without Alt, by physical key.
  function ehTeclaRecarregar(e) {
    if (e.code === 'F5') return true;
    return e.code === 'KeyR' && (e.ctrlKey === true || e.metaKey === true) && e.altKey !== true;
  }

  // Whether a control message fits in one message of the transport.
  function cabeNoControle(obj) {
    return TXP.cabeNoControle(obj, LIMITE_MENSAGEM_CONTROLE);
  }

  // A control message's size on the transport, in bytes (its JSON text in UTF-8).
  function tamanhoControle(obj) {
    return new TextEncoder().encode(JSON.stringify(obj)).length;
  }

  // The refusal of a clipboard text that one message cannot carry, in the unit the limit is
  // checked in: the message as it goes out, where an accented letter takes two bytes and a
  // quote, a backslash or a line break takes two as well. Rounded up, so a refused text never
  // shows as 64 KB.
  function textoClipGrande(bytes) {
    return 'Área de transferência não enviada: codificado para o envio, o texto ocupa ' +
      Math.ceil(bytes / 1024) + ' KB, e o limite é de 64 KB por envio (letras acentuadas, ' +
      'aspas, barras e quebras de linha ocupam 2 bytes ou mais).';
  }

  function textoErro(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return '';
  }

  const puras = {
    UI_VERSAO, MSG_APROVACAO, textoConectado,
    contarParticipantes, textosPedido, sufixoItens, nomeArquivo, textoNovaVersao,
    segundosContagem, textoContagem, ehTeclaRecarregar, textoErro, cabeNoControle,
    tamanhoControle, textoClipGrande,
  };
  if (typeof module === 'object' && module && module.exports) module.exports = puras;
  if (typeof document === 'undefined') return;

  // ---------------------------------------------------------------------------
  // Shell access
  // ---------------------------------------------------------------------------

  function shell() {
    const s = window.__TELVIX__;
    return s && typeof s === 'object' ? s : null;
  }
  function temEventos() {
    const s = shell();
    return !!s && typeof s.listen === 'function';
  }
  function temComandos() {
    const s = shell();
    return !!s && typeof s.invoke === 'function';
  }

  // Invokes a command; rejections (and a missing shell) resolve to undefined.
  async function invocar(comando, args) {
    if (!temComandos()) return undefined;
    try {
      return await shell().invoke(comando, args || {});
    } catch (e) {
      return undefined;
    }
  }

  // Invokes a command where the caller must see a rejection; without the shell it rejects.
  function invocarDireto(comando, args) {
    if (!temComandos()) return Promise.reject(new Error(''));
    try {
      return Promise.resolve(shell().invoke(comando, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  async function ouvir(evento, fn) {
    try {
      await shell().listen(evento, (payload) => {
        try {
          fn(payload);
        } catch (e) {
          logar('erro ao tratar ' + evento + ': ' + textoErro(e));
        }
      });
    } catch (e) {
      // a listener that cannot be registered is skipped; the others still are
    }
  }

  function logar(msg) {
    invocar('log_viewer', { msg: String(msg) });
  }

  const $ = (id) => document.getElementById(id);
  const mostrar = (el) => el && el.classList.remove('oculto');
  const esconder = (el) => el && el.classList.add('oculto');
  const visivel = (el) => !!el && !el.classList.contains('oculto');

  // ---------------------------------------------------------------------------
  // Theme button
  // ---------------------------------------------------------------------------

  function temaAtual() {
    return document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
  }

  function pintarBotaoTema() {
    const b = $('btn-tema');
    if (!b) return;
    const escuro = temaAtual() === 'dark';
    b.textContent = escuro ? '☀' : '🌙';
    const dica = escuro ? 'Mudar para tema claro' : 'Mudar para tema escuro';
    b.title = dica;
    b.setAttribute('aria-label', dica);
  }

  function aplicarTema(tema) {
    document.documentElement.setAttribute('data-theme', tema === 'dark' ? 'dark' : 'light');
  }

  function alternarTema() {
    const novo = temaAtual() === 'dark' ? 'light' : 'dark';
    aplicarTema(novo);
    try {
      window.localStorage.setItem('telvix:tema', novo);
    } catch (e) {
      // the choice still applies to this run
    }
    pintarBotaoTema();
  }

  // Another part of the page changed the stored theme (an import of settings).
  function temaDoArmazenamento() {
    let v = null;
    try {
      v = window.localStorage.getItem('telvix:tema');
    } catch (e) {
      v = null;
    }
    if (v === 'dark' || v === 'light') aplicarTema(v);
    pintarBotaoTema();
  }

  // ---------------------------------------------------------------------------
  // Machine code and status
  // ---------------------------------------------------------------------------

  let ultimoCodigo = '';

  function mostrarCodigo(codigo) {
    ultimoCodigo = String(codigo);
    $('codigo').textContent = mascaraCodigo(ultimoCodigo);
    definirStatus(true);
  }

  function definirStatus(online) {
    const pill = $('status');
    $('status-texto').textContent = online ? 'Pronto para atendimento' : 'Sem conexão';
    pill.classList.remove('status--warn', 'status--on', 'status--off');
    pill.classList.add(online ? 'status--on' : 'status--off');
    if (!online) {
      ultimoCodigo = '';
      $('codigo').textContent = CODIGO_VAZIO;
    }
  }

  // Copies a text: the asynchronous clipboard first, then a hidden text area and the
  // copy command. True only when one of them reports success.
  async function copiarTexto(texto) {
    try {
      if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
        await navigator.clipboard.writeText(texto);
        return true;
      }
    } catch (e) {
      // focus or permission: try the other way
    }
    const area = document.createElement('textarea');
    area.value = texto;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.left = '-9999px';
    area.style.top = '0';
    document.body.appendChild(area);
    let ok = false;
    try {
      area.select();
      ok = document.execCommand('copy') === true;
    } catch (e) {
      ok = false;
    }
    area.remove();
    return ok;
  }
  // the page's one copy function: the agent script (loaded after this one) copies with it too
  window.__txCopiarTexto = copiarTexto;

  let copiarTimer = null;
  async function copiarCodigo() {
    if (!ultimoCodigo) return;
    const b = $('btn-copiar');
    const ok = await copiarTexto(ultimoCodigo.replace(/\D/g, ''));
    clearTimeout(copiarTimer);
    b.classList.remove('copiado', 'erro');
    b.classList.add(ok ? 'copiado' : 'erro');
    b.textContent = ok ? 'Código copiado' : 'Copie manualmente';
    copiarTimer = setTimeout(() => {
      b.classList.remove('copiado', 'erro');
      b.textContent = 'Copiar código';
    }, ok ? 1800 : 2200);
  }

  // ---------------------------------------------------------------------------
  // Approval prompt and direct access
  // ---------------------------------------------------------------------------

  let pedidoSessionId = null;
  let promptPadrao = null;

  function acessoDiretoLigado() {
    return $('auto-aceitar').checked;
  }

  function mostrarPrompt(sessionId, pedido) {
    const prompt = $('prompt-aprovacao');
    const titulo = prompt.querySelector('.dialogo-titulo');
    const msg = prompt.querySelector('.dialogo-msg');
    pedidoSessionId = sessionId;
    if (!promptPadrao) promptPadrao = { titulo: titulo.textContent, mensagem: msg.textContent };
    const textos = textosPedido(pedido) || promptPadrao;
    titulo.textContent = textos.titulo;
    msg.textContent = textos.mensagem;
    if (acessoDiretoLigado()) {
      responder(true);
      return;
    }
    mostrar(prompt);
  }

  function fecharPrompt() {
    pedidoSessionId = null;
    esconder($('prompt-aprovacao'));
  }

  function responder(aceitar) {
    const id = pedidoSessionId;
    fecharPrompt();
    if (id) invocar(aceitar ? 'aprovar' : 'recusar', { sessionId: id });
  }

  function aoPedido(p) {
    if (!p || typeof p !== 'object' || typeof p.session_id !== 'string' || p.session_id === '') {
      logar('pedido de conexão sem session_id; ignorado');
      return;
    }
    mostrarPrompt(p.session_id, p);
  }

  function aoMudarAcessoDireto() {
    const box = $('auto-aceitar');
    if (box.checked) {
      // Switching on needs the in-page confirmation first.
      box.checked = false;
      mostrar($('confirm-auto'));
      $('auto-cancelar').focus();
    } else {
      esconder($('auto-aviso'));
    }
  }

  function confirmarAcessoDireto(ativar) {
    $('auto-aceitar').checked = ativar;
    if (ativar) mostrar($('auto-aviso'));
    else esconder($('auto-aviso'));
    esconder($('confirm-auto'));
  }

  // ---------------------------------------------------------------------------
  // Administrator access
  // ---------------------------------------------------------------------------

  function aoMudarPermitirAdmin() {
    if ($('permitir-admin').checked) mostrar($('admin-aviso'));
    else esconder($('admin-aviso'));
  }

  function aoPedidoAdmin() {
    if ($('permitir-admin').checked) {
      invocar('responder_admin', { permitir: true });
      return;
    }
    mostrar($('prompt-admin'));
  }

  function responderAdmin(permitir) {
    esconder($('prompt-admin'));
    invocar('responder_admin', { permitir });
  }

  // ---------------------------------------------------------------------------
  // Lock notice
  // ---------------------------------------------------------------------------

  function resetarBotaoTrava() {
    const b = $('btn-trava-liberar');
    b.disabled = false;
    b.textContent = 'Destravar';
  }

  function aoTravaInicio() {
    resetarBotaoTrava();
    mostrar($('aviso-trava'));
    chatClienteMsg('🔒 O suporte travou seu teclado e mouse. Ctrl+Alt+Del destrava.', 'sistema');
  }

  function aoTravaFim() {
    resetarBotaoTrava();
    esconder($('aviso-trava'));
    chatClienteMsg('🔓 Seu teclado e mouse foram liberados.', 'sistema');
  }

  async function liberarTrava() {
    const b = $('btn-trava-liberar');
    b.disabled = true;
    b.textContent = 'Destravando…';
    try {
      await invocarDireto('liberar_trava');
      // the notice stays until telvix:trava_fim confirms the release
    } catch (e) {
      resetarBotaoTrava();
    }
  }

  // ---------------------------------------------------------------------------
  // Control left off at the desktop's sharing dialog
  // ---------------------------------------------------------------------------

  // A desktop that asks the person before sharing (GNOME, on Wayland) has the control switch
  // off unless the person turns it on: the support then sees the screen and cannot act.
  const COMO_PERMITIR = 'Para deixar o suporte controlar, clique em Permitir controle e, no aviso do ' +
    'sistema que vai abrir, ligue "Permitir interação remota" (em inglês, "Allow remote interaction") ' +
    'antes de clicar em Compartilhar.';
  const TEXTO_SEM_CONTROLE = 'O suporte vê sua tela, mas não pode usar seu teclado e mouse: no aviso de ' +
    'compartilhamento do sistema, "Permitir interação remota" ficou desligado. ' + COMO_PERMITIR;
  let semControle = false;

  function resetarBotaoControle() {
    const b = $('btn-permitir-controle');
    b.disabled = false;
    b.textContent = 'Permitir controle';
  }

  function aoControleRemoto(p) {
    if (p && p.permitido === false) {
      if (semControle) return;
      semControle = true;
      $('aviso-controle-texto').textContent = TEXTO_SEM_CONTROLE;
      resetarBotaoControle();
      mostrar($('aviso-controle'));
    } else if (p && p.permitido === true) {
      controleLiberado();
    }
  }

  function controleLiberado() {
    if (!semControle) return;
    semControle = false;
    esconder($('aviso-controle'));
    chatClienteMsg('🖱 Você permitiu o controle: o suporte agora pode usar seu teclado e mouse.', 'sistema');
  }

  async function permitirControle() {
    const b = $('btn-permitir-controle');
    b.disabled = true;
    b.textContent = 'Responda ao aviso do sistema…';
    try {
      await invocarDireto('permitir_controle_remoto');
      controleLiberado();
    } catch (e) {
      resetarBotaoControle();
      const motivo = textoErro(e);
      $('aviso-controle-texto').textContent = 'O controle continua desligado' +
        (motivo ? ' (' + motivo + ')' : '') + '. ' + COMO_PERMITIR;
    }
  }

  function limparAvisoControle() {
    semControle = false;
    resetarBotaoControle();
    esconder($('aviso-controle'));
  }

  // ---------------------------------------------------------------------------
  // Session banner
  // ---------------------------------------------------------------------------

  let atendInicio = 0;
  let atendTimer = null;
  let controlePronto = false;
  let atendParticipantes = 1;
  let atendErroTimer = null;
  // Whether the chat was usable before a further agent's preparation disabled it.
  let prontoAntesDoExtra = false;

  function controlesChat(ativos) {
    controlePronto = ativos;
    $('chat-cliente-entrada').disabled = !ativos;
    $('btn-clip-cliente').disabled = !ativos;
    $('btn-chat-enviar-cliente').disabled = !ativos;
  }

  function cancelarErroTimer() {
    if (atendErroTimer !== null) {
      clearTimeout(atendErroTimer);
      atendErroTimer = null;
    }
  }

  function pararRelogio() {
    if (atendTimer !== null) {
      clearInterval(atendTimer);
      atendTimer = null;
    }
  }

  // The banner floats under the title bar; the home makes room for it while it shows.
  function mostrarBanner(ativo) {
    if (ativo) mostrar($('banner-atendimento'));
    else esconder($('banner-atendimento'));
    document.body.classList.toggle('com-banner', ativo);
  }

  function pintarTempo() {
    $('banner-tempo').textContent = fmtDur(Date.now() - atendInicio);
  }

  function prepararAtendimento() {
    // A new session overrides an error banner that is still counting down.
    cancelarErroTimer();
    if (atendTimer !== null) {
      prontoAntesDoExtra = controlePronto;
    } else {
      prontoAntesDoExtra = false;
      $('banner-texto').textContent = 'Preparando atendimento…';
      esconder($('banner-tempo'));
    }
    mostrarBanner(true);
    $('chat-cliente-msgs').textContent = '';
    controlesChat(false);
    mostrar($('chat-cliente'));
  }

  function aoAtendEstado(estado) {
    if (atendTimer !== null) {
      if (estado === 'conectado') $('banner-texto').textContent = textoConectado(atendParticipantes);
      return;
    }
    if (estado === 'conectando') {
      $('banner-texto').textContent = 'Conectando ao suporte…';
    } else if (estado === 'conectado') {
      $('banner-texto').textContent = textoConectado(atendParticipantes);
      atendInicio = Date.now();
      $('banner-tempo').textContent = '00:00';
      mostrar($('banner-tempo'));
      atendTimer = setInterval(pintarTempo, 1000);
    }
  }

  function aoParticipantes(lista) {
    atendParticipantes = contarParticipantes(lista);
    if (atendTimer !== null) $('banner-texto').textContent = textoConectado(atendParticipantes);
  }

  function fimAtendimento() {
    cancelarErroTimer();
    pararRelogio();
    atendParticipantes = 1;
    prontoAntesDoExtra = false;
    mostrarBanner(false);
    controlesChat(false);
    esconder($('chat-cliente'));
    resetarBotaoTrava();
    esconder($('aviso-trava'));
    esconder($('prompt-admin'));
    limparAvisoControle();
  }

  // The native end of the last session. A failed start sends its own end and error, and the
  // failed session's task sends its end too, in no fixed order: an end while the start error
  // counts down (the page's session is already over) leaves the error up.
  function aoFimAtendimentoNativo() {
    if (atendErroTimer !== null) return;
    fimAtendimento();
  }

  function aoAtendErro(texto) {
    const msg = typeof texto === 'string' && texto !== '' ? texto : 'Não foi possível iniciar o atendimento.';
    if (atendTimer !== null) {
      // A further agent failed to start while another session is still connected:
      // that session keeps its banner, its clock and its chat.
      chatClienteMsg(msg, 'sistema');
      if (prontoAntesDoExtra) controlesChat(true);
      return;
    }
    cancelarErroTimer();
    $('banner-texto').textContent = msg;
    esconder($('banner-tempo'));
    mostrarBanner(true);
    controlesChat(false);
    esconder($('chat-cliente'));
    atendErroTimer = setTimeout(() => {
      atendErroTimer = null;
      fimAtendimento();
    }, 10000);
  }

  function encerrarAtendimento() {
    invocar('encerrar_atendimento');
    fimAtendimento();
  }

  // ---------------------------------------------------------------------------
  // Chat, clipboard and received files
  // ---------------------------------------------------------------------------

  let ultimoClipClienteAuto = '';

  function chatClienteMsg(texto, de, extra) {
    if (typeof texto !== 'string' || texto === '') return null;
    const lista = $('chat-cliente-msgs');
    const linha = document.createElement('div');
    const classe = de === 'eu' ? 'eu' : de === 'sistema' ? 'sistema' : 'outro';
    linha.className = 'chat-linha ' + classe;
    const span = document.createElement('span');
    span.className = 'chat-texto';
    span.textContent = texto;
    linha.appendChild(span);
    if (extra) extra(linha);
    lista.appendChild(linha);
    lista.scrollTop = lista.scrollHeight;
    return linha;
  }

  async function enviarControleCliente(obj) {
    if (!controlePronto) return false;
    try {
      return (await invocarDireto('enviar_controle', { json: JSON.stringify(obj) })) === true;
    } catch (e) {
      return false;
    }
  }

  // Sends the clipboard text: 'enviado', 'grande' (one message cannot carry it) or 'falhou'.
  async function enviarClipCliente(texto) {
    const msg = { t: 'clip', texto };
    if (!controlePronto) return 'falhou';
    if (!cabeNoControle(msg)) return 'grande';
    return (await enviarControleCliente(msg)) ? 'enviado' : 'falhou';
  }

  async function enviarChat(ev) {
    ev.preventDefault();
    const entrada = $('chat-cliente-entrada');
    let texto = entrada.value.trim();
    if (texto === '') return;
    texto = cortarTexto(texto, LIMITE_CHAT);
    const ok = await enviarControleCliente({ t: 'chat', texto, de: 'cliente' });
    if (ok) {
      chatClienteMsg(texto, 'eu');
      entrada.value = '';
    } else {
      chatClienteMsg('Mensagem não enviada (canal indisponível).', 'sistema');
    }
  }

  function aoControle(payload) {
    let m;
    try {
      m = JSON.parse(payload);
    } catch (e) {
      return;
    }
    if (!m || typeof m !== 'object' || m.t !== 'chat') return;
    const texto = m.texto === undefined || m.texto === null ? '' : String(m.texto);
    chatClienteMsg(texto, 'outro');
  }

  async function enviarClipboardManual() {
    let texto;
    try {
      texto = await invocarDireto('ler_clipboard');
    } catch (e) {
      chatClienteMsg('Não consegui ler sua área de transferência.', 'sistema');
      return;
    }
    if (typeof texto !== 'string' || texto === '') {
      chatClienteMsg('Sua área de transferência está vazia.', 'sistema');
      return;
    }
    texto = cortarTexto(texto, LIMITE_CLIP);
    const r = await enviarClipCliente(texto);
    chatClienteMsg(r === 'enviado' ? '📋 Enviei sua área de transferência ao atendente.'
      : r === 'grande' ? textoClipGrande(tamanhoControle({ t: 'clip', texto }))
        : 'Área de transferência não enviada (canal indisponível).', 'sistema');
  }

  function atendendoComoAgente() {
    try {
      return typeof window.__txAtendendoAtivo === 'function' && window.__txAtendendoAtivo() === true;
    } catch (e) {
      return false;
    }
  }

  async function aoClipboardLocal(payload) {
    const texto = typeof payload === 'string' ? payload : '';
    if (texto === '' || texto === ultimoClipClienteAuto || atendendoComoAgente()) return;
    ultimoClipClienteAuto = texto;
    const r = await enviarClipCliente(texto);
    // Too large is logged once: the text stays remembered, so its repeats are not retried.
    if (r === 'grande') logar('clip: texto local grande demais para uma mensagem (' + texto.length + ' caracteres); não espelhado');
    invocar('telemetria_evento', {
      evento: 'clip_enviado_cliente',
      sessaoId: null,
      detalhes: { ok: r === 'enviado', tamanho: texto.length },
    });
    if (r === 'falhou' && ultimoClipClienteAuto === texto) ultimoClipClienteAuto = '';
  }

  function aoArquivoInicio(p) {
    chatClienteMsg('📎 Recebendo "' + nomeArquivo(p) + '"' + sufixoItens(p && p.itens) + '…', 'sistema');
  }

  function aoArquivoRecebido(p) {
    const caminho = p && typeof p.caminho === 'string' ? p.caminho : '';
    const linha = chatClienteMsg('📎 Arquivo recebido: ' + nomeArquivo(p) + sufixoItens(p && p.itens), 'outro', (el) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn btn--secundaria btn--pequeno chat-abrir';
      b.textContent = 'Abrir pasta';
      b.addEventListener('click', () => abrirRecebido(caminho));
      el.appendChild(b);
    });
    if (linha) linha.classList.add('chat-clip');
  }

  // "Abrir pasta" of a received file: a path that is unknown or no longer opens is said so.
  async function abrirRecebido(caminho) {
    if (caminho === '') {
      chatClienteMsg('Não há pasta para abrir: o local deste arquivo não foi informado.', 'sistema');
      return;
    }
    try {
      await invocarDireto('abrir_arquivo', { caminho });
    } catch (e) {
      chatClienteMsg('Não foi possível abrir a pasta: ' + (textoErro(e) || 'erro'), 'sistema');
    }
  }

  async function escolherDestino() {
    let r;
    try {
      r = await invocarDireto('escolher_pasta_cliente');
    } catch (e) {
      chatClienteMsg('Não foi possível alterar o destino: ' + (textoErro(e) || 'erro'), 'sistema');
      return;
    }
    if (typeof r === 'string' && r !== '') chatClienteMsg('Arquivos recebidos serão salvos em: ' + r, 'sistema');
  }

  // ---------------------------------------------------------------------------
  // Update banner, automatic-update notice, start with Windows
  // ---------------------------------------------------------------------------

  let avisoAtualizacaoTimer = null;
  let modoBotaoAtualizar = 'instalar';
  let contagemTimer = null;
  let contagemSegundos = 0;
  let janelaPrincipal = true;

  function cancelarAvisoTimer() {
    if (avisoAtualizacaoTimer !== null) {
      clearTimeout(avisoAtualizacaoTimer);
      avisoAtualizacaoTimer = null;
    }
  }

  function pintarBanner(titulo, texto, estado) {
    document.querySelector('#atualizacao .atualizacao-titulo').textContent = titulo;
    $('atualizacao-texto').textContent = texto;
    $('atualizacao-estado').textContent = estado;
  }

  function botaoAtualizar(modo, rotulo) {
    const b = $('btn-atualizar');
    modoBotaoAtualizar = modo;
    b.textContent = rotulo;
    b.disabled = false;
    mostrar(b);
  }

  async function verificarAtualizacao(urgente, manual) {
    let r = null;
    let falhou = false;
    try {
      r = await invocarDireto('verificar_atualizacao');
    } catch (e) {
      falhou = true;
    }
    if (falhou && !urgente && !manual) return;
    const novo = !falhou && r !== null && typeof r === 'object';
    if (!novo && !urgente) {
      if (!manual) return;
      cancelarAvisoTimer();
      pintarBanner(
        falhou ? 'Não foi possível consultar agora' : 'Você já está na versão mais recente',
        falhou ? ' Verifique a conexão e tente de novo.' : ' v' + UI_VERSAO + '.',
        '');
      esconder($('btn-atualizar'));
      mostrar($('atualizacao'));
      avisoAtualizacaoTimer = setTimeout(() => {
        avisoAtualizacaoTimer = null;
        esconder($('atualizacao'));
      }, 4000);
      return;
    }
    cancelarAvisoTimer();
    let instalado = false;
    try {
      instalado = (await invocarDireto('modo_instalado')) === true;
    } catch (e) {
      instalado = false;
    }
    const versao = novo && typeof r.versao === 'string' ? r.versao : '';
    pintarBanner('Nova versão disponível', textoNovaVersao(urgente, instalado, versao), '');
    if (instalado) botaoAtualizar('instalar', 'Baixar atualização');
    else botaoAtualizar('baixar', 'Baixar nova versão');
    mostrar($('atualizacao'));
  }

  function temAbasEmAndamento() {
    try {
      const v = window.TelvixViewer;
      return !!v && typeof v.temSessoesAtivas === 'function' && v.temSessoesAtivas() === true;
    } catch (e) {
      return false;
    }
  }

  async function aoBotaoAtualizar() {
    const b = $('btn-atualizar');
    const estado = $('atualizacao-estado');
    if (modoBotaoAtualizar === 'baixar') {
      estado.textContent = '';
      try {
        await invocarDireto('abrir_pagina_download');
      } catch (e) {
        estado.textContent = 'Não foi possível abrir a página de download.';
      }
      return;
    }
    b.disabled = true;
    b.textContent = 'Baixando…';
    estado.textContent = '';
    if (temAbasEmAndamento()) {
      estado.textContent = 'Encerre todas as abas de atendimento antes de atualizar.';
      b.textContent = 'Tentar novamente';
      b.disabled = false;
      return;
    }
    try {
      await invocarDireto('instalar_atualizacao');
      b.textContent = 'Reiniciando na nova versão…';
    } catch (e) {
      estado.textContent = textoErro(e) || 'Não foi possível atualizar.';
      b.textContent = 'Tentar novamente';
      b.disabled = false;
    }
  }

  function verificacaoManual() {
    if (!janelaPrincipal) return;
    verificarAtualizacao(false, true);
  }

  function pararContagem() {
    if (contagemTimer !== null) {
      clearInterval(contagemTimer);
      contagemTimer = null;
    }
  }

  function fecharAvisoAtualizacao() {
    pararContagem();
    esconder($('aviso-atualizacao'));
  }

  function aoAtualizacaoAutomatica(p) {
    const versao = p && typeof p === 'object' ? p.versao : undefined;
    pararContagem();
    contagemSegundos = segundosContagem(p && typeof p === 'object' ? p.segundos : undefined);
    const texto = $('aviso-atualizacao-texto');
    texto.textContent = textoContagem(versao, contagemSegundos);
    mostrar($('aviso-atualizacao'));
    contagemTimer = setInterval(() => {
      contagemSegundos -= 1;
      if (contagemSegundos <= 0) {
        pararContagem();
        texto.textContent = ' Atualizando…';
        return;
      }
      texto.textContent = textoContagem(versao, contagemSegundos);
    }, 1000);
  }

  function responderContagem(resposta) {
    fecharAvisoAtualizacao();
    invocar('responder_atualizacao_automatica', { resposta });
  }

  function aoAtualizacaoFalhou(p) {
    fecharAvisoAtualizacao();
    cancelarAvisoTimer();
    const msg = p && typeof p === 'object' && typeof p.mensagem === 'string' ? p.mensagem : '';
    pintarBanner('A atualização automática falhou', '', msg);
    botaoAtualizar('instalar', 'Tentar novamente');
    mostrar($('atualizacao'));
  }

  async function prepararAutostart() {
    const box = $('iniciar-windows');
    const estado = $('autostart-estado');
    mostrar($('modo-instalado'));
    box.checked = (await invocar('autostart_ativo')) === true;
    let gerenciado = false;
    try {
      gerenciado = (await invocarDireto('autostart_gerenciado')) === true;
    } catch (e) {
      gerenciado = false;
    }
    if (gerenciado) {
      box.disabled = true;
      estado.textContent = 'Configurado pela instalação.';
      return;
    }
    box.addEventListener('change', async () => {
      const anterior = !box.checked;
      box.disabled = true;
      estado.textContent = '';
      try {
        box.checked = (await invocarDireto('definir_autostart', { ativo: box.checked })) === true;
      } catch (e) {
        try {
          box.checked = (await invocarDireto('autostart_ativo')) === true;
        } catch (e2) {
          box.checked = anterior;
        }
        estado.textContent = 'Não foi possível alterar esta opção.';
      } finally {
        box.disabled = false;
      }
    });
  }

  // ---------------------------------------------------------------------------
  // Title bar and page-wide keys
  // ---------------------------------------------------------------------------

  function aoDuploCliqueBarra(e) {
    const alvo = e.target instanceof Element ? e.target : null;
    if (alvo && alvo.closest('button, .aba-chip, #abas-topo, #status')) return;
    invocar('janela_maximizar');
  }

  function aoTeclaRecarregar(e) {
    if (!ehTeclaRecarregar(e)) return;
    // The remote video sends the key to the client and stops the reload itself.
    if (e.target instanceof HTMLVideoElement) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.code === 'F5' && !e.repeat) verificacaoManual();
  }

  function ligarControles() {
    // Direct access and administrator pre-authorisation start off at every load.
    $('auto-aceitar').checked = false;
    $('permitir-admin').checked = false;
    pintarBotaoTema();
    $('btn-tema').addEventListener('click', alternarTema);
    window.addEventListener('telvix:tema', temaDoArmazenamento);

    $('win-min').addEventListener('click', () => invocar('janela_minimizar'));
    $('win-max').addEventListener('click', () => invocar('janela_maximizar'));
    $('win-fechar').addEventListener('click', () => invocar('janela_fechar'));
    $('barra-janela').addEventListener('dblclick', aoDuploCliqueBarra);
    document.addEventListener('keydown', aoTeclaRecarregar, true);
    $('app-versao').addEventListener('click', verificacaoManual);

    $('btn-copiar').addEventListener('click', copiarCodigo);
    $('link-voltar').addEventListener('click', (e) => {
      e.preventDefault();
      $('codigo').focus();
    });

    $('btn-aceitar').addEventListener('click', () => responder(true));
    $('btn-recusar').addEventListener('click', () => responder(false));
    $('auto-aceitar').addEventListener('change', aoMudarAcessoDireto);
    $('auto-confirmar').addEventListener('click', () => confirmarAcessoDireto(true));
    $('auto-cancelar').addEventListener('click', () => confirmarAcessoDireto(false));

    $('permitir-admin').addEventListener('change', aoMudarPermitirAdmin);
    $('btn-admin-permitir').addEventListener('click', () => responderAdmin(true));
    $('btn-admin-recusar').addEventListener('click', () => responderAdmin(false));

    $('btn-trava-liberar').addEventListener('click', liberarTrava);
    $('btn-permitir-controle').addEventListener('click', permitirControle);
    $('btn-encerrar-atend').addEventListener('click', encerrarAtendimento);

    $('chat-cliente-form').addEventListener('submit', enviarChat);
    $('btn-clip-cliente').addEventListener('click', enviarClipboardManual);
    $('btn-destino-arquivo-cliente').addEventListener('click', escolherDestino);

    $('btn-atualizar').addEventListener('click', aoBotaoAtualizar);
    $('aviso-atualizacao-agora').addEventListener('click', () => responderContagem('agora'));
    $('aviso-atualizacao-adiar').addEventListener('click', () => responderContagem('adiar'));
  }

  // ---------------------------------------------------------------------------
  // Start-up
  // ---------------------------------------------------------------------------

  async function iniciar() {
    if (!temEventos()) return;

    // Every listener is registered, one after another, before anything is asked of the
    // native side: an event emitted meanwhile would otherwise be lost.
    const ouvintes = [
      ['telvix:codigo', (c) => {
        if (typeof c === 'string' && c !== '') mostrarCodigo(c);
        else logar('código da máquina inválido; ignorado');
      }],
      ['telvix:status', (s) => definirStatus(s === 'conectado')],
      ['telvix:pedido', aoPedido],
      ['telvix:atendimento_participantes', aoParticipantes],
      ['telvix:fim_pedido', fecharPrompt],
      ['telvix:pedido_admin', aoPedidoAdmin],
      ['telvix:trava_inicio', aoTravaInicio],
      ['telvix:trava_fim', aoTravaFim],
      ['telvix:controle_remoto', aoControleRemoto],
      ['telvix:atendendo', prepararAtendimento],
      ['telvix:atend_estado', aoAtendEstado],
      ['telvix:atendimento_fim', aoFimAtendimentoNativo],
      ['telvix:atend_erro', aoAtendErro],
      ['telvix:controle', aoControle],
      ['telvix:controle_pronto', () => {
        prontoAntesDoExtra = false;
        controlesChat(true);
      }],
      ['telvix:clipboard-local', aoClipboardLocal],
      ['telvix:arquivo-inicio', aoArquivoInicio],
      ['telvix:arquivo-recebido', aoArquivoRecebido],
      ['telvix:arquivo-cancelado', () => chatClienteMsg('O envio foi cancelado.', 'sistema')],
      ['telvix:atualizacao_necessaria', () => verificarAtualizacao(true, false)],
      ['telvix:atualizacao_automatica', aoAtualizacaoAutomatica],
      ['telvix:atualizacao_automatica_cancelada', fecharAvisoAtualizacao],
      ['telvix:atualizacao_automatica_falhou', aoAtualizacaoFalhou],
    ];
    for (const [nome, fn] of ouvintes) await ouvir(nome, fn);

    if (!temComandos()) return;

    let soAtender = false;
    try {
      soAtender = (await invocarDireto('modo_atender_apenas')) === true;
    } catch (e) {
      soAtender = false;
    }
    if (soAtender) {
      janelaPrincipal = false;
      document.body.classList.add('modo-atender');
    }

    if (janelaPrincipal) {
      const codigo = await invocar('codigo_atual');
      if (typeof codigo === 'string' && codigo !== '') mostrarCodigo(codigo);
      verificarAtualizacao(false, false);
      setInterval(() => verificarAtualizacao(false, false), INTERVALO_VERIFICACAO_MS);
    }

    try {
      const versao = await invocarDireto('versao_app');
      if (typeof versao === 'string' && versao !== '') {
        const b = $('app-versao');
        b.textContent = 'v' + versao;
        mostrar(b);
        if (versao !== UI_VERSAO) {
          logar('ATENCAO: interface em cache (ui=' + UI_VERSAO + ' backend=' + versao + '). ' +
            'A WebView2 nao recarregou os arquivos apos a atualizacao.');
        }
      }
    } catch (e) {
      // the version button stays empty and hidden
    }

    if (janelaPrincipal) {
      try {
        if ((await invocarDireto('modo_instalado')) === true) await prepararAutostart();
      } catch (e) {
        // portable copy, or the switch could not be set up
      }
    }
  }

  ligarControles();
  window.Telvix = { mostrarCodigo, definirStatus, mostrarPrompt, MSG_APROVACAO };
  iniciar();
})();
