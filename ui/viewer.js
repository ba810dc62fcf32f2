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

  // TXProto: in the page, proto.js loads before this file; under node it is required.
  const TXP = typeof TXProto === 'object' && TXProto
    ? TXProto
    : typeof require === 'function' ? require('./proto.js') : null;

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

  const cortarTexto = TXP.cortarTexto;

  function apelidoLimpo(s) {
    return typeof s === 'string' ? cortarTexto(s.trim(), MAX_APELIDO) : '';
  }

  // Input of the code field: digits only, at most nine, a blank after every full group
  // of three that is followed by another digit.
  function agruparCampoCodigo(valor) {
    const digitos = String(valor).replace(/\D/g, '').slice(0, 9);
    return { digitos, texto: digitos.replace(/(\d{3})(?=\d)/g, '$1 ') };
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
    return textoEmBranco(r.apelido) ? TXP.mascaraCodigo(r.codigo) : r.apelido.trim();
  }

  function dicaRegistro(r, data) {
    const apelido = textoEmBranco(r.apelido) ? '' : r.apelido.trim() + ' · ';
    return apelido + TXP.mascaraCodigo(r.codigo) + ' · ' + data;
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
    if (motivo === 'compartilhamento_encerrado') {
      return { tipo: 'aviso', icone: '🖥️', titulo: 'Compartilhamento encerrado', perdida: false };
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

  // --- pure helpers of the agent sessions ------------------------------------

  const SERVIDOR_PADRAO = 'wss://sinal.telvix.orbalin.com.br';
  const STUN_PADRAO = TXP.STUN_PADRAO;
  const ENCERRAMENTOS_NORMAIS = new Set([
    'encerrar', 'viewer_encerrou', 'viewer_disconnect', 'viewer_disconnected', 'aprovacao_cancelada',
  ]);

  function textoOuNulo(v) {
    return typeof v === 'string' && v !== '' ? v : null;
  }

  // The agent socket's address: one trailing "/" of the base removed, then "/ws/viewer".
  function urlViewer(base) {
    const b = typeof base === 'string' ? base : SERVIDOR_PADRAO;
    return (b.endsWith('/') ? b.slice(0, -1) : b) + '/ws/viewer';
  }

  // Nearest-rank summary of a window of samples; null for an empty window.
  function resumoJanela(arr) {
    if (!Array.isArray(arr) || arr.length === 0) return null;
    const v = arr.slice().sort((a, b) => a - b);
    const n = v.length;
    const pos = (k) => Math.min(n - 1, Math.max(0, k - 1));
    return { p50: v[pos(Math.ceil(n / 2))], p95: v[pos(Math.ceil((19 * n) / 20))], max: v[n - 1] };
  }

  const REJEICOES = {
    refused: ['O cliente recusou o acesso.', '🚫', 'Acesso recusado',
      'O cliente recusou o pedido de acesso a este computador.', false],
    timeout: ['O cliente não respondeu a tempo.', '⏳', 'Sem resposta do cliente',
      'O cliente não respondeu ao pedido de acesso a tempo. Confirme com ele e tente de novo.', true],
    code_not_found: ['Código não encontrado (o cliente está com o Telvix aberto?).', '🖥️', 'Computador inacessível',
      'Não encontramos esse computador. Verifique se ele está ligado, conectado à internet e com o Telvix aberto lá.', true],
    machine_busy: ['Essa máquina já está em atendimento e o Telvix dela é antigo: peça para atualizar para dois atendentes conectarem juntos.',
      '👥', 'Já está em atendimento',
      'Esse computador já está sendo atendido, e o Telvix dele é de uma versão antiga, que aceita um atendente por vez. Peça ao colega para atualizar o Telvix do cliente — aí vocês dois conectam juntos.', false],
    machine_pending: ['Outro atendente está aguardando o cliente aceitar. Tente de novo em instantes.', '⏳', 'Aguardando o cliente',
      'Outro atendente acabou de pedir acesso a este computador e o cliente ainda não respondeu. Tente de novo em alguns segundos.', true],
    machine_full: ['Essa máquina já está com o máximo de atendentes conectados.', '👥', 'Atendimento lotado',
      'Este computador já está com o número máximo de atendentes conectados ao mesmo tempo.', false],
    server_busy: ['Servidor ocupado, tente mais tarde.', '⏳', 'Servidor ocupado',
      'O servidor está ocupado no momento. Tente novamente em instantes.', true],
    // The client approved, but its screen could not be shared; on a Wayland desktop the
    // desktop's own sharing dialog decides, and each of its outcomes has words of its own.
    inicializacao_falhou: ['A captura de tela não iniciou no computador do cliente.', '🖥️', 'A transmissão não iniciou',
      'Não foi possível iniciar a captura de tela no computador remoto. Verifique o monitor, a sessão gráfica e o driver de vídeo.', true],
    compartilhamento_recusado: ['O cliente recusou o compartilhamento da tela.', '🚫', 'Compartilhamento recusado',
      'O cliente aceitou o atendimento, mas recusou compartilhar a tela na janela do próprio sistema. Se foi engano, peça para escolher Compartilhar nessa janela e tente de novo.', true],
    portal_ausente: ['O computador do cliente não tem o portal de compartilhamento de tela.', '🧩', 'Compartilhamento de tela indisponível',
      'O computador do cliente usa uma sessão Wayland sem o portal de compartilhamento de tela do desktop. Peça para instalar os pacotes xdg-desktop-portal e o portal do desktop dele (xdg-desktop-portal-gnome no GNOME, xdg-desktop-portal-kde no KDE Plasma) e tente de novo.', true],
    compartilhamento_sem_resposta: ['O cliente não respondeu à janela de compartilhamento da tela.', '⏳', 'Compartilhamento sem resposta',
      'O sistema do cliente pediu, numa janela própria, para compartilhar a tela, e ninguém respondeu a tempo. Confirme com ele e tente de novo.', true],
  };

  function motivoAmigavel(reason) {
    const r = Object.prototype.hasOwnProperty.call(REJEICOES, reason) ? REJEICOES[reason] : null;
    return r ? r[0] : 'Conexão recusada.';
  }

  // The rejection dialog of a "connect_rejected" reason; "Repetir" only with a known code.
  function dialogoRejeicao(reason, codigoConhecido) {
    const r = Object.prototype.hasOwnProperty.call(REJEICOES, reason) ? REJEICOES[reason] : null;
    if (r) return { tipo: 'aviso', icone: r[1], titulo: r[2], mensagem: r[3], repetir: r[4] && codigoConhecido };
    return { tipo: 'erro', icone: '✕', titulo: 'Não foi possível conectar', mensagem: 'Conexão recusada.', repetir: codigoConhecido };
  }

  // [status text, waiting dialog's text] of a "connect_progress" stage; null for another stage.
  function textoProgressoConexao(stage) {
    switch (stage) {
      case 'desktop_dialog':
        return ['O cliente aceitou; o sistema dele pede para compartilhar a tela…',
          'O cliente aceitou. Agora o sistema do computador dele pergunta, numa janela própria, se pode compartilhar a tela. Aguarde a resposta dele.'];
      case 'desktop_answered':
        return ['Iniciando a transmissão…', 'O cliente respondeu. A transmissão está começando.'];
      default:
        return null;
    }
  }

  function motivoEncerramentoAmigavel(reason) {
    switch (reason) {
      case 'pipeline_encerrou':
      case 'pipeline_falhou':
        return 'A captura de tela parou no computador remoto. Tente novamente ou verifique o monitor e o driver de vídeo.';
      case 'inicializacao_falhou':
        return 'Não foi possível iniciar a captura de tela no computador remoto. Verifique o monitor, a sessão gráfica e o driver de vídeo.';
      case 'compartilhamento_encerrado':
        return 'O cliente parou o compartilhamento da tela.';
      case 'timeout_offer':
      case 'timeout_conexao':
        return 'O computador remoto não concluiu a conexão a tempo.';
      case 'relay_indisponivel':
        return 'O computador remoto não conseguiu usar o servidor de retransmissão (TURN): as credenciais foram recusadas ou o servidor não respondeu.';
      case 'desconectado':
      case 'conexao_fechada':
      case 'peer_encerrou':
        return 'A conexão com o computador remoto foi interrompida.';
      case 'encerrar':
      case 'viewer_encerrou':
        return 'A sessão foi encerrada.';
      default:
        return 'A sessão foi encerrada pelo computador remoto.';
    }
  }

  // What an "error" of the server does to the pending tab.
  function efeitoErroServidor(code, message) {
    switch (code) {
      case 'bad_password': return { texto: 'Senha inválida.', erro: false, esquecerSenha: true };
      case 'locked': return { texto: 'Destrave com a senha primeiro.', erro: false };
      case 'rate_limited': return { texto: 'Muitas tentativas. Aguarde.', erro: false };
      case 'version_mismatch':
      case 'versao_minima': return { texto: 'Atualização necessária.', erro: false, atualizar: true };
      default: return { texto: textoOuNulo(message) || 'Erro.', erro: true };
    }
  }

  // ICE servers of the peer connection from the "turn" object of "connect_accepted".
  function configuracaoIce(turn, stun) {
    const t = ehRegistro(turn) ? turn : {};
    const urlsTurn = Array.isArray(t.urls) ? t.urls.filter((u) => typeof u === 'string') : [];
    const stuns = (stun || TXP.urlsStun)(urlsTurn);
    const iceServers = [{ urls: stuns }];
    if (urlsTurn.length > 0) {
      iceServers.push({
        urls: urlsTurn,
        username: typeof t.username === 'string' ? t.username : '',
        credential: typeof t.credential === 'string' ? t.credential : '',
      });
    }
    return { iceServers, stunProprio: stuns.length > 1 };
  }

  // The records a sampler reads from one statistics report (a Map-like of stats objects).
  function selecionarStats(rel) {
    let inbound = null;
    let transporte = null;
    const pares = [];
    rel.forEach((s) => {
      if (!s || typeof s !== 'object') return;
      if (s.type === 'inbound-rtp' && (s.kind === 'video' || s.mediaType === 'video')) inbound = s;
      else if (s.type === 'transport' && s.selectedCandidatePairId) transporte = s;
      else if (s.type === 'candidate-pair') pares.push(s);
    });
    let par = transporte ? rel.get(transporte.selectedCandidatePairId) || null : null;
    if (!par) {
      for (const p of pares) if (p.nominated && p.state === 'succeeded') par = p;
    }
    const local = par && par.localCandidateId ? rel.get(par.localCandidateId) : null;
    const remoto = par && par.remoteCandidateId ? rel.get(par.remoteCandidateId) : null;
    return {
      inbound,
      par,
      tipoLocal: (local && local.candidateType) || null,
      tipoRemoto: (remoto && remoto.candidateType) || null,
      protoRelay: (local && local.relayProtocol) || (remoto && remoto.relayProtocol) || null,
      rttMs: par && typeof par.currentRoundTripTime === 'number' ? Math.round(par.currentRoundTripTime * 1000) : null,
    };
  }

  // "relay", "direto", or `desconhecido` when neither type is known.
  function viaDe(tipoLocal, tipoRemoto, desconhecido) {
    if (!tipoLocal && !tipoRemoto) return desconhecido;
    return tipoLocal === 'relay' || tipoRemoto === 'relay' ? 'relay' : 'direto';
  }

  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

  // Baseline of the statistics: the cumulative counters of the inbound video record.
  function baseStats(inb, t) {
    return {
      t,
      recebidos: num(inb.packetsReceived),
      perdidos: num(inb.packetsLost),
      bytes: num(inb.bytesReceived),
      kf: num(inb.keyFramesDecoded),
      pli: num(inb.pliCount),
      atraso: num(inb.jitterBufferDelay),
      emitidos: num(inb.jitterBufferEmittedCount),
      descartados: num(inb.framesDropped),
      decodificados: num(inb.framesDecoded),
      congelamentos: num(inb.freezeCount),
      congeladoS: num(inb.totalFreezesDuration),
    };
  }

  // The 3 s statistics between a baseline and the record read at time `t` (monotonic ms).
  function calcularStats(inb, prev, t) {
    const r = {
      perda: null, bitrate: null, kf: null, pli: null, buffer: null, descartados: null, decodificados: null,
      congelamentos: null, congeladoMs: null,
      fps: inb && typeof inb.framesPerSecond === 'number' ? inb.framesPerSecond : null,
      jitterMs: inb && typeof inb.jitter === 'number' ? Math.round(inb.jitter * 1000) : null,
      largura: inb && typeof inb.frameWidth === 'number' ? inb.frameWidth : null,
      altura: inb && typeof inb.frameHeight === 'number' ? inb.frameHeight : null,
    };
    r.sinaisValidos = r.fps !== null && r.fps >= 5;
    if (!inb || !prev) return r;
    const b = baseStats(inb, t);
    const dt = (t - prev.t) / 1000;
    const rec = b.recebidos - prev.recebidos;
    const perd = b.perdidos - prev.perdidos;
    r.perda = rec + perd > 0 ? Math.round((100 * perd) / (rec + perd)) : 0;
    r.bitrate = dt > 0 ? Math.round(((b.bytes - prev.bytes) * 8) / dt / 1000) : null;
    r.kf = b.kf - prev.kf;
    r.pli = b.pli - prev.pli;
    const emit = b.emitidos - prev.emitidos;
    r.buffer = emit > 0 ? Math.round((1000 * (b.atraso - prev.atraso)) / emit) : null;
    r.descartados = b.descartados - prev.descartados;
    r.decodificados = b.decodificados - prev.decodificados;
    r.congelamentos = b.congelamentos - prev.congelamentos;
    r.congeladoMs = Math.round((b.congeladoS - prev.congeladoS) * 1000);
    return r;
  }

  function linhaStats(s, rttMs, via, tipoLocal, tipoRemoto) {
    const q = (v, suf) => (v === null || v === undefined ? '?' : v + (suf || ''));
    const mais = (v) => (v === null || v === undefined ? '?' : '+' + v);
    const ocioso = s.sinaisValidos ? '' : ' (ocioso)';
    return 'stats: rtt=' + q(rttMs, 'ms') + ' fps=' + q(s.fps) + ' perda=' + q(s.perda, '%') +
      ' bitrate=' + q(s.bitrate, 'kbps') + ' buffer=' + q(s.buffer, 'ms') + ' jitter=' + q(s.jitterMs, 'ms') + ocioso +
      ' congela=' + q(s.congelamentos) + '/' + q(s.congeladoMs, 'ms') + ocioso +
      ' descartados=' + mais(s.descartados) + ' kf=' + mais(s.kf) + ' pli=' + mais(s.pli) +
      ' res=' + q(s.largura) + 'x' + q(s.altura) + ' via=' + via + ' (' + q(tipoLocal) + '/' + q(tipoRemoto) + ')';
  }

  // The connection-quality indicator: level and tooltip. Unknown values never count.
  function nivelSinal(rtt, perda, buffer, congelamentos, sinaisValidos) {
    const conhecido = (v) => typeof v === 'number' && Number.isFinite(v);
    const congelando = sinaisValidos === true && conhecido(congelamentos) && congelamentos > 0;
    let nivel = 'boa';
    if ((conhecido(rtt) && rtt > 300) || (conhecido(perda) && perda > 5) || (conhecido(buffer) && buffer > 500) || congelando) {
      nivel = 'ruim';
    } else if ((conhecido(rtt) && rtt > 150) || (conhecido(perda) && perda > 1) || (conhecido(buffer) && buffer > 200)) {
      nivel = 'media';
    }
    const partes = [];
    if (conhecido(rtt)) partes.push('resposta ' + rtt + ' ms');
    if (conhecido(perda)) partes.push('perda ' + perda + '%');
    if (conhecido(buffer)) partes.push('buffer ' + buffer + ' ms');
    if (congelando) partes.push(congelamentos + ' congelamento(s)');
    const rotulo = { boa: 'Conexão boa', media: 'Conexão instável', ruim: 'Conexão ruim' }[nivel];
    let titulo = rotulo + ' — ' + partes.join(', ');
    if (nivel === 'ruim') titulo += '. Ajuste FPS e qualidade conforme o atendimento.';
    return { nivel, titulo };
  }

  // One 1 s sample between the sampler's baseline and the record read at `t`: what goes
  // into the window and the "perf_feedback" to the host.
  function amostraFeedback(inb, prev, t, ultimoInputEm, via, rttMs) {
    const b = baseStats(inb, t);
    const emit = b.emitidos - prev.emitidos;
    const buffer = emit > 0 ? Math.max(0, Math.round((1000 * (b.atraso - prev.atraso)) / emit)) : 0;
    const dec = Math.max(0, b.decodificados - prev.decodificados);
    const bytes = Math.max(0, b.bytes - prev.bytes);
    const desc = Math.max(0, b.descartados - prev.descartados);
    const cong = Math.max(0, b.congelamentos - prev.congelamentos);
    const congMs = Math.round((b.congeladoS - prev.congeladoS) * 1000);
    const ativo = bytes >= 20000 || (ultimoInputEm > 0 && t - ultimoInputEm <= 3000) ||
      buffer >= 180 || desc >= 3 || cong > 0;
    return {
      emitiu: emit > 0, buffer, dec, bytes, desc, cong, congMs, ativo,
      feedback: {
        t: 'perf_feedback',
        ativo,
        video_vivo: emit > 0 || dec > 0,
        frames_decodificados_delta: dec,
        buffer_ms: buffer,
        frames_descartados_delta: desc,
        congelamentos_delta: cong,
        via: via || null,
        rtt_ms: typeof rttMs === 'number' ? rttMs : null,
        perdidos_delta: Math.max(0, b.perdidos - prev.perdidos),
      },
    };
  }

  // A fresh window of the 1 s sampling, keeping the six carried values of the last one.
  function novaJanela(inicio, anterior) {
    const a = anterior || {};
    return {
      inicio, buf: [], fps: [], fpsApresentado: [], ackRtt: [], inputFrameApresentacao: [],
      bytes: 0, dec: 0, desc: 0, cong: 0, congMs: 0, amostras: 0, acks: 0, pings: 0, pointerCoalesced: 0,
      inputFrameMarcadores: 0, ativo: false, inputFrameSeq: 0,
      largura: a.largura ?? null, altura: a.altura ?? null, via: a.via ?? null,
      candLocal: a.candLocal ?? null, candRemoto: a.candRemoto ?? null, candRelayProtocolo: a.candRelayProtocolo ?? null,
    };
  }

  function detalhesMetricasV2(w, agora) {
    const d = { janela_ms: agora - w.inicio, atividade: w.ativo, pointer_coalesced_delta: w.pointerCoalesced };
    const buf = resumoJanela(w.buf);
    if (buf) Object.assign(d, { buffer_ms_p50: buf.p50, buffer_ms_p95: buf.p95, buffer_ms_max: buf.max });
    const fps = resumoJanela(w.fps);
    if (fps) d.fps_p50 = fps.p50;
    const apres = resumoJanela(w.fpsApresentado);
    if (apres) d.fps_apresentado_p50 = apres.p50;
    Object.assign(d, {
      frames_decodificados_delta: w.dec, frames_descartados_delta: w.desc,
      congelamentos_delta: w.cong, congelado_ms_delta: w.congMs,
    });
    for (const [k, v] of [['largura', w.largura], ['altura', w.altura], ['via', w.via], ['cand_local', w.candLocal],
      ['cand_remoto', w.candRemoto], ['cand_relay_protocolo', w.candRelayProtocolo]]) {
      if (v !== null && v !== undefined) d[k] = v;
    }
    const ack = resumoJanela(w.ackRtt);
    if (ack) Object.assign(d, { ack_rtt_ms_p50: ack.p50, ack_rtt_ms_p95: ack.p95, ack_rtt_ms_max: ack.max });
    d.acks_delta = w.acks;
    d.pings_delta = w.pings;
    return d;
  }

  function detalhesVideoV2(w, agora, efetiva, monitorTrocaEm) {
    const j = Math.max(1, agora - w.inicio);
    const apres = resumoJanela(w.fpsApresentado);
    const buf = resumoJanela(w.buf);
    const marc = resumoJanela(w.inputFrameApresentacao);
    return {
      via: w.via ?? null,
      bitrate_alvo_kbps: Math.round(efetiva.bitrate * 1000),
      bitrate_recebido_kbps: Math.round((w.bytes * 8) / j),
      fps_alvo: efetiva.fps,
      fps_decodificado: Math.round((w.dec * 1000) / j),
      fps_apresentado_p50: apres ? apres.p50 : null,
      altura_alvo: efetiva.altura,
      largura: w.largura ?? null,
      altura: w.altura ?? null,
      buffer_ms_max: buf ? buf.max : null,
      janela_ms: j,
      atividade: w.ativo,
      input_seq_ultimo: w.inputFrameSeq === 0 ? null : w.inputFrameSeq,
      marker_ate_apresentacao_ms_max: marc ? marc.max : null,
      input_frames_marcados_delta: w.inputFrameMarcadores,
      desde_troca_monitor_ms: monitorTrocaEm > 0 && agora - monitorTrocaEm <= 15000 ? agora - monitorTrocaEm : null,
    };
  }

  function detalhesDiagnosticoIce(sel, ice) {
    const via = viaDe(sel.tipoLocal, sel.tipoRemoto, 'desconhecido');
    const outro = (tipos) => Array.from(tipos).some((t) => t !== 'relay');
    let motivo = via;
    if (via === 'relay') {
      if (!outro(ice.locais)) motivo = 'sem_candidato_direto_local';
      else if (!outro(ice.remotos)) motivo = 'sem_candidato_direto_remoto';
      else motivo = 'checagens_diretas_falharam';
    }
    const juntar = (s) => (s.size > 0 ? Array.from(s).map(String).sort().join(',') : null);
    return {
      via,
      cand_local: sel.tipoLocal || null,
      cand_remoto: sel.tipoRemoto || null,
      cand_relay_protocolo: sel.protoRelay || null,
      locais_disponiveis: TXP.listaTiposIce(ice.locais),
      remotos_disponiveis: TXP.listaTiposIce(ice.remotos),
      remoto_mdns: ice.mdns === true,
      stun_proprio: ice.stunProprio === true,
      erros_total: ice.errosTotal,
      erros_codigos: juntar(ice.errosCodigos),
      erros_servidores: juntar(ice.errosServidores),
      motivo,
    };
  }

  // A probe is due after a button press, or after a move a second after the last probe.
  function sondaDevida(msg, agora, ultimoPingEm) {
    if (!msg || msg.length < 1) return false;
    if (msg[0] === 2) return msg.length >= 3 && msg[2] === 1;
    if (msg[0] === 1) return agora - ultimoPingEm >= 1000;
    return false;
  }

  // Replaces control characters of outside text written to the log, and bounds its length.
  function textoLog(v) {
    return String(v).replace(/[\u0000-\u001f\u007f]/g, ' ').slice(0, 200);
  }

  // --- pure pieces of the session panel and of file sending ---------------------

  const MAX_CHAT = 4000;
  const MAX_CLIP = 200000;
  const LIMIAR_CLIP = 262144;
  // the transport refuses a control text above 1 MiB; the engine may allow less
  const MAX_MSG_CONTROLE = 1048576;
  // The one address of the download page: the native command that opens it is built from this line.
  const SITE_DOWNLOAD = 'https://www.orbalin.com.br/download';

  const PRESETS_IMAGEM = Object.freeze({
    rapido: Object.freeze({ rotulo: 'Rápido', altura: 540, fps: 15, bitrate: 2 }),
    equilibrado: Object.freeze({ rotulo: 'Equilibrado', altura: 720, fps: 30, bitrate: 2 }),
    nitido: Object.freeze({ rotulo: 'Nítido', altura: 0, fps: 30, bitrate: 3 }),
  });

  function presetPorAltura(altura) {
    for (const nome of Object.keys(PRESETS_IMAGEM)) if (PRESETS_IMAGEM[nome].altura === altura) return nome;
    return null;
  }

  // Shows a number in one of the image lists. A value the list does not offer (a limit of the
  // machine's own, such as 12 fps on a software encoder) gets an option of its own, in numeric
  // order, so the list never goes blank and a change of the other list never sends a zero.
  function mostrarNaLista(lista, valor, unidade) {
    const v = String(valor);
    for (const o of Array.from(lista.querySelectorAll('option[data-extra]'))) if (o.value !== v) o.remove();
    if (!Array.from(lista.options).some((o) => o.value === v)) {
      const o = document.createElement('option');
      o.value = v;
      o.textContent = v + ' ' + unidade;
      o.dataset.extra = '';
      lista.insertBefore(o, Array.from(lista.options).find((x) => Number(x.value) > valor) || null);
    }
    lista.value = v;
  }

  // Short names of the agents on one machine, from the labels of "participantes".
  function nomesParticipantes(lista) {
    return (Array.isArray(lista) ? lista : []).map((r) => nomeCurto(typeof r === 'string' ? r : ''));
  }

  // Lines of "entrou"/"saiu" between two lists of names, compared by counts.
  function mudancasParticipantes(antes, agora) {
    const contar = (l) => {
      const m = new Map();
      for (const n of l) m.set(n, (m.get(n) || 0) + 1);
      return m;
    };
    const a = contar(antes);
    const b = contar(agora);
    const linhas = [];
    for (const [n, c] of b) for (let i = a.get(n) || 0; i < c; i++) linhas.push(n + ' entrou no atendimento.');
    for (const [n, c] of a) for (let i = b.get(n) || 0; i < c; i++) linhas.push(n + ' saiu do atendimento.');
    return linhas;
  }

  // True for a readable version below 1.4.5 (the clipboard that rewrites itself).
  function versaoComDefeitoClip(versao) {
    if (typeof versao !== 'string') return false;
    const partes = versao.trim().split('.');
    if (partes.length < 3 || !partes.every((p) => /^\d+$/.test(p))) return false;
    const [ma, mi, pa] = partes.map(Number);
    return ma < 1 || (ma === 1 && (mi < 4 || (mi === 4 && pa < 5)));
  }

  function avisoClienteDesatualizado(versao) {
    return '⚠ O Telvix deste cliente está na versão ' + versao + ', que tem o defeito do ' +
      'Ctrl+C/Ctrl+V (a área de transferência dele fica se reescrevendo sozinha). ' +
      'Peça para ele atualizar: F5 na janela do Telvix, ou baixar em ' + SITE_DOWNLOAD + '.';
  }

  // The chat as text: one line per message, who said it first.
  function textoConversa(linhas) {
    const saida = [];
    for (const l of linhas) {
      const t = String(l.texto || '').trim();
      if (t === '') continue;
      const quem = l.de === 'eu' ? 'Atendente' : l.de === 'sistema' ? '(sistema)' : 'Cliente';
      saida.push(quem + ': ' + t);
    }
    return saida.join('\n');
  }

  function bytesUtf8(texto) {
    return new TextEncoder().encode(texto).length;
  }

  // Whether a control message fits in one message of the channel (`limite` bytes).
  const cabeNoControle = TXP.cabeNoControle;

  const MOTIVOS_EXCLUSIVO_CAIU = Object.freeze({
    injecao_bloqueada: 'A trava foi desfeita: o sistema do cliente bloqueou o controle (provável janela de administrador em foco).',
    pulso_ausente: 'A trava foi desfeita: o computador do cliente parou de receber sinal desta janela.',
    cliente_liberou: 'O cliente destravou o próprio teclado e mouse.',
    ctrl_alt_del: 'O cliente apertou Ctrl+Alt+Del — a trava é desfeita nesse caso.',
    sessao_grafica_perdida: 'A trava foi desfeita: a sessão gráfica do cliente foi encerrada ou ficou inacessível.',
  });

  function textoExclusivoCaiu(motivo) {
    return typeof motivo === 'string' && Object.prototype.hasOwnProperty.call(MOTIVOS_EXCLUSIVO_CAIU, motivo)
      ? MOTIVOS_EXCLUSIVO_CAIU[motivo] : 'A trava foi desfeita no computador do cliente.';
  }

  function textoExclusivoRecusado(motivo) {
    if (motivo === 'admin_ativo') return 'não dá para travar com o acesso de administrador ativo';
    if (motivo === 'windows_recusou') return 'o sistema do cliente não permitiu travar nesta máquina';
    if (motivo === 'wayland_sem_trava') {
      return 'a sessão Wayland do cliente não permite travar o teclado e o mouse dele (o acesso remoto continua)';
    }
    return 'o cliente não autorizou';
  }

  // File-transfer protocol v2 on the "file" channel.
  const ARQ_CHUNK = 16384;
  const ARQ_LIMIAR_BAIXO = 262144;
  const ARQ_LIMIAR_ALTO = 1048576;
  const ARQ_MAX = 5368709120;
  const ARQ_MAX_ITENS = 20000;
  const ARQ_MAX_PARTES_PREFIXO = 32;
  const OP_MANIFESTO = 1;
  const OP_NOVO_ITEM = 2;
  const OP_CHUNK = 3;
  const OP_FIM_ITEM = 4;
  const OP_COMMIT = 5;
  const OP_CANCELAR = 6;

  const ARQ_MOTIVOS = Object.freeze({
    nome_reservado: 'um dos nomes é reservado (CON, NUL, COM1…) e não pode ser usado.',
    caractere_invalido: 'um dos nomes tem um caractere que não é aceito em nomes de arquivo.',
    travessia: 'o caminho de um item tentou sair da pasta de destino.',
    fluxo_alternativo: 'um dos nomes usa “:”, que não é aceito em nomes de arquivo.',
    termina_em_ponto_ou_espaco: 'um dos nomes termina em ponto ou espaço.',
    muito_longo: 'um dos caminhos é longo demais.',
    muito_profundo: 'as subpastas estão aninhadas demais.',
    caminho_duplicado: 'há dois itens com o mesmo caminho.',
    itens_demais: 'são mais de ' + ARQ_MAX_ITENS + ' itens.',
    tamanho_total_excedido: 'o total passa de 5 GB.',
    destino_indisponivel: 'não foi possível gravar na pasta de destino.',
    sem_nome_livre: 'não achei um nome livre na pasta de destino.',
    item_incompleto: 'a transferência foi interrompida no meio de um arquivo.',
    item_invalido: 'o manifesto contém um item inválido.',
    tamanho_invalido: 'o manifesto contém um tamanho de arquivo inválido.',
    tamanho_ausente: 'o manifesto não informou o tipo de um item.',
    fila_cheia: 'o cliente não conseguiu acompanhar o fluxo da transferência.',
    commit_perdido: 'o cliente não conseguiu confirmar a transferência.',
    conexao_perdida: 'a conexão caiu durante o envio.',
    cancelado: 'o envio foi cancelado.',
  });

  const DESTINO_MOTIVOS = Object.freeze({
    cancelado: 'Envio cancelado: nenhuma pasta foi escolhida.',
    sem_permissao: 'O cliente não tem permissão para gravar nessa pasta. Escolha outra.',
    ja_aberto: 'Já há uma escolha de pasta aberta na tela do cliente.',
    tempo: 'Ninguém escolheu a pasta a tempo; envio cancelado.',
    sem_conexao: 'Sem conexão de controle com o cliente.',
  });

  function textoMotivo(motivo) {
    return typeof motivo === 'string' && Object.prototype.hasOwnProperty.call(ARQ_MOTIVOS, motivo)
      ? ARQ_MOTIVOS[motivo] : 'o cliente não conseguiu gravar os arquivos.';
  }

  function textoDestino(motivo) {
    return typeof motivo === 'string' && Object.prototype.hasOwnProperty.call(DESTINO_MOTIVOS, motivo)
      ? DESTINO_MOTIVOS[motivo] : 'Não foi possível abrir a escolha de pasta no cliente.';
  }

  function quadroArq(op, bytes) {
    const corpo = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes || 0);
    const q = new Uint8Array(1 + corpo.length);
    q[0] = op;
    q.set(corpo, 1);
    return q;
  }

  function quadroJson(op, obj) {
    return quadroArq(op, new TextEncoder().encode(JSON.stringify(obj)));
  }

  function ehArquivo(f) {
    return !!f && typeof f === 'object' && typeof f.name === 'string' && typeof f.size === 'number';
  }

  function caminhoEntrada(p) {
    return String(p).replace(/\\/g, '/').replace(/^\.\//, '');
  }

  // The page's entries {p, f}: a File, a file list, or entries of a walk.
  function normalizarEntrada(x) {
    const lista = ehArquivo(x) ? [x] : Array.from(x || []);
    const saida = [];
    for (const e of lista) {
      if (ehArquivo(e)) {
        const rel = typeof e.webkitRelativePath === 'string' && e.webkitRelativePath !== '' ? e.webkitRelativePath : e.name;
        saida.push({ p: caminhoEntrada(rel), f: e });
      } else if (e && typeof e === 'object' && typeof e.p === 'string') {
        saida.push({ p: caminhoEntrada(e.p), f: ehArquivo(e.f) ? e.f : null });
      }
    }
    return saida;
  }

  // The manifest's root, loose flag and items.
  function montarManifesto(x) {
    const entradas = normalizarEntrada(x);
    const primeiro = (e) => {
      const i = e.p.indexOf('/');
      if (i >= 0) return e.p.slice(0, i);
      return e.f === null ? e.p : null;
    };
    const comps = entradas.map(primeiro);
    const raiz0 = comps.length > 0 ? comps[0] : null;
    if (raiz0 !== null && raiz0 !== '' && comps.every((c) => c === raiz0)) {
      const itens = [];
      for (const e of entradas) {
        const p = e.p === raiz0 ? '' : e.p.slice(raiz0.length + 1);
        if (p === '') continue;
        itens.push({ p, f: e.f });
      }
      return { raiz: raiz0, solto: false, itens };
    }
    const raiz = entradas.length === 1 && entradas[0].f !== null ? entradas[0].p : 'Envio';
    return { raiz, solto: true, itens: entradas };
  }

  // The receiving transport drops a frame above 512 KiB without any answer, so a manifest
  // of many long paths would leave the whole upload waiting for nothing.
  const ARQ_MAX_QUADRO = 524288;

  function corpoManifesto(id, m, escolhido) {
    const corpo = {
      v: 2, id, raiz: m.raiz, solto: m.solto,
      itens: m.itens.map((it) => ({ p: it.p, s: it.f ? it.f.size : null })),
    };
    if (escolhido) corpo.destino = 'escolhido';
    return corpo;
  }

  function manifestoCabe(corpo) {
    return 1 + bytesUtf8(JSON.stringify(corpo)) <= ARQ_MAX_QUADRO;
  }

  function rotuloEnvio(m) {
    if (m.solto && m.itens.length === 1 && m.itens[0].f !== null) return m.itens[0].p;
    if (m.itens.length === 0) return m.raiz + ' (pasta vazia)';
    return m.itens.length + ' itens (' + m.raiz + ')';
  }

  // Random version-4 UUID; without one, milliseconds, "-" and random digits.
  function idTransferencia() {
    const c = typeof crypto === 'object' && crypto ? crypto : null;
    if (c && typeof c.randomUUID === 'function') return c.randomUUID();
    let d = '';
    for (let i = 0; i < 12; i++) d += Math.floor(Math.random() * 10);
    return Date.now() + '-' + d;
  }

  // Entries and plain files of a drop or a paste, taken before the handler returns.
  function colherDoTransfer(dt) {
    if (!dt) return { entradas: [], arquivos: [] };
    const entradas = [];
    for (const item of Array.from(dt.items || [])) {
      if (item.kind !== 'file' || typeof item.webkitGetAsEntry !== 'function') continue;
      const e = item.webkitGetAsEntry();
      if (e) entradas.push(e);
    }
    return { entradas, arquivos: Array.from(dt.files || []) };
  }

  // Walks one dropped or pasted entry into `saida`, stopping at the shared limit.
  async function lerEntradaArrastada(entrada, prefixo, saida, limite) {
    if (limite.marcado) return;
    if (saida.length >= ARQ_MAX_ITENS) {
      limite.marcado = 'itens';
      return;
    }
    if (prefixo.split('/').length > ARQ_MAX_PARTES_PREFIXO) {
      limite.marcado = 'profundidade';
      return;
    }
    if (entrada.isFile) {
      const f = await new Promise((ok, falha) => entrada.file(ok, falha));
      saida.push({ p: prefixo + entrada.name, f });
      return;
    }
    if (!entrada.isDirectory) return;
    const leitor = entrada.createReader();
    const filhos = [];
    for (;;) {
      const lote = await new Promise((ok, falha) => leitor.readEntries(ok, falha));
      if (!lote || lote.length === 0) break;
      filhos.push(...lote);
      if (filhos.length > ARQ_MAX_ITENS) {
        limite.marcado = 'itens';
        return;
      }
    }
    if (filhos.length === 0) {
      saida.push({ p: prefixo + entrada.name, f: null });
      return;
    }
    for (const filho of filhos) {
      if (limite.marcado) return;
      await lerEntradaArrastada(filho, prefixo + entrada.name + '/', saida, limite);
    }
  }

  const purasSessao = {
    urlViewer, resumoJanela, motivoAmigavel, dialogoRejeicao, motivoEncerramentoAmigavel, efeitoErroServidor,
    textoProgressoConexao,
    configuracaoIce, selecionarStats, viaDe, baseStats, calcularStats, linhaStats, nivelSinal, amostraFeedback,
    novaJanela, detalhesMetricasV2, detalhesVideoV2, detalhesDiagnosticoIce, sondaDevida, textoLog, ENCERRAMENTOS_NORMAIS, STUN_PADRAO,
    presetPorAltura, nomesParticipantes, mudancasParticipantes, versaoComDefeitoClip, avisoClienteDesatualizado,
    textoConversa, cabeNoControle, textoExclusivoCaiu, textoExclusivoRecusado, textoMotivo, textoDestino,
    quadroArq, quadroJson, normalizarEntrada, montarManifesto, rotuloEnvio, idTransferencia, PRESETS_IMAGEM,
    colherDoTransfer, lerEntradaArrastada, corpoManifesto, manifestoCabe,
  };

  const puras = {
    codigoValido, agruparCampoCodigo,
    normalizarHistorico, mesclarRegistroSessao, novoRegistro, hashCodigo, gradienteCodigo,
    thumbValida, corStatus, formatarData, nomeRegistro, dicaRegistro, dadosExportacao,
    arquivoConfig, lerArquivoConfig, valoresImportaveis, posicaoMenu, classificarFalha, nomeCurto,
  };
  Object.assign(puras, purasSessao);
  if (typeof module === 'object' && module && module.exports) module.exports = puras;
  if (typeof document === 'undefined') return;

  const TX = TXP;
  const mascaraCodigo = TXP.mascaraCodigo;
  const resolverApelido = TXP.resolverApelido;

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

  // The password field empty and masked again.
  function limparCampoSenha() {
    const campo = $('senha');
    campo.value = '';
    campo.type = 'password';
    pintarBotaoSenha();
  }

  // Back to the password panel.
  function reTrancar() {
    esconder($('painel-conectar'));
    mostrar($('painel-tranca'));
    limparCampoSenha();
  }

  // The connect panel, once the team password was accepted.
  function mostrarPainelConectar() {
    esconder($('painel-tranca'));
    mostrar($('painel-conectar'));
    limparCampoSenha();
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
  // `Sessao` (one agent tab: signalling socket, peer connection, channels, statistics) and
  // `Gerenciador` (the tabs and the one pending session). The panel's own controls hook in
  // through optional methods of a Sessao, each called only when present:
  //   ligarUI() (binds the panel; otherwise only "Encerrar" is bound), liberarTudo(),
  //   aoLimparPainel() (clearing: exclusive button, file progress, pending transfers),
  //   aoAtivar() (tab shown: pending clipboard, preferred image), programarEconomiaSegundoPlano(),
  //   enviarMovimentoPendente(), fecharMenuTeclas();
  // and through `Sessao.controle` (control messages by "t") and `Sessao.mensagens`
  // (signalling messages by "tipo"), to which handlers can be added. The panel (section
  // 4b) adds them, with `chatMsg` and `avisarClienteDesatualizado`.
  // The input path uses enviaInput(bytes), enviaPointer({x, y}) and enviaPosicaoConfiavel().

  const SIGNALING_VERSION = 3;
  const MAX_ICE_FILA = 128;
  const MAX_ICE_RESTART = 3;
  const MAX_ABAS = 3;
  const PERFIL_LATENCIA_PADRAO = 7;

  const urlsStun = TXP.urlsStun;
  const tipoCandidatoIce = TXP.tipoCandidatoIce;
  const fmtDur = TXP.fmtDur;
  const proximaAbaAposFechar = TXP.proximaAbaAposFechar;

  let gerenciador = null;
  // The agents' team password: in page memory only, sent only in "unlock".
  let senhaDestrava = null;
  let nomeAtendente = null;
  let resolverVersao;
  const APP_VERSAO = new Promise((ok) => {
    resolverVersao = ok;
  });
  // The session whose blocking waiting dialog is on screen.
  let dialogoEsperaDe = null;

  async function baseUrl() {
    const b = await invoke('servidor_url');
    return typeof b === 'string' && b !== '' ? b : SERVIDOR_PADRAO;
  }

  function novoIdTelemetria() {
    if (window.crypto && typeof window.crypto.randomUUID === 'function') return window.crypto.randomUUID();
    let hex = '';
    for (let i = 0; i < 16; i++) hex += Math.floor(Math.random() * 16).toString(16);
    return Date.now() + '-' + hex;
  }

  function fecharDialogoEspera(sessao) {
    if (dialogoEsperaDe !== sessao) return;
    dialogoEsperaDe = null;
    if (dialogoBloqueante && visivel($('dialogo-overlay'))) fecharDialogo();
  }

  function codigoDoFormulario() {
    return agruparCampoCodigo($('codigo-alvo').value).digitos;
  }

  function limparFormularioConexao() {
    $('codigo-alvo').value = '';
    $('apelido-alvo').value = '';
    apelidoSugerido = '';
    $('btn-conectar').disabled = true;
  }

  async function dialogoAtualizacaoNecessaria(message) {
    const instalado = (await invoke('modo_instalado')) === true;
    const prefixo = textoOuNulo(message) ? message + ' ' : '';
    const comando = instalado ? 'instalar_atualizacao' : 'abrir_pagina_download';
    mostrarDialogo({
      tipo: 'aviso',
      icone: '⬆️',
      titulo: 'Atualização necessária',
      mensagem: prefixo + (instalado
        ? 'O servidor não aceita mais esta versão do Telvix. Atualize para continuar.'
        : 'O servidor não aceita mais esta versão do Telvix. Baixe a nova versão e substitua o executável (esta cópia é portátil).'),
      acoes: [
        {
          label: instalado ? 'Atualizar agora' : 'Baixar nova versão',
          tipo: 'primaria',
          onClick: async () => {
            const s = shell();
            try {
              if (!s || typeof s.invoke !== 'function') throw new Error('');
              await s.invoke(comando, {});
              estadoConexao(instalado ? 'Reiniciando na nova versão…' : 'Abrindo a página de download…');
            } catch (e) {
              const t = typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : '';
              estadoConexao(t !== '' ? t : 'Não foi possível atualizar.', true);
            }
          },
        },
        { label: 'Fechar', tipo: 'secundaria' },
      ],
    });
  }

  // One agent tab: its signalling socket, peer connection, channels, panel and statistics.
  class Sessao {
    constructor(painel, id, ger) {
      this.painel = painel;
      this.id = id;
      this.ger = ger;
      this.telemetriaId = novoIdTelemetria();
      this.rotulo = '';
      this.apelido = '';
      this.codigo = null;
      this.estado = 'nova';
      this.geracao = 0;
      this.fechandoIntencional = false;

      this.ws = null;
      this.aberturaWs = null;
      this.sessionId = null;
      this.pc = null;
      this.canal = null;
      this.canalPointer = null;
      this.canalCtrl = null;
      this.canalArquivo = null;
      this.zerarIce();

      this.timerAnswer = null;
      this.timerConn = null;
      this.iceRestartTimers = [];
      this.tentativasIce = 0;
      this.reiniciandoIce = false;
      this.barraTimer = null;
      this.statsTimer = null;
      this.statsV2Timer = null;
      this.inputBloqTimer = null;
      this.pulsoTimer = null;
      this.timersAux = new Map();
      this.barraInicio = 0;

      this.historicoAtual = null;
      this.historicoSuprimido = false;

      this.statsPrev = null;
      this.statsV2Prev = null;
      this.v2 = null;
      this.ultimoBufferPico = 0;
      this.ultimaSessaoMetricas = 0;
      this.inputSeq = 0;
      this.pointerSeq = 0;
      this.pingsPendentes = new Map();
      this.ultimoPingEm = 0;
      this.ultimoInputEm = 0;

      this.perfilLatenciaAtual = PERFIL_LATENCIA_PADRAO;
      this.framesPuladosLatencia = 0;
      this.playoutBaixoSuportado = false;
      this.imagemPreferida = { fps: 30, bitrate: 3, altura: 0 };
      this.imagemConfigEfetiva = { fps: 30, bitrate: 3, altura: 0 };
      this.imagemEconomica = false;
      this.monitorTrocaEm = 0;
      this.hostSuportaPointer = false;
      this.hostSuportaSeletorPasta = false;
      this.janelaArquivo = 0;
      this.clienteElevado = false;
      this.clienteVersao = null;
      this.exclusivo = false;
      this.naoLidas = 0;

      this.el = {};
      for (const n of painel.querySelectorAll('[data-role]')) {
        if (!this.el[n.dataset.role]) this.el[n.dataset.role] = n;
      }
      esconder(this.el.sinal);
    }

    zerarIce() {
      this.remotaPronta = false;
      this.icePendentes = [];
      this.iceTiposLocais = new Set();
      this.iceTiposRemotos = new Set();
      this.iceRemotoMdns = false;
      this.iceErrosTotal = 0;
      this.iceErrosCodigos = new Set();
      this.iceErrosServidores = new Set();
      this.iceDiagnosticoEmitido = false;
      this.iceStunProprio = false;
    }

    // --- identity and state ---------------------------------------------------

    log(msg) {
      log('[' + this.id + '] ' + msg);
    }

    ehAba() {
      return this.ger.abas.get(this.id) === this;
    }

    ehPendente() {
      return this.ger.pendente === this;
    }

    acabando() {
      return this.estado === 'encerrando' || this.estado === 'encerrada';
    }

    setEstado(novo) {
      this.estado = novo;
      if (novo !== 'aguardando') fecharDialogoEspera(this);
      if (this.ehAba()) this.ger.render();
    }

    focarVideo() {
      if (this.el.video) this.el.video.focus({ preventScroll: true });
    }

    barraEstado(txt) {
      if (this.el['barra-estado']) this.el['barra-estado'].textContent = String(txt);
    }

    // --- auxiliary timers -----------------------------------------------------

    agendarAux(fn, atraso, aoCancelar) {
      const t = setTimeout(() => {
        this.timersAux.delete(t);
        fn();
      }, atraso);
      this.timersAux.set(t, typeof aoCancelar === 'function' ? aoCancelar : null);
      return t;
    }

    cancelarAux(t) {
      if (!this.timersAux.has(t)) return;
      clearTimeout(t);
      this.timersAux.delete(t);
    }

    cancelarTimersAux() {
      const lista = Array.from(this.timersAux.entries());
      this.timersAux.clear();
      for (const [t, aoCancelar] of lista) {
        clearTimeout(t);
        if (aoCancelar) {
          try {
            aoCancelar();
          } catch (e) {
            // ignored
          }
        }
      }
    }

    pararTimers() {
      clearTimeout(this.timerAnswer);
      clearTimeout(this.timerConn);
      this.timerAnswer = null;
      this.timerConn = null;
      this.cancelarReconexao();
      clearInterval(this.barraTimer);
      clearInterval(this.statsTimer);
      clearInterval(this.statsV2Timer);
      clearTimeout(this.inputBloqTimer);
      this.barraTimer = null;
      this.statsTimer = null;
      this.statsV2Timer = null;
      this.inputBloqTimer = null;
      this.cancelarTimersAux();
    }

    // --- signalling socket ----------------------------------------------------

    wsAberta() {
      return !!this.ws && this.ws.readyState === WebSocket.OPEN;
    }

    abrirWs() {
      if (this.ws && this.ws.readyState === WebSocket.OPEN) return Promise.resolve(this.ws);
      if (this.aberturaWs) return this.aberturaWs;
      this.aberturaWs = this.criarWs().finally(() => {
        this.aberturaWs = null;
      });
      return this.aberturaWs;
    }

    async criarWs() {
      const url = urlViewer(await baseUrl());
      this.log('ws: abrindo ' + url);
      let ws;
      try {
        ws = new WebSocket(url);
      } catch (e) {
        this.log('ws: timeout ao abrir');
        throw new Error('timeout ao abrir a conexão');
      }
      this.ws = ws;
      this.setEstado('desbloqueando');
      let fila = Promise.resolve();
      return new Promise((ok, falha) => {
        let aberta = false;
        let resolvida = false;
        const falhar = () => {
          if (resolvida) return;
          resolvida = true;
          clearTimeout(timer);
          this.log('ws: timeout ao abrir');
          if (this.ws === ws) this.ws = null;
          soltarWs(ws);
          falha(new Error('timeout ao abrir a conexão'));
        };
        const timer = setTimeout(falhar, 8000);
        ws.onopen = () => {
          if (ws !== this.ws || resolvida) return;
          resolvida = true;
          aberta = true;
          clearTimeout(timer);
          this.log('ws: aberta');
          ok(ws);
        };
        ws.onmessage = (ev) => {
          if (ws !== this.ws) return;
          fila = fila.then(() => this.onMensagem(ev, ws)).catch((e) => this.log('erro msg: ' + textoErro(e)));
        };
        ws.onerror = () => {
          if (ws !== this.ws) return;
          this.log('ws: erro');
          if (!aberta) {
            falhar();
            return;
          }
          if (this.ehPendente()) {
            fecharDialogoEspera(this);
            estadoConexao('Falha na conexão com o servidor.', true);
          }
        };
        ws.onclose = () => {
          if (ws !== this.ws) return;
          if (!aberta) falhar();
          else this.aoFecharWs(ws);
        };
      });
    }

    enviarWs(obj) {
      if (!this.wsAberta()) return false;
      try {
        this.ws.send(JSON.stringify(obj));
        return true;
      } catch (e) {
        return false;
      }
    }

    // Closes and forgets the socket (the page's own close: no failure handling).
    fecharWs() {
      const ws = this.ws;
      this.ws = null;
      if (ws) soltarWs(ws);
    }

    aoFecharWs(ws) {
      if (this.fechandoIntencional) return;
      this.log('ws: fechada');
      this.ws = null;
      if (this.historicoAtual) this.atualizarHistorico(this.barraInicio !== 0 ? 'Concluído' : 'Não conectado', true);
      this.limparSessao();
      if (this.ehAba()) {
        this.ger.removerAba(this, 'Conexão com o servidor encerrada.', true);
      } else if (this.ehPendente()) {
        fecharDialogoEspera(this);
        reTrancar();
        estadoConexao('Conexão com o servidor encerrada.', true);
      }
      void ws;
    }

    // --- received messages ----------------------------------------------------

    async onMensagem(ev, socket) {
      if (socket !== this.ws) return;
      let m;
      try {
        m = JSON.parse(ev.data);
      } catch (e) {
        return;
      }
      if (!ehRegistro(m) || typeof m.tipo !== 'string') return;
      const tratador = Sessao.mensagens[m.tipo];
      if (!tratador) return;
      let linha = 'ws<- ' + textoLog(m.tipo);
      if (typeof m.reason === 'string' && m.reason !== '') linha += ' (' + textoLog(m.reason) + ')';
      if (typeof m.code === 'string' && m.code !== '') linha += ' (' + textoLog(m.code) + ')';
      this.log(linha);
      await tratador.call(this, m, socket);
    }

    // --- peer connection ------------------------------------------------------

    async iniciarWebrtc(turn) {
      this.zerarIce();
      this.setEstado('conectando');
      const cfg = configuracaoIce(turn, urlsStun);
      this.iceStunProprio = cfg.stunProprio;
      this.log('webrtc: iniciando (iceServers=' + cfg.iceServers.length + ')');
      let pc;
      try {
        pc = new RTCPeerConnection({ iceServers: cfg.iceServers });
        this.pc = pc;
        pc.addTransceiver('video', { direction: 'recvonly' });
        this.canal = pc.createDataChannel('input', { ordered: true });
        // unordered but reliable: abandoned messages could stall the whole association
        this.canalPointer = pc.createDataChannel('pointer', { ordered: false });
        this.canalCtrl = pc.createDataChannel('control', { ordered: true });
        this.canalArquivo = pc.createDataChannel('file', { ordered: true });
        for (const c of [this.canal, this.canalPointer, this.canalCtrl, this.canalArquivo]) c.binaryType = 'arraybuffer';
        this.canalCtrl.onopen = () => {
          if (this.pc === pc) this.aoAbrirControle();
        };
        this.canalCtrl.onmessage = (e) => {
          if (this.pc === pc) this.tratarCtrl(e.data);
        };
      } catch (e) {
        this.log('webrtc: falha ao preparar peer: ' + textoErro(e));
        this.encerrar('Falha ao preparar a conexão.', true, 'peer_falhou');
        return;
      }
      this.ger.promover(this);
      this.instalarEventos(pc);
      this.barraEstado('conectando…');
      this.focarVideo();
      try {
        const offer = await pc.createOffer();
        if (this.pc !== pc) return;
        await pc.setLocalDescription(offer);
        if (this.pc !== pc) return;
        this.enviarWs({ tipo: 'offer', session_id: this.sessionId, sdp: offer.sdp });
        this.log('webrtc: offer enviada');
      } catch (e) {
        if (this.pc !== pc) return;
        this.log('webrtc: falha ao criar offer: ' + textoErro(e));
        this.encerrar('Falha ao iniciar a conexão.', true, 'offer_falhou');
        return;
      }
      this.timerAnswer = setTimeout(() => {
        this.timerAnswer = null;
        if (this.pc !== pc) return;
        this.log('timeout: sem answer');
        this.encerrar('Sem resposta do cliente.', true, 'timeout_answer');
      }, 12000);
      this.timerConn = setTimeout(() => {
        this.timerConn = null;
        if (this.pc !== pc || pc.connectionState === 'connected') return;
        this.log('timeout: não conectou');
        this.encerrar('Não foi possível conectar (rede/TURN).', true, 'timeout_conexao');
      }, 25000);
    }

    instalarEventos(pc) {
      pc.ontrack = (e) => {
        if (this.pc !== pc) return;
        this.log('webrtc: ontrack (recebendo vídeo)');
        if (this.el.video) this.el.video.srcObject = e.streams && e.streams[0] ? e.streams[0] : new MediaStream([e.track]);
        this.aplicarPlayoutLatencia();
      };
      pc.onicecandidate = (e) => {
        if (this.pc !== pc || !e.candidate || !e.candidate.candidate) return;
        const tipo = tipoCandidatoIce(e.candidate.candidate);
        if (tipo) this.iceTiposLocais.add(tipo);
        this.enviarWs({
          tipo: 'ice_candidate',
          session_id: this.sessionId,
          candidate: {
            candidate: e.candidate.candidate,
            sdpMid: e.candidate.sdpMid ?? null,
            sdpMLineIndex: e.candidate.sdpMLineIndex ?? null,
          },
        });
      };
      pc.onicecandidateerror = (e) => {
        if (this.pc !== pc) return;
        this.iceErrosTotal++;
        if (typeof e.errorCode === 'number') this.iceErrosCodigos.add(String(e.errorCode));
        const url = typeof e.url === 'string' ? e.url.toLowerCase() : '';
        for (const k of ['turns', 'turn', 'stuns', 'stun']) {
          if (url.startsWith(k + ':')) {
            this.iceErrosServidores.add(k);
            break;
          }
        }
      };
      pc.oniceconnectionstatechange = () => {
        if (this.pc === pc) this.log('ice: ' + pc.iceConnectionState);
      };
      pc.onicegatheringstatechange = () => {
        if (this.pc !== pc) return;
        this.log('ice-gather: ' + pc.iceGatheringState);
        if (pc.iceGatheringState === 'complete' && pc.connectionState === 'connected') this.emitirDiagnosticoIce(pc);
      };
      pc.onconnectionstatechange = () => {
        if (this.pc === pc) this.aoEstadoConexao(pc);
      };
    }

    aoEstadoConexao(pc) {
      const st = pc.connectionState;
      this.log('conn: ' + st);
      if (st === 'connected') {
        clearTimeout(this.timerAnswer);
        clearTimeout(this.timerConn);
        this.timerAnswer = null;
        this.timerConn = null;
        this.cancelarReconexao();
        const tentativas = this.tentativasIce;
        this.tentativasIce = 0;
        this.reiniciandoIce = false;
        this.setEstado('conectada');
        this.barraEstado('conectado');
        if (this.barraInicio === 0) {
          this.barraInicio = Date.now();
          this.atualizarHistorico('Em andamento', false);
          const relogio = () => {
            if (this.el['barra-tempo']) this.el['barra-tempo'].textContent = fmtDur(Date.now() - this.barraInicio);
          };
          clearInterval(this.barraTimer);
          this.barraTimer = setInterval(relogio, 1000);
          setTimeout(() => {
            if (this.pc === pc && pc.connectionState === 'connected') this.capturarMiniatura();
          }, 4000);
        } else {
          telemetria('ice_reconectado', { tentativas }, this.telemetriaId);
        }
        this.iniciarStats();
        this.iniciarStatsV2();
        setTimeout(() => {
          if (this.pc === pc && pc.connectionState === 'connected') this.emitirDiagnosticoIce(pc);
        }, 1500);
      } else if (st === 'failed' || st === 'disconnected') {
        this.setEstado('reconectando');
        this.barraEstado('reconectando…');
        this.agendarReconexao(st === 'failed' ? [0, 5000, 10000] : [2000, 7000, 12000]);
        this.armarDesistencia();
      } else if (st === 'closed') {
        this.encerrar('Conexão perdida.', true, 'peer_fechado');
      } else {
        this.barraEstado(st + '…');
      }
    }

    agendarReconexao(instantes) {
      if (this.iceRestartTimers.length > 0 || this.reiniciandoIce || this.tentativasIce >= MAX_ICE_RESTART) return;
      const pc = this.pc;
      for (const atraso of instantes) {
        this.iceRestartTimers.push(setTimeout(() => {
          if (this.pc && this.pc === pc && this.pc.connectionState !== 'connected') this.tentarIceRestart();
        }, atraso));
      }
    }

    cancelarReconexao() {
      for (const t of this.iceRestartTimers) clearTimeout(t);
      this.iceRestartTimers = [];
    }

    async tentarIceRestart() {
      const pc = this.pc;
      if (!pc || this.reiniciandoIce || !this.wsAberta() || !this.sessionId || this.tentativasIce >= MAX_ICE_RESTART) return;
      this.tentativasIce++;
      const n = this.tentativasIce;
      telemetria('ice_restart', { tentativa: n }, this.telemetriaId);
      this.reiniciandoIce = true;
      this.barraEstado('reconectando… (' + n + ')');
      this.log('webrtc: ICE restart #' + n);
      this.remotaPronta = false;
      this.icePendentes = [];
      try {
        const offer = await pc.createOffer({ iceRestart: true });
        if (this.pc === pc) {
          await pc.setLocalDescription(offer);
          if (this.pc === pc) this.enviarWs({ tipo: 'offer', session_id: this.sessionId, sdp: offer.sdp });
        }
      } catch (e) {
        this.log('ice restart falhou: ' + textoErro(e));
      } finally {
        this.reiniciandoIce = false;
      }
    }

    armarDesistencia() {
      if (this.timerConn) return;
      const pc = this.pc;
      this.timerConn = setTimeout(() => {
        this.timerConn = null;
        if (this.pc !== pc || !pc || pc.connectionState === 'connected') return;
        this.log('timeout: conexão perdida');
        this.encerrar('Conexão perdida.', true, 'conexao_perdida');
      }, 20000);
    }

    async emitirDiagnosticoIce(pc) {
      if (this.iceDiagnosticoEmitido || this.pc !== pc) return;
      this.iceDiagnosticoEmitido = true;
      let sel = { tipoLocal: null, tipoRemoto: null, protoRelay: null };
      try {
        sel = selecionarStats(await pc.getStats());
      } catch (e) {
        // both candidates stay unknown
      }
      if (this.pc !== pc) return;
      telemetria('ice_diagnostico', detalhesDiagnosticoIce(sel, {
        locais: this.iceTiposLocais,
        remotos: this.iceTiposRemotos,
        mdns: this.iceRemotoMdns,
        stunProprio: this.iceStunProprio,
        errosTotal: this.iceErrosTotal,
        errosCodigos: this.iceErrosCodigos,
        errosServidores: this.iceErrosServidores,
      }), this.telemetriaId);
    }

    // --- control channel ------------------------------------------------------

    enviarCtrl(obj) {
      const c = this.canalCtrl;
      if (!c || c.readyState !== 'open') return false;
      try {
        c.send(JSON.stringify(obj));
        return true;
      } catch (e) {
        return false;
      }
    }

    aoAbrirControle() {
      this.aplicarPerfilLatencia();
      this.enviarCtrl({ t: 'pronto' });
      if (this.ger.ativa() !== this && typeof this.programarEconomiaSegundoPlano === 'function') {
        this.programarEconomiaSegundoPlano();
      }
    }

    tratarCtrl(data) {
      if (typeof data !== 'string') return;
      let m;
      try {
        m = JSON.parse(data);
      } catch (e) {
        return;
      }
      if (!ehRegistro(m) || typeof m.t !== 'string') return;
      const fn = Sessao.controle[m.t];
      if (fn) fn.call(this, m);
    }

    aplicarPerfilLatencia() {
      this.perfilLatenciaAtual = PERFIL_LATENCIA_PADRAO;
      this.framesPuladosLatencia = 0;
      this.statsPrev = null;
      this.ultimoBufferPico = 0;
      this.ultimaSessaoMetricas = 0;
      this.aplicarPlayoutLatencia();
      const perfil = this.perfilLatenciaAtual;
      if (this.enviarCtrl({ t: 'perfil_latencia', perfil })) {
        telemetria('perfil_latencia_aplicado', {
          perfil, playout_baixo: perfil >= 6, playout_suportado: this.playoutBaixoSuportado,
        }, this.telemetriaId);
      } else {
        this.barraEstado('conecte a sessão antes de aplicar a baixa latência');
      }
    }

    // Low playout delay for profiles 6 and 7, on whichever of the two receiver hints the
    // engine has.
    aplicarPlayoutLatencia() {
      const baixo = this.perfilLatenciaAtual >= 6;
      let suportado = false;
      const receptores = this.pc && typeof this.pc.getReceivers === 'function' ? this.pc.getReceivers() : [];
      for (const r of receptores) {
        if (!r || !r.track || r.track.kind !== 'video') continue;
        for (const campo of ['playoutDelayHint', 'jitterBufferTarget']) {
          if (!(campo in r)) continue;
          try {
            r[campo] = baixo ? 0 : null;
            suportado = true;
          } catch (e) {
            // this engine refuses the value
          }
        }
      }
      this.playoutBaixoSuportado = suportado;
      return suportado;
    }

    // --- statistics -----------------------------------------------------------

    iniciarStats() {
      clearInterval(this.statsTimer);
      this.statsPrev = null;
      this.statsTimer = setInterval(() => this.tickStats(), 3000);
    }

    async tickStats() {
      const pc = this.pc;
      if (!pc) return;
      let rel;
      try {
        rel = await pc.getStats();
      } catch (e) {
        return;
      }
      if (this.pc !== pc) return;
      const sel = selecionarStats(rel);
      const agora = performance.now();
      const s = calcularStats(sel.inbound, this.statsPrev, agora);
      if (sel.inbound) this.statsPrev = baseStats(sel.inbound, agora);
      const via = viaDe(sel.tipoLocal, sel.tipoRemoto, 'desconhecido');
      this.log(linhaStats(s, sel.rttMs, via, sel.tipoLocal, sel.tipoRemoto));
      this.atualizarSinal(sel.rttMs, s.perda, s.buffer, s.congelamentos, s.sinaisValidos);
      const parede = Date.now();
      if (s.buffer !== null && s.buffer >= 300 && parede - this.ultimoBufferPico >= 10000) {
        this.ultimoBufferPico = parede;
        telemetria('buffer_pico', {
          perfil_latencia: this.perfilLatenciaAtual,
          frames_pulados_latencia: this.framesPuladosLatencia,
          playout_suportado: this.playoutBaixoSuportado,
          buffer_ms: s.buffer,
          rtt_ms: sel.rttMs,
          fps: s.fps,
          perda_pct: s.perda,
          sinais_validos: s.sinaisValidos,
        }, this.telemetriaId);
      }
      if (sel.inbound && s.bitrate !== null && parede - this.ultimaSessaoMetricas >= 30000) {
        this.ultimaSessaoMetricas = parede;
        telemetria('sessao_metricas', {
          aba_ativa: this.ger.ativa() === this,
          abas_total: this.ger.abas.size,
          perfil_latencia: this.perfilLatenciaAtual,
          frames_pulados_latencia: this.framesPuladosLatencia,
          playout_suportado: this.playoutBaixoSuportado,
          via,
          rtt_ms: sel.rttMs,
          jitter_ms: s.jitterMs,
          sinais_validos: s.sinaisValidos,
          fps: s.fps,
          perda_pct: s.perda,
          bitrate_kbps: s.bitrate,
          buffer_ms: s.buffer,
          congelamentos: s.congelamentos,
          congelado_ms: s.congeladoMs,
          frames_descartados: s.descartados,
          frames_decodificados: s.decodificados,
          largura: s.largura,
          altura: s.altura,
          fps_alvo: this.imagemConfigEfetiva.fps,
          bitrate_alvo_kbps: this.imagemConfigEfetiva.bitrate * 1000,
          economia_segundo_plano: this.imagemEconomica,
          keyframes: s.kf,
          plis: s.pli,
        }, this.telemetriaId);
      }
    }

    atualizarSinal(rtt, perda, buffer, congelamentos, sinaisValidos) {
      const el = this.el.sinal;
      if (!el) return;
      const r = nivelSinal(rtt, perda, buffer, congelamentos, sinaisValidos);
      mostrar(el);
      el.classList.remove('sinal--boa', 'sinal--media', 'sinal--ruim');
      el.classList.add('sinal--' + r.nivel);
      el.title = r.titulo;
    }

    iniciarStatsV2() {
      clearInterval(this.statsV2Timer);
      this.statsV2Prev = null;
      this.v2 = novaJanela(Date.now(), null);
      this.statsV2Timer = setInterval(() => this.tickStatsV2(), 1000);
    }

    async tickStatsV2() {
      const pc = this.pc;
      if (!pc || !this.v2) return;
      let rel;
      try {
        rel = await pc.getStats();
      } catch (e) {
        return;
      }
      if (this.pc !== pc || !this.v2) return;
      const w = this.v2;
      const sel = selecionarStats(rel);
      let via = null;
      if (sel.par) {
        if (sel.tipoLocal) w.candLocal = sel.tipoLocal;
        if (sel.tipoRemoto) w.candRemoto = sel.tipoRemoto;
        if (sel.protoRelay) w.candRelayProtocolo = sel.protoRelay;
        via = viaDe(sel.tipoLocal, sel.tipoRemoto, null);
        if (via) w.via = via;
      }
      const agora = performance.now();
      const prev = this.statsV2Prev;
      if (sel.inbound && prev) {
        const a = amostraFeedback(sel.inbound, prev, agora, this.ultimoInputEm, via, sel.rttMs);
        if (a.emitiu) w.buf.push(a.buffer);
        w.dec += a.dec;
        w.bytes += a.bytes;
        w.desc += a.desc;
        w.cong += a.cong;
        w.congMs += a.congMs;
        w.amostras++;
        if (a.ativo) w.ativo = true;
        this.enviarCtrl(a.feedback);
      }
      if (sel.inbound) {
        if (typeof sel.inbound.framesPerSecond === 'number') w.fps.push(sel.inbound.framesPerSecond);
        if (typeof sel.inbound.frameWidth === 'number') w.largura = sel.inbound.frameWidth;
        if (typeof sel.inbound.frameHeight === 'number') w.altura = sel.inbound.frameHeight;
        const nova = baseStats(sel.inbound, agora);
        if (prev && typeof prev.apresentados === 'number') nova.apresentados = prev.apresentados;
        this.statsV2Prev = nova;
      }
      const video = this.el.video;
      if (video && typeof video.getVideoPlaybackQuality === 'function') {
        const total = video.getVideoPlaybackQuality().totalVideoFrames;
        const base = this.statsV2Prev;
        if (base && typeof base.apresentados === 'number') w.fpsApresentado.push(Math.max(0, total - base.apresentados));
        if (base) base.apresentados = total;
      }
      const idade = Date.now() - w.inicio;
      if ((idade >= 5000 && w.ativo) || idade >= 30000) this.enviarStatsV2();
    }

    enviarStatsV2() {
      const w = this.v2;
      if (!w) return;
      const agora = Date.now();
      telemetria('viewer_metricas_v2', detalhesMetricasV2(w, agora), this.telemetriaId);
      telemetria('viewer_video_metricas_v2',
        detalhesVideoV2(w, agora, this.imagemConfigEfetiva, this.monitorTrocaEm), this.telemetriaId);
      this.v2 = novaJanela(agora, w);
    }

    // --- input and the latency probe -----------------------------------------

    enviaInput(msg) {
      const c = this.canal;
      if (!c || c.readyState !== 'open') return;
      try {
        c.send(msg);
      } catch (e) {
        return;
      }
      const agora = performance.now();
      this.ultimoInputEm = agora;
      if (sondaDevida(msg, agora, this.ultimoPingEm)) this.enviarSonda(agora);
    }

    enviaPointer(pos) {
      const c = this.canalPointer;
      const disponivel = TX.pointerEfemeroDisponivel(this.hostSuportaPointer, c ? c.readyState : null);
      if (!disponivel) {
        this.enviaInput(TX.moveMsg(pos.x, pos.y));
        return;
      }
      this.pointerSeq = (this.pointerSeq + 1) >>> 0;
      try {
        c.send(TX.pointerMoveMsg(this.pointerSeq, pos.x, pos.y));
      } catch (e) {
        // a lost move is replaced by the next one
      }
      const agora = performance.now();
      this.ultimoInputEm = agora;
      if (agora - this.ultimoPingEm >= 1000 && this.canal && this.canal.readyState === 'open') this.enviarSonda(agora);
    }

    enviaPosicaoConfiavel(pos) {
      const c = this.canal;
      if (!c || c.readyState !== 'open') return;
      try {
        c.send(TX.moveMsg(pos.x, pos.y));
        this.ultimoInputEm = performance.now();
      } catch (e) {
        // nothing to do
      }
    }

    enviarSonda(agora) {
      this.ultimoPingEm = agora;
      this.inputSeq = (this.inputSeq + 1) >>> 0;
      if (this.pingsPendentes.size > MAX_ICE_FILA) this.pingsPendentes.clear();
      this.pingsPendentes.set(this.inputSeq, agora);
      if (this.v2) this.v2.pings++;
      try {
        this.canal.send(TX.pingMsg(this.inputSeq));
      } catch (e) {
        // ignored
      }
    }

    // --- end of the session ---------------------------------------------------

    encerrar(msg, erro, motivo) {
      if (this.acabando()) return;
      const emFoco = this.ehPendente() || this.ger.ativa() === this;
      const cod = this.codigo;
      const nome = this.apelido;
      this.setEstado('encerrando');
      if (this.sessionId) {
        telemetria('sessao_viewer_encerrada', {
          erro: erro === true,
          conectou: this.barraInicio !== 0,
          motivo: textoOuNulo(motivo) || (erro ? 'erro_viewer' : 'usuario'),
        }, this.telemetriaId);
        this.enviarWs({ tipo: 'disconnect', session_id: this.sessionId });
      }
      this.atualizarHistorico(this.barraInicio !== 0 ? 'Concluído' : 'Não conectado', true);
      this.limparSessao();
      if (this.ehAba()) {
        this.ger.removerAba(this, msg, erro);
      } else {
        const eraPendente = this.ehPendente();
        this.ger.descartarPendente(this);
        if (eraPendente) {
          limparFormularioConexao();
          reTrancar();
          estadoConexao(msg, erro === true);
        }
      }
      this.setEstado('encerrada');
      if (erro === true && emFoco) dialogoDeFalha(msg, motivo, cod, nome);
    }

    limparSessao() {
      this.geracao++;
      this.pararTimers();
      if (typeof this.liberarTudo === 'function') {
        try {
          this.liberarTudo();
        } catch (e) {
          // the channel may already be gone
        }
      }
      for (const c of [this.canal, this.canalPointer, this.canalCtrl, this.canalArquivo, this.pc]) {
        if (!c) continue;
        try {
          c.close();
        } catch (e) {
          // ignored
        }
      }
      this.canal = null;
      this.canalPointer = null;
      this.canalCtrl = null;
      this.canalArquivo = null;
      this.pc = null;
      esconder(this.el.sinal);
      esconder(this.el['cursor-remoto']);
      clearInterval(this.pulsoTimer);
      this.pulsoTimer = null;
      this.exclusivo = false;
      if (typeof this.aoLimparPainel === 'function') {
        try {
          this.aoLimparPainel();
        } catch (e) {
          // ignored
        }
      }
      this.sessionId = null;
      this.remotaPronta = false;
      this.icePendentes = [];
      this.iceTiposLocais = new Set();
      this.iceTiposRemotos = new Set();
      this.iceErrosCodigos = new Set();
      this.iceErrosServidores = new Set();
      this.hostSuportaPointer = false;
      this.marcarSomenteVer(false);
      this.tentativasIce = 0;
      this.reiniciandoIce = false;
      this.v2 = null;
      this.statsPrev = null;
      this.statsV2Prev = null;
      this.pingsPendentes.clear();
      if (this.el.monitores) {
        this.el.monitores.textContent = '';
        esconder(this.el.monitores);
      }
      this.barraInicio = 0;
      if (this.el.video) this.el.video.srcObject = null;
      this.ger.sincronizarTotal();
    }

    // --- history entry --------------------------------------------------------

    iniciarHistorico(codigo, apelido) {
      this.codigo = codigo;
      this.apelido = apelidoLimpo(apelido);
      this.rotulo = this.apelido !== '' ? this.apelido : mascaraCodigo(codigo);
      this.historicoAtual = novoRegistro(codigo, this.apelido, Date.now());
      this.gravarHistoricoSessao(true);
    }

    atualizarHistorico(resultado, finalizar) {
      const r = this.historicoAtual;
      if (!r) return;
      r.resultado = resultado;
      if (finalizar) r.duracao = this.barraInicio !== 0 ? Math.max(0, Date.now() - this.barraInicio) : 0;
      this.gravarHistoricoSessao(false);
      if (finalizar) this.historicoAtual = null;
    }

    gravarHistoricoSessao(inicial) {
      try {
        gravarHistoricoSessao(this, inicial);
      } catch (e) {
        // a failed save changes nothing
      }
    }

    capturarMiniatura() {
      const video = this.el.video;
      const r = this.historicoAtual;
      if (!video || !r || !video.videoWidth) return;
      try {
        const canvas = document.createElement('canvas');
        canvas.width = 160;
        canvas.height = 110;
        canvas.getContext('2d').drawImage(video, 0, 0, 160, 110);
        const url = canvas.toDataURL('image/jpeg', 0.5);
        if (url.length >= 40000 || this.historicoAtual !== r) return;
        r.thumb = url;
        this.gravarHistoricoSessao(false);
      } catch (e) {
        // the card keeps its gradient
      }
    }
  }

  function soltarWs(ws) {
    ws.onopen = null;
    ws.onmessage = null;
    ws.onerror = null;
    ws.onclose = null;
    try {
      ws.close();
    } catch (e) {
      // ignored
    }
  }

  function textoErro(e) {
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // Signalling messages, by "tipo"; `this` is the session of the socket.
  Sessao.mensagens = Object.assign(Object.create(null), {
    unlocked() {
      if (!this.ehPendente()) return;
      mostrarPainelConectar();
      if ($('estado-conexao').textContent === 'Verificando…') estadoConexao('');
      $('codigo-alvo').focus();
      this.setEstado('desbloqueada');
    },

    error(m) {
      const message = textoOuNulo(m.message);
      if (!this.ehPendente()) {
        this.barraEstado(message || 'Erro de conexão.');
        return;
      }
      fecharDialogoEspera(this);
      if (this.estado === 'solicitando') {
        this.setEstado('desbloqueada');
        $('btn-conectar').disabled = codigoDoFormulario().length !== 9;
      }
      const ef = efeitoErroServidor(m.code, message);
      if (ef.esquecerSenha) {
        senhaDestrava = null;
        // a remembered password that stopped working: the agent must type it again
        if (visivel($('painel-conectar'))) reTrancar();
      }
      estadoConexao(ef.texto, ef.erro);
      if (ef.atualizar) dialogoAtualizacaoNecessaria(message);
    },

    connect_pending(m) {
      if (!this.ehPendente() || typeof m.session_id !== 'string' || m.session_id === '') return;
      this.sessionId = m.session_id;
      this.setEstado('aguardando');
      this.ger.sincronizarTotal();
      estadoConexao('Aguardando o cliente aceitar…');
      $('btn-conectar').disabled = true;
      this.atualizarHistorico('Aguardando cliente', false);
      mostrarDialogo({
        tipo: 'info',
        icone: '⏳',
        titulo: 'Estabelecendo conexão…',
        mensagem: 'Aguarde até o cliente aceitar a conexão neste computador.',
        acoes: [{ label: 'Interromper', tipo: 'perigo', onClick: () => this.ger.cancelarPendente() }],
        bloqueante: true,
      });
      dialogoEsperaDe = this;
    },

    // The client approved, and its own desktop asks the person whether to share the screen.
    connect_progress(m) {
      if (!this.ehPendente() || this.estado !== 'aguardando') return;
      const texto = textoProgressoConexao(m.stage);
      if (!texto) return;
      estadoConexao(texto[0]);
      if (dialogoEsperaDe === this) $('dialogo-msg').textContent = texto[1];
    },

    connect_rejected(m) {
      if (!this.ehPendente()) return;
      const reason = typeof m.reason === 'string' ? m.reason : '';
      this.sessionId = null;
      this.setEstado('desbloqueada');
      this.ger.sincronizarTotal();
      const cod = codigoDoFormulario();
      const nome = $('apelido-alvo').value;
      const texto = motivoAmigavel(reason);
      estadoConexao(texto, true);
      const d = dialogoRejeicao(reason, cod.length === 9);
      const acoes = [];
      if (d.repetir) acoes.push({ label: 'Repetir', tipo: 'primaria', onClick: () => repetirConexao(cod, nome) });
      acoes.push({ label: 'Voltar', tipo: 'secundaria' });
      mostrarDialogo({ tipo: d.tipo, icone: d.icone, titulo: d.titulo, mensagem: d.mensagem === 'Conexão recusada.' ? texto : d.mensagem, acoes });
      $('btn-conectar').disabled = cod.length !== 9;
      const recusou = reason === 'refused' || reason === 'compartilhamento_recusado';
      this.atualizarHistorico(recusou ? 'Recusado' : 'Não conectado', true);
    },

    async connect_accepted(m) {
      if (!this.ehPendente()) return;
      if (typeof m.session_id === 'string' && m.session_id !== '') this.sessionId = m.session_id;
      this.avisarClienteDesatualizado(m.cliente_versao);
      if (Array.isArray(m.atendentes) && m.atendentes.length > 0) {
        this.chatMsg('Você entrou num atendimento em andamento com ' + m.atendentes.map(nomeCurto).join(', ') +
          '. Vocês dividem a mesma tela; quem ajusta a imagem é quem conectou primeiro.', 'sistema');
      }
      await this.iniciarWebrtc(ehRegistro(m.turn) ? m.turn : {});
    },

    async answer(m, socket) {
      const pc = this.pc;
      if (!pc || typeof m.session_id !== 'string' || m.session_id !== this.sessionId) return;
      if (typeof m.sdp !== 'string') return;
      clearTimeout(this.timerAnswer);
      this.timerAnswer = null;
      await pc.setRemoteDescription({ type: 'answer', sdp: m.sdp });
      if (socket !== this.ws || pc !== this.pc) return;
      this.remotaPronta = true;
      const fila = this.icePendentes;
      this.icePendentes = [];
      this.log('webrtc: answer aplicada; liberando ' + fila.length + ' ICE em fila');
      for (const c of fila) {
        if (this.pc !== pc) break;
        try {
          await pc.addIceCandidate(c);
        } catch (e) {
          this.log('addIce(fila) ' + textoErro(e));
        }
      }
    },

    async ice_candidate(m) {
      const pc = this.pc;
      const c = m.candidate;
      if (!pc || !ehRegistro(c) || typeof c.candidate !== 'string') return;
      if (typeof m.session_id !== 'string' || m.session_id !== this.sessionId) return;
      const cand = {
        candidate: c.candidate,
        sdpMid: typeof c.sdpMid === 'string' ? c.sdpMid : null,
        sdpMLineIndex: Number.isInteger(c.sdpMLineIndex) ? c.sdpMLineIndex : null,
      };
      const tipo = tipoCandidatoIce(cand.candidate);
      if (tipo) this.iceTiposRemotos.add(tipo);
      if (/\.local/i.test(cand.candidate)) this.iceRemotoMdns = true;
      if (this.remotaPronta) {
        try {
          await pc.addIceCandidate(cand);
        } catch (e) {
          this.log('addIce ' + textoErro(e));
        }
      } else if (this.icePendentes.length < MAX_ICE_FILA) {
        this.icePendentes.push(cand);
      }
    },

    session_ended(m) {
      const reason = textoOuNulo(m.reason);
      this.encerrar(motivoEncerramentoAmigavel(reason), !ENCERRAMENTOS_NORMAIS.has(reason), reason || 'host_encerrou');
    },
  });

  // Control messages, by "t"; `this` is the session of the channel. The panel adds its own.
  Sessao.controle = Object.assign(Object.create(null), {
    input_ack(m) {
      const seq = Number(m.seq) >>> 0;
      if (!this.pingsPendentes.has(seq)) return;
      const desde = this.pingsPendentes.get(seq);
      this.pingsPendentes.delete(seq);
      if (this.v2) {
        this.v2.ackRtt.push(Math.round(performance.now() - desde));
        this.v2.acks++;
      }
    },

    input_frame_marker(m) {
      const seq = typeof m.seq === 'number' && m.seq >= 0 ? m.seq : 0;
      const chegada = performance.now();
      const geracao = this.geracao;
      const registrar = () => {
        if (!this.v2 || this.geracao !== geracao) return;
        this.v2.inputFrameApresentacao.push(Math.round(performance.now() - chegada));
        this.v2.inputFrameSeq = seq;
        this.v2.inputFrameMarcadores++;
      };
      const video = this.el.video;
      if (video && typeof video.requestVideoFrameCallback === 'function') video.requestVideoFrameCallback(registrar);
      else setTimeout(registrar, 0);
    },

    perfil_latencia(m) {
      const p = typeof m.perfil === 'number' && m.perfil !== 0 ? Math.round(m.perfil) : 1;
      this.perfilLatenciaAtual = Math.min(7, Math.max(1, p));
      this.aplicarPlayoutLatencia();
    },

    latencia_stats(m) {
      const p = typeof m.perfil === 'number' && m.perfil !== 0 ? m.perfil : 1;
      if (p === this.perfilLatenciaAtual) this.framesPuladosLatencia = Math.max(0, Number(m.frames_pulados) || 0);
    },
  });

  // ===========================================================================
  // 4b. Session panel: control messages, chat, clipboard, monitors, exclusive control,
  //     administrator access, agents, image settings, input capture, file sending
  // ===========================================================================

  const COMBOS = Object.freeze({
    win: [[0x5b, true]],
    alttab: [[0x38, false], [0x0f, false]],
    ctrlshiftesc: [[0x1d, false], [0x2a, false], [0x01, false]],
    ctrlesc: [[0x1d, false], [0x01, false]],
    winr: [[0x5b, true], [0x13, false]],
    wine: [[0x5b, true], [0x12, false]],
    wind: [[0x5b, true], [0x20, false]],
    altf4: [[0x38, false], [0x3e, false]],
    prtsc: [[0x37, true]],
    esc: [[0x01, false]],
  });
  const CHAVE_CAPTURA = 'telvix.capturaTeclas';
  const TITULO_CAPTURA_ON = 'Atalhos de sistema (⊞, Alt+Tab, Ctrl+Shift+Esc…) vão para o CLIENTE enquanto a tela ' +
    'remota está em foco. Clique fora da tela para usá-los na sua máquina, ou desligue aqui.';

  let capturaLigada = false;
  let capturaPermitida = lerChave(CHAVE_CAPTURA) !== 'off';

  function ehAtiva(s) {
    return !!gerenciador && gerenciador.ativa() === s;
  }

  function canalAberto(c) {
    return !!c && c.readyState === 'open';
  }

  // Copies a text with the page's copy function (the client script's): true when it copied.
  async function copiarTexto(texto) {
    const copiar = window.__txCopiarTexto;
    return typeof copiar === 'function' ? copiar(texto) : false;
  }

  Object.assign(Sessao.prototype, {
    // --- binding --------------------------------------------------------------

    ligarUI() {
      this.clipUltimoRecebido = null;
      this.clipPendente = null;
      this.clipSaidaPendente = null;
      this.monitorAtual = 0;
      this.monitorTrocaPendente = false;
      this.monitorTrocaGen = 0;
      this.adminSolicitado = false;
      this.adminAtivo = false;
      this.adminOferecido = false;
      this.somenteVer = false;
      this.participantes = null;
      this.controlaImagem = true;
      this.imagemConfigSeq = 0;
      this.imagemAltura = 0;
      this.economiaTimer = null;
      this.monitorErroTimer = null;
      this.teclasPress = new Map();
      this.tecladoRemoto = TX.criarEstadoTecladoRemoto();
      this.teclasEngolidas = new Set();
      this.aguardandoColar = false;
      this.colarTimer = null;
      this.botoesPress = new Set();
      this.pointerCaptures = new Set();
      this.moveP = null;
      this.pointerCoalesced = 0;
      this.cursorRemotoGen = 0;
      this.enviandoArquivo = false;
      this.arquivoAck = null;
      this.destinoPendente = null;
      this.arqTimer = null;
      this.profundidadeArrasto = 0;

      const el = this.el;
      const clique = (papel, fn) => {
        if (el[papel]) el[papel].addEventListener('click', fn);
      };
      clique('btn-desconectar', () => this.encerrar('Sessão encerrada.', false, 'usuario'));
      clique('btn-admin', () => this.solicitarAdmin());
      clique('btn-telacheia', () => telaCheia(!cheiaAtiva));
      clique('btn-ajustar', () => this.painel.classList.toggle('ajuste-real'));
      clique('btn-exclusivo', () => this.alternarExclusivo());
      clique('btn-chat', () => this.alternarChat());
      clique('btn-clip', () => this.clipEnviar());
      clique('btn-copiar-chat', () => this.copiarConversa());
      clique('btn-arquivo', () => this.abrirSeletor('arq-input'));
      clique('btn-pasta', () => this.abrirSeletor('arq-input-pasta'));
      if (el['btn-teclas']) {
        el['btn-teclas'].addEventListener('click', (e) => {
          e.stopPropagation();
          if (visivel(el['teclas-menu'])) esconder(el['teclas-menu']);
          else mostrar(el['teclas-menu']);
        });
      }
      if (el['teclas-menu']) {
        el['teclas-menu'].addEventListener('click', (e) => {
          e.stopPropagation();
          const b = e.target instanceof Element ? e.target.closest('button') : null;
          if (!b) return;
          if (b.dataset.acao === 'captura') {
            window.__txAlternarCaptura();
            return;
          }
          if (b.dataset.combo) {
            this.enviarCombo(b.dataset.combo);
            esconder(el['teclas-menu']);
            this.focarVideo();
          }
        });
      }
      if (el['chat-form']) {
        el['chat-form'].addEventListener('submit', (e) => {
          e.preventDefault();
          this.enviarChat();
        });
      }
      for (const papel of ['arq-input', 'arq-input-pasta']) {
        if (!el[papel]) continue;
        el[papel].addEventListener('change', () => {
          const arquivos = Array.from(el[papel].files || []);
          el[papel].value = '';
          if (arquivos.length > 0) this.enviarArquivo(arquivos);
        });
      }
      const aoImagem = (e) => this.aoMudarImagem(e.target.dataset.role);
      for (const papel of ['imagem-preset', 'imagem-fps', 'imagem-bitrate']) {
        if (el[papel]) el[papel].addEventListener('change', aoImagem);
      }
      this.ligarArrastar();
      this.ligarInput();
      this.atualizarBotaoAdmin();
      this.atualizarBotaoExclusivo();
      pintarIndicadorCaptura();
    },

    fecharMenuTeclas() {
      esconder(this.el['teclas-menu']);
    },

    // Tab shown: the clipboard text kept while hidden, and the preferred image.
    aoAtivar() {
      if (this.clipPendente !== null) {
        const t = this.clipPendente;
        this.clipPendente = null;
        this.clipGravarLocal(t);
      }
      this.restaurarImagemAoAtivar();
    },

    // Session cleared: exclusive control off, file progress hidden, pending answers given.
    aoLimparPainel() {
      this.cancelarEconomiaSegundoPlano();
      clearTimeout(this.monitorErroTimer);
      this.monitorErroTimer = null;
      this.monitorTrocaPendente = false;
      this.monitorTrocaGen++;
      this.atualizarBotaoExclusivo();
      this.arqEsconder();
      if (this.destinoPendente) {
        const d = this.destinoPendente;
        this.destinoPendente = null;
        clearTimeout(d.timer);
        d.resolve({ ok: false, motivo: 'sem_conexao' });
      }
      if (this.arquivoAck) {
        const a = this.arquivoAck;
        this.arquivoAck = null;
        clearTimeout(a.timer);
        a.abortado = true;
        a.erro = 'conexão encerrada antes da confirmação do arquivo';
        a.reject(new Error(a.erro));
        if (a.acordar) a.acordar();
      }
      if (this.clipSaidaCanal) {
        this.clipSaidaCanal.onbufferedamountlow = null;
        this.clipSaidaCanal = null;
      }
      this.clipSaidaPendente = null;
    },

    // --- chat -----------------------------------------------------------------

    chatMsg(texto, de) {
      const msgs = this.el['chat-msgs'];
      if (!msgs || typeof texto !== 'string' || texto === '') return;
      const p = document.createElement('div');
      const classe = de === 'eu' ? 'eu' : de === 'sistema' ? 'sistema' : 'outro';
      p.className = 'chat-linha ' + classe;
      p.dataset.de = classe;
      p.textContent = texto;
      msgs.appendChild(p);
      msgs.scrollTop = msgs.scrollHeight;
      if (classe === 'outro') {
        if (!visivel(this.el['chat-painel']) && this.el['btn-chat']) this.el['btn-chat'].classList.add('tem-novo');
        this.marcarNaoLida();
      }
    },

    marcarNaoLida() {
      if (ehAtiva(this)) return;
      this.naoLidas++;
      if (this.ehAba()) this.ger.render();
    },

    alternarChat() {
      const p = this.el['chat-painel'];
      if (!p) return;
      if (this.el['btn-chat']) this.el['btn-chat'].classList.remove('tem-novo');
      if (visivel(p)) {
        esconder(p);
        return;
      }
      mostrar(p);
      if (this.el['chat-entrada']) this.el['chat-entrada'].focus();
    },

    enviarChat() {
      const entrada = this.el['chat-entrada'];
      if (!entrada) return;
      let t = entrada.value.trim();
      if (t === '') return;
      t = cortarTexto(t, MAX_CHAT);
      if (this.enviarCtrl({ t: 'chat', texto: t, de: 'atendente' })) this.chatMsg(t, 'eu');
      else this.chatMsg('Mensagem não enviada (sem conexão de controle).', 'sistema');
      entrada.value = '';
    },

    async copiarConversa() {
      const msgs = this.el['chat-msgs'];
      const linhas = msgs ? Array.from(msgs.children).map((n) => ({ de: n.dataset.de, texto: n.textContent })) : [];
      const texto = textoConversa(linhas);
      if (texto === '') {
        this.barraEstado('a conversa está vazia');
        return;
      }
      const ok = await copiarTexto(texto);
      const b = this.el['btn-copiar-chat'];
      if (!b) return;
      b.textContent = ok ? 'Copiado ✓' : 'Copie manual';
      b.classList.toggle('copiado', ok);
      clearTimeout(this.copiarTimer);
      this.copiarTimer = setTimeout(() => {
        b.textContent = 'Copiar conversa';
        b.classList.remove('copiado');
      }, 1800);
    },

    // --- clipboard --------------------------------------------------------------

    // Largest control text that one message can carry on this connection.
    limiteControle() {
      const m = this.pc && this.pc.sctp ? Number(this.pc.sctp.maxMessageSize) : NaN;
      return Number.isFinite(m) && m > 0 ? Math.min(m, MAX_MSG_CONTROLE) : MAX_MSG_CONTROLE;
    },

    // Sends a "clip" message: 'enviado', 'grande' (refused: one message cannot carry it)
    // or 'falhou'.
    enviarClip(texto, colar) {
      const msg = colar ? { t: 'clip', texto, colar: true } : { t: 'clip', texto };
      if (!cabeNoControle(msg, this.limiteControle())) {
        this.log('clip: texto grande demais para uma mensagem (' + texto.length + ' caracteres)');
        return 'grande';
      }
      return this.enviarCtrl(msg) ? 'enviado' : 'falhou';
    },

    avisarClipGrande() {
      this.chatMsg('📋 Texto grande demais para enviar de uma vez pela área de transferência; envie-o como arquivo.', 'sistema');
    },

    clipReceber(texto) {
      if (typeof texto !== 'string' || texto === '') return;
      const t = cortarTexto(texto, MAX_CLIP);
      this.clipUltimoRecebido = t;
      if (ehAtiva(this)) {
        this.clipPendente = null;
        this.clipGravarLocal(t);
      } else {
        this.clipPendente = t;
      }
    },

    async clipGravarLocal(texto) {
      const r = await invoke('gravar_clipboard', { texto });
      const ok = r === true;
      telemetria('clip_gravado', { ok, tamanho: texto.length }, this.telemetriaId);
      if (!ok) {
        if (this.clipUltimoRecebido === texto) this.clipUltimoRecebido = null;
        this.chatMsg('⚠️ Não consegui gravar na sua área de transferência.', 'sistema');
      }
    },

    clipEspelhar(texto) {
      if (typeof texto !== 'string' || texto === '') return;
      const t = cortarTexto(texto, MAX_CLIP);
      if (t === this.clipUltimoRecebido) return;
      const c = this.canalCtrl;
      if (!canalAberto(c)) return;
      if (c.bufferedAmount > LIMIAR_CLIP) {
        this.clipSaidaPendente = t;
        if (this.clipSaidaCanal !== c) {
          this.clipSaidaCanal = c;
          c.bufferedAmountLowThreshold = LIMIAR_CLIP;
          c.onbufferedamountlow = () => {
            c.onbufferedamountlow = null;
            if (this.clipSaidaCanal === c) this.clipSaidaCanal = null;
            const p = this.clipSaidaPendente;
            this.clipSaidaPendente = null;
            if (p !== null && this.canalCtrl === c) this.clipEspelhar(p);
          };
        }
        return;
      }
      const r = this.enviarClip(t, false);
      if (r === 'grande') this.avisarClipGrande();
      telemetria('clip_enviado', { ok: r === 'enviado', tamanho: t.length }, this.telemetriaId);
    },

    async clipEnviar() {
      const lido = await invoke('ler_clipboard');
      const texto = typeof lido === 'string' ? cortarTexto(lido, MAX_CLIP) : '';
      if (texto === '') {
        this.chatMsg('Sua área de transferência está vazia.', 'sistema');
        return;
      }
      const r = this.enviarClip(texto, false);
      if (r === 'grande') this.avisarClipGrande();
      else if (r === 'enviado') this.chatMsg('📋 Enviei sua área de transferência ao cliente.', 'sistema');
      else this.chatMsg('📋 Não enviado (sem conexão de controle).', 'sistema');
    },

    // --- monitors -------------------------------------------------------------

    renderMonitores(itens, atual) {
      const barra = this.el.monitores;
      this.monitorAtual = atual;
      this.monitorTrocaPendente = false;
      this.monitorTrocaGen++;
      if (!barra) return;
      barra.textContent = '';
      if (itens.length <= 1) {
        esconder(barra);
        return;
      }
      itens.forEach((item, pos) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'btn-mon' + (pos === atual ? ' ativo' : '');
        b.appendChild(iconeMonitor(pos + 1));
        const nome = item && typeof item.nome === 'string' && item.nome !== '' ? item.nome : null;
        b.title = 'Compartilhar ' + (nome !== null ? nome : 'a Tela ' + (pos + 1));
        const slot = item && Number.isInteger(item.slot) ? item.slot : pos;
        b.addEventListener('click', () => this.trocarMonitor(pos, slot, b));
        barra.appendChild(b);
      });
      mostrar(barra);
    },

    trocarMonitor(pos, slot, botao) {
      if (pos === this.monitorAtual || this.monitorTrocaPendente) {
        telemetria('monitor_troca_ignorada', { motivo: pos === this.monitorAtual ? 'ativo' : 'pendente' }, this.telemetriaId);
        return;
      }
      if (!this.enviarCtrl({ t: 'monitor', i: slot })) return;
      this.monitorTrocaEm = Date.now();
      botao.classList.add('trocando');
      this.monitorTrocaPendente = true;
      const gen = ++this.monitorTrocaGen;
      this.agendarAux(() => {
        if (this.monitorTrocaGen === gen) this.marcarMonitor(this.monitorAtual);
      }, 5000);
    },

    marcarMonitor(i) {
      this.monitorAtual = i;
      this.monitorTrocaPendente = false;
      this.monitorTrocaGen++;
      if (!this.el.monitores) return;
      Array.from(this.el.monitores.children).forEach((b, pos) => {
        b.classList.remove('trocando');
        b.classList.toggle('ativo', pos === i);
      });
    },

    // --- exclusive control ----------------------------------------------------

    alternarExclusivo() {
      const on = !this.exclusivo;
      if (!this.enviarCtrl({ t: 'exclusivo', on })) {
        this.barraEstado('conecte a sessão antes de pedir controle exclusivo');
        return;
      }
      if (on) this.barraEstado('aguardando o cliente autorizar a trava…');
    },

    atualizarBotaoExclusivo() {
      const b = this.el['btn-exclusivo'];
      if (!b) return;
      b.classList.toggle('ativo', this.exclusivo);
      b.setAttribute('aria-pressed', this.exclusivo ? 'true' : 'false');
    },

    iniciarPulso() {
      clearInterval(this.pulsoTimer);
      this.pulsoTimer = setInterval(() => {
        if (!this.exclusivo || !this.enviarCtrl({ t: 'pulso' })) this.pararPulso();
      }, 2000);
    },

    pararPulso() {
      clearInterval(this.pulsoTimer);
      this.pulsoTimer = null;
    },

    // --- administrator access ---------------------------------------------------

    solicitarAdmin() {
      if (this.adminAtivo || this.adminSolicitado) return;
      if (!this.enviarCtrl({ t: 'solicitar_admin' })) {
        this.barraEstado('conecte a sessão antes de solicitar administrador');
        return;
      }
      this.adminSolicitado = true;
      this.barraEstado('aguardando o cliente permitir o administrador…');
      this.atualizarBotaoAdmin();
    },

    atualizarBotaoAdmin() {
      const b = this.el['btn-admin'];
      if (!b) return;
      if (this.clienteElevado) {
        esconder(b);
        return;
      }
      mostrar(b);
      b.classList.toggle('ativo', this.adminAtivo);
      b.disabled = this.adminSolicitado && !this.adminAtivo;
      b.title = this.adminAtivo ? 'Acesso de administrador ativo nesta sessão'
        : this.adminSolicitado ? 'Aguardando o cliente aprovar o administrador…'
          : 'Solicitar acesso de administrador (janelas que exigem administrador)';
    },

    // The client's desktop shares its screen only (the person left control off at the
    // desktop's own dialog): the bar says so for as long as it lasts.
    marcarSomenteVer(on) {
      this.somenteVer = on;
      if (on) mostrar(this.el['somente-ver']);
      else esconder(this.el['somente-ver']);
    },

    voltarAoConectado(atraso, campo) {
      clearTimeout(this[campo]);
      const geracao = this.geracao;
      this[campo] = setTimeout(() => {
        this[campo] = null;
        if (this.geracao === geracao && this.pc && this.pc.connectionState === 'connected') this.barraEstado('conectado');
      }, atraso);
    },

    // --- agents on the same machine -------------------------------------------

    aoMudarParticipantes(m) {
      const nomes = nomesParticipantes(m.lista);
      const controlava = this.controlaImagem;
      this.controlaImagem = m.voce_controla_imagem !== false;
      if (this.participantes !== null) {
        for (const l of mudancasParticipantes(this.participantes, nomes)) this.chatMsg(l, 'sistema');
      }
      const antes = this.participantes;
      this.participantes = nomes;
      if (!controlava && this.controlaImagem) this.chatMsg('Agora é você quem ajusta a imagem (qualidade e monitor).', 'sistema');
      if (nomes.length > 1) {
        this.barraEstado('👥 ' + nomes.length + ' atendentes nesta máquina' +
          (this.controlaImagem ? '' : ' — a imagem é ajustada por quem conectou primeiro'));
      } else if (antes !== null && antes.length > 1) {
        this.barraEstado('conectado');
      }
      for (const papel of ['imagem-preset', 'imagem-fps', 'imagem-bitrate']) {
        const c = this.el[papel];
        if (!c) continue;
        c.disabled = !this.controlaImagem;
        c.title = this.controlaImagem ? '' : 'Quem ajusta a imagem é o atendente que conectou primeiro';
      }
    },

    avisarClienteDesatualizado(versao) {
      this.clienteVersao = typeof versao === 'string' ? versao.trim() : null;
      if (this.clienteVersao !== null && versaoComDefeitoClip(this.clienteVersao)) {
        this.chatMsg(avisoClienteDesatualizado(this.clienteVersao), 'sistema');
      }
    },

    // --- image settings ---------------------------------------------------------

    enviarConfigImagem(config) {
      this.imagemConfigSeq++;
      const enviado = this.enviarCtrl({
        t: 'imagem_config',
        fps: config.fps,
        bitrate_mbps: config.bitrate,
        altura: config.altura,
        economia_segundo_plano: config.economia === true,
        config_seq: this.imagemConfigSeq,
      });
      if (enviado) {
        this.imagemEconomica = config.economia === true;
        this.imagemConfigEfetiva = { fps: config.fps, bitrate: config.bitrate, altura: config.altura };
      }
      return enviado;
    },

    aplicarImagemPreferida() {
      return this.enviarConfigImagem(TX.configImagemParaVisibilidade(this.imagemPreferida, true, this.imagemConfigEfetiva));
    },

    aoMudarImagem(papel) {
      const el = this.el;
      if (papel === 'imagem-preset') {
        const nome = Object.prototype.hasOwnProperty.call(PRESETS_IMAGEM, el['imagem-preset'].value)
          ? el['imagem-preset'].value : 'nitido';
        const p = PRESETS_IMAGEM[nome];
        this.imagemAltura = p.altura;
        mostrarNaLista(el['imagem-fps'], p.fps, 'fps');
        mostrarNaLista(el['imagem-bitrate'], p.bitrate, 'Mbps');
      }
      this.imagemPreferida = {
        fps: Number(el['imagem-fps'].value),
        bitrate: Number(el['imagem-bitrate'].value),
        altura: this.imagemAltura,
      };
      // a value picked from the list takes away the extra option of an earlier one
      mostrarNaLista(el['imagem-fps'], this.imagemPreferida.fps, 'fps');
      mostrarNaLista(el['imagem-bitrate'], this.imagemPreferida.bitrate, 'Mbps');
      if (!this.aplicarImagemPreferida()) this.barraEstado('conecte a sessão antes de ajustar a imagem');
    },

    programarEconomiaSegundoPlano() {
      this.cancelarEconomiaSegundoPlano();
      this.economiaTimer = setTimeout(() => {
        this.economiaTimer = null;
        if (ehAtiva(this)) return;
        this.enviarConfigImagem(TX.configImagemParaVisibilidade(this.imagemPreferida, false, this.imagemConfigEfetiva));
      }, 2000);
    },

    cancelarEconomiaSegundoPlano() {
      clearTimeout(this.economiaTimer);
      this.economiaTimer = null;
    },

    restaurarImagemAoAtivar() {
      this.cancelarEconomiaSegundoPlano();
      if (this.imagemEconomica) this.aplicarImagemPreferida();
    },

    // --- input capture ------------------------------------------------------------

    ligarInput() {
      const v = this.el.video;
      if (!v) return;
      const minha = () => ehAtiva(this);
      v.addEventListener('pointermove', (e) => {
        if (!minha()) return;
        const pos = this.normaliza(e.clientX, e.clientY);
        if (!pos) return;
        if (this.moveP) {
          this.pointerCoalesced++;
          if (this.v2) this.v2.pointerCoalesced = (this.v2.pointerCoalesced || 0) + 1;
        }
        this.moveP = pos;
        pedirQuadro();
      });
      v.addEventListener('pointerdown', (e) => {
        if (!minha()) return;
        const botao = TX.BTN[e.button];
        if (botao === undefined || !this.dentroDoVideo(e.clientX, e.clientY)) return;
        e.preventDefault();
        v.focus({ preventScroll: true });
        try {
          v.setPointerCapture(e.pointerId);
          this.pointerCaptures.add(e.pointerId);
        } catch (err) {
          // a pointer that cannot be captured still clicks
        }
        const pos = this.normaliza(e.clientX, e.clientY);
        if (pos) this.enviaPosicaoConfiavel(pos);
        this.botoesPress.add(botao);
        this.enviaInput(TX.botaoMsg(botao, true));
      });
      v.addEventListener('pointerup', (e) => {
        if (!minha()) return;
        const botao = TX.BTN[e.button];
        if (botao === undefined) return;
        e.preventDefault();
        try {
          if (v.hasPointerCapture(e.pointerId)) v.releasePointerCapture(e.pointerId);
        } catch (err) {
          // ignored
        }
        this.pointerCaptures.delete(e.pointerId);
        const pos = this.normaliza(e.clientX, e.clientY);
        if (pos) this.enviaPosicaoConfiavel(pos);
        this.botoesPress.delete(botao);
        this.enviaInput(TX.botaoMsg(botao, false));
      });
      v.addEventListener('pointercancel', () => {
        if (minha()) this.liberarTudo();
      });
      v.addEventListener('lostpointercapture', () => {
        if (minha() && this.botoesPress.size > 0) this.liberarTudo();
      });
      v.addEventListener('contextmenu', (e) => {
        if (minha()) e.preventDefault();
      });
      v.addEventListener('wheel', (e) => {
        if (!minha()) return;
        e.preventDefault();
        const dv = e.deltaY !== 0 ? -Math.sign(e.deltaY) * 120 : 0;
        const dh = e.deltaX !== 0 ? Math.sign(e.deltaX) * 120 : 0;
        this.enviaInput(TX.wheelMsg(dv, dh));
      }, { passive: false });
      v.addEventListener('keydown', (e) => {
        if (minha()) this.tecla(e, true);
      });
      v.addEventListener('keyup', (e) => {
        if (minha()) this.tecla(e, false);
      });
      v.addEventListener('paste', (e) => {
        if (minha()) this.aoColar(e);
      });
      v.addEventListener('focus', () => atualizarCapturaTeclas());
      v.addEventListener('blur', () => {
        atualizarCapturaTeclas();
        this.liberarTudo();
      });
    },

    // The picture drawn contained in the video's box, in client-area coordinates.
    geometria() {
      const v = this.el.video;
      if (!v || !(v.videoWidth > 0) || !(v.videoHeight > 0)) return null;
      const r = v.getBoundingClientRect();
      const escala = Math.min(r.width / v.videoWidth, r.height / v.videoHeight);
      const dw = v.videoWidth * escala;
      const dh = v.videoHeight * escala;
      return { left: r.left + (r.width - dw) / 2, top: r.top + (r.height - dh) / 2, dw, dh };
    },

    normaliza(cx, cy) {
      const g = this.geometria();
      if (!g || !(g.dw > 0) || !(g.dh > 0)) return null;
      return { x: TX.posicaoDaFracao((cx - g.left) / g.dw), y: TX.posicaoDaFracao((cy - g.top) / g.dh) };
    },

    dentroDoVideo(cx, cy) {
      const g = this.geometria();
      if (!g) return false;
      return cx >= g.left && cx <= g.left + g.dw && cy >= g.top && cy <= g.top + g.dh;
    },

    enviarMovimentoPendente() {
      const p = this.moveP;
      this.moveP = null;
      if (p) this.enviaPointer(p);
    },

    enviaTecla(sc, ext, down) {
      this.enviaInput(TX.keyMsg(sc, down, ext));
    },

    tecla(e, down) {
      const code = e.code;
      if (down && code === 'KeyV' && e.ctrlKey && !e.altKey && !e.metaKey) {
        if (this.aguardandoColar) return;
        this.aguardandoColar = true;
        this.teclasEngolidas.add('KeyV');
        clearTimeout(this.colarTimer);
        this.colarTimer = setTimeout(() => {
          this.colarTimer = null;
          this.aguardandoColar = false;
          this.teclasEngolidas.delete('KeyV');
        }, 1500);
        return;
      }
      const entrada = Object.prototype.hasOwnProperty.call(TX.SC, code) ? TX.SC[code] : null;
      if (!entrada) return;
      e.preventDefault();
      if (down) {
        this.teclasPress.set(code, entrada);
      } else {
        this.teclasPress.delete(code);
        if (this.teclasEngolidas.has(code)) {
          this.teclasEngolidas.delete(code);
          if (code === 'KeyV' && this.aguardandoColar) {
            this.fecharColar();
            this.colarNoCliente();
          }
          return;
        }
      }
      if (this.tecladoRemoto.ehModificador(code)) {
        this.tecladoRemoto.normal(code, down, (sc, ext, d) => this.enviaTecla(sc, ext, d));
      } else {
        this.enviaTecla(entrada[0], entrada[1], down);
      }
    },

    fecharColar() {
      this.aguardandoColar = false;
      clearTimeout(this.colarTimer);
      this.colarTimer = null;
    },

    aoColar(e) {
      const aberta = this.aguardandoColar;
      this.fecharColar();
      const colhido = colherDoTransfer(e.clipboardData);
      if (colhido.entradas.length > 0 || colhido.arquivos.length > 0) {
        e.preventDefault();
        this.confirmarColagem(colhido);
        return;
      }
      if (!aberta) return;
      let texto = '';
      try {
        texto = e.clipboardData ? e.clipboardData.getData('text/plain') : '';
      } catch (err) {
        texto = '';
      }
      if (texto !== '') {
        const r = this.enviarClip(cortarTexto(texto, MAX_CLIP), true);
        if (r === 'enviado') {
          e.preventDefault();
          return;
        }
        if (r === 'grande') {
          // pasting the client's own older clipboard instead would be wrong
          e.preventDefault();
          this.avisarClipGrande();
          return;
        }
      }
      this.colarNoCliente();
    },

    colarNoCliente() {
      if (!canalAberto(this.canal)) return;
      const comCtrl = !this.teclasPress.has('ControlLeft') && !this.teclasPress.has('ControlRight');
      if (comCtrl) this.enviaTecla(0x1d, false, true);
      this.enviaTecla(0x2f, false, true);
      this.enviaTecla(0x2f, false, false);
      if (comCtrl) this.enviaTecla(0x1d, false, false);
    },

    teclaSistema(tecla) {
      if (!canalAberto(this.canal) || !tecla || typeof tecla !== 'object') return;
      if (tecla.down === true && tecla.sincronizar !== true) {
        const v = this.el.video;
        if (!ehAtiva(this) || !capturaLigada || !document.hasFocus() || !v || document.activeElement !== v) return;
      }
      this.tecladoRemoto.sistema(tecla, (sc, ext, d) => this.enviaTecla(sc, ext, d));
    },

    enviarCombo(nome) {
      const teclas = Object.prototype.hasOwnProperty.call(COMBOS, nome) ? COMBOS[nome] : null;
      if (!teclas || !ehAtiva(this) || !canalAberto(this.canal)) return;
      for (const [sc, ext] of teclas) this.enviaTecla(sc, ext, true);
      for (const [sc, ext] of teclas.slice().reverse()) this.enviaTecla(sc, ext, false);
    },

    liberarTudo() {
      if (!this.teclasPress) return;
      for (const [code, [sc, ext]] of this.teclasPress) {
        if (!this.tecladoRemoto.ehModificador(code) && !this.teclasEngolidas.has(code)) this.enviaTecla(sc, ext, false);
      }
      this.teclasPress.clear();
      this.tecladoRemoto.liberar((sc, ext, d) => this.enviaTecla(sc, ext, d));
      for (const b of this.botoesPress) this.enviaInput(TX.botaoMsg(b, false));
      this.botoesPress.clear();
      const v = this.el.video;
      for (const id of this.pointerCaptures) {
        try {
          if (v) v.releasePointerCapture(id);
        } catch (e) {
          // ignored
        }
      }
      this.pointerCaptures.clear();
      this.moveP = null;
      this.fecharColar();
      this.teclasEngolidas.clear();
    },

    cursorRemotoAtualizar(m) {
      const c = this.el['cursor-remoto'];
      const v = this.el.video;
      if (!c) return;
      if (m.v === false) {
        esconder(c);
        return;
      }
      const pai = v ? v.parentElement : null;
      if (!pai) return;
      mostrar(c);
      const pos = TX.posicaoCursorRemoto({
        videoLargura: v.videoWidth, videoAltura: v.videoHeight,
        caixaVideo: v.getBoundingClientRect(), caixaPai: pai.getBoundingClientRect(),
        scrollLeft: pai.scrollLeft, scrollTop: pai.scrollTop, x: m.x, y: m.y,
      });
      if (!pos) {
        esconder(c);
        return;
      }
      c.style.transform = 'translate(' + pos.x.toFixed(2) + 'px, ' + pos.y.toFixed(2) + 'px)';
      const gen = ++this.cursorRemotoGen;
      setTimeout(() => {
        if (this.cursorRemotoGen === gen) esconder(c);
      }, 3000);
    },

    // --- drag and drop, paste confirmation ----------------------------------------

    ligarArrastar() {
      const p = this.painel;
      const temArquivos = (e) => !!e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');
      p.addEventListener('dragenter', (e) => {
        if (!temArquivos(e)) return;
        e.preventDefault();
        this.profundidadeArrasto++;
        p.classList.add('arrastando');
      });
      p.addEventListener('dragover', (e) => {
        if (!temArquivos(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
      });
      p.addEventListener('dragleave', (e) => {
        if (!temArquivos(e)) return;
        this.profundidadeArrasto = Math.max(0, this.profundidadeArrasto - 1);
        if (this.profundidadeArrasto === 0) p.classList.remove('arrastando');
      });
      p.addEventListener('drop', (e) => {
        if (!temArquivos(e)) return;
        e.preventDefault();
        this.profundidadeArrasto = 0;
        p.classList.remove('arrastando');
        this.receberArrastados(e.dataTransfer);
      });
    },

    receberArrastados(dt) {
      if (!ehAtiva(this)) return;
      const c = colherDoTransfer(dt);
      if (c.entradas.length > 0) this.enviarEntradas(c.entradas, 'Lendo o que você soltou…');
      else if (c.arquivos.length > 0) this.enviarArquivo(c.arquivos);
    },

    confirmarColagem(c) {
      const nomes = c.entradas.length > 0 ? c.entradas.map((x) => x.name) : c.arquivos.map((f) => f.name);
      const n = nomes.length;
      mostrarDialogo({
        tipo: 'aviso',
        icone: '📎',
        titulo: n === 1 ? 'Enviar este item ao cliente?' : 'Enviar ' + n + ' itens ao cliente?',
        mensagem: nomes.slice(0, 3).join(', ') + (n > 3 ? '…' : '') +
          ' — vai para a pasta Downloads\\Telvix do computador do cliente.',
        acoes: [
          {
            label: 'Enviar',
            tipo: 'primaria',
            onClick: () => {
              if (c.entradas.length > 0) this.enviarEntradas(c.entradas, 'Lendo o que você colou…');
              else this.enviarArquivo(c.arquivos);
            },
          },
          { label: 'Colar no cliente', onClick: () => this.colarNoCliente() },
          { label: 'Cancelar' },
        ],
      });
    },

    // --- file sending --------------------------------------------------------------

    arqProgresso(texto) {
      const el = this.el['arq-progresso'];
      if (!el) return;
      this.cancelarAux(this.arqTimer);
      this.arqTimer = null;
      el.textContent = texto;
      mostrar(el);
    },

    arqEsconder() {
      this.cancelarAux(this.arqTimer);
      this.arqTimer = null;
      esconder(this.el['arq-progresso']);
    },

    arqAviso(texto, ms) {
      this.arqProgresso(texto);
      this.arqTimer = this.agendarAux(() => {
        this.arqTimer = null;
        esconder(this.el['arq-progresso']);
      }, ms);
    },

    abrirSeletor(papel) {
      if (!canalAberto(this.canalArquivo)) {
        this.arqAviso('Aguarde conectar para enviar.', 3000);
        return;
      }
      if (this.enviandoArquivo) {
        this.arqProgresso('Aguarde o envio atual terminar.');
        return;
      }
      const input = this.el[papel];
      if (!input) return;
      input.value = '';
      input.click();
    },

    async enviarEntradas(entradas, texto) {
      this.arqProgresso(texto);
      const saida = [];
      const limite = { marcado: null };
      try {
        for (const e of entradas) {
          if (limite.marcado) break;
          await lerEntradaArrastada(e, '', saida, limite);
        }
      } catch (err) {
        this.log('arrastar: erro ' + textoErro(err));
        this.arqAviso('Não consegui ler os itens arrastados.', 4000);
        return;
      }
      if (limite.marcado === 'itens') {
        this.arqAviso('São mais de ' + ARQ_MAX_ITENS + ' itens — envie por partes.', 5000);
        return;
      }
      if (limite.marcado === 'profundidade') {
        this.arqAviso('As subpastas estão aninhadas demais.', 5000);
        return;
      }
      await this.enviarArquivo(saida);
    },

    // Throws once the transfer's result wait is marked aborted (a refusal, the clean-up). The
    // sending loop passes its own wait: the result handler forgets the pending one as it
    // answers, and the mark must still stop the loop at its next check.
    verificarAbortado(a = this.arquivoAck) {
      if (a && a.abortado) throw new Error(a.erro || 'transferência recusada pelo cliente');
    },

    async enviarArquivo(x) {
      const lista = normalizarEntrada(x);
      if (lista.length === 0) return;
      const canal = this.canalArquivo;
      if (!canalAberto(canal)) {
        this.arqAviso('Sem conexão para enviar.', 3000);
        return;
      }
      if (this.enviandoArquivo) {
        this.arqProgresso('Aguarde o envio atual terminar.');
        return;
      }
      const m = montarManifesto(lista);
      const total = m.itens.reduce((s, it) => s + (it.f ? it.f.size : 0), 0);
      if (total > ARQ_MAX) {
        this.arqAviso('O envio passa de 5 GB.', 4000);
        return;
      }
      if (m.itens.length > ARQ_MAX_ITENS) {
        this.arqAviso('São mais de ' + ARQ_MAX_ITENS + ' itens.', 4000);
        return;
      }
      const id = idTransferencia();
      if (!manifestoCabe(corpoManifesto(id, m, true))) {
        this.arqAviso('A lista de itens é grande demais para um só envio — envie por partes.', 4000);
        return;
      }
      const rotulo = rotuloEnvio(m);
      const geracao = this.geracao;
      this.enviandoArquivo = true;
      canal.bufferedAmountLowThreshold = ARQ_LIMIAR_BAIXO;
      this.arqProgresso('Enviando ' + rotulo + '… 0%');
      let prefixo = 'Enviando ' + rotulo;
      let escolhido = false;
      try {
        const chk = this.el['arq-escolher-destino'];
        if (this.hostSuportaSeletorPasta && chk && chk.checked) {
          this.arqProgresso('Escolha a pasta na tela do cliente (janela "Salvar aqui")…');
          const r = await this.pedirDestino(id);
          if (this.geracao !== geracao) return;
          if (!r || r.ok !== true) {
            this.arqAviso(textoDestino(r && r.motivo), 5000);
            return;
          }
          escolhido = true;
          const nomePasta = String(r.pasta || '').split(/[\\/]/).filter(Boolean).pop() || String(r.pasta || '');
          prefixo = 'Enviando ' + rotulo + ' para "' + nomePasta + '"';
          this.arqProgresso(prefixo + '… 0%');
        }
        await this.transmitir(canal, id, m, total, escolhido, prefixo, rotulo, geracao);
      } finally {
        if (this.arquivoAck && this.arquivoAck.id === id) {
          clearTimeout(this.arquivoAck.timer);
          this.arquivoAck = null;
        }
        this.enviandoArquivo = false;
      }
    },

    async transmitir(canal, id, m, total, escolhido, prefixo, rotulo, geracao) {
      let resolver;
      let rejeitar;
      const resultado = new Promise((ok, falha) => {
        resolver = ok;
        rejeitar = falha;
      });
      resultado.catch(() => {});
      // gravados: the client's count of file bytes on its disk ("arquivo_gravado"); acordar:
      // wakes a wait for the window at the client's next word or at the end.
      const ack = { id, resolve: resolver, reject: rejeitar, timer: null, abortado: false, erro: null,
        gravados: 0, acordar: null };
      this.arquivoAck = ack;
      const verificarAbortado = () => this.verificarAbortado(ack);
      try {
        canal.send(quadroJson(OP_MANIFESTO, corpoManifesto(id, m, escolhido)));
        let enviados = 0;
        const pct = () => (total === 0 ? 100 : Math.round((enviados / total) * 100));
        for (let i = 0; i < m.itens.length; i++) {
          verificarAbortado();
          const it = m.itens[i];
          if (!it.f) continue;
          canal.send(quadroJson(OP_NOVO_ITEM, { i }));
          const leitor = it.f.stream().getReader();
          for (;;) {
            const { done, value } = await leitor.read();
            if (done) break;
            verificarAbortado();
            for (let o = 0; o < value.length; o += ARQ_CHUNK) {
              verificarAbortado();
              if (canal.readyState !== 'open') throw new Error('canal fechado');
              const fatia = value.subarray(o, Math.min(o + ARQ_CHUNK, value.length));
              const janela = this.janelaArquivo;
              if (janela > 0 && enviados + fatia.length - ack.gravados > janela) {
                // the client's disk is behind: wait until it has written enough
                while (enviados + fatia.length - ack.gravados > janela) {
                  await this.esperarJanela(ack, prefixo + '… ' + pct() + '% — aguardando o disco do cliente');
                  verificarAbortado();
                }
                this.arqProgresso(prefixo + '… ' + pct() + '%');
                if (canal.readyState !== 'open') throw new Error('canal fechado');
              }
              canal.send(quadroArq(OP_CHUNK, fatia));
              enviados += fatia.length;
              if (canal.bufferedAmount > ARQ_LIMIAR_ALTO) {
                await this.esperarBuffer();
                verificarAbortado();
              }
            }
            this.arqProgresso(prefixo + '… ' + pct() + '%');
          }
          canal.send(quadroArq(OP_FIM_ITEM));
        }
        if (m.itens.every((it) => !it.f) || total === 0) this.arqProgresso(prefixo + '… ' + pct() + '%');
        verificarAbortado();
        canal.send(quadroArq(OP_COMMIT));
        this.armarTimeoutAck(id);
        this.arqProgresso('Confirmando ' + rotulo + ' no computador do cliente…');
        await resultado;
        telemetria('transferencia_viewer_concluida', { tamanho: total, itens: m.itens.length }, this.telemetriaId);
        this.arqAviso('✓ ' + rotulo + ' enviado', 5000);
        const umArquivo = m.solto && m.itens.length === 1 && m.itens[0].f !== null;
        this.chatMsg('📎 Enviei ' + (umArquivo ? 'o arquivo "' + rotulo + '"' : rotulo) + '.', 'sistema');
      } catch (err) {
        this.log('arquivo: erro ' + textoErro(err));
        if (this.geracao !== geracao) return;
        telemetria('transferencia_viewer_falhou', {}, this.telemetriaId);
        if (canalAberto(this.canalArquivo)) {
          try {
            this.canalArquivo.send(quadroArq(OP_CANCELAR));
          } catch (e) {
            // the channel's closing removes the client's temporary area too
          }
        }
        this.arqAviso('Falha ao enviar: ' + (err && err.message ? err.message : String(err)), 6000);
      }
    },

    esperarBuffer() {
      const c = this.canalArquivo;
      if (!c || c.bufferedAmount <= c.bufferedAmountLowThreshold) return Promise.resolve();
      return new Promise((ok, falha) => {
        let feito = false;
        let timer = null;
        const fim = (erro) => {
          if (feito) return;
          feito = true;
          c.removeEventListener('bufferedamountlow', aoBaixar);
          if (timer !== null) this.cancelarAux(timer);
          if (erro) falha(new Error(erro));
          else ok();
        };
        const aoBaixar = () => fim(null);
        c.addEventListener('bufferedamountlow', aoBaixar);
        timer = this.agendarAux(() => {
          timer = null;
          fim('buffer travado');
        }, 10000, () => {
          timer = null;
          fim('sessão encerrada');
        });
      });
    },

    // Resolves at the client's next word about this transfer, or when it ends; fails after
    // 60 s of silence (a client at work says how much is on disk every second). After 1 s the
    // progress reads `aviso`: the client's disk is what holds the sending back.
    esperarJanela(a, aviso) {
      return new Promise((ok, falha) => {
        let aviso1s = null;
        let silencio = null;
        const fim = (erro) => {
          if (a.acordar !== acordar) return;
          a.acordar = null;
          if (aviso1s !== null) this.cancelarAux(aviso1s);
          if (silencio !== null) this.cancelarAux(silencio);
          if (erro) falha(new Error(erro));
          else ok();
        };
        const acordar = () => fim(null);
        a.acordar = acordar;
        if (a.abortado) {
          fim(null);
          return;
        }
        aviso1s = this.agendarAux(() => {
          aviso1s = null;
          if (a.acordar === acordar) this.arqProgresso(aviso);
        }, 1000);
        silencio = this.agendarAux(() => {
          silencio = null;
          fim('sem confirmação de gravação do cliente');
        }, 60000, () => {
          silencio = null;
          fim('sessão encerrada');
        });
      });
    },

    // The wait for the result: 60 s from the client's last word about the transfer, so a
    // client still at work (a slow disk) decides the outcome itself and says it.
    armarTimeoutAck(id) {
      const a = this.arquivoAck;
      if (!a || a.id !== id || a.timer) return;
      a.timer = setTimeout(() => {
        if (this.arquivoAck && this.arquivoAck.id === id) this.arquivoAck = null;
        a.abortado = true;
        a.erro = 'sem confirmação de gravação do cliente';
        a.reject(new Error(a.erro));
        if (a.acordar) a.acordar();
      }, 60000);
    },

    pedirDestino(id) {
      return new Promise((resolve) => {
        if (!this.enviarCtrl({ t: 'escolher_destino', id })) {
          resolve({ ok: false, motivo: 'sem_conexao' });
          return;
        }
        const d = { id, resolve, timer: null };
        d.timer = setTimeout(() => {
          if (this.destinoPendente === d) this.destinoPendente = null;
          resolve({ ok: false, motivo: 'tempo' });
        }, 180000);
        this.destinoPendente = d;
      });
    },
  });

  // --- control messages of the panel ----------------------------------------------

  Object.assign(Sessao.controle, {
    monitores(m) {
      this.renderMonitores(Array.isArray(m.itens) ? m.itens : [], Number.isInteger(m.atual) ? m.atual : 0);
    },

    monitor_atual(m) {
      this.marcarMonitor(Number.isInteger(m.i) ? m.i : 0);
      if (typeof m.erro === 'string' && m.erro !== '') {
        this.barraEstado(m.erro);
        this.voltarAoConectado(3000, 'monitorErroTimer');
      }
    },

    chat(m) {
      this.chatMsg(typeof m.texto === 'string' ? m.texto : '', 'outro');
    },

    clip(m) {
      this.clipReceber(m.texto);
    },

    capacidades(m) {
      this.clienteElevado = m.elevado === true;
      this.hostSuportaPointer = m.pointer === true;
      this.hostSuportaSeletorPasta = m.seletor_pasta === true;
      // Bytes of file data that may be ahead of the client's disk; 0: a host without the
      // count, paced on the channel's buffer alone.
      this.janelaArquivo = Number.isSafeInteger(m.janela_arquivo) && m.janela_arquivo > 0 ? m.janela_arquivo : 0;
      if (this.hostSuportaSeletorPasta) mostrar(this.el['arq-destino-opcao']);
      else esconder(this.el['arq-destino-opcao']);
      this.atualizarBotaoAdmin();
      if (this.clienteElevado) this.log('cliente elevado: botão de administrador ocultado');
    },

    participantes(m) {
      this.aoMudarParticipantes(m);
    },

    exclusivo(m) {
      this.exclusivo = m.on === true;
      this.atualizarBotaoExclusivo();
      if (this.exclusivo) {
        this.iniciarPulso();
        this.barraEstado('🔒 teclado e mouse do cliente travados');
        this.chatMsg('🔒 Travei o teclado e o mouse do cliente.', 'sistema');
      } else {
        this.pararPulso();
        this.barraEstado('teclado e mouse do cliente liberados');
        this.chatMsg('🔓 O cliente voltou a ter teclado e mouse.', 'sistema');
      }
    },

    exclusivo_caiu(m) {
      this.exclusivo = false;
      this.pararPulso();
      this.atualizarBotaoExclusivo();
      this.barraEstado('⚠ a trava caiu — o cliente voltou a ter teclado e mouse');
      this.chatMsg(textoExclusivoCaiu(m.motivo), 'sistema');
    },

    exclusivo_recusado(m) {
      this.exclusivo = false;
      this.pararPulso();
      this.atualizarBotaoExclusivo();
      const motivo = textoExclusivoRecusado(m.motivo);
      this.barraEstado('controle exclusivo negado — ' + motivo);
      this.chatMsg('Controle exclusivo não ativado: ' + motivo + '.', 'sistema');
    },

    // Whether the agent's input can act on the client's desktop. A desktop that asks the person
    // before sharing lets the person share the screen with control left off: a view-only
    // session, which administrator access could not change.
    controle_remoto(m) {
      if (m.permitido === false) {
        if (this.somenteVer) return;
        this.marcarSomenteVer(true);
        this.barraEstado('👁 somente visualização — o cliente não permitiu o controle');
        this.chatMsg('👁 Sessão só de visualização: no aviso de compartilhamento do sistema, o cliente não permitiu ' +
          'o controle do teclado e do mouse. Você vê a tela, mas seus cliques e teclas não chegam. O cliente pode ' +
          'permitir pelo botão "Permitir controle" no app dele.', 'sistema');
      } else if (m.permitido === true) {
        if (!this.somenteVer) return;
        this.marcarSomenteVer(false);
        this.barraEstado('🖱 o cliente permitiu o controle');
        this.voltarAoConectado(5000, 'controleTimer');
        this.chatMsg('🖱 O cliente permitiu o controle: seus cliques e teclas agora chegam ao computador dele.', 'sistema');
      }
    },

    input_bloqueado() {
      // Nothing lands on a view-only desktop, and no administrator access would change that.
      if (this.somenteVer) {
        this.barraEstado('👁 somente visualização — o cliente não permitiu o controle');
        return;
      }
      this.barraEstado(this.clienteElevado ? '🔒 o sistema bloqueou o controle desta janela'
        : '🔒 janela de administrador no cliente — solicite acesso de admin');
      this.voltarAoConectado(5000, 'inputBloqTimer');
      if (this.clienteElevado || this.adminSolicitado || this.adminAtivo || this.adminOferecido) return;
      this.adminOferecido = true;
      mostrarDialogo({
        tipo: 'aviso',
        icone: '🛡️',
        titulo: 'Janela de administrador',
        mensagem: 'O cliente está numa janela de administrador, que bloqueia o controle. Você pode ' +
          'solicitar acesso de administrador — o cliente autoriza no app dele e depois digita a senha de administrador do sistema.',
        acoes: [
          { label: 'Solicitar admin', tipo: 'primaria', onClick: () => this.solicitarAdmin() },
          { label: 'Agora não' },
        ],
      });
    },

    admin_uac() {
      this.barraEstado('⏳ Aguardando o cliente digitar a senha de administrador do sistema…');
    },

    admin_ativo() {
      this.adminAtivo = true;
      this.adminSolicitado = false;
      this.barraEstado('✅ acesso de administrador ativo');
      this.atualizarBotaoAdmin();
    },

    admin_recusado() {
      this.adminAtivo = false;
      this.adminSolicitado = false;
      this.adminOferecido = false;
      this.barraEstado('acesso de administrador recusado pelo cliente');
      this.atualizarBotaoAdmin();
    },

    imagem_config(m) {
      if (typeof m.config_seq === 'number' && m.config_seq !== 0 && m.config_seq < this.imagemConfigSeq) return;
      const economia = m.economia_segundo_plano === true;
      const manter = m.preservar_preferencia === true;
      this.imagemEconomica = economia;
      const fps = typeof m.fps === 'number' && m.fps !== 0 ? m.fps : 30;
      const bitrate = typeof m.bitrate_mbps === 'number' && m.bitrate_mbps !== 0 ? m.bitrate_mbps : 3;
      const altura = typeof m.altura === 'number' ? m.altura : this.imagemPreferida.altura;
      this.imagemConfigEfetiva = { fps, bitrate, altura };
      if (!economia && !manter) {
        this.imagemPreferida = { ...this.imagemConfigEfetiva };
        if (this.el['imagem-fps'] && m.fps !== undefined) mostrarNaLista(this.el['imagem-fps'], fps, 'fps');
        if (this.el['imagem-bitrate'] && m.bitrate_mbps !== undefined) mostrarNaLista(this.el['imagem-bitrate'], bitrate, 'Mbps');
        if (typeof m.altura === 'number') {
          this.imagemAltura = m.altura;
          const p = presetPorAltura(m.altura);
          if (p && this.el['imagem-preset']) this.el['imagem-preset'].value = p;
        }
      }
      if (ehAtiva(this)) this.barraEstado('imagem: ' + fps + ' fps · ' + bitrate + ' Mbps');
      else if (!economia) this.programarEconomiaSegundoPlano();
    },

    imagem_config_auto(m) {
      const e = this.imagemConfigEfetiva;
      this.imagemConfigEfetiva = {
        fps: typeof m.fps === 'number' ? m.fps : e.fps,
        bitrate: typeof m.bitrate_kbps === 'number' ? m.bitrate_kbps / 1000 : e.bitrate,
        altura: typeof m.altura === 'number' ? m.altura : e.altura,
      };
    },

    cursor(m) {
      this.cursorRemotoAtualizar(m);
    },

    destino_resultado(m) {
      const d = this.destinoPendente;
      if (!d || m.id !== d.id) return;
      this.destinoPendente = null;
      clearTimeout(d.timer);
      d.resolve(m);
    },

    // The client's count of the transfer's file bytes on its disk: room in the window, and a
    // sign of life that restarts the wait for the result.
    arquivo_gravado(m) {
      const a = this.arquivoAck;
      if (!a || m.id !== a.id || !Number.isSafeInteger(m.bytes) || m.bytes < 0) return;
      if (m.bytes > a.gravados) a.gravados = m.bytes;
      if (a.timer) {
        clearTimeout(a.timer);
        a.timer = null;
        this.armarTimeoutAck(a.id);
      }
      if (a.acordar) a.acordar();
    },

    arquivo_resultado(m) {
      const a = this.arquivoAck;
      if (!a) return;
      const id = typeof m.id === 'string' ? m.id : '';
      if (!(id === a.id || (id === '' && m.ok !== true))) return;
      this.arquivoAck = null;
      clearTimeout(a.timer);
      if (m.ok === true) {
        a.resolve(m);
        return;
      }
      a.abortado = true;
      a.erro = textoMotivo(m.motivo);
      a.reject(new Error(a.erro));
      if (a.acordar) a.acordar();
    },
  });

  // --- page-wide key capture ------------------------------------------------------

  function atualizarCapturaTeclas() {
    const s = gerenciador && gerenciador.ativa();
    const v = s && s.el.video;
    const ligar = capturaPermitida && !!v && document.hasFocus() && document.activeElement === v && canalAberto(s.canal);
    if (ligar === capturaLigada) {
      pintarIndicadorCaptura();
      return;
    }
    capturaLigada = ligar;
    pintarIndicadorCaptura();
    invoke('captura_teclas_ativa', { ativa: ligar });
  }

  function pintarIndicadorCaptura() {
    const ativa = gerenciador && gerenciador.ativa();
    for (const s of todasSessoes()) {
      const on = capturaLigada && s === ativa;
      const b = s.el['btn-teclas'];
      if (b) {
        b.classList.toggle('captura-on', on);
        b.title = on ? TITULO_CAPTURA_ON : 'Enviar tecla especial';
      }
      const op = s.el['teclas-menu'] && s.el['teclas-menu'].querySelector('[data-acao="captura"]');
      if (op) op.textContent = capturaPermitida ? 'Atalhos de sistema → cliente: LIGADO' : 'Atalhos de sistema → cliente: desligado';
    }
  }

  window.__txAlternarCaptura = function () {
    capturaPermitida = !capturaPermitida;
    gravarChave(CHAVE_CAPTURA, capturaPermitida ? 'on' : 'off');
    atualizarCapturaTeclas();
    pintarIndicadorCaptura();
  };
  window.__txRecalcularCaptura = atualizarCapturaTeclas;

  function aoTeclaSistema(payload) {
    const s = gerenciador && gerenciador.ativa();
    if (s && payload && canalAberto(s.canal)) s.teclaSistema(payload);
    else atualizarCapturaTeclas();
  }

  // The agent's own clipboard changed: mirrored to the visible tab's client only.
  function aoClipboardLocal(payload) {
    const texto = typeof payload === 'string' ? payload : payload && typeof payload.texto === 'string' ? payload.texto : '';
    const s = gerenciador && gerenciador.ativa();
    if (s && texto !== '') s.clipEspelhar(texto);
  }

  // Ctrl+Tab and Ctrl+Shift+Tab switch tabs before the video sees them; the matching
  // release is swallowed so that no lone Tab release reaches a client.
  let tabEngolido = false;
  function aoAtalhoAbas(e) {
    if (e.code !== 'Tab' && e.key !== 'Tab') return;
    if (e.type === 'keyup') {
      if (tabEngolido) {
        tabEngolido = false;
        e.preventDefault();
        e.stopPropagation();
      }
      return;
    }
    if (!e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    e.stopPropagation();
    tabEngolido = true;
    if (gerenciador) gerenciador.cicloAba(e.shiftKey ? -1 : 1);
  }

  async function ouvirEventosAtendente() {
    const s = shell();
    if (!s || typeof s.listen !== 'function') return;
    for (const [nome, fn] of [['telvix:tecla_sistema', aoTeclaSistema], ['telvix:clipboard-local', aoClipboardLocal]]) {
      try {
        await s.listen(nome, (payload) => {
          try {
            fn(payload);
          } catch (e) {
            log('erro ao tratar ' + nome + ': ' + textoErro(e));
          }
        });
      } catch (e) {
        // a listener that cannot be registered is skipped
      }
    }
  }

  // The tabs of this window and the one pending session.
  class Gerenciador {
    constructor() {
      this.abas = new Map();
      this.ativaId = null;
      this.seq = 0;
      this.pendente = null;
      this.inicio = true;
      this.totalSincronizado = -1;
    }

    ativa() {
      return this.ativaId !== null ? this.abas.get(this.ativaId) || null : null;
    }

    totalEmCurso() {
      return this.abas.size + (this.pendente && this.pendente.sessionId ? 1 : 0);
    }

    sincronizarTotal() {
      const total = this.totalEmCurso();
      if (total === this.totalSincronizado) return;
      this.totalSincronizado = total;
      invoke('definir_sessoes_viewer', { total });
    }

    criarSessao() {
      const painel = $('template-sessao').content.firstElementChild.cloneNode(true);
      esconder(painel);
      document.querySelector('#host-abas [data-role="paineis"]').appendChild(painel);
      this.seq++;
      const s = new Sessao(painel, 'aba' + this.seq, this);
      painel.dataset.aba = s.id;
      if (typeof s.ligarUI === 'function') s.ligarUI();
      else if (s.el['btn-desconectar']) s.el['btn-desconectar'].addEventListener('click', () => s.encerrar('Sessão encerrada.', false, 'usuario'));
      return s;
    }

    promover(s) {
      if (this.pendente === s) this.pendente = null;
      if (!this.abas.has(s.id)) {
        this.abas.set(s.id, s);
        telemetria('aba_criada', { aba_id: s.id, total: this.abas.size }, s.telemetriaId);
      }
      mostrar($('host-abas'));
      this.ativar(s.id);
    }

    liberarVisivel() {
      const s = this.ativa();
      if (!s) return;
      if (typeof s.liberarTudo === 'function') s.liberarTudo();
      if (typeof s.programarEconomiaSegundoPlano === 'function') s.programarEconomiaSegundoPlano();
    }

    ativar(id) {
      const s = this.abas.get(id);
      if (!s) return;
      if (this.ativaId !== id) {
        this.liberarVisivel();
        this.ativaId = id;
        telemetria('aba_ativada', { aba_id: id }, s.telemetriaId);
      }
      this.inicio = false;
      s.naoLidas = 0;
      if (typeof s.aoAtivar === 'function') s.aoAtivar();
      esconder($('pane-inicio'));
      mostrar($('host-abas'));
      for (const outra of this.abas.values()) {
        if (outra === s) mostrar(outra.painel);
        else esconder(outra.painel);
      }
      s.focarVideo();
      this.render();
    }

    mostrarInicio() {
      this.liberarVisivel();
      this.ativaId = null;
      this.inicio = true;
      esconder($('host-abas'));
      mostrar($('pane-inicio'));
      telaCheia(false);
      this.render();
    }

    cicloAba(dir) {
      if (this.abas.size === 0) return;
      const ciclo = [null].concat(Array.from(this.abas.keys()));
      let i = this.inicio ? 0 : Math.max(0, ciclo.indexOf(this.ativaId));
      i = (i + dir + ciclo.length) % ciclo.length;
      if (ciclo[i] === null) this.mostrarInicio();
      else this.ativar(ciclo[i]);
    }

    removerAba(s, msg, erro) {
      if (!this.abas.has(s.id)) return;
      const ordem = Array.from(this.abas.keys());
      const eraVisivel = this.ativaId === s.id;
      const proxima = proximaAbaAposFechar(ordem, s.id, this.ativaId);
      s.fechandoIntencional = true;
      s.limparSessao();
      s.fecharWs();
      s.painel.remove();
      this.abas.delete(s.id);
      if (eraVisivel) this.ativaId = null;
      if (typeof this.recalcularCapturaTeclas === 'function') this.recalcularCapturaTeclas();
      telemetria('aba_encerrada', { aba_id: s.id, total: this.abas.size }, s.telemetriaId);
      this.render();
      if (this.abas.size > 0) {
        if (eraVisivel && proxima && this.abas.has(proxima)) this.ativar(proxima);
        else if (this.ativaId !== null) this.ativar(this.ativaId);
        return;
      }
      this.mostrarInicio();
      estadoConexao(msg, erro === true);
      novaConexaoDestravada();
    }

    descartarPendente(s) {
      if (this.pendente !== s) return;
      this.pendente = null;
      s.fechandoIntencional = true;
      s.fecharWs();
      s.painel.remove();
      this.sincronizarTotal();
      if (typeof this.recalcularCapturaTeclas === 'function') this.recalcularCapturaTeclas();
    }

    cancelarPendente() {
      const s = this.pendente;
      if (s) {
        s.setEstado('encerrando');
        s.atualizarHistorico('Não conectado', true);
        s.limparSessao();
        this.descartarPendente(s);
        s.setEstado('encerrada');
      }
      limparFormularioConexao();
      estadoConexao('');
      const visivelAgora = this.ativa();
      if (visivelAgora && !this.inicio) {
        mostrar($('host-abas'));
        visivelAgora.focarVideo();
      } else {
        novaConexaoDestravada();
      }
    }

    fechar(id) {
      const s = this.abas.get(id);
      if (s) s.encerrar('Sessão encerrada.', false, 'usuario');
    }

    sairTudo() {
      for (const s of Array.from(this.abas.values())) {
        if (s.acabando()) continue;
        s.setEstado('encerrando');
        s.fechandoIntencional = true;
        if (s.sessionId) s.enviarWs({ tipo: 'disconnect', session_id: s.sessionId });
        s.atualizarHistorico(s.barraInicio !== 0 ? 'Concluído' : 'Não conectado', true);
        this.abas.delete(s.id);
        telemetria('aba_encerrada', { aba_id: s.id, total: this.abas.size, motivo: 'sair_tudo' }, s.telemetriaId);
        s.limparSessao();
        s.fecharWs();
        s.painel.remove();
        s.estado = 'encerrada';
      }
      this.abas.clear();
      this.ativaId = null;
      const p = this.pendente;
      if (p) {
        this.pendente = null;
        p.fechandoIntencional = true;
        p.fecharWs();
        p.painel.remove();
      }
      this.inicio = true;
      esconder($('host-abas'));
      mostrar($('pane-inicio'));
      telaCheia(false);
      this.render();
      reTrancar();
    }

    render() {
      this.sincronizarTotal();
      const nav = $('abas-topo');
      if (!nav) return;
      nav.textContent = '';
      const inicio = document.createElement('button');
      inicio.type = 'button';
      inicio.className = 'aba-chip aba-inicio' + (this.inicio ? ' ativa' : '');
      inicio.title = 'Início — código, conectar e conexões recentes';
      inicio.append(iconeMonitor(''), document.createTextNode('Início'));
      inicio.addEventListener('click', () => {
        this.mostrarInicio();
        if (!this.pendente) novaConexaoDestravada();
      });
      nav.appendChild(inicio);
      for (const s of this.abas.values()) {
        const chip = document.createElement('div');
        chip.className = 'aba-chip' + (s.id === this.ativaId && !this.inicio ? ' ativa' : '');
        chip.dataset.aba = s.id;
        const ponto = document.createElement('span');
        ponto.className = 'aba-chip-pt' +
          (s.estado === 'reconectando' || s.estado === 'conectando' || s.estado === 'aguardando' ? ' warn' : '');
        const rotulo = document.createElement('span');
        rotulo.className = 'aba-chip-rotulo';
        rotulo.textContent = s.rotulo || 'conectando…';
        chip.append(ponto, rotulo);
        if (s.id !== this.ativaId && s.naoLidas > 0) {
          const badge = document.createElement('span');
          badge.className = 'aba-chip-badge';
          badge.textContent = s.naoLidas > 9 ? '9+' : String(s.naoLidas);
          badge.title = s.naoLidas + ' mensagem(ns) não lida(s)';
          chip.appendChild(badge);
        }
        const x = document.createElement('button');
        x.type = 'button';
        x.className = 'aba-chip-x';
        x.textContent = '✕';
        x.title = 'Encerrar este atendimento';
        x.addEventListener('click', (e) => {
          e.stopPropagation();
          this.fechar(s.id);
        });
        chip.appendChild(x);
        chip.addEventListener('click', () => this.ativar(s.id));
        nav.appendChild(chip);
      }
      const cheio = this.abas.size + (this.pendente ? 1 : 0) >= MAX_ABAS;
      const mais = document.createElement('button');
      mais.type = 'button';
      mais.className = 'aba-mais';
      mais.textContent = '＋';
      mais.disabled = cheio;
      mais.title = cheio ? 'Limite de 3 atendimentos simultâneos' : 'Atender mais um cliente';
      mais.addEventListener('click', () => this.novaAba());
      nav.appendChild(mais);
    }

    novaAba() {
      if (this.abas.size + (this.pendente ? 1 : 0) >= MAX_ABAS) {
        telemetria('limite_abas_atingido', {}, null);
        return;
      }
      this.mostrarInicio();
      if (this.pendente) $('codigo-alvo').focus();
      else novaConexaoDestravada('Informe o código do cliente.');
    }
  }

  // Unlocks `sessao` (the pending session) with `senha`.
  async function destravar(sessao, senha, digitada) {
    senhaDestrava = senha;
    if (digitada) estadoConexao('Verificando…');
    try {
      await sessao.abrirWs();
    } catch (e) {
      estadoConexao('Não foi possível conectar ao servidor. Tente de novo.', true);
      return;
    }
    const valida = () => gerenciador.pendente === sessao && !sessao.acabando();
    if (!valida()) return;
    const versao = await APP_VERSAO;
    if (!valida()) return;
    sessao.enviarWs({ tipo: 'unlock', password: senha, versao: SIGNALING_VERSION, app_versao: versao });
  }

  function novaConexaoDestravada(msg) {
    if (!gerenciador) return;
    if (senhaDestrava === null) {
      reTrancar();
      if (typeof msg === 'string') estadoConexao('');
      return;
    }
    let s = gerenciador.pendente;
    if (!s) {
      s = gerenciador.criarSessao();
      gerenciador.pendente = s;
      limparFormularioConexao();
      gerenciador.render();
    }
    if (typeof msg === 'string') estadoConexao(msg);
    // a pending session that is already unlocked, or further on, keeps its socket
    if (s.wsAberta() && s.estado !== 'nova' && s.estado !== 'desbloqueando') return;
    destravar(s, senhaDestrava, false);
  }

  function aoEnviarSenha() {
    if (!gerenciador) return;
    const senha = $('senha').value;
    if (senha === '') {
      $('senha').focus();
      return;
    }
    if (!gerenciador.pendente) {
      gerenciador.pendente = gerenciador.criarSessao();
      gerenciador.render();
    }
    destravar(gerenciador.pendente, senha, true);
  }

  function aoEnviarConexao() {
    if (!gerenciador) return;
    const digitos = codigoDoFormulario();
    if (digitos.length !== 9) {
      estadoConexao('Digite os nove dígitos do código.', true);
      return;
    }
    const p = gerenciador.pendente;
    if (!p) {
      estadoConexao('Destrave com a senha primeiro.', true);
      return;
    }
    if (p.estado === 'solicitando' || p.estado === 'aguardando' || p.estado === 'conectando') return;
    if (!p.wsAberta()) {
      // the request would be lost: the socket is gone
      reTrancar();
      estadoConexao('Destrave com a senha primeiro.', true);
      return;
    }
    p.iniciarHistorico(digitos, $('apelido-alvo').value);
    estadoConexao('Procurando a máquina…');
    $('btn-conectar').disabled = true;
    p.enviarWs({ tipo: 'connect_by_code', code: digitos, atendente: nomeAtendente });
    p.setEstado('solicitando');
  }

  // Once per page, after the client script's own start-up: version, agent label, and the
  // password an extra agent window inherited.
  async function iniciarAtendente() {
    invoke('versao_app').then((v) => resolverVersao(typeof v === 'string' ? v : ''));
    invoke('nome_atendente').then((n) => {
      nomeAtendente = typeof n === 'string' && n !== '' ? n : null;
    });
    if ((await invoke('modo_atender_apenas')) !== true) return;
    const senha = await invoke('senha_inicial');
    if (typeof senha !== 'string' || senha === '') return;
    $('senha').value = senha;
    $('form-destrava').requestSubmit();
  }

  Gerenciador.prototype.recalcularCapturaTeclas = atualizarCapturaTeclas;
  gerenciador = new Gerenciador();
  setTimeout(() => {
    gerenciador.render();
    iniciarAtendente();
  }, 0);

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

  // One loop for the whole page: the active tab's pending pointer move, once per frame. A frame
  // is asked for only while a move waits: an idle page asks for none, so the engine has nothing
  // to draw and stays asleep.
  let quadroPedido = false;
  function pedirQuadro() {
    if (quadroPedido) return;
    quadroPedido = true;
    window.requestAnimationFrame(quadro);
  }

  function quadro() {
    quadroPedido = false;
    const s = gerenciador && gerenciador.ativa();
    if (s && s.moveP && typeof s.enviarMovimentoPendente === 'function') s.enviarMovimentoPendente();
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
    window.addEventListener('keydown', aoAtalhoAbas, true);
    window.addEventListener('keyup', aoAtalhoAbas, true);
    window.addEventListener('blur', atualizarCapturaTeclas);
    window.addEventListener('focus', atualizarCapturaTeclas);
    document.addEventListener('focusin', atualizarCapturaTeclas);
    document.addEventListener('focusout', atualizarCapturaTeclas);
    setInterval(atualizarCapturaTeclas, 1000);
    ouvirEventosAtendente();
  }

  ligarInicio();
  pintarBotaoSenha();
  pintarBotaoModo();
  renderHistorico();
})();
