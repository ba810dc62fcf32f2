// Shared by the page's browser tests: serves ui/ on loopback, starts Debian's Chromium
// through playwright-core and injects a stand-in for the shell object that records every
// invocation and fires events on demand.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const AQUI = path.dirname(fileURLToPath(import.meta.url));
export const RAIZ_UI = path.resolve(AQUI, '../../ui');

const TIPOS = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
};

// Serves the files directly inside ui/ (or `raiz`, another checkout's page) on 127.0.0.1;
// anything else is 404.
export async function servirUi(raiz = RAIZ_UI) {
  const servidor = http.createServer(async (req, res) => {
    const nome = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    if (nome.includes('/') || nome.startsWith('.')) {
      res.writeHead(404).end();
      return;
    }
    try {
      const corpo = await fs.readFile(path.join(raiz, nome));
      res.writeHead(200, {
        'content-type': TIPOS[path.extname(nome)] || 'application/octet-stream',
        'cache-control': 'no-store',
      });
      res.end(corpo);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => servidor.listen(0, '127.0.0.1', ok));
  const { port } = servidor.address();
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    fechar: () => new Promise((ok) => servidor.close(ok)),
  };
}

export async function abrirNavegador() {
  return chromium.launch({
    executablePath: process.env.TELVIX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,
    args: [
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      // the page's public STUN server is never looked up off this machine
      '--host-resolver-rules=MAP stun.telvix.orbalin.com.br ~NOTFOUND',
      '--disable-component-update', '--disable-sync',
    ],
  });
}

// Runs in the page before its scripts. `cfg.respostas` maps a command to
// {valor} (resolves), {erro} (rejects with that text), {pendente: true} (never answers) or
// {adiado: true} (answers when the test calls `liberar`).
// `cfg.semShell` leaves the shell out; `cfg.armazenamento` pre-fills local storage.
function instalarShell(cfg) {
  if (cfg.armazenamento) {
    for (const [k, v] of Object.entries(cfg.armazenamento)) localStorage.setItem(k, v);
  }
  if (cfg.semShell) return;
  const estado = {
    chamadas: [],
    ouvintes: [],
    ordem: [],
    adiados: {},
    respostas: cfg.respostas || {},
    liberar(nome, valor) {
      estado.respostas[nome] = { valor };
      for (const ok of estado.adiados[nome] || []) ok(valor);
      estado.adiados[nome] = [];
    },
    disparar(evento, payload) {
      let n = 0;
      for (const o of estado.ouvintes) {
        if (o.evento === evento && o.ativo) {
          o.fn(payload);
          n++;
        }
      }
      return n;
    },
    nomes() {
      return estado.chamadas.map((c) => c.nome);
    },
    de(nome) {
      return estado.chamadas.filter((c) => c.nome === nome).map((c) => c.args);
    },
  };
  window.__shellTeste = estado;
  window.__TELVIX__ = {
    invoke(nome, args) {
      estado.chamadas.push({ nome, args: JSON.parse(JSON.stringify(args)) });
      estado.ordem.push('invoke:' + nome);
      const r = estado.respostas[nome];
      if (r && r.pendente) return new Promise(() => {});
      if (r && r.adiado) return new Promise((ok) => (estado.adiados[nome] = estado.adiados[nome] || []).push(ok));
      if (r && Object.prototype.hasOwnProperty.call(r, 'erro')) return Promise.reject(r.erro);
      return Promise.resolve(r && Object.prototype.hasOwnProperty.call(r, 'valor') ? r.valor : null);
    },
    listen(evento, fn) {
      const o = { evento, fn, ativo: true };
      estado.ouvintes.push(o);
      estado.ordem.push('listen:' + evento);
      return Promise.resolve(() => {
        o.ativo = false;
      });
    },
  };
}

export const RESPOSTAS_PADRAO = {
  modo_atender_apenas: { valor: false },
  codigo_atual: { valor: null },
  versao_app: { valor: '1.6.3' },
  verificar_atualizacao: { valor: null },
  modo_instalado: { valor: false },
};

// Opens the page in a fresh context; `cfg.antes(pagina)` runs before it loads.
// Returns {contexto, pagina, erros, falhas}: `falhas` holds only the uncaught errors.
export async function abrirPagina(navegador, url, cfg = {}) {
  const contexto = await navegador.newContext({
    viewport: cfg.viewport || { width: 1200, height: 820 },
    acceptDownloads: true,
    permissions: cfg.permissoes || [],
  });
  const pagina = await contexto.newPage();
  const erros = [];
  const falhas = [];
  pagina.on('pageerror', (e) => {
    erros.push(String(e));
    falhas.push(String(e));
  });
  pagina.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) erros.push(m.text());
  });
  if (cfg.relogio) await pagina.clock.install({ time: cfg.relogio });
  await pagina.addInitScript(instalarShell, {
    respostas: { ...RESPOSTAS_PADRAO, ...(cfg.respostas || {}) },
    semShell: cfg.semShell === true,
    armazenamento: cfg.armazenamento,
  });
  if (cfg.init) await pagina.addInitScript(cfg.init);
  if (cfg.antes) await cfg.antes(pagina);
  await pagina.goto(url);
  if (!cfg.semShell) {
    // start-up is done once the last of its steps has been asked
    await pagina.waitForFunction((ultimo) => window.__shellTeste.nomes().includes(ultimo), cfg.ultimoComando || 'versao_app');
  }
  // from here on the page's time moves only when the test says so
  if (cfg.relogio) await pagina.clock.pauseAt(cfg.relogio + 60000);
  return { contexto, pagina, erros, falhas };
}

export function disparar(pagina, evento, payload = null) {
  return pagina.evaluate(([e, p]) => window.__shellTeste.disparar(e, p), [evento, payload]);
}

export function chamadas(pagina, nome) {
  return pagina.evaluate((n) => window.__shellTeste.de(n), nome);
}

export function responder(pagina, nome, resposta) {
  return pagina.evaluate(([n, r]) => {
    window.__shellTeste.respostas[n] = r;
  }, [nome, resposta]);
}

// Answers the calls of a command set up with {adiado: true}, and every later one, with `valor`.
export function liberar(pagina, nome, valor) {
  return pagina.evaluate(([n, v]) => window.__shellTeste.liberar(n, v), [nome, valor]);
}

export function texto(pagina, id) {
  return pagina.evaluate((i) => document.getElementById(i).textContent, id);
}

export function oculto(pagina, id) {
  return pagina.evaluate((i) => document.getElementById(i).classList.contains('oculto'), id);
}

// Waits until `fn` (run in the page) returns a truthy value.
export function esperar(pagina, fn, arg) {
  return pagina.waitForFunction(fn, arg, { timeout: 5000 });
}
