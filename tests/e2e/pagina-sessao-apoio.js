// Support of the agent-session browser tests: the loopback signalling server, the product
// page with a recorder of its socket frames, and a scripted machine ("host") that speaks
// /ws/agent from a second browser page and answers with a real peer connection.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const AQUI = path.dirname(fileURLToPath(import.meta.url));
export const SENHA = 'segredo-da-equipe';

function binarioSinalizacao() {
  return process.env.TELVIX_SINALIZACAO || path.resolve(AQUI, '../../build/tools/telvix-sinalizacao');
}

// Starts the loopback signalling server; {porta, url, parar}.
export async function iniciarSinalizacao(extra = []) {
  const proc = spawn(binarioSinalizacao(), ['--porta', '0', '--senha', SENHA, ...extra], { stdio: ['ignore', 'pipe', 'inherit'] });
  const porta = await new Promise((ok, falha) => {
    const rl = readline.createInterface({ input: proc.stdout });
    rl.once('line', (l) => {
      const m = /^porta (\d+)$/.exec(l.trim());
      if (m) ok(Number(m[1]));
      else falha(new Error('saída inesperada: ' + l));
    });
    proc.once('exit', (c) => falha(new Error('sinalização saiu com ' + c)));
  });
  return {
    porta,
    url: `ws://127.0.0.1:${porta}`,
    parar: () => new Promise((ok) => {
      if (proc.exitCode !== null) return ok();
      proc.once('exit', ok);
      proc.kill('SIGTERM');
    }),
  };
}

export async function abrirNavegadorWebrtc() {
  return chromium.launch({
    executablePath: process.env.TELVIX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,
    args: [
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      // the page's public STUN server is never looked up off this machine
      '--host-resolver-rules=MAP stun.telvix.orbalin.com.br ~NOTFOUND',
      '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
      '--disable-features=WebRtcHideLocalIpsWithMdns', '--use-fake-ui-for-media-stream',
    ],
  });
}

// Runs in the product page before its scripts: every text sent on a WebSocket is kept.
export function gravarSocket() {
  window.__enviados = [];
  const enviar = WebSocket.prototype.send;
  WebSocket.prototype.send = function (d) {
    if (typeof d === 'string') window.__enviados.push(JSON.parse(d));
    return enviar.call(this, d);
  };
  window.__addIce = [];
  const add = RTCPeerConnection.prototype.addIceCandidate;
  RTCPeerConnection.prototype.addIceCandidate = function (c) {
    window.__addIce.push(c && c.candidate);
    return add.call(this, c);
  };
}

export const enviados = (pagina, tipo) =>
  pagina.evaluate((t) => window.__enviados.filter((m) => !t || m.tipo === t), tipo);

// The scripted machine: a page of its own (its own context, real time) that says hello on
// /ws/agent and follows `opcoes`: aceitar (true | false: refuse | null: leave pending),
// responder ("real" | "nada" | "falso": a fixed text answer), candidatos (send its own ICE),
// aceitarCandidatos (add the page's), antesDaResposta (n fake candidates before the answer).
export async function abrirHost(navegador, sinal, servidorUi, opcoes = {}) {
  const contexto = await navegador.newContext();
  const pagina = await contexto.newPage();
  // any page served from loopback: a page of another address may not reach 127.0.0.1
  await pagina.goto(new URL('/theme-init.js', servidorUi.url).href);
  const codigo = await pagina.evaluate(([url, o]) => new Promise((pronto) => {
    const h = {
      opcoes: { aceitar: true, responder: 'real', candidatos: true, aceitarCandidatos: true, antesDaResposta: 0, ...o },
      msgs: [], ctrl: [], canais: [], recebidos: [], pc: null, sessao: null,
    };
    window.h = h;
    const ws = new WebSocket(url + '/ws/agent');
    h.ws = ws;
    h.enviar = (m) => ws.send(JSON.stringify(m));
    ws.onopen = () => h.enviar({ tipo: 'hello', versao: 3, machine_id: uuid(), agent_version: '1.6.3' });
    let fila = Promise.resolve();
    ws.onmessage = (ev) => {
      const m = JSON.parse(ev.data);
      h.msgs.push(m);
      fila = fila.then(() => tratar(m)).catch((e) => h.msgs.push({ tipo: 'falha_host', erro: String(e) }));
    };
    function uuid() {
      const h = Array.from({ length: 32 }, () => Math.floor(Math.random() * 16).toString(16));
      h[12] = '4';
      h[16] = '8';
      const t = h.join('');
      return `${t.slice(0, 8)}-${t.slice(8, 12)}-${t.slice(12, 16)}-${t.slice(16, 20)}-${t.slice(20)}`;
    }
    setTimeout(() => pronto(null), 10000);
    function video() {
      const cv = document.createElement('canvas');
      cv.width = 320;
      cv.height = 240;
      const g = cv.getContext('2d');
      let n = 0;
      setInterval(() => {
        g.fillStyle = `hsl(${(n += 7) % 360} 70% 50%)`;
        g.fillRect(0, 0, 320, 240);
      }, 40);
      return cv.captureStream(25).getVideoTracks()[0];
    }
    async function responder(m) {
      if (!h.pc) {
        h.pc = new RTCPeerConnection();
        h.pc.ondatachannel = (e) => {
          const c = e.channel;
          h.canais.push({ rotulo: c.label, ordered: c.ordered, maxRetransmits: c.maxRetransmits, maxPacketLifeTime: c.maxPacketLifeTime });
          h[c.label] = c;
          c.binaryType = 'arraybuffer';
          c.onmessage = (ev) => {
            if (c.label === 'control') h.ctrl.push({ em: performance.now(), m: JSON.parse(ev.data) });
            else h.recebidos.push({ canal: c.label, bytes: Array.from(new Uint8Array(ev.data)) });
          };
        };
        h.pc.onicecandidate = (e) => {
          if (e.candidate && e.candidate.candidate && h.opcoes.candidatos) {
            h.enviar({ tipo: 'ice_candidate', session_id: m.session_id, candidate: e.candidate.toJSON() });
          }
        };
        h.trilha = video();
      }
      await h.pc.setRemoteDescription({ type: 'offer', sdp: m.sdp });
      const tr = h.pc.getTransceivers()[0];
      tr.direction = 'sendonly';
      await tr.sender.replaceTrack(h.trilha);
      const resposta = await h.pc.createAnswer();
      await h.pc.setLocalDescription(resposta);
      return resposta.sdp;
    }
    async function tratar(m) {
      if (m.tipo === 'code_assigned') pronto(m.code);
      else if (m.tipo === 'connect_request') {
        h.sessao = m.session_id;
        if (h.opcoes.aceitar === true) h.enviar({ tipo: 'accept_connection', session_id: m.session_id });
        else if (h.opcoes.aceitar === false) h.enviar({ tipo: 'reject_connection', session_id: m.session_id });
      } else if (m.tipo === 'offer') {
        if (h.opcoes.responder === 'nada') return;
        const sdp = h.opcoes.responder === 'falso' ? 'v=0 resposta de teste' : await responder(m);
        for (let i = 0; i < h.opcoes.antesDaResposta; i++) {
          h.enviar({ tipo: 'ice_candidate', session_id: m.session_id,
            candidate: { candidate: `candidate:${i} 1 udp ${i + 1} 10.99.${i >> 8}.${i & 255} 9 typ host`, sdpMid: '0', sdpMLineIndex: 0 } });
        }
        h.enviar({ tipo: 'answer', session_id: m.session_id, sdp });
      } else if (m.tipo === 'ice_candidate') {
        if (h.pc && h.opcoes.aceitarCandidatos) await h.pc.addIceCandidate(m.candidate).catch(() => {});
      }
    }
  }), [sinal.url, opcoes]);
  if (!codigo) throw new Error('a máquina de teste não recebeu código');
  return {
    codigo,
    pagina,
    fechar: () => contexto.close().catch(() => {}),
    avaliar: (fn, arg) => pagina.evaluate(fn, arg),
    enviar: (m) => pagina.evaluate((x) => window.h.enviar({ session_id: window.h.sessao, ...x }), m),
    opcoes: (o) => pagina.evaluate((x) => Object.assign(window.h.opcoes, x), o),
    esperar: (fn, arg, timeout = 10000) => pagina.waitForFunction(fn, arg, { timeout, polling: 50 }),
  };
}

// Runs in the product page before its scripts: the socket recorder, and a scripted peer
// connection in place of the engine's; `__pcs[i].estado(s)` reports a connection state and
// `__statsFalsos` holds its statistics report.
export function gravarSocketComPcFalso() {
  window.__enviados = [];
  window.__addIce = [];
  const enviar = WebSocket.prototype.send;
  WebSocket.prototype.send = function (d) {
    if (typeof d === 'string') window.__enviados.push(JSON.parse(d));
    return enviar.call(this, d);
  };
  window.__pcs = [];
  class CanalFalso {
    constructor(rotulo, o) {
      this.label = rotulo;
      this.ordered = o.ordered !== false;
      this.readyState = 'connecting';
    }
    send() {}
    close() {
      this.readyState = 'closed';
    }
  }
  class PcFalso {
    constructor(cfg) {
      this.cfg = cfg;
      this.connectionState = 'new';
      this.iceConnectionState = 'new';
      this.iceGatheringState = 'new';
      this.signalingState = 'stable';
      this.ofertas = [];
      this.respostas = 0;
      window.__pcs.push(this);
    }
    addTransceiver() {
      return {};
    }
    createDataChannel(rotulo, o) {
      return new CanalFalso(rotulo, o || {});
    }
    async createOffer(o) {
      this.ofertas.push(o || {});
      return { type: 'offer', sdp: 'v=0 oferta ' + this.ofertas.length };
    }
    async setLocalDescription() {
      this.signalingState = 'have-local-offer';
    }
    async setRemoteDescription() {
      this.signalingState = 'stable';
      this.respostas++;
    }
    async addIceCandidate(c) {
      window.__addIce.push(c && c.candidate);
    }
    // the report is what the test puts in `__statsFalsos` (pairs of id and record)
    async getStats() {
      return new Map(window.__statsFalsos || []);
    }
    getReceivers() {
      return [];
    }
    close() {
      this.fechada = true;
    }
    estado(s) {
      this.connectionState = s;
      if (this.onconnectionstatechange) this.onconnectionstatechange();
    }
  }
  window.RTCPeerConnection = PcFalso;
}
