// Pure pieces of the agent sessions (ui/viewer.js): addresses, texts of refusals and ends,
// ICE servers, statistics, the indicator, the feedback sample and the metric windows.
const test = require('node:test');
const assert = require('node:assert/strict');
const v = require('../../ui/viewer.js');
const P = require('../../ui/proto.js');

test('socket address: only one trailing "/" of the base is removed', () => {
  assert.equal(v.urlViewer('wss://s.exemplo'), 'wss://s.exemplo/ws/viewer');
  assert.equal(v.urlViewer('wss://s.exemplo/'), 'wss://s.exemplo/ws/viewer');
  assert.equal(v.urlViewer('wss://s.exemplo//'), 'wss://s.exemplo//ws/viewer');
});

test('percentiles: nearest rank; few samples make p95 the maximum', () => {
  assert.equal(v.resumoJanela([]), null);
  assert.deepEqual(v.resumoJanela([500, 10, 20]), { p50: 20, p95: 500, max: 500 });
  assert.deepEqual(v.resumoJanela([7]), { p50: 7, p95: 7, max: 7 });
  const cem = Array.from({ length: 100 }, (_, i) => i + 1);
  assert.deepEqual(v.resumoJanela(cem), { p50: 50, p95: 95, max: 100 });
  assert.deepEqual(v.resumoJanela([4, 1, 3, 2]), { p50: 2, p95: 4, max: 4 });
});

test('refusals: status texts, dialog kinds and "Repetir" only where it helps and with a code', () => {
  const casos = [
    ['refused', 'O cliente recusou o acesso.', 'aviso', 'Acesso recusado', false],
    ['timeout', 'O cliente não respondeu a tempo.', 'aviso', 'Sem resposta do cliente', true],
    ['code_not_found', 'Código não encontrado (o cliente está com o Telvix aberto?).', 'aviso', 'Computador inacessível', true],
    ['machine_full', 'Essa máquina já está com o máximo de atendentes conectados.', 'aviso', 'Atendimento lotado', false],
    ['server_busy', 'Servidor ocupado, tente mais tarde.', 'aviso', 'Servidor ocupado', true],
    ['inicializacao_falhou', 'A captura de tela não iniciou no computador do cliente.', 'aviso', 'A transmissão não iniciou', true],
    ['compartilhamento_recusado', 'O cliente recusou o compartilhamento da tela.', 'aviso', 'Compartilhamento recusado', true],
    ['portal_ausente', 'O computador do cliente não tem o portal de compartilhamento de tela.', 'aviso',
      'Compartilhamento de tela indisponível', true],
    ['compartilhamento_sem_resposta', 'O cliente não respondeu à janela de compartilhamento da tela.', 'aviso',
      'Compartilhamento sem resposta', true],
    ['outra_coisa', 'Conexão recusada.', 'erro', 'Não foi possível conectar', true],
    ['__proto__', 'Conexão recusada.', 'erro', 'Não foi possível conectar', true],
  ];
  for (const [reason, status, tipo, titulo, repetir] of casos) {
    assert.equal(v.motivoAmigavel(reason), status, reason);
    const d = v.dialogoRejeicao(reason, true);
    assert.equal(d.tipo, tipo, reason);
    assert.equal(d.titulo, titulo, reason);
    assert.equal(d.repetir, repetir, reason);
    assert.equal(v.dialogoRejeicao(reason, false).repetir, false, reason);
  }
});

test("a request's progress at the client's desktop: the waiting texts of its stages, nothing for others", () => {
  assert.deepEqual(v.textoProgressoConexao('desktop_dialog'), ['O cliente aceitou; o sistema dele pede para compartilhar a tela…',
    'O cliente aceitou. Agora o sistema do computador dele pergunta, numa janela própria, se pode compartilhar a tela. Aguarde a resposta dele.']);
  assert.deepEqual(v.textoProgressoConexao('desktop_answered'), ['Iniciando a transmissão…', 'O cliente respondeu. A transmissão está começando.']);
  for (const s of ['outra', '', null, undefined, 7, '__proto__']) assert.equal(v.textoProgressoConexao(s), null, String(s));
});

test('ends: texts and which reasons are normal', () => {
  for (const r of ['encerrar', 'viewer_encerrou', 'viewer_disconnect', 'viewer_disconnected', 'aprovacao_cancelada']) {
    assert.ok(v.ENCERRAMENTOS_NORMAIS.has(r), r);
  }
  for (const r of ['desconectado', 'pipeline_falhou', 'host_encerrou', null, '']) assert.ok(!v.ENCERRAMENTOS_NORMAIS.has(r));
  assert.equal(v.motivoEncerramentoAmigavel('timeout_offer'), 'O computador remoto não concluiu a conexão a tempo.');
  assert.equal(v.motivoEncerramentoAmigavel('peer_encerrou'), 'A conexão com o computador remoto foi interrompida.');
  assert.equal(v.motivoEncerramentoAmigavel('relay_indisponivel'),
    'O computador remoto não conseguiu usar o servidor de retransmissão (TURN): as credenciais foram recusadas ou o servidor não respondeu.');
  assert.equal(v.motivoEncerramentoAmigavel('compartilhamento_encerrado'), 'O cliente parou o compartilhamento da tela.');
  assert.ok(!v.ENCERRAMENTOS_NORMAIS.has('compartilhamento_encerrado'));
  assert.equal(v.motivoEncerramentoAmigavel('encerrar'), 'A sessão foi encerrada.');
  assert.equal(v.motivoEncerramentoAmigavel(null), 'A sessão foi encerrada pelo computador remoto.');
  assert.equal(v.motivoEncerramentoAmigavel('aprovacao_cancelada'), 'A sessão foi encerrada pelo computador remoto.');
});

test('server errors: texts, style and effects', () => {
  assert.deepEqual(v.efeitoErroServidor('bad_password'), { texto: 'Senha inválida.', erro: false, esquecerSenha: true });
  assert.equal(v.efeitoErroServidor('versao_minima', 'x').atualizar, true);
  assert.deepEqual(v.efeitoErroServidor('sessao_ativa', 'esta conexão já tem uma sessão'),
    { texto: 'esta conexão já tem uma sessão', erro: true });
  assert.deepEqual(v.efeitoErroServidor('x', null), { texto: 'Erro.', erro: true });
});

test('ICE servers: STUN list from the TURN addresses, TURN entry only with addresses', () => {
  const sem = v.configuracaoIce(undefined);
  assert.deepEqual(sem.iceServers, [{ urls: [v.STUN_PADRAO] }]);
  assert.equal(sem.stunProprio, false);
  const com = v.configuracaoIce({
    urls: ['turn:relay-a:3478?transport=udp', 'TURN:relay-a:3478', 'turns:Relay-B:5349', 'turn:', 'http://x', 7],
    username: 'u', credential: 'c',
  });
  assert.deepEqual(com.iceServers[0].urls, [v.STUN_PADRAO, 'stun:relay-a:3478', 'stuns:Relay-B:5349']);
  assert.deepEqual(com.iceServers[1], {
    urls: ['turn:relay-a:3478?transport=udp', 'TURN:relay-a:3478', 'turns:Relay-B:5349', 'turn:', 'http://x'],
    username: 'u', credential: 'c',
  });
  assert.equal(com.stunProprio, true);
  assert.equal(P.tipoCandidatoIce('candidate:1 1 udp 9 10.0.0.1 5000 TYP Relay raddr x'), 'relay');
  assert.equal(P.tipoCandidatoIce({ candidate: 'candidate:1 1 udp 9 h.local 5000 typ host' }), 'host');
  assert.equal(P.tipoCandidatoIce('candidate:1 1 udp 9 x 5000 typ nada'), null);
});

// A statistics report as the webview gives it (a Map of records by id).
function relatorio(inbound, par = {}) {
  const m = new Map();
  if (inbound) m.set('in', { type: 'inbound-rtp', kind: 'video', ...inbound });
  m.set('tr', { type: 'transport', selectedCandidatePairId: par.semSelecao ? undefined : 'p1' });
  m.set('p1', { type: 'candidate-pair', localCandidateId: 'l', remoteCandidateId: 'r', nominated: true, state: 'succeeded', currentRoundTripTime: 0.0424 });
  m.set('l', { type: 'local-candidate', candidateType: par.local ?? 'host' });
  m.set('r', { type: 'remote-candidate', candidateType: par.remoto ?? 'srflx', relayProtocol: par.proto });
  return m;
}

test('statistics selection: selected pair, else a nominated and succeeded one; via', () => {
  const s = v.selecionarStats(relatorio({ framesDecoded: 1 }, { remoto: 'relay', proto: 'udp' }));
  assert.equal(s.inbound.framesDecoded, 1);
  assert.deepEqual([s.tipoLocal, s.tipoRemoto, s.protoRelay, s.rttMs], ['host', 'relay', 'udp', 42]);
  assert.equal(v.selecionarStats(relatorio(null, { semSelecao: true })).tipoLocal, 'host');
  assert.equal(v.viaDe(null, null, 'desconhecido'), 'desconhecido');
  assert.equal(v.viaDe('host', 'relay', null), 'relay');
  assert.equal(v.viaDe('srflx', null, null), 'direto');
});

const INB0 = {
  packetsReceived: 1000, packetsLost: 10, bytesReceived: 1e6, keyFramesDecoded: 2, pliCount: 1,
  jitterBufferDelay: 10, jitterBufferEmittedCount: 500, framesDropped: 3, framesDecoded: 500,
  freezeCount: 1, totalFreezesDuration: 0.5, framesPerSecond: 30, jitter: 0.0123, frameWidth: 1280, frameHeight: 720,
};

test('3 s statistics: loss, bitrate, buffer and the log line; an idle tab is marked', () => {
  const base = v.baseStats(INB0, 0);
  const inb = { ...INB0, packetsReceived: 1090, packetsLost: 20, bytesReceived: 1e6 + 375000, framesDecoded: 590,
    jitterBufferDelay: 13.6, jitterBufferEmittedCount: 590, freezeCount: 3, totalFreezesDuration: 0.9, keyFramesDecoded: 3 };
  const s = v.calcularStats(inb, base, 3000);
  assert.equal(s.perda, 10);
  assert.equal(s.bitrate, 1000);
  assert.equal(s.buffer, 40);
  assert.equal(s.congeladoMs, 400);
  assert.equal(s.sinaisValidos, true);
  assert.equal(v.linhaStats(s, 42, 'direto', 'host', 'srflx'),
    'stats: rtt=42ms fps=30 perda=10% bitrate=1000kbps buffer=40ms jitter=12ms congela=2/400ms descartados=+0 kf=+1 pli=+0 res=1280x720 via=direto (host/srflx)');
  const ocioso = v.calcularStats({ ...inb, framesPerSecond: 1 }, base, 3000);
  assert.match(v.linhaStats(ocioso, null, 'desconhecido', null, null),
    /^stats: rtt=\? fps=1 .* jitter=12ms \(ocioso\) congela=2\/400ms \(ocioso\) .* via=desconhecido \(\?\/\?\)$/);
  const semBase = v.calcularStats(inb, null, 3000);
  assert.equal(semBase.perda, null);
  assert.equal(v.calcularStats(INB0, v.baseStats(INB0, 0), 3000).perda, 0, 'no packet moved');
});

test('indicator thresholds: unknown values and untrusted freezes never count', () => {
  const casos = [
    [[40, 0, 50, 0, true], 'boa'],
    [[151, 0, 50, 0, true], 'media'],
    [[40, 2, 50, 0, true], 'media'],
    [[40, 0, 201, 0, true], 'media'],
    [[301, 0, 50, 0, true], 'ruim'],
    [[40, 6, 50, 0, true], 'ruim'],
    [[40, 0, 501, 0, true], 'ruim'],
    [[40, 0, 50, 2, true], 'ruim'],
    [[40, 0, 50, 9, false], 'boa'],
    [[null, null, null, null, false], 'boa'],
    [[150, 1, 200, 0, true], 'boa'],
  ];
  for (const [args, nivel] of casos) assert.equal(v.nivelSinal(...args).nivel, nivel, JSON.stringify(args));
  assert.equal(v.nivelSinal(40, 0, 50, 0, true).titulo, 'Conexão boa — resposta 40 ms, perda 0%, buffer 50 ms');
  assert.equal(v.nivelSinal(40, null, 50, 2, true).titulo,
    'Conexão ruim — resposta 40 ms, buffer 50 ms, 2 congelamento(s). Ajuste FPS e qualidade conforme o atendimento.');
  assert.equal(v.nivelSinal(200, 0, null, 0, true).titulo, 'Conexão instável — resposta 200 ms, perda 0%');
});

test('feedback sample: from two synthetic reports; nothing emitted; lost packets going down', () => {
  const base = v.baseStats(INB0, 1000);
  const a = v.amostraFeedback({ ...INB0, jitterBufferDelay: 11.5, jitterBufferEmittedCount: 530, framesDecoded: 530,
    bytesReceived: 1e6 + 30000, packetsLost: 14, framesDropped: 3 }, base, 2000, 0, 'relay', 42);
  assert.deepEqual(a.feedback, {
    t: 'perf_feedback', ativo: true, video_vivo: true, frames_decodificados_delta: 30, buffer_ms: 50,
    frames_descartados_delta: 0, congelamentos_delta: 0, via: 'relay', rtt_ms: 42, perdidos_delta: 4,
  });
  // an idle second: nothing emitted nor decoded, fewer lost packets than before (retransmission)
  const b = v.amostraFeedback({ ...INB0, packetsLost: 5, bytesReceived: 1e6 + 100 }, base, 2000, 0, null, null);
  assert.equal(b.emitiu, false);
  assert.deepEqual(b.feedback, {
    t: 'perf_feedback', ativo: false, video_vivo: false, frames_decodificados_delta: 0, buffer_ms: 0,
    frames_descartados_delta: 0, congelamentos_delta: 0, via: null, rtt_ms: null, perdidos_delta: 0,
  });
  // activity: recent input, a high buffer, drops, freezes
  assert.equal(v.amostraFeedback(INB0, base, 5000, 2500, null, null).ativo, true);
  assert.equal(v.amostraFeedback(INB0, base, 5000, 1000, null, null).ativo, false);
  assert.equal(v.amostraFeedback({ ...INB0, framesDropped: 6 }, base, 2000, 0, null, null).ativo, true);
  assert.equal(v.amostraFeedback({ ...INB0, freezeCount: 2 }, base, 2000, 0, null, null).ativo, true);
  assert.equal(v.amostraFeedback({ ...INB0, jitterBufferDelay: 12, jitterBufferEmittedCount: 510 }, base, 2000, 0, null, null).ativo, true);
});

test('metric windows: percentiles of the probe round trips, keys left out when unknown, carried values', () => {
  const w = v.novaJanela(1000, null);
  w.ackRtt.push(10, 20, 500);
  w.acks = 3;
  w.pings = 4;
  w.via = 'direto';
  w.largura = 1280;
  const d = v.detalhesMetricasV2(w, 7000);
  assert.deepEqual(Object.keys(d), ['janela_ms', 'atividade', 'pointer_coalesced_delta', 'frames_decodificados_delta',
    'frames_descartados_delta', 'congelamentos_delta', 'congelado_ms_delta', 'largura', 'via',
    'ack_rtt_ms_p50', 'ack_rtt_ms_p95', 'ack_rtt_ms_max', 'acks_delta', 'pings_delta']);
  assert.deepEqual([d.ack_rtt_ms_p50, d.ack_rtt_ms_p95, d.ack_rtt_ms_max], [20, 500, 500]);
  w.bytes = 750000;
  w.dec = 150;
  w.inputFrameSeq = 0;
  const vid = v.detalhesVideoV2(w, 6000, { fps: 30, bitrate: 2.5, altura: 0 }, 0);
  assert.equal(vid.bitrate_recebido_kbps, 1200);
  assert.equal(vid.fps_decodificado, 30);
  assert.equal(vid.bitrate_alvo_kbps, 2500);
  assert.equal(vid.input_seq_ultimo, null);
  assert.equal(vid.desde_troca_monitor_ms, null);
  assert.equal(v.detalhesVideoV2(w, 6000, { fps: 30, bitrate: 3, altura: 0 }, 1000).desde_troca_monitor_ms, 5000);
  const prox = v.novaJanela(7000, w);
  assert.deepEqual([prox.via, prox.largura, prox.ackRtt.length, prox.acks], ['direto', 1280, 0, 0]);
});

test('ICE diagnostic: why a session went through the relay', () => {
  const ice = (locais, remotos) => ({
    locais: new Set(locais), remotos: new Set(remotos), mdns: false, stunProprio: true,
    errosTotal: 2, errosCodigos: new Set(['701', '401']), errosServidores: new Set(['turn']),
  });
  const relay = { tipoLocal: 'relay', tipoRemoto: 'host', protoRelay: 'udp' };
  assert.equal(v.detalhesDiagnosticoIce(relay, ice(['relay'], ['host'])).motivo, 'sem_candidato_direto_local');
  assert.equal(v.detalhesDiagnosticoIce(relay, ice(['host', 'relay'], ['relay'])).motivo, 'sem_candidato_direto_remoto');
  const d = v.detalhesDiagnosticoIce(relay, ice(['srflx', 'host', 'relay'], ['host']));
  assert.equal(d.motivo, 'checagens_diretas_falharam');
  assert.equal(d.locais_disponiveis, 'host,relay,srflx');
  assert.equal(d.erros_codigos, '401,701');
  assert.equal(v.detalhesDiagnosticoIce({ tipoLocal: null, tipoRemoto: null }, ice([], [])).motivo, 'desconhecido');
  assert.equal(v.detalhesDiagnosticoIce({ tipoLocal: null, tipoRemoto: null }, ice([], [])).locais_disponiveis, 'nenhum');
});

test('the probe rule; log text', () => {
  assert.equal(v.sondaDevida(Uint8Array.of(2, 0, 1), 10, 5), true, 'button press');
  assert.equal(v.sondaDevida(Uint8Array.of(2, 0, 0), 10, 5), false, 'button release');
  assert.equal(v.sondaDevida(P.moveMsg(1, 1), 1999, 1000), false);
  assert.equal(v.sondaDevida(P.moveMsg(1, 1), 2000, 1000), true);
  assert.equal(v.sondaDevida(Uint8Array.of(4, 30, 0, 1, 0), 9999, 0), false, 'keys carry no probe');
  assert.equal(v.textoLog('a\nb\u0000c'), 'a b c');
});
