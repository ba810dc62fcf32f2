// The agent home in headless Chromium: history with favourites, card menu, code and
// nickname fields, password field, settings export and import, the modal dialog, drops.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { servirUi, abrirNavegador, abrirPagina, texto, oculto, esperar } from './pagina-apoio.js';

let servidor;
let navegador;
let pasta;
const abertas = [];

before(async () => {
  servidor = await servirUi();
  navegador = await abrirNavegador();
  pasta = await fs.mkdtemp(path.join(os.tmpdir(), 'telvix-pagina-'));
});
after(async () => {
  for (const c of abertas) await c.close().catch(() => {});
  await navegador?.close();
  await servidor?.fechar();
  if (pasta) await fs.rm(pasta, { recursive: true, force: true });
});

const CHAVE = 'telvix:historico:v1';
const THUMB = 'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==';
const reg = (codigo, extra = {}) => ({
  id: `1700000000000-${codigo}`, codigo, apelido: '', inicio: 1700000000000, resultado: 'Concluído', duracao: 0, ...extra,
});

async function abrir(cfg = {}) {
  const armazenamento = { ...(cfg.armazenamento || {}) };
  if (cfg.historico) armazenamento[CHAVE] = JSON.stringify(cfg.historico);
  const r = await abrirPagina(navegador, servidor.url, { ...cfg, armazenamento });
  abertas.push(r.contexto);
  if (cfg.destravado) {
    // the connect panel, as after the server accepted the team password
    await r.pagina.evaluate(() => {
      document.getElementById('painel-tranca').classList.add('oculto');
      document.getElementById('painel-conectar').classList.remove('oculto');
    });
  }
  return r;
}

const cards = (pagina, lista) => pagina.$$eval(`#${lista} > [role=button]`, (l) => l.map((x) => ({
  codigo: x.dataset.codigo,
  nome: x.querySelector('.card-nome').textContent,
  rotulo: x.getAttribute('aria-label'),
  dica: x.title,
  estrela: x.querySelector('.card-estrela').textContent,
  fundo: x.querySelector('.card-foto') ? x.querySelector('.card-foto').style.backgroundImage : null,
  ponto: x.querySelector('.card-status').style.background,
})));
const armazenado = (pagina) => pagina.evaluate((k) => JSON.parse(localStorage.getItem(k)), CHAVE);

test('history display: favourites, five recents, invalid records, thumbnails, texts as text', async () => {
  const historico = [
    reg('100000001', { apelido: '<img src=x onerror="window.__xss=1">', thumb: THUMB, resultado: 'Recusado' }),
    reg('100000002', { thumb: 'data:image/jpeg;base64,AAAA") ; background: url("http://10.0.0.1/x' }),
    reg('12345678'),
    reg('100000003', { fav: true, apelido: 'Servidor' }),
    reg('100000004'), reg('100000005'), reg('100000006'), reg('100000007'),
    reg('100000008', { fav: true }),
    'solto',
  ];
  const { pagina, erros } = await abrir({ historico });
  const fav = await cards(pagina, 'favoritos-lista');
  const rec = await cards(pagina, 'historico-lista');
  assert.equal(await oculto(pagina, 'favoritos'), false);
  assert.deepEqual(fav.map((c) => c.codigo), ['100000003', '100000008']);
  assert.deepEqual(rec.map((c) => c.codigo), ['100000001', '100000002', '100000004', '100000005', '100000006']);
  assert.equal(rec[0].nome, '<img src=x onerror="window.__xss=1">');
  assert.equal(await pagina.evaluate(() => document.querySelectorAll('#historico-lista img').length), 0);
  assert.equal(rec[0].fundo, `url("${THUMB}")`);
  assert.match(rec[1].fundo, /^linear-gradient/, 'a thumbnail that could break out of url() is not used');
  assert.equal(rec[1].nome, '100 000 002');
  assert.equal(rec[1].rotulo, 'Conectar em 100 000 002');
  assert.match(rec[1].dica, /^100 000 002 · \d\d\/\d\d/);
  assert.match(fav[0].dica, /^Servidor · 100 000 003 · /);
  assert.equal(fav[0].estrela, '⭐');
  assert.equal(rec[0].estrela, '☆');
  assert.equal(await oculto(pagina, 'btn-limpar-historico'), false);
  const cores = await pagina.evaluate(() => Array.from(document.querySelectorAll('#historico-lista .card-status'))
    .slice(0, 2).map((p) => getComputedStyle(p).backgroundColor));
  assert.deepEqual(cores, ['rgb(192, 57, 43)', 'rgb(31, 157, 85)']);
  assert.deepEqual(erros, []);
  assert.equal(await pagina.evaluate(() => window.__xss), undefined);
});

test('history display: the empty lines', async () => {
  const vazio = await abrir({ historico: [] });
  assert.equal(await oculto(vazio.pagina, 'favoritos'), true);
  assert.equal(await oculto(vazio.pagina, 'btn-limpar-historico'), true);
  assert.equal(await texto(vazio.pagina, 'historico-lista'), 'Nenhum atendimento realizado neste computador.');
  const quebrado = await abrir({ armazenamento: { [CHAVE]: '{não é json' } });
  assert.equal(await texto(quebrado.pagina, 'historico-lista'), 'Nenhum atendimento realizado neste computador.');
  const soFav = await abrir({ historico: [reg('100000003', { fav: true })] });
  assert.equal(await texto(soFav.pagina, 'historico-lista'), 'Suas outras conexões aparecerão aqui.');
  assert.equal(await oculto(soFav.pagina, 'btn-limpar-historico'), true);
});

test('cards: fill the form, star, double click connects, display mode, help balloon', async () => {
  const historico = [reg('123456789', { apelido: 'Recepção' }), reg('987654321')];
  const { pagina } = await abrir({ historico });
  // locked: a click fills nothing
  await pagina.click('#historico-lista [data-codigo="123456789"]');
  assert.equal(await pagina.inputValue('#codigo-alvo'), '');

  await pagina.evaluate(() => {
    document.getElementById('painel-tranca').classList.add('oculto');
    document.getElementById('painel-conectar').classList.remove('oculto');
    window.__envios = 0;
    document.getElementById('form-conectar').addEventListener('submit', () => window.__envios++);
  });
  await pagina.click('#historico-lista [data-codigo="123456789"]');
  assert.equal(await pagina.inputValue('#codigo-alvo'), '123 456 789');
  assert.equal(await pagina.inputValue('#apelido-alvo'), 'Recepção');
  assert.equal(await pagina.evaluate(() => document.activeElement.id), 'codigo-alvo');
  assert.equal(await pagina.isDisabled('#btn-conectar'), false);
  assert.equal(await pagina.evaluate(() => window.__envios), 0);

  await pagina.dblclick('#historico-lista [data-codigo="987654321"] .card-foto');
  assert.equal(await pagina.inputValue('#codigo-alvo'), '987 654 321');
  assert.equal(await pagina.inputValue('#apelido-alvo'), '');
  assert.equal(await pagina.evaluate(() => window.__envios), 1);
  await pagina.focus('#historico-lista [data-codigo="123456789"]');
  await pagina.keyboard.press('Enter');
  assert.equal(await pagina.evaluate(() => window.__envios), 2);
  await pagina.keyboard.press(' ');
  assert.equal(await pagina.evaluate(() => window.__envios), 2);

  // the star toggles the favourite and does not reach the card
  await pagina.fill('#codigo-alvo', '');
  await pagina.click('#historico-lista [data-codigo="987654321"] .card-estrela');
  assert.equal(await pagina.inputValue('#codigo-alvo'), '');
  assert.deepEqual((await cards(pagina, 'favoritos-lista')).map((c) => [c.codigo, c.estrela]), [['987654321', '⭐']]);
  assert.equal((await armazenado(pagina)).find((r) => r.codigo === '987654321').fav, true);
  await pagina.click('#favoritos-lista [data-codigo="987654321"] .card-estrela');
  assert.equal(await oculto(pagina, 'favoritos'), true);

  // display mode
  const modo = () => pagina.evaluate(() => [document.getElementById('btn-modo-exibicao').textContent,
    document.getElementById('btn-modo-exibicao').title, localStorage.getItem('telvix:exibicao'),
    document.getElementById('historico-lista').classList.contains('modo-lista')]);
  assert.deepEqual(await modo(), ['▤', 'Ver em lista', null, false]);
  await pagina.click('#btn-modo-exibicao');
  assert.deepEqual(await modo(), ['▦', 'Ver em cards', 'lista', true]);
  const linha = (c) => pagina.$eval(`#historico-lista .linha-maquina[data-codigo="${c}"]`, (x) => Array.from(x.children).map((f) => f.className));
  assert.deepEqual(await linha('123456789'), ['card-status', 'card-nome', 'linha-codigo', 'linha-data', 'card-estrela', 'card-menu-btn']);
  assert.deepEqual(await linha('987654321'), ['card-status', 'card-nome', 'linha-data', 'card-estrela', 'card-menu-btn']);
  await pagina.click('#btn-modo-exibicao');
  assert.deepEqual(await modo(), ['▤', 'Ver em lista', 'cards', false]);

  await pagina.click('#btn-ajuda-historico');
  assert.equal(await oculto(pagina, 'ajuda-historico'), false);
  await pagina.click('#ajuda-historico .ajuda-titulo');
  assert.equal(await oculto(pagina, 'ajuda-historico'), false);
  await pagina.click('#pane-cliente');
  assert.equal(await oculto(pagina, 'ajuda-historico'), true);
  await pagina.click('#btn-ajuda-historico');
  await pagina.keyboard.press('Escape');
  assert.equal(await oculto(pagina, 'ajuda-historico'), true);
  await pagina.click('#btn-ajuda-historico');
  await pagina.click('#btn-fechar-ajuda-historico');
  assert.equal(await oculto(pagina, 'ajuda-historico'), true);
});

test('card menu: placement, rename, remove, close; "Limpar" keeps the favourites', async () => {
  const historico = [reg('111111111', { apelido: 'Caixa' }), reg('222222222'), reg('333333333', { fav: true })];
  const { pagina } = await abrir({ historico, viewport: { width: 1000, height: 700 } });
  const botao = '#historico-lista [data-codigo="111111111"] .card-menu-btn';
  const menu = () => pagina.evaluate((sel) => {
    const m = document.getElementById('menu-card');
    const r = m.getBoundingClientRect();
    const b = document.querySelector(sel).getBoundingClientRect();
    return { visivel: !m.classList.contains('oculto'), top: r.top, bottom: r.bottom, left: r.left, altura: r.height,
      fav: m.querySelector('[data-acao="favoritar"]').textContent, bTop: b.top, bBottom: b.bottom, bRight: b.right };
  }, botao);

  await pagina.click(botao);
  let m = await menu();
  assert.equal(m.visivel, true);
  assert.equal(m.fav, 'Favoritar');
  assert.ok(Math.abs(m.left - Math.max(8, m.bRight - 160)) < 1);
  // Within a pixel and a half: font metrics can round the menu's height either way.
  const perto = (a, b) => Math.abs(a - b) < 1.5;
  if (m.bBottom + 4 + m.altura <= 700 - 8) assert.ok(perto(m.top, m.bBottom + 4), 'under its button');
  else assert.ok(perto(m.bottom, m.bTop - 4), 'above its button');
  await pagina.keyboard.press('Escape');
  assert.equal((await menu()).visivel, false);

  // near the bottom edge it opens above the button
  await pagina.setViewportSize({ width: 1000, height: 560 });
  await pagina.evaluate((sel) => {
    const pane = document.getElementById('pane-inicio');
    const b = document.querySelector(sel).getBoundingClientRect();
    pane.scrollBy({ top: b.bottom - (560 - 40), behavior: 'instant' });
  }, botao);
  // Layout settles after the resize and the scroll before the menu measures its button.
  await pagina.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await pagina.click(botao);
  m = await menu();
  assert.ok(m.bBottom + 4 + m.altura > 560 - 8, `button at ${m.bTop}`);
  assert.ok(perto(m.bottom, m.bTop - 4), `menu ends at ${m.bottom}, button starts at ${m.bTop}`);
  await pagina.click('#pane-cliente');
  assert.equal((await menu()).visivel, false);
  await pagina.setViewportSize({ width: 1000, height: 700 });

  pagina.once('dialog', (d) => {
    assert.equal(d.type(), 'prompt');
    assert.equal(d.message(), 'Nome para esta máquina (deixe vazio para remover o nome):');
    assert.equal(d.defaultValue(), 'Caixa');
    d.accept('   Caixa do térreo com um nome bem comprido   ');
  });
  await pagina.click(botao);
  await pagina.click('#menu-card [data-acao="renomear"]');
  assert.equal((await armazenado(pagina)).find((r) => r.codigo === '111111111').apelido, 'Caixa do térreo com um n');
  pagina.once('dialog', (d) => d.dismiss());
  await pagina.click(botao);
  await pagina.click('#menu-card [data-acao="renomear"]');
  assert.equal((await armazenado(pagina)).find((r) => r.codigo === '111111111').apelido, 'Caixa do térreo com um n');

  await pagina.click(botao);
  await pagina.click('#menu-card [data-acao="favoritar"]');
  assert.deepEqual((await cards(pagina, 'favoritos-lista')).map((c) => c.codigo), ['333333333', '111111111']);

  await pagina.click('#historico-lista [data-codigo="222222222"] .card-menu-btn');
  await pagina.click('#menu-card [data-acao="remover"]');
  assert.deepEqual((await armazenado(pagina)).map((r) => r.codigo), ['333333333', '111111111']);
  assert.equal(await texto(pagina, 'historico-lista'), 'Suas outras conexões aparecerão aqui.');

  // Limpar: a warning dialog first
  await pagina.click('#favoritos-lista [data-codigo="111111111"] .card-estrela');
  await pagina.click('#btn-limpar-historico');
  assert.equal(await oculto(pagina, 'dialogo-overlay'), false);
  assert.equal(await texto(pagina, 'dialogo-titulo'), 'Limpar conexões recentes?');
  assert.equal(await texto(pagina, 'dialogo-icone'), '🗑️');
  assert.deepEqual(await pagina.$$eval('#dialogo-acoes button', (l) => l.map((b) => [b.textContent, b.className])),
    [['Limpar', 'btn btn--perigo'], ['Cancelar', 'btn btn--secundaria']]);
  assert.equal(await pagina.evaluate(() => document.activeElement.textContent), 'Limpar');
  await pagina.keyboard.press('Escape');
  assert.equal(await oculto(pagina, 'dialogo-overlay'), true);
  await pagina.click('#btn-limpar-historico');
  await pagina.mouse.click(5, 600);
  assert.equal(await oculto(pagina, 'dialogo-overlay'), true, 'a click on the backdrop closes it');
  await pagina.click('#btn-limpar-historico');
  await pagina.click('#dialogo-acoes button:text("Limpar")');
  assert.deepEqual((await armazenado(pagina)).map((r) => r.codigo), ['333333333']);
});

test('code and nickname fields; password field', async () => {
  const historico = [reg('123456789', { apelido: '  Recepção  ' })];
  const { pagina } = await abrir({ historico, destravado: true });
  await pagina.type('#codigo-alvo', '98765');
  assert.equal(await pagina.inputValue('#codigo-alvo'), '987 65');
  assert.equal(await pagina.isDisabled('#btn-conectar'), true);
  await pagina.fill('#codigo-alvo', '1a2 345678910');
  assert.equal(await pagina.inputValue('#codigo-alvo'), '123 456 789');
  assert.equal(await pagina.isDisabled('#btn-conectar'), false);
  assert.equal(await pagina.inputValue('#apelido-alvo'), 'Recepção', 'the stored nickname is suggested');
  await pagina.fill('#codigo-alvo', '12345678');
  assert.equal(await pagina.inputValue('#apelido-alvo'), '', 'the suggestion goes with the code');
  await pagina.fill('#apelido-alvo', 'Meu nome');
  await pagina.fill('#codigo-alvo', '123456789');
  assert.equal(await pagina.inputValue('#apelido-alvo'), 'Meu nome', "the agent's own nickname is never replaced");

  await pagina.evaluate(() => {
    const e = document.getElementById('estado-conexao');
    e.textContent = 'Código não encontrado.';
    e.classList.add('estado--erro');
  });
  await pagina.press('#codigo-alvo', 'Backspace');
  assert.equal(await texto(pagina, 'estado-conexao'), '', 'typing clears an error');

  await pagina.evaluate(() => {
    document.getElementById('painel-conectar').classList.add('oculto');
    document.getElementById('painel-tranca').classList.remove('oculto');
  });
  await pagina.fill('#senha', 'segredo');
  const senha = () => pagina.evaluate(() => [document.getElementById('senha').type,
    document.getElementById('btn-mostrar-senha').title, document.getElementById('btn-mostrar-senha').getAttribute('aria-label'),
    document.activeElement.id, document.getElementById('senha').value]);
  assert.deepEqual((await senha()).slice(0, 3), ['password', 'Mostrar senha', 'Mostrar senha']);
  await pagina.click('#btn-mostrar-senha');
  assert.deepEqual(await senha(), ['text', 'Ocultar senha', 'Ocultar senha', 'senha', 'segredo']);
  await pagina.click('#btn-mostrar-senha');
  assert.deepEqual(await senha(), ['password', 'Mostrar senha', 'Mostrar senha', 'senha', 'segredo']);
  await pagina.press('#senha', 'Enter');
  assert.equal(await pagina.evaluate(() => location.href.includes('?')), false, 'the form never navigates');
  assert.equal(await pagina.evaluate(() => Object.values(localStorage).some((v) => v.includes('segredo'))), false);
});

test('settings export: the file, never a thumbnail', async () => {
  const historico = [reg('123456789', { thumb: THUMB, fav: true, apelido: 'A' }), reg('987654321')];
  const { pagina } = await abrir({ historico, destravado: true, armazenamento: { 'telvix:tema': 'dark', 'telvix.capturaTeclas': 'off' } });
  const [baixado] = await Promise.all([pagina.waitForEvent('download'), pagina.click('#btn-exportar-config')]);
  assert.equal(baixado.suggestedFilename(), 'telvix-config.json');
  const destino = path.join(pasta, 'exportado.json');
  await baixado.saveAs(destino);
  const conteudo = await fs.readFile(destino, 'utf8');
  const arquivo = JSON.parse(conteudo);
  assert.equal(conteudo, JSON.stringify(arquivo, null, 2));
  assert.deepEqual(Object.keys(arquivo.dados), ['telvix:historico:v1', 'telvix:tema']);
  assert.equal(arquivo.app, 'telvix');
  assert.equal(arquivo.tipo, 'config');
  assert.equal(arquivo.versao, 1);
  assert.ok(!conteudo.includes('thumb') && !conteudo.includes('base64'));
  assert.deepEqual(JSON.parse(arquivo.dados[CHAVE]).map((r) => [r.codigo, r.fav === true]), [['123456789', true], ['987654321', false]]);
  assert.equal(await texto(pagina, 'estado-conexao'), 'Configurações exportadas.');
});

test('settings import: every refusal, the confirmation, what is taken', async () => {
  const local = [reg('555555555', { apelido: 'Local' })];
  const { pagina } = await abrir({ historico: local, destravado: true });
  const importar = async (conteudo) => {
    const arq = path.join(pasta, `imp-${Math.random().toString(16).slice(2)}.json`);
    await fs.writeFile(arq, conteudo);
    const [escolha] = await Promise.all([pagina.waitForEvent('filechooser'), pagina.click('#btn-importar-config')]);
    await escolha.setFiles(arq);
  };
  const estado = () => pagina.evaluate(() => [document.getElementById('estado-conexao').textContent,
    document.getElementById('estado-conexao').classList.contains('estado--erro')]);
  const recusa = 'Este arquivo não é uma configuração do Telvix.';
  for (const [conteudo, msg] of [
    ['{ quebrado', 'Arquivo inválido.'],
    [JSON.stringify({ app: 'outro', tipo: 'config', dados: {} }), recusa],
    [JSON.stringify({ app: 'telvix', tipo: 'config', dados: 0 }), recusa],
    [JSON.stringify([1, 2]), recusa],
  ]) {
    await importar(conteudo);
    await esperar(pagina, (m) => document.getElementById('estado-conexao').textContent === m, msg);
    assert.deepEqual(await estado(), [msg, true]);
    assert.equal(await oculto(pagina, 'dialogo-overlay'), true);
  }

  // the chosen file cannot be read
  await pagina.evaluate(() => {
    window.__textoOriginal = File.prototype.text;
    File.prototype.text = () => Promise.reject(new DOMException('sumiu', 'NotReadableError'));
  });
  await importar('{}');
  await esperar(pagina, () => document.getElementById('estado-conexao').textContent === 'Não foi possível ler o arquivo.');
  assert.deepEqual(await estado(), ['Não foi possível ler o arquivo.', true]);
  await pagina.evaluate(() => {
    File.prototype.text = window.__textoOriginal;
  });

  await importar(JSON.stringify({ app: 'telvix', tipo: 'config', dados: { 'telvix:tema': 5, [CHAVE]: '{}' } }));
  await esperar(pagina, () => !document.getElementById('dialogo-overlay').classList.contains('oculto'));
  assert.equal(await texto(pagina, 'dialogo-titulo'), 'Importar configurações?');
  assert.equal(await texto(pagina, 'dialogo-icone'), '📥');
  await pagina.click('#dialogo-acoes button:text("Importar")');
  assert.deepEqual(await estado(), ['Nada para importar neste arquivo.', true]);

  // cancelled: nothing changes
  await importar(JSON.stringify({ app: 'telvix', tipo: 'config', dados: { 'telvix:tema': 'dark' } }));
  await esperar(pagina, () => !document.getElementById('dialogo-overlay').classList.contains('oculto'));
  await pagina.click('#dialogo-acoes button:text("Cancelar")');
  assert.equal(await pagina.evaluate(() => document.documentElement.dataset.theme), 'light');

  // a history that is not an array leaves the local one; the theme still comes in
  await importar(JSON.stringify({ app: 'telvix', tipo: 'config', versao: 7, dados: { [CHAVE]: '{}', 'telvix:tema': 'dark' } }));
  await esperar(pagina, () => !document.getElementById('dialogo-overlay').classList.contains('oculto'));
  await pagina.click('#dialogo-acoes button:text("Importar")');
  assert.deepEqual(await estado(), ['Configurações importadas.', false]);
  assert.equal(await pagina.evaluate(() => document.documentElement.dataset.theme), 'dark');
  // the button repainted: the sun's picture shown, the matching tooltip
  assert.deepEqual(await pagina.evaluate(() => {
    const b = document.getElementById('btn-tema');
    const vistos = [...b.querySelectorAll('svg')].filter((s) => s.getBoundingClientRect().width > 0);
    return [...vistos.map((s) => s.getAttribute('class')), b.title];
  }), ['icone icone-sol', 'Mudar para tema claro']);
  assert.deepEqual((await armazenado(pagina)).map((r) => r.apelido), ['Local']);

  // a whole file replaces history and display mode; bad records are filtered on display
  const vindo = [reg('777777777', { apelido: 'Vindo', fav: true }), reg('1234'), reg('888888888', { thumb: "data:image/png;base64,AA')" })];
  await importar(JSON.stringify({ app: 'telvix', tipo: 'config', dados: { [CHAVE]: JSON.stringify(vindo), 'telvix:exibicao': 'lista', 'telvix:tema': 'light' } }));
  await esperar(pagina, () => !document.getElementById('dialogo-overlay').classList.contains('oculto'));
  await pagina.click('#dialogo-acoes button:text("Importar")');
  assert.deepEqual(await estado(), ['Configurações importadas.', false]);
  assert.equal(await pagina.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.equal(await texto(pagina, 'btn-modo-exibicao'), '▦');
  assert.deepEqual((await cards(pagina, 'favoritos-lista')).map((c) => c.nome), ['Vindo']);
  assert.deepEqual((await cards(pagina, 'historico-lista')).map((c) => c.codigo), ['888888888']);
  assert.equal(await pagina.evaluate(() => document.querySelectorAll('.card-foto').length), 0);
});

test('a file dropped on the home does nothing', async () => {
  const { pagina } = await abrir();
  const url = pagina.url();
  const r = await pagina.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['oi'], 'a.txt', { type: 'text/plain' }));
    const alvo = document.getElementById('pane-atendente');
    const sobre = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
    alvo.dispatchEvent(sobre);
    const solta = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
    alvo.dispatchEvent(solta);
    const semArquivo = new DragEvent('dragover', { dataTransfer: new DataTransfer(), bubbles: true, cancelable: true });
    alvo.dispatchEvent(semArquivo);
    return [sobre.defaultPrevented, sobre.dataTransfer.dropEffect, solta.defaultPrevented, semArquivo.defaultPrevented];
  });
  assert.deepEqual(r, [true, 'none', true, false]);
  assert.equal(pagina.url(), url);
});

test('layout: cards side by side, stacked at 700 pixels', async () => {
  const { pagina } = await abrir({ viewport: { width: 1100, height: 800 } });
  const caixas = () => pagina.evaluate(() => ['pane-cliente', 'pane-atendente'].map((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, height: r.height };
  }));
  let [c, a] = await caixas();
  assert.equal(c.top, a.top);
  assert.equal(c.height, a.height);
  assert.ok(a.left > c.left);
  await pagina.setViewportSize({ width: 700, height: 800 });
  [c, a] = await caixas();
  assert.ok(a.top >= c.bottom, 'one above the other');
});
