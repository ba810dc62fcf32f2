// Support sessions whose media must go through a TURN relay (TELVIX_FORCE_RELAY), with the
// real program under Xvfb, the loopback signalling server handing out coturn's credentials and
// the small agent page in headless Chromium. A session that ends leaves no allocation behind
// on the relay; a relay that refuses the credentials ends the session at once, the client's
// page tells the person, and the agent gets a reason of its own. Runs inside the network
// namespace of sessao_host_e2e.sh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ate, iniciarCliente } from './sessao_host_apoio.js';
import { iniciarCoturn } from './transporte_apoio.js';

let turn;
let cliente;
before(async () => {
  turn = await iniciarCoturn();
  cliente = await iniciarCliente({
    sinalizacao: ['--turn', turn.url, '--turn-usuario', turn.usuario, '--turn-senha', turn.senha],
    ambiente: { TELVIX_FORCE_RELAY: '1' },
  });
});
after(async () => {
  await cliente?.fechar();
  if (process.env.TELVIX_E2E_VERBOSO) console.error(turn?.log());
  await turn?.fechar();
});

const fins = async () => (await cliente.eventosDe('telvix:atendimento_fim')).length;

test('a relayed session leaves no allocation on the relay once it has ended', async () => {
  const antes = await fins();
  const a = await cliente.abrirAtendimento(await cliente.codigo());
  assert.ok(await turn.alocacoes() > 0, 'a mídia passa pelo relay');
  await a.pagina.evaluate(() => window.desconectar());
  await ate(async () => (await fins()) === antes + 1, 'fim do atendimento no app');
  await a.contexto.close();
  // the program is still running: only a released allocation is gone before its lifetime ends
  let restantes = -1;
  await ate(async () => (restantes = await turn.alocacoes()) === 0, 'nenhuma alocação no relay', 10000)
    .catch((e) => { throw new Error(`${e.message}: ${restantes} alocação(ões) restante(s)`); });
});

test('a relay that refuses the credentials: the client is told, the agent gets the reason', async () => {
  // the same relay, now accepting another password than the one the server hands out
  await turn.fechar();
  turn = await iniciarCoturn({ porta: turn.porta, senha: 'outra-senha' });
  const antes = await fins();
  const erros = (await cliente.eventosDe('telvix:atend_erro')).length;
  const a = await cliente.pedirAtendimento(await cliente.codigo());
  const fim = await ate(() => a.pagina.evaluate(() => window.st.fim), 'session_ended no atendente');
  assert.equal(fim.reason, 'relay_indisponivel');

  const texto = 'Não foi possível conectar ao suporte. Verifique a conexão com a internet e tente novamente.';
  await ate(async () => (await fins()) === antes + 1, 'fim do atendimento no app');
  const novos = (await cliente.eventosDe('telvix:atend_erro')).slice(erros);
  assert.deepEqual(novos.map((e) => e.c), [texto]);
  // the client's banner shows it, instead of going back to the code screen without a word
  const banner = () => cliente.app.avaliar(`(() => {
    const b = document.getElementById('banner-atendimento');
    return { visivel: !b.classList.contains('oculto'), texto: document.getElementById('banner-texto').textContent };
  })()`);
  await ate(async () => (await banner()).texto === texto, 'mensagem no banner do cliente');
  assert.equal((await banner()).visivel, true);
  await a.contexto.close();
});
