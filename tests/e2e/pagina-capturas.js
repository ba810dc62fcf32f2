// Screenshots of the client card and the agent home in both themes, for a look by eye.
// Not a test: `node tests/e2e/pagina-capturas.js [folder]` writes PNG files (default /tmp).
import path from 'node:path';
import { servirUi, abrirNavegador, abrirPagina, disparar } from './pagina-apoio.js';

const destino = process.argv[2] || '/tmp';
const agora = Date.now();
const historico = [
  { id: `${agora}-482915736`, codigo: '482915736', apelido: 'Recepção', inicio: agora - 3600e3, resultado: 'Concluído', duracao: 600e3 },
  { id: `${agora}-120045998`, codigo: '120045998', apelido: '', inicio: agora - 86400e3, resultado: 'Recusado', duracao: 0 },
  { id: `${agora}-771203554`, codigo: '771203554', apelido: 'Financeiro 2', inicio: agora - 2 * 86400e3, resultado: 'Não conectado', duracao: 0 },
  { id: `${agora}-903118274`, codigo: '903118274', apelido: 'Servidor', inicio: agora - 5 * 86400e3, resultado: 'Concluído', duracao: 0, fav: true },
  { id: `${agora}-310772640`, codigo: '310772640', apelido: 'Notebook da Ana', inicio: agora - 6 * 86400e3, resultado: 'Concluído', duracao: 0, fav: true },
];

const servidor = await servirUi();
const navegador = await abrirNavegador();
try {
  for (const tema of ['light', 'dark']) {
    const { contexto, pagina } = await abrirPagina(navegador, servidor.url, {
      viewport: { width: 1200, height: 860 },
      armazenamento: { 'telvix:tema': tema, 'telvix:historico:v1': JSON.stringify(historico) },
      respostas: { codigo_atual: { valor: '123456789' }, modo_instalado: { valor: true }, autostart_ativo: { valor: true } },
      ultimoComando: 'autostart_gerenciado',
    });
    await disparar(pagina, 'telvix:status', 'conectado');
    await pagina.click('#permitir-admin');
    await pagina.locator('#pane-cliente').screenshot({ path: path.join(destino, `pagina-cliente-${tema}.png`) });
    await pagina.evaluate(() => {
      document.getElementById('painel-tranca').classList.add('oculto');
      document.getElementById('painel-conectar').classList.remove('oculto');
    });
    await pagina.fill('#codigo-alvo', '4829');
    await pagina.screenshot({ path: path.join(destino, `pagina-inicio-${tema}.png`) });

    // the client's session chrome and the approval prompt of a further agent
    await disparar(pagina, 'telvix:atendendo');
    await disparar(pagina, 'telvix:atend_estado', 'conectado');
    await disparar(pagina, 'telvix:controle_pronto');
    await disparar(pagina, 'telvix:controle', JSON.stringify({ t: 'chat', texto: 'Olá! Vou verificar a impressora.' }));
    await disparar(pagina, 'telvix:arquivo-recebido', { nome: 'driver.zip', itens: 1, tamanho: 10, caminho: '/tmp/driver.zip' });
    await disparar(pagina, 'telvix:pedido', { session_id: 's', rotulo: 'PC-07 — Bruno', ja_atendendo: ['PC-03 — Ana'] });
    await pagina.screenshot({ path: path.join(destino, `pagina-sessao-${tema}.png`) });
    await contexto.close();
  }
} finally {
  await navegador.close();
  await servidor.fechar();
}
console.log('capturas em', destino);
