// The page's pictograms as the installed program draws them on the screen of a fresh system:
// for each one, the pixels of a screenshot of its box (through the program's DevTools port)
// are compared with the same picture drawn on its own. A picture that is missing, cut or
// replaced by a font's "missing glyph" box has another amount of ink or another centre.
//   node --experimental-websocket icones.mjs PORTA
import { abrirCdp } from '../e2e/cdp_apoio.js';

const ICONES = [
  ['lua do botão de tema', '#btn-tema .icone-lua'],
  ['cadeado de "Conexão protegida"', '.rodape-protegida .icone'],
];

const cdp = await abrirCdp(Number(process.argv[2]), 60000);
let falhas = 0;
try {
  for (let i = 0; i < 150; i++) {
    if (await cdp.avaliar(`document.readyState === 'complete'`)) break;
    await new Promise((ok) => setTimeout(ok, 200));
  }
  for (const [nome, seletor] of ICONES) {
    const caixa = await cdp.avaliar(`(() => {
      const e = document.querySelector(${JSON.stringify(seletor)});
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height, escala: devicePixelRatio };
    })()`);
    if (!caixa || caixa.w < 8 || caixa.h < 8) {
      console.log(`FALHA: ${nome}: não está na página (${JSON.stringify(caixa)})`);
      falhas++;
      continue;
    }
    const x0 = Math.floor(caixa.x), y0 = Math.floor(caixa.y);
    const clip = { x: x0, y: y0, width: Math.ceil(caixa.x + caixa.w) - x0, height: Math.ceil(caixa.y + caixa.h) - y0, scale: 1 };
    const { data } = await cdp.chamar('Page.captureScreenshot', { format: 'png', clip });
    // In the page itself: the screenshot's ink (pixels away from its most common colour)
    // against the picture alone (its opaque pixels), drawn at the same place in the box.
    const r = await cdp.avaliar(`(async () => {
      const e = document.querySelector(${JSON.stringify(seletor)});
      const cor = getComputedStyle(e).color;
      const copia = e.cloneNode(true);
      copia.setAttribute('xmlns', 'http://www.w3.org/2000/svg');
      copia.setAttribute('width', ${caixa.w});
      copia.setAttribute('height', ${caixa.h});
      copia.setAttribute('fill', cor);
      const svg = new XMLSerializer().serializeToString(copia).replaceAll('currentColor', cor);
      const carregar = (src) => new Promise((ok, falha) => { const i = new Image(); i.onload = () => ok(i); i.onerror = () => falha(new Error('imagem')); i.src = src; });
      const tela = await carregar('data:image/png;base64,${data}');
      const modelo = await carregar('data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg));
      const w = ${clip.width}, h = ${clip.height};
      const pixels = (img, dx, dy) => {
        const c = document.createElement('canvas');
        c.width = w; c.height = h;
        const g = c.getContext('2d');
        g.drawImage(img, dx, dy);
        return g.getImageData(0, 0, w, h).data;
      };
      const a = pixels(tela, 0, 0);
      const b = pixels(modelo, ${caixa.x - x0}, ${caixa.y - y0});
      const contagem = new Map();
      for (let i = 0; i < a.length; i += 4) {
        const k = (a[i] << 16) | (a[i + 1] << 8) | a[i + 2];
        contagem.set(k, (contagem.get(k) || 0) + 1);
      }
      const fundo = [...contagem.entries()].sort((p, q) => q[1] - p[1])[0][0];
      const fr = fundo >> 16, fg = (fundo >> 8) & 255, fb = fundo & 255;
      const medir = (tinta) => {
        let n = 0, sx = 0, sy = 0;
        for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
          const t = tinta((y * w + x) * 4);
          n += t; sx += t * x; sy += t * y;
        }
        return { tinta: n, cx: n ? sx / n : -1, cy: n ? sy / n : -1 };
      };
      const distancia = (i) => Math.max(Math.abs(a[i] - fr), Math.abs(a[i + 1] - fg), Math.abs(a[i + 2] - fb));
      const [cr, cg, cb] = cor.match(/\\d+/g).map(Number);
      const contraste = Math.max(Math.abs(cr - fr), Math.abs(cg - fg), Math.abs(cb - fb)) || 1;
      return {
        tela: medir((i) => Math.min(1, distancia(i) / contraste)),
        modelo: medir((i) => b[i + 3] / 255),
      };
    })()`);
    const { tela, modelo } = r;
    const ok = modelo.tinta > 10 &&
      Math.abs(tela.tinta - modelo.tinta) <= 0.2 * modelo.tinta &&
      Math.hypot(tela.cx - modelo.cx, tela.cy - modelo.cy) <= 1;
    const resumo = (m) => `tinta ${m.tinta.toFixed(1)} centro (${m.cx.toFixed(1)}, ${m.cy.toFixed(1)})`;
    console.log(`${ok ? 'ok' : 'FALHA'}: ${nome} ${clip.width}x${clip.height}: na tela ${resumo(tela)}; a imagem ${resumo(modelo)}`);
    if (!ok) falhas++;
  }
} finally {
  cdp.fechar();
}
process.exit(falhas ? 1 : 0);
