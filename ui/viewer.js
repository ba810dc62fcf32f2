// Agent role of the page (the support agent): the agent card of the home tab, the page's
// modal dialog, the history of served machines with favourites, the settings file, and
// the agent sessions (signalling, WebRTC, panel, tabs) with the page-wide handlers.
//
// Layout of this file:
//   1. pure helpers of the home (also loaded by the unit tests under node)
//   2. shared page functions (log, invoke, telemetria, telaCheia, nomeCurto, iconeMonitor)
//   3. agent home: card, dialog, history, card menu, settings file
//   4. agent sessions and tabs (Sessao, Gerenciador)
//   5. page-wide handlers and start-up
(function () {
  'use strict';

  // ===========================================================================
  // 1. Pure helpers
  // ===========================================================================

  const CHAVE_TEMA = 'telvix:tema';
  const CHAVE_HISTORICO = 'telvix:historico:v1';
  const CHAVE_EXIBICAO = 'telvix:exibicao';
  const MAX_RECENTES = 5;
  const MAX_APELIDO = 24;
  const PADRAO_THUMB = /^data:image\/[a-z.+-]+;base64,[A-Za-z0-9+/=]+$/;
  const GRADIENTES = [
    ['#1f3346', '#2f5f8c'],
    ['#1e3c72', '#2a5298'],
    ['#223a4f', '#3a6ea5'],
    ['#2b3a55', '#4a6fa5'],
    ['#1b2b3a', '#375a80'],
  ];

  function codigoValido(c) {
    return typeof c === 'string' && /^\d{9}$/.test(c);
  }

  function ehRegistro(r) {
    return r !== null && typeof r === 'object' && !Array.isArray(r);
  }

  function textoEmBranco(s) {
    return typeof s !== 'string' || s.trim() === '';
  }

  // Cuts to at most `limite` UTF-16 units without splitting a surrogate pair.
  function cortarTexto(texto, limite) {
    if (texto.length <= limite) return texto;
    let fim = limite;
    const c = texto.charCodeAt(fim - 1);
    if (c >= 0xd800 && c <= 0xdbff) fim -= 1;
    return texto.slice(0, fim);
  }

  function apelidoLimpo(s) {
    return typeof s === 'string' ? cortarTexto(s.trim(), MAX_APELIDO) : '';
  }

  // The first run of nine digits written as three groups of three.
  function mascaraCodigoLocal(codigo) {
    const t = codigo === null || codigo === undefined ? '' : String(codigo);
    return t.replace(/\d{9}/, (m) => m.slice(0, 3) + ' ' + m.slice(3, 6) + ' ' + m.slice(6));
  }

  // Input of the code field: digits only, at most nine, a blank after every full group
  // of three that is followed by another digit.
  function agruparCampoCodigo(valor) {
    const digitos = String(valor).replace(/\D/g, '').slice(0, 9);
    return { digitos, texto: digitos.replace(/(\d{3})(?=\d)/g, '$1 ') };
  }

  function resolverApelidoLocal(valorAtual, sugestaoAnterior, codigo, historico) {
    let valor = typeof valorAtual === 'string' ? valorAtual : '';
    const sugestao = typeof sugestaoAnterior === 'string' ? sugestaoAnterior : '';
    if (sugestao !== '' && valor === sugestao) valor = '';
    if (valor.trim() === '' && codigoValido(codigo) && Array.isArray(historico)) {
      const r = historico.find((x) => ehRegistro(x) && x.codigo === codigo && !textoEmBranco(x.apelido));
      if (r) {
        const apelido = apelidoLimpo(r.apelido);
        return { valor: apelido, sugerido: apelido };
      }
    }
    return { valor, sugerido: '' };
  }

  // What the history stores, given the records newest first: one record per machine (a
  // later record of the same machine hands its favourite mark and nickname to the kept
  // one), every favourite, then at most five others.
  function normalizarHistorico(itens) {
    const mantidos = new Map();
    const saida = [];
    for (const r of Array.isArray(itens) ? itens : []) {
      if (!ehRegistro(r) || !codigoValido(r.codigo)) continue;
      const chave = 'c:' + r.codigo;
      const mantido = mantidos.get(chave);
      if (!mantido) {
        mantidos.set(chave, r);
        saida.push(r);
        continue;
      }
      if (mantido.fav !== true && r.fav === true) mantido.fav = true;
      if (textoEmBranco(mantido.apelido) && !textoEmBranco(r.apelido)) mantido.apelido = r.apelido;
    }
    const favoritos = saida.filter((r) => r.fav === true);
    const outros = saida.filter((r) => r.fav !== true).slice(0, MAX_RECENTES);
    return favoritos.concat(outros);
  }

  // A tab's record in front of the stored ones: the favourite mark (and, after the first
  // save, the nickname) are edited on the cards and live in storage.
  function mesclarRegistroSessao(registro, armazenado, inicial) {
    const lista = Array.isArray(armazenado) ? armazenado : [];
    const igual = lista.find((r) => ehRegistro(r) && r.codigo === registro.codigo);
    if (igual) {
      registro.fav = igual.fav === true;
      if (!inicial) registro.apelido = typeof igual.apelido === 'string' ? igual.apelido : '';
    }
    return [registro].concat(lista.filter((r) => ehRegistro(r) && r.id !== registro.id));
  }

  function novoRegistro(codigo, apelido, agora) {
    return {
      id: agora + '-' + codigo,
      codigo,
      apelido: apelidoLimpo(apelido),
      inicio: agora,
      resultado: 'Solicitado',
      duracao: 0,
    };
  }

  function hashCodigo(codigo) {
    let h = 0;
    for (let i = 0; i < codigo.length; i++) h = (Math.imul(h, 31) + codigo.charCodeAt(i)) | 0;
    return h >>> 0;
  }

  function gradienteCodigo(codigo) {
    const g = GRADIENTES[hashCodigo(String(codigo)) % GRADIENTES.length];
    return 'linear-gradient(135deg, ' + g[0] + ', ' + g[1] + ')';
  }

  // Only a whole base64 image data URL may go into a style's url(): anything else could
  // break out of it and fetch from outside.
  function thumbValida(t) {
    return typeof t === 'string' && PADRAO_THUMB.test(t);
  }

  function corStatus(resultado) {
    if (resultado === 'Concluído') return 'var(--ok)';
    if (resultado === 'Recusado' || resultado === 'Não conectado' || resultado === 'Falhou') return 'var(--erro)';
    return 'var(--off)';
  }

  function formatarData(inicio) {
    if (typeof inicio !== 'number' || !Number.isFinite(inicio)) return '';
    const data = new Date(inicio);
    if (Number.isNaN(data.getTime())) return '';
    try {
      return data.toLocaleString('pt-BR', {
        day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit',
      });
    } catch (e) {
      return '';
    }
  }

  function nomeRegistro(r) {
    return textoEmBranco(r.apelido) ? mascaraCodigoLocal(r.codigo) : r.apelido.trim();
  }

  function dicaRegistro(r, data) {
    const apelido = textoEmBranco(r.apelido) ? '' : r.apelido.trim() + ' · ';
    return apelido + mascaraCodigoLocal(r.codigo) + ' · ' + data;
  }

  // "dados" of the settings file; `ler(chave)` gives the stored text or null.
  function dadosExportacao(ler) {
    const dados = {};
    const historico = ler(CHAVE_HISTORICO);
    if (historico !== null) {
      let lista;
      let json = true;
      try {
        lista = JSON.parse(historico);
      } catch (e) {
        json = false;
      }
      if (!json) {
        dados[CHAVE_HISTORICO] = '[]';
      } else if (!Array.isArray(lista)) {
        dados[CHAVE_HISTORICO] = historico;
      } else {
        dados[CHAVE_HISTORICO] = JSON.stringify(lista.map((r) => {
          if (!ehRegistro(r) || !Object.prototype.hasOwnProperty.call(r, 'thumb')) return r;
          const copia = Object.assign({}, r);
          delete copia.thumb;
          return copia;
        }));
      }
    }
    const tema = ler(CHAVE_TEMA);
    if (tema !== null) dados[CHAVE_TEMA] = tema;
    const exibicao = ler(CHAVE_EXIBICAO);
    if (exibicao !== null) dados[CHAVE_EXIBICAO] = exibicao;
    return dados;
  }

  function arquivoConfig(ler) {
    return JSON.stringify({ app: 'telvix', tipo: 'config', versao: 1, dados: dadosExportacao(ler) }, null, 2);
  }

  // Reads an imported settings file: {dados} or {erro} with the text to show.
  function lerArquivoConfig(texto) {
    let obj;
    try {
      obj = JSON.parse(texto);
    } catch (e) {
      return { erro: 'Arquivo inválido.' };
    }
    if (!ehRegistro(obj) || obj.app !== 'telvix' || obj.tipo !== 'config' ||
        !Object.prototype.hasOwnProperty.call(obj, 'dados') ||
        obj.dados === null || obj.dados === false || obj.dados === 0 || obj.dados === '') {
      return { erro: 'Este arquivo não é uma configuração do Telvix.' };
    }
    return { dados: obj.dados };
  }

  // The [key, value] pairs of an import that may be stored, in order.
  function valoresImportaveis(dados) {
    const pares = [];
    if (!ehRegistro(dados)) return pares;
    for (const chave of [CHAVE_HISTORICO, CHAVE_TEMA, CHAVE_EXIBICAO]) {
      if (!Object.prototype.hasOwnProperty.call(dados, chave)) continue;
      const v = dados[chave];
      if (typeof v !== 'string') continue;
      if (chave === CHAVE_HISTORICO) {
        let lista;
        try {
          lista = JSON.parse(v);
        } catch (e) {
          continue;
        }
        if (!Array.isArray(lista)) continue;
      }
      pares.push([chave, v]);
    }
    return pares;
  }

  // Card menu next to its button: right-aligned to it, below it, or above it near the
  // bottom edge; never closer than 8 pixels to the window's edges.
  function posicaoMenu(botao, largura, altura, alturaJanela) {
    const w = largura > 0 ? largura : 160;
    const left = Math.max(8, botao.right - w);
    let top = botao.bottom + 4;
    if (top + altura > alturaJanela - 8) top = Math.max(8, botao.top - 4 - altura);
    return { left, top };
  }

  // Kind, icon and title of the failure dialog of a tab that ended with an error.
  function classificarFalha(msg, motivo) {
    const texto = typeof msg === 'string' ? msg : '';
    if (motivo === 'inicializacao_falhou') {
      return { tipo: 'aviso', icone: '🖥️', titulo: 'A transmissão não iniciou', perdida: false };
    }
    if (motivo === 'desconectado' || motivo === 'peer_encerrou' || motivo === 'timeout_conexao' ||
        texto.toLowerCase().includes('perdida')) {
      return { tipo: 'info', icone: '⟳', titulo: 'Conexão perdida', perdida: true };
    }
    if (motivo === 'refused' || motivo === 'recusado') {
      return { tipo: 'aviso', icone: '🚫', titulo: 'Acesso recusado pelo cliente', perdida: false };
    }
    return { tipo: 'erro', icone: '✕', titulo: 'Não foi possível conectar', perdida: false };
  }

  function nomeCurto(rotulo) {
    const t = typeof rotulo === 'string' ? rotulo : '';
    const i = t.indexOf('—');
    const nome = (i >= 0 ? t.slice(i + 1) : t).trim();
    return nome === '' ? 'outro atendente' : nome;
  }

  const puras = {
    codigoValido, cortarTexto, mascaraCodigoLocal, agruparCampoCodigo, resolverApelidoLocal,
    normalizarHistorico, mesclarRegistroSessao, novoRegistro, hashCodigo, gradienteCodigo,
    thumbValida, corStatus, formatarData, nomeRegistro, dicaRegistro, dadosExportacao,
    arquivoConfig, lerArquivoConfig, valoresImportaveis, posicaoMenu, classificarFalha, nomeCurto,
  };
  if (typeof module === 'object' && module && module.exports) module.exports = puras;
  if (typeof document === 'undefined') return;

  // TXProto (proto.js) is read once at load; the home's two helpers fall back to local
  // copies while it is absent.
  const TX = typeof TXProto === 'object' && TXProto ? TXProto : null;
  const mascaraCodigo = TX && typeof TX.mascaraCodigo === 'function' ? TX.mascaraCodigo : mascaraCodigoLocal;
  const resolverApelido = TX && typeof TX.resolverApelido === 'function' ? TX.resolverApelido : resolverApelidoLocal;

  // ===========================================================================
  // 2. Shared page functions
  // ===========================================================================

  function shell() {
    const s = window.__TELVIX__;
    return s && typeof s === 'object' ? s : null;
  }

  // Invokes a command: its result, or undefined when it rejects or the shell is missing.
  async function invoke(cmd, args) {
    const s = shell();
    if (!s || typeof s.invoke !== 'function') return undefined;
    try {
      return await s.invoke(cmd, args || {});
    } catch (e) {
      return undefined;
    }
  }

  function log(msg) {
    invoke('log_viewer', { msg: String(msg) });
  }

  function telemetria(evento, detalhes, sessaoId) {
    invoke('telemetria_evento', {
      evento,
      sessaoId: typeof sessaoId === 'string' ? sessaoId : null,
      detalhes: detalhes && typeof detalhes === 'object' ? detalhes : {},
    });
  }

  // Full screen belongs to the window: one state shared by every tab.
  let cheiaAtiva = false;
  function telaCheia(ativar) {
    cheiaAtiva = ativar === true;
    invoke('tela_cheia', { ativar: cheiaAtiva });
  }

  // Pictogram of a monitor button: a screen on a stand with its number in the middle.
  function iconeMonitor(n) {
    const NS = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 22');
    svg.setAttribute('width', '24');
    svg.setAttribute('height', '22');
    svg.setAttribute('aria-hidden', 'true');
    svg.classList.add('icone-monitor');
    const tela = document.createElementNS(NS, 'rect');
    for (const [k, v] of [['x', '1.5'], ['y', '1.5'], ['width', '21'], ['height', '14'], ['rx', '2'],
      ['fill', 'none'], ['stroke', 'currentColor'], ['stroke-width', '1.6']]) tela.setAttribute(k, v);
    const pe = document.createElementNS(NS, 'path');
    pe.setAttribute('d', 'M9 20.5h6M12 15.5v5');
    pe.setAttribute('stroke', 'currentColor');
    pe.setAttribute('stroke-width', '1.6');
    pe.setAttribute('stroke-linecap', 'round');
    const num = document.createElementNS(NS, 'text');
    for (const [k, v] of [['x', '12'], ['y', '12.2'], ['text-anchor', 'middle'], ['font-size', '9'],
      ['font-weight', '700'], ['fill', 'currentColor']]) num.setAttribute(k, v);
    num.textContent = String(n);
    svg.append(tela, pe, num);
    return svg;
  }

  // baseUrl() and resumoJanela(arr) belong with the sessions (section 4).

  const $ = (id) => document.getElementById(id);
  const mostrar = (el) => el && el.classList.remove('oculto');
  const esconder = (el) => el && el.classList.add('oculto');
  const visivel = (el) => !!el && !el.classList.contains('oculto');

  function lerChave(chave) {
    try {
      return window.localStorage.getItem(chave);
    } catch (e) {
      return null;
    }
  }

  function gravarChave(chave, valor) {
    try {
      window.localStorage.setItem(chave, valor);
      return true;
    } catch (e) {
      return false;
    }
  }

  // ===========================================================================
  // 3. Agent home
  // ===========================================================================

  let apelidoSugerido = '';
  let menuCardAlvo = null;
  let dialogoBloqueante = false;

  // --- status line of the agent card ---------------------------------------

  function estadoConexao(txt, erro) {
    const el = $('estado-conexao');
    el.textContent = typeof txt === 'string' ? txt : '';
    el.classList.toggle('estado--erro', erro === true);
  }
  const estadoDestrava = estadoConexao;

  // --- modal dialog ----------------------------------------------------------

  function mostrarDialogo(opcoes) {
    const o = opcoes || {};
    const tipo = o.tipo === 'erro' || o.tipo === 'info' ? o.tipo : 'aviso';
    const iconePadrao = tipo === 'erro' ? '✕' : tipo === 'info' ? '⟳' : '⚠';
    const icone = $('dialogo-icone');
    icone.textContent = typeof o.icone === 'string' && o.icone !== '' ? o.icone : iconePadrao;
    icone.className = 'dialogo-icone dialogo-icone--' + tipo;
    $('dialogo-titulo').textContent = o.titulo === undefined || o.titulo === null ? '' : String(o.titulo);
    $('dialogo-msg').textContent = o.mensagem === undefined || o.mensagem === null ? '' : String(o.mensagem);
    const acoesEl = $('dialogo-acoes');
    acoesEl.textContent = '';
    const acoes = Array.isArray(o.acoes) && o.acoes.length > 0 ? o.acoes : [{ label: 'OK', tipo: 'secundaria' }];
    for (const a of acoes) {
      const b = document.createElement('button');
      b.type = 'button';
      const estilo = a.tipo === 'primaria' || a.tipo === 'perigo' ? a.tipo : 'secundaria';
      b.className = 'btn btn--' + estilo;
      b.textContent = String(a.label);
      b.addEventListener('click', () => {
        fecharDialogo();
        if (typeof a.onClick === 'function') a.onClick();
      });
      acoesEl.appendChild(b);
    }
    dialogoBloqueante = o.bloqueante === true;
    mostrar($('dialogo-overlay'));
    const primeiro = acoesEl.querySelector('button');
    if (primeiro) primeiro.focus();
  }

  function fecharDialogo() {
    dialogoBloqueante = false;
    esconder($('dialogo-overlay'));
  }

  function dialogoDeFalha(msg, motivo, cod, nome) {
    const c = classificarFalha(msg, motivo);
    const acoes = [];
    if (codigoValido(cod)) {
      acoes.push({
        label: c.perdida ? 'Reconectar' : 'Repetir',
        tipo: 'primaria',
        onClick: () => repetirConexao(cod, nome),
      });
    }
    acoes.push({ label: 'Voltar', tipo: 'secundaria' });
    mostrarDialogo({
      tipo: c.tipo,
      icone: c.icone,
      titulo: c.titulo,
      mensagem: typeof msg === 'string' && msg !== '' ? msg : 'A sessão foi encerrada.',
      acoes,
    });
  }

  // Brings a code back into the connect form for one more click; never connects by itself.
  function repetirConexao(cod, nome) {
    if (gerenciador) {
      gerenciador.mostrarInicio();
      if (!gerenciador.pendente) novaConexaoDestravada();
    }
    const campo = $('codigo-alvo');
    campo.value = mascaraCodigo(cod);
    aoDigitarCodigo();
    $('apelido-alvo').value = typeof nome === 'string' ? nome : '';
    if (campoCodigoVisivel()) campo.focus();
  }

  // --- password and connect panels -----------------------------------------

  function pintarBotaoSenha() {
    const b = $('btn-mostrar-senha');
    const dica = $('senha').type === 'text' ? 'Ocultar senha' : 'Mostrar senha';
    b.title = dica;
    b.setAttribute('aria-label', dica);
  }

  function alternarSenha() {
    const campo = $('senha');
    campo.type = campo.type === 'password' ? 'text' : 'password';
    pintarBotaoSenha();
    campo.focus();
  }

  // Back to the password panel.
  function reTrancar() {
    esconder($('painel-conectar'));
    mostrar($('painel-tranca'));
    const campo = $('senha');
    campo.value = '';
    campo.type = 'password';
    pintarBotaoSenha();
  }

  // The connect panel, once the team password was accepted.
  function mostrarPainelConectar() {
    esconder($('painel-tranca'));
    mostrar($('painel-conectar'));
    const campo = $('senha');
    campo.value = '';
    campo.type = 'password';
    pintarBotaoSenha();
  }

  function campoCodigoVisivel() {
    const campo = $('codigo-alvo');
    return visivel($('painel-conectar')) && campo.getClientRects().length > 0;
  }

  function aoDigitarCodigo() {
    const campo = $('codigo-alvo');
    const g = agruparCampoCodigo(campo.value);
    campo.value = g.texto;
    $('btn-conectar').disabled = g.digitos.length !== 9;
    const apelido = $('apelido-alvo');
    const r = resolverApelido(apelido.value, apelidoSugerido, g.digitos, lerHistorico());
    apelido.value = r.valor;
    apelidoSugerido = r.sugerido;
    if ($('estado-conexao').classList.contains('estado--erro')) estadoConexao('');
  }

  function aoDigitarApelido() {
    if ($('apelido-alvo').value !== apelidoSugerido) apelidoSugerido = '';
  }

  // --- history storage -------------------------------------------------------

  function lerHistorico() {
    const texto = lerChave(CHAVE_HISTORICO);
    if (texto === null) return [];
    try {
      const v = JSON.parse(texto);
      return Array.isArray(v) ? v : [];
    } catch (e) {
      return [];
    }
  }

  function salvarHistorico(itens) {
    gravarChave(CHAVE_HISTORICO, JSON.stringify(normalizarHistorico(itens)));
    renderHistorico();
  }

  function alterarMaquina(codigo, fn) {
    const texto = lerChave(CHAVE_HISTORICO);
    let lista = [];
    if (texto !== null) {
      let v;
      try {
        v = JSON.parse(texto);
      } catch (e) {
        v = [];
      }
      if (!Array.isArray(v)) return;
      lista = v;
    }
    const alvo = lista.find((r) => ehRegistro(r) && String(r.codigo) === String(codigo));
    if (alvo) fn(alvo);
    salvarHistorico(lista);
  }

  function removerMaquina(codigo) {
    const lista = lerHistorico().filter((r) => !(ehRegistro(r) && r.codigo === codigo));
    gravarChave(CHAVE_HISTORICO, JSON.stringify(lista));
    suprimirSessoes(codigo);
    renderHistorico();
  }

  // A tab whose machine was removed never writes the history again.
  function suprimirSessoes(codigo) {
    for (const s of todasSessoes()) {
      if (s && s.historicoAtual && s.historicoAtual.codigo === codigo) s.historicoSuprimido = true;
    }
  }

  // Saves a tab's record (`historicoAtual`) in front of the stored ones.
  function gravarHistoricoSessao(sessao, inicial) {
    if (!sessao || sessao.historicoSuprimido || !sessao.historicoAtual) return;
    salvarHistorico(mesclarRegistroSessao(sessao.historicoAtual, lerHistorico(), inicial === true));
  }

  function limparRecentes() {
    mostrarDialogo({
      tipo: 'aviso',
      icone: '🗑️',
      titulo: 'Limpar conexões recentes?',
      mensagem: 'Isso apaga a lista de conexões recentes desta máquina. Os FAVORITOS são mantidos. ' +
        'Não afeta nenhuma sessão em andamento.',
      acoes: [
        {
          label: 'Limpar',
          tipo: 'perigo',
          onClick: () => {
            gravarChave(CHAVE_HISTORICO, JSON.stringify(lerHistorico().filter((r) => ehRegistro(r) && r.fav === true)));
            renderHistorico();
          },
        },
        { label: 'Cancelar', tipo: 'secundaria' },
      ],
    });
  }

  // --- history display -------------------------------------------------------

  function modoLista() {
    return lerChave(CHAVE_EXIBICAO) === 'lista';
  }

  function pintarBotaoModo() {
    const b = $('btn-modo-exibicao');
    const lista = modoLista();
    b.textContent = lista ? '▦' : '▤';
    const dica = lista ? 'Ver em cards' : 'Ver em lista';
    b.title = dica;
    b.setAttribute('aria-label', dica);
  }

  function alternarModo() {
    gravarChave(CHAVE_EXIBICAO, modoLista() ? 'cards' : 'lista');
    pintarBotaoModo();
    renderHistorico();
  }

  function criarEstrela(r) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'card-estrela' + (r.fav === true ? ' ativa' : '');
    b.textContent = r.fav === true ? '⭐' : '☆';
    const dica = r.fav === true ? 'Remover dos favoritos' : 'Favoritar';
    b.title = dica;
    b.setAttribute('aria-label', dica);
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      alterarMaquina(r.codigo, (x) => {
        x.fav = x.fav !== true;
      });
    });
    b.addEventListener('dblclick', (e) => e.stopPropagation());
    return b;
  }

  function criarBotaoMenu(r) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'card-menu-btn';
    b.textContent = '⋮';
    b.title = 'Opções';
    b.setAttribute('aria-label', 'Opções');
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      abrirMenuCard(r, b);
    });
    b.addEventListener('dblclick', (e) => e.stopPropagation());
    return b;
  }

  function criarPonto(r) {
    const p = document.createElement('span');
    p.className = 'card-status';
    p.style.background = corStatus(r.resultado);
    return p;
  }

  function criarItemHistorico(r, lista) {
    const data = formatarData(r.inicio);
    const nome = nomeRegistro(r);
    const item = document.createElement('div');
    item.className = lista ? 'linha-maquina' : 'card-maquina';
    item.tabIndex = 0;
    item.setAttribute('role', 'button');
    item.setAttribute('aria-label', 'Conectar em ' + nome);
    item.title = dicaRegistro(r, data);
    item.dataset.codigo = r.codigo;

    const nomeEl = document.createElement('span');
    nomeEl.className = 'card-nome';
    nomeEl.textContent = nome;

    if (lista) {
      item.appendChild(criarPonto(r));
      item.appendChild(nomeEl);
      if (!textoEmBranco(r.apelido)) {
        const cod = document.createElement('span');
        cod.className = 'linha-codigo';
        cod.textContent = mascaraCodigo(r.codigo);
        item.appendChild(cod);
      }
      const dataEl = document.createElement('span');
      dataEl.className = 'linha-data';
      dataEl.textContent = data;
      item.appendChild(dataEl);
      item.appendChild(criarEstrela(r));
      item.appendChild(criarBotaoMenu(r));
    } else {
      const foto = document.createElement('div');
      foto.className = 'card-foto';
      if (thumbValida(r.thumb)) foto.style.backgroundImage = 'url("' + r.thumb + '")';
      else foto.style.backgroundImage = gradienteCodigo(r.codigo);
      foto.appendChild(criarPonto(r));
      foto.appendChild(criarEstrela(r));
      const rodape = document.createElement('div');
      rodape.className = 'card-rodape';
      rodape.appendChild(nomeEl);
      rodape.appendChild(criarBotaoMenu(r));
      item.appendChild(foto);
      item.appendChild(rodape);
    }

    item.addEventListener('click', () => usarNoCampo(r));
    item.addEventListener('dblclick', (e) => {
      if (e.target instanceof Element && e.target.closest('button')) return;
      conectarItemHistorico(r);
    });
    item.addEventListener('keydown', (e) => {
      if (e.target !== item) return;
      if (e.key === 'Enter') {
        e.preventDefault();
        conectarItemHistorico(r);
      } else if (e.key === ' ') {
        e.preventDefault();
        usarNoCampo(r);
      }
    });
    return item;
  }

  function linhaVazia(texto) {
    const p = document.createElement('p');
    p.className = 'historico-vazio';
    p.textContent = texto;
    return p;
  }

  function renderHistorico() {
    const todos = lerHistorico().filter((r) => ehRegistro(r) && codigoValido(r.codigo));
    const favoritos = todos.filter((r) => r.fav === true);
    const recentes = todos.filter((r) => r.fav !== true).slice(0, MAX_RECENTES);
    const lista = modoLista();

    const favLista = $('favoritos-lista');
    favLista.textContent = '';
    favLista.classList.toggle('modo-lista', lista);
    for (const r of favoritos) favLista.appendChild(criarItemHistorico(r, lista));
    if (favoritos.length > 0) mostrar($('favoritos'));
    else esconder($('favoritos'));

    const recLista = $('historico-lista');
    recLista.textContent = '';
    recLista.classList.toggle('modo-lista', lista);
    if (recentes.length > 0) {
      mostrar($('btn-limpar-historico'));
      for (const r of recentes) recLista.appendChild(criarItemHistorico(r, lista));
    } else {
      esconder($('btn-limpar-historico'));
      recLista.appendChild(linhaVazia(favoritos.length > 0
        ? 'Suas outras conexões aparecerão aqui.'
        : 'Nenhum atendimento realizado neste computador.'));
    }
  }

  // --- using a card ----------------------------------------------------------

  function usarNoCampo(r) {
    if (!campoCodigoVisivel()) return;
    const campo = $('codigo-alvo');
    campo.value = mascaraCodigo(r.codigo);
    aoDigitarCodigo();
    const apelido = apelidoLimpo(r.apelido);
    $('apelido-alvo').value = apelido;
    apelidoSugerido = apelido;
    campo.focus();
  }

  function conectarItemHistorico(r) {
    if (!r || !codigoValido(r.codigo)) return;
    usarNoCampo(r);
    if (!campoCodigoVisivel()) return;
    if (agruparCampoCodigo($('codigo-alvo').value).digitos.length !== 9) return;
    const p = gerenciador && gerenciador.pendente;
    if (p && (p.estado === 'solicitando' || p.estado === 'aguardando' || p.estado === 'conectando')) return;
    $('form-conectar').requestSubmit();
  }

  // --- card menu -------------------------------------------------------------

  function abrirMenuCard(r, botao) {
    const menu = $('menu-card');
    menuCardAlvo = r;
    menu.querySelector('[data-acao="favoritar"]').textContent = r.fav === true ? 'Remover dos favoritos' : 'Favoritar';
    mostrar(menu);
    const caixa = menu.getBoundingClientRect();
    const pos = posicaoMenu(botao.getBoundingClientRect(), caixa.width, caixa.height, window.innerHeight);
    menu.style.left = pos.left + 'px';
    menu.style.top = pos.top + 'px';
  }

  function fecharMenuCard() {
    menuCardAlvo = null;
    esconder($('menu-card'));
  }

  function aoAcaoMenu(e) {
    const b = e.target instanceof Element ? e.target.closest('button[data-acao]') : null;
    if (!b) return;
    const r = menuCardAlvo;
    fecharMenuCard();
    if (!r) return;
    switch (b.dataset.acao) {
      case 'conectar':
        conectarItemHistorico(r);
        break;
      case 'favoritar':
        alterarMaquina(r.codigo, (x) => {
          x.fav = x.fav !== true;
        });
        break;
      case 'renomear': {
        const atual = typeof r.apelido === 'string' ? r.apelido : '';
        const resposta = window.prompt('Nome para esta máquina (deixe vazio para remover o nome):', atual);
        if (resposta !== null) {
          alterarMaquina(r.codigo, (x) => {
            x.apelido = apelidoLimpo(resposta);
          });
        }
        break;
      }
      case 'remover':
        removerMaquina(r.codigo);
        break;
      default:
        break;
    }
  }

  // --- settings file ---------------------------------------------------------

  function exportarConfig() {
    const blob = new Blob([arquivoConfig(lerChave)], { type: 'application/json' });
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = 'telvix-config.json';
    a.click();
    setTimeout(() => URL.revokeObjectURL(url), 2000);
    estadoConexao('Configurações exportadas.');
  }

  function escolherImportacao() {
    const entrada = $('arq-importar-config');
    entrada.value = '';
    entrada.click();
  }

  async function aoArquivoImportado() {
    const entrada = $('arq-importar-config');
    const arquivo = entrada.files && entrada.files[0];
    if (!arquivo) return;
    let texto;
    try {
      texto = await arquivo.text();
    } catch (e) {
      estadoConexao('Não foi possível ler o arquivo.', true);
      return;
    }
    const r = lerArquivoConfig(texto);
    if (r.erro) {
      estadoConexao(r.erro, true);
      return;
    }
    mostrarDialogo({
      tipo: 'aviso',
      icone: '📥',
      titulo: 'Importar configurações?',
      mensagem: 'Isso substitui seus favoritos, conexões recentes e tema por este arquivo. ' +
        'As configurações atuais desta máquina serão perdidas.',
      acoes: [
        { label: 'Importar', tipo: 'perigo', onClick: () => aplicarImportacao(r.dados) },
        { label: 'Cancelar', tipo: 'secundaria' },
      ],
    });
  }

  function aplicarImportacao(dados) {
    const pares = valoresImportaveis(dados);
    if (pares.length === 0) {
      estadoConexao('Nada para importar neste arquivo.', true);
      return;
    }
    let falhou = false;
    for (const [chave, valor] of pares) {
      if (!gravarChave(chave, valor)) falhou = true;
    }
    pintarBotaoModo();
    renderHistorico();
    window.dispatchEvent(new Event('telvix:tema'));
    if (falhou) estadoConexao('Não foi possível gravar todas as configurações importadas.', true);
    else estadoConexao('Configurações importadas.');
  }

  // --- help balloon ----------------------------------------------------------

  function alternarAjuda(e) {
    e.stopPropagation();
    const balao = $('ajuda-historico');
    if (visivel(balao)) esconder(balao);
    else mostrar(balao);
  }

  // ===========================================================================
  // 4. Agent sessions and tabs
  // ===========================================================================
  //
  // `Sessao` (one agent tab: signalling socket, peer connection, channels, panel,
  // statistics) and `Gerenciador` (the tabs manager) live here, with `baseUrl()` and
  // `resumoJanela(arr)`. What the home above expects of them:
  //   - `gerenciador`: the one Gerenciador of the page, with `pendente` (the pending
  //     session or null), `abas` (Map id -> Sessao), `ativa()`, `mostrarInicio()`,
  //     `totalEmCurso()` and `sairTudo()`;
  //   - a Sessao carries `estado`, `historicoAtual` and `historicoSuprimido`, saves its
  //     record with gravarHistoricoSessao(this, inicial), starts it with novoRegistro(),
  //     and may offer `liberarTudo()`, `enviarMovimentoPendente()` and
  //     `fecharMenuTeclas()` for the page-wide handlers of section 5;
  //   - `novaConexaoDestravada(msg)` prepares the pending session;
  //   - `aoEnviarSenha()` and `aoEnviarConexao()` take the two forms' submissions;
  //   - on "unlocked" the session code calls mostrarPainelConectar().

  let gerenciador = null;

  function novaConexaoDestravada(msg) {
    if (typeof msg === 'string') estadoConexao(msg);
  }

  function aoEnviarSenha() {
    // unlock with the typed password: agent signalling
  }

  function aoEnviarConexao() {
    // "connect_by_code": agent signalling
  }

  function todasSessoes() {
    if (!gerenciador) return [];
    const lista = gerenciador.abas ? Array.from(gerenciador.abas.values()) : [];
    if (gerenciador.pendente) lista.push(gerenciador.pendente);
    return lista;
  }

  window.TelvixViewer = {
    sair() {
      if (gerenciador) gerenciador.sairTudo();
    },
    temSessoesAtivas() {
      return !!gerenciador && gerenciador.totalEmCurso() > 0;
    },
  };

  window.__txAtendendoAtivo = function () {
    const s = gerenciador && gerenciador.ativa();
    return !!(s && s.canalCtrl && s.canalCtrl.readyState === 'open');
  };

  // ===========================================================================
  // 5. Page-wide handlers and start-up
  // ===========================================================================

  // The shell's own drop handling is off so that the page receives dropped files; a drop
  // that no session took must not open the file in place of the page.
  function barrarSoltura(e) {
    if (e.defaultPrevented) return;
    const tipos = e.dataTransfer ? Array.from(e.dataTransfer.types || []) : [];
    if (!tipos.includes('Files')) return;
    e.preventDefault();
    if (e.type === 'dragover') e.dataTransfer.dropEffect = 'none';
  }

  // One loop for the whole page: the active tab's pending pointer move, once per frame.
  function quadro() {
    const s = gerenciador && gerenciador.ativa();
    if (s && s.moveP && typeof s.enviarMovimentoPendente === 'function') s.enviarMovimentoPendente();
    window.requestAnimationFrame(quadro);
  }

  function liberarTodas() {
    for (const s of todasSessoes()) {
      if (s && typeof s.liberarTudo === 'function') s.liberarTudo();
    }
  }

  function aoCliqueDocumento(e) {
    const alvo = e.target instanceof Element ? e.target : null;
    const menu = $('menu-card');
    if (visivel(menu) && alvo && !alvo.closest('#menu-card') && !alvo.closest('.card-menu-btn')) fecharMenuCard();
    const balao = $('ajuda-historico');
    if (visivel(balao) && alvo && !alvo.closest('#ajuda-historico')) esconder(balao);
    const s = gerenciador && gerenciador.ativa();
    if (s && typeof s.fecharMenuTeclas === 'function') s.fecharMenuTeclas();
  }

  function aoTeclaDocumento(e) {
    if (e.key !== 'Escape') return;
    if (visivel($('menu-card'))) fecharMenuCard();
    if (visivel($('ajuda-historico'))) esconder($('ajuda-historico'));
    if (visivel($('dialogo-overlay')) && !dialogoBloqueante) fecharDialogo();
  }

  function ligarInicio() {
    $('form-destrava').addEventListener('submit', (e) => {
      e.preventDefault();
      aoEnviarSenha();
    });
    $('form-conectar').addEventListener('submit', (e) => {
      e.preventDefault();
      aoEnviarConexao();
    });
    $('btn-mostrar-senha').addEventListener('click', alternarSenha);
    $('codigo-alvo').addEventListener('input', aoDigitarCodigo);
    $('apelido-alvo').addEventListener('input', aoDigitarApelido);
    $('link-atendente').addEventListener('click', (e) => {
      e.preventDefault();
      if (visivel($('painel-tranca'))) $('senha').focus();
      else $('codigo-alvo').focus();
    });

    $('btn-exportar-config').addEventListener('click', exportarConfig);
    $('btn-importar-config').addEventListener('click', escolherImportacao);
    $('arq-importar-config').addEventListener('change', aoArquivoImportado);

    $('btn-modo-exibicao').addEventListener('click', alternarModo);
    $('btn-ajuda-historico').addEventListener('click', alternarAjuda);
    $('btn-fechar-ajuda-historico').addEventListener('click', () => esconder($('ajuda-historico')));
    $('btn-limpar-historico').addEventListener('click', limparRecentes);
    $('menu-card').addEventListener('click', aoAcaoMenu);

    $('dialogo-overlay').addEventListener('click', (e) => {
      if (e.target === e.currentTarget && !dialogoBloqueante) fecharDialogo();
    });

    document.addEventListener('click', aoCliqueDocumento);
    document.addEventListener('keydown', aoTeclaDocumento);
    window.addEventListener('dragover', barrarSoltura);
    window.addEventListener('drop', barrarSoltura);
    window.addEventListener('blur', liberarTodas);
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) liberarTodas();
    });
    window.requestAnimationFrame(quadro);
  }

  ligarInicio();
  pintarBotaoSenha();
  pintarBotaoModo();
  renderHistorico();
})();
