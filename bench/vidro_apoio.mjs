// Shared by the glass-to-glass benchmarks: the page's watch for the red marker, percentiles, and
// the program's video trace read from its log (where each change's time went).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export const dormir = (ms) => new Promise((ok) => setTimeout(ok, ms));

// The page watches one point of its video for red, frame by frame, and tells when it first saw it,
// with that frame's metadata: when its last packet was received, when it was presented, its RTP
// timestamp (instants in ms since the epoch).
export async function instalarVigia(pagina) {
  await pagina.evaluate(() => {
    window.vigiar = (fx, fy) => new Promise((ok) => {
      const v = document.getElementById('v');
      const c = document.createElement('canvas');
      const g = c.getContext('2d', { willReadFrequently: true });
      const epoca = (t) => (t === undefined ? null : performance.timeOrigin + t);
      const antes = [];  // the frames presented before, while watching
      const ver = (_, m) => {
        c.width = v.videoWidth;
        c.height = v.videoHeight;
        g.drawImage(v, 0, 0);
        const d = g.getImageData(Math.floor(fx * c.width), Math.floor(fy * c.height), 1, 1).data;
        if (d[0] > 180 && d[1] < 80 && d[2] < 80) {
          ok({
            visto: Date.now(),
            recebido: epoca(m.receiveTime),
            apresentado: epoca(m.presentationTime),
            exibicao: epoca(m.expectedDisplayTime),
            // from the frame's packets received to the frame decoded
            processamento: m.processingDuration === undefined ? null : m.processingDuration * 1000,
            rtp: m.rtpTimestamp ?? null,
            quadros: m.presentedFrames,
            // frames presented since the previous callback without one of their own: the
            // change may have been on screen before the bench could look
            saltados: antes.length ? m.presentedFrames - antes.at(-1).quadros - 1 : null,
            antes: antes.slice(-4),
          });
        } else {
          antes.push({ rtp: m.rtpTimestamp ?? null, apresentado: epoca(m.presentationTime), quadros: m.presentedFrames, cor: [d[0], d[1], d[2]] });
          v.requestVideoFrameCallback(ver);
        }
      };
      v.requestVideoFrameCallback(ver);
    });
  });
}

export function percentis(v) {
  const a = [...v].sort((p, q) => p - q);
  const pc = (p) => a[Math.min(a.length - 1, Math.round(p * (a.length - 1)))];
  return { p50: pc(0.5), p95: pc(0.95), max: a.at(-1) };
}

// The program's log; empty while it has none.
export function logPrograma(pasta, pid) {
  try { return readFileSync(join(pasta, `telvix-app-${pid}.log`), 'utf8'); } catch { return ''; }
}

// The program's video trace in its log: the lines of `mensagem`, each as an object of its
// numeric fields.
export function linhasRastro(texto, mensagem) {
  const r = [];
  for (const l of texto.split('\n')) {
    const i = l.indexOf(mensagem);
    if (i < 0) continue;
    const o = {};
    for (const [, k, bruto] of l.slice(i + mensagem.length).matchAll(/(\w+)=(\S+)/g)) {
      const v = bruto.replace(/^"|"$/g, '');
      o[k] = v === 'true' ? 1 : v === 'false' ? 0 : Number.isNaN(Number(v)) ? v : Number(v);
    }
    r.push(o);
  }
  return r;
}

// Where each change's time went, in ms from the confirmed move. The program: its trace gives
// the change noticed, the copy, the encode, the hand-off, the packets into webrtcbin and onto the
// network; the page gives the frame received and presented, and the moment the bench saw it.
export function etapasPrograma(vistos, pasta, pid) {
  const log = logPrograma(pasta, pid);
  const codificados = linhasRastro(log, 'rastro de vídeo: quadro codificado');
  const entregues = linhasRastro(log, 'rastro de vídeo: quadro entregue');
  const rtp = linhasRastro(log, 'rastro de vídeo: rtp');
  return vistos.map((v) => {
    const e = { total: v.visto - v.t0, t0: v.t0, rtp: v.rtp };
    const rede = rtp.find((r) => r.etapa === 'rede' && r.rtp_ts === v.rtp);
    const pilha = rtp.find((r) => r.etapa === 'webrtcbin' && r.rtp_ts === v.rtp);
    const entrada = pilha ? pilha.primeiro_us : rede?.primeiro_us;
    // the last frame taken from the queue before its packets went in
    let ent = null;
    if (entrada !== undefined)
      for (const x of entregues) if (x.recebido_us <= entrada && (!ent || x.recebido_us > ent.recebido_us)) ent = x;
    // the packet's capture instant is the instant the copy was done
    const cod = ent && codificados.find((c) => Math.abs(c.copia_us - ent.decisao_us) < 1000);
    const ms = (us) => (us === undefined || us === null ? null : us / 1000 - v.t0);
    if (cod) {
      e.alteracao = cod.alteracao_us ? ms(cod.alteracao_us) : null;
      e.decisao = ms(cod.decisao_us);
      e.copia = ms(cod.copia_us);
      e.codificado = ms(cod.codificado_us);
      e.adiamentos = cod.adiamentos_em_voo;
      e.chave = cod.chave;
    }
    if (ent) {
      e.na_fila = ms(ent.recebido_us);
      e.entregue = ms(ent.entregue_us);
      e.bytes = ent.bytes;
    }
    if (pilha) e.webrtcbin = ms(pilha.primeiro_us);
    if (rede) { e.rede = ms(rede.ultimo_us); e.pacotes = rede.pacotes; }
    e.recebido = v.recebido === null ? null : v.recebido - v.t0;
    e.apresentado = v.apresentado === null ? null : v.apresentado - v.t0;
    e.decodificado = v.processamento === null || e.recebido === null ? null : e.recebido + v.processamento;
    e.quadros = v.quadros;
    e.saltados = v.saltados;
    e.antes = v.antes.map((a) => ({ ...a, apresentado: a.apresentado - v.t0 }));
    return e;
  });
}

export const f1 = (x) => (x === null || x === undefined || Number.isNaN(x) ? '—' : x.toFixed(1));

// One change's split as text: each stage's instant (ms after the confirmed move).
export function textoEtapas(e) {
  const partes = [];
  for (const k of ['alteracao', 'decisao', 'copia', 'codificado', 'na_fila', 'entregue', 'webrtcbin', 'rede', 'recebido', 'decodificado', 'apresentado'])
    if (k in e) partes.push(`${k} ${f1(e[k])}`);
  partes.push(`visto ${e.total}`);
  if (e.adiamentos) partes.push(`adiamentos em voo ${e.adiamentos}`);
  if (e.alteracao === null) partes.push('visto numa repetição');
  if (e.saltados > 0) partes.push(`${e.saltados} quadro(s) apresentado(s) sem chamada da página antes deste`);
  if (e.chave) partes.push('chave');
  if (e.pacotes) partes.push(`${e.pacotes} pacotes`);
  return partes.join(', ');
}

// The split: host (move to the last packet on the network), network (to the packets received),
// jitter buffer and decoding (to the frame decoded), rendering (to the frame presented), and
// presentation to the bench seeing it.
export function tres(e) {
  const host = e.rede ?? null;
  const dif = (a, b) => (a === null || a === undefined || b === null || b === undefined ? null : a - b);
  return {
    host,
    rede: dif(e.recebido, host),
    decodificacao: dif(e.decodificado, e.recebido),
    apresentacao: dif(e.apresentado, e.decodificado ?? e.recebido),
    deteccao: dif(e.total, e.apresentado),
  };
}

// The program's log line that tells the software encoder's ceiling reached 30.
export function tetoEm30(pasta, pid) {
  return logPrograma(pasta, pid).split('\n')
    .some((l) => l.includes('teto de fps reajustado') && /para\D{1,4}30\b/.test(l));
}
