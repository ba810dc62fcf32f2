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

  // --- pure helpers of the agent sessions ------------------------------------

  const SERVIDOR_PADRAO = 'wss://sinal.telvix.orbalin.com.br';
  const STUN_PADRAO = 'stun:stun.telvix.orbalin.com.br:3478';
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

  function motivoEncerramentoAmigavel(reason) {
    switch (reason) {
      case 'pipeline_encerrou':
      case 'pipeline_falhou':
        return 'A captura de tela parou no computador remoto. Tente novamente ou verifique o monitor e o driver de vídeo.';
      case 'inicializacao_falhou':
        return 'Não foi possível iniciar a captura de tela no computador remoto. Verifique o monitor, a sessão do Windows e o driver de vídeo.';
      case 'timeout_offer':
      case 'timeout_conexao':
        return 'O computador remoto não concluiu a conexão a tempo.';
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

  // STUN list: a fixed public server, then the STUN form of every TURN address.
  function urlsStunLocal(turnUrls) {
    const lista = [STUN_PADRAO];
    const vistos = new Set([STUN_PADRAO.toLowerCase()]);
    for (const u of Array.isArray(turnUrls) ? turnUrls : []) {
      if (typeof u !== 'string') continue;
      const t = u.trim();
      const m = /^(turns?):(.*)$/i.exec(t);
      if (!m) continue;
      const resto = m[2].split('?')[0];
      if (resto === '') continue;
      const url = (m[1].toLowerCase() === 'turns' ? 'stuns:' : 'stun:') + resto;
      if (vistos.has(url.toLowerCase())) continue;
      vistos.add(url.toLowerCase());
      lista.push(url);
    }
    return lista;
  }

  function tipoCandidatoIceLocal(c) {
    const t = typeof c === 'string' ? c : c && typeof c.candidate === 'string' ? c.candidate : '';
    const m = /\btyp\s+(host|srflx|prflx|relay)\b/i.exec(t);
    return m ? m[1].toLowerCase() : null;
  }

  function listaTiposIceLocal(tipos) {
    const l = Array.from(tipos || []).sort();
    return l.length > 0 ? l.join(',') : 'nenhum';
  }

  function fmtDurLocal(ms) {
    const s = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
    const d2 = (n) => String(n).padStart(2, '0');
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    return (h > 0 ? d2(h) + ':' : '') + d2(m) + ':' + d2(s % 60);
  }

  function proximaAbaAposFecharLocal(ordem, removida, ativa) {
    if (removida !== ativa) return ativa === undefined ? null : ativa;
    const i = ordem.indexOf(removida);
    const resto = ordem.filter((x) => x !== removida);
    if (resto.length === 0) return null;
    return i >= 0 && i < resto.length ? resto[i] : resto[resto.length - 1];
  }

  // ICE servers of the peer connection from the "turn" object of "connect_accepted".
  function configuracaoIce(turn, stun) {
    const t = ehRegistro(turn) ? turn : {};
    const urlsTurn = Array.isArray(t.urls) ? t.urls.filter((u) => typeof u === 'string') : [];
    const stuns = (stun || urlsStunLocal)(urlsTurn);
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
      locais_disponiveis: listaTiposIceLocal(ice.locais),
      remotos_disponiveis: listaTiposIceLocal(ice.remotos),
      remoto_mdns: ice.mdns === true,
      stun_proprio: ice.stunProprio === true,
      erros_total: ice.errosTotal,
      erros_codigos: juntar(ice.errosCodigos),
      erros_servidores: juntar(ice.errosServidores),
      motivo,
    };
  }

  // Input messages that the sessions make themselves (ping and pointer moves).
  function msgPing(seq) {
    const b = new Uint8Array(5);
    b[0] = 7;
    new DataView(b.buffer).setUint32(1, seq >>> 0, true);
    return b;
  }

  function msgPointerMove(seq, x, y) {
    const b = new Uint8Array(9);
    const d = new DataView(b.buffer);
    b[0] = 8;
    d.setUint32(1, seq >>> 0, true);
    d.setUint16(5, x & 0xffff, true);
    d.setUint16(7, y & 0xffff, true);
    return b;
  }

  function msgMouseMove(x, y) {
    const b = new Uint8Array(5);
    const d = new DataView(b.buffer);
    b[0] = 1;
    d.setUint16(1, x & 0xffff, true);
    d.setUint16(3, y & 0xffff, true);
    return b;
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

  const purasSessao = {
    urlViewer, resumoJanela, motivoAmigavel, dialogoRejeicao, motivoEncerramentoAmigavel, efeitoErroServidor,
    urlsStunLocal, tipoCandidatoIceLocal, listaTiposIceLocal, fmtDurLocal, proximaAbaAposFecharLocal,
    configuracaoIce, selecionarStats, viaDe, baseStats, calcularStats, linhaStats, nivelSinal, amostraFeedback,
    novaJanela, detalhesMetricasV2, detalhesVideoV2, detalhesDiagnosticoIce, msgPing, msgPointerMove,
    msgMouseMove, sondaDevida, textoLog, ENCERRAMENTOS_NORMAIS, STUN_PADRAO,
  };

  const puras = {
    codigoValido, cortarTexto, mascaraCodigoLocal, agruparCampoCodigo, resolverApelidoLocal,
    normalizarHistorico, mesclarRegistroSessao, novoRegistro, hashCodigo, gradienteCodigo,
    thumbValida, corStatus, formatarData, nomeRegistro, dicaRegistro, dadosExportacao,
    arquivoConfig, lerArquivoConfig, valoresImportaveis, posicaoMenu, classificarFalha, nomeCurto,
  };
  Object.assign(puras, purasSessao);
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
  // `Sessao` (one agent tab: signalling socket, peer connection, channels, statistics) and
  // `Gerenciador` (the tabs and the one pending session). The panel's own controls hook in
  // through optional methods of a Sessao, each called only when present:
  //   ligarUI() (binds the panel; otherwise only "Encerrar" is bound), liberarTudo(),
  //   aoLimparPainel() (clearing: exclusive button, file progress, pending transfers),
  //   aoAtivar() (tab shown: pending clipboard, preferred image), programarEconomiaSegundoPlano(),
  //   enviarMovimentoPendente(), fecharMenuTeclas();
  // and through `Sessao.controle` (control messages by "t") and `Sessao.mensagens`
  // (signalling messages by "tipo"), to which handlers can be added. `chatMsg` and
  // `avisarClienteDesatualizado` are minimal here and meant to be replaced by the panel's.
  // The input path uses enviaInput(bytes), enviaPointer({x, y}) and enviaPosicaoConfiavel().

  const SIGNALING_VERSION = 3;
  const MAX_ICE_FILA = 128;
  const MAX_ICE_RESTART = 3;
  const MAX_ABAS = 3;
  const PERFIL_LATENCIA_PADRAO = 7;
  const INTERVALO_HEARTBEAT_MS = 20000;

  const urlsStun = TX && typeof TX.urlsStun === 'function' ? TX.urlsStun : urlsStunLocal;
  const tipoCandidatoIce = TX && typeof TX.tipoCandidatoIce === 'function' ? TX.tipoCandidatoIce : tipoCandidatoIceLocal;
  const fmtDur = TX && typeof TX.fmtDur === 'function' ? TX.fmtDur : fmtDurLocal;
  const proximaAbaAposFechar = TX && typeof TX.proximaAbaAposFechar === 'function'
    ? TX.proximaAbaAposFechar : proximaAbaAposFecharLocal;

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
              estadoConexao(instalado ? 'Abrindo o instalador…' : 'Abrindo a página de download…');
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
      this.heartbeatTimer = null;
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

    // Appends one chat line when the panel has a chat (the panel code owns the chat).
    chatMsg(texto, de) {
      const msgs = this.el['chat-msgs'];
      if (!msgs || typeof texto !== 'string' || texto === '') return;
      const p = document.createElement('div');
      p.className = 'chat-linha ' + (de === 'eu' ? 'eu' : de === 'sistema' ? 'sistema' : 'outro');
      p.textContent = texto;
      msgs.appendChild(p);
      msgs.scrollTop = msgs.scrollHeight;
    }

    avisarClienteDesatualizado(versao) {
      this.clienteVersao = typeof versao === 'string' ? versao.trim() : null;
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

    // Keeps an idle socket alive through proxies that close quiet connections.
    iniciarHeartbeat() {
      clearInterval(this.heartbeatTimer);
      const ws = this.ws;
      this.heartbeatTimer = setInterval(() => {
        if (ws !== this.ws) return;
        this.enviarWs({ tipo: 'heartbeat' });
      }, INTERVALO_HEARTBEAT_MS);
    }

    // Closes and forgets the socket (the page's own close: no failure handling).
    fecharWs() {
      const ws = this.ws;
      this.ws = null;
      clearInterval(this.heartbeatTimer);
      this.heartbeatTimer = null;
      if (ws) soltarWs(ws);
    }

    aoFecharWs(ws) {
      if (this.fechandoIntencional) return;
      this.log('ws: fechada');
      this.ws = null;
      clearInterval(this.heartbeatTimer);
      this.heartbeatTimer = null;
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
      const disponivel = TX && typeof TX.pointerEfemeroDisponivel === 'function'
        ? TX.pointerEfemeroDisponivel(this.hostSuportaPointer, c ? c.readyState : null)
        : this.hostSuportaPointer && !!c && c.readyState === 'open';
      if (!disponivel) {
        this.enviaInput(msgMouseMove(pos.x, pos.y));
        return;
      }
      this.pointerSeq = (this.pointerSeq + 1) >>> 0;
      try {
        c.send(msgPointerMove(this.pointerSeq, pos.x, pos.y));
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
        c.send(msgMouseMove(pos.x, pos.y));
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
        this.canal.send(msgPing(this.inputSeq));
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
      this.iniciarHeartbeat();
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
      this.atualizarHistorico(reason === 'refused' ? 'Recusado' : 'Não conectado', true);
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

    capacidades(m) {
      this.clienteElevado = m.elevado === true;
      this.hostSuportaPointer = m.pointer === true;
      this.hostSuportaSeletorPasta = m.seletor_pasta === true;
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
