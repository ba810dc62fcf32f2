/*
 * Exercises the host registry through real inbox queues, keeping the receiving ends so that each
 * test can see what the registry did with the sending ends. A closed receiver stands for a session
 * that ended, and `terminou` shows that a sending end was released. The list tests use a bare
 * ListaHosts without a lock; the last two go through EstadoApp, where the functions lock for
 * themselves.
 */
#include "hosts/registro_hosts.hpp"
#include "lib/estado_app.hpp"

#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

using namespace telvix;
using namespace telvix::app;

namespace {
Uuid novo_id() {
    static boost::uuids::random_generator g;
    return g();
}
}  // namespace

TEST(RegistroHosts, NoMaximoTresSessoes) {
    ListaHosts lista;
    std::vector<ReceptorHost> rx;
    for (int i = 0; i < 3; ++i) {
        auto [t, r] = criar_fila_mensagens_host();
        EXPECT_TRUE(registrar_host(lista, novo_id(), std::move(t)));
        // The receivers outlive the loop, so no inbox is closed by the test while the limit is
        // being checked.
        rx.push_back(std::move(r));
    }
    auto [t4, r4] = criar_fila_mensagens_host();
    EXPECT_FALSE(registrar_host(lista, novo_id(), std::move(t4)));
    EXPECT_TRUE(r4.terminou());  // the refused sending end was released
    EXPECT_EQ(lista.size(), 3u);
}

TEST(RegistroHosts, RegistrarPodaAsEncerradasPrimeiro) {
    ListaHosts lista;
    auto a = novo_id(), b = novo_id(), c = novo_id();
    auto [ta, ra] = criar_fila_mensagens_host();
    auto [tb, rb] = criar_fila_mensagens_host();
    auto [tc, rc] = criar_fila_mensagens_host();
    registrar_host(lista, a, std::move(ta));
    registrar_host(lista, b, std::move(tb));
    registrar_host(lista, c, std::move(tc));
    // The list is full with a, b and c. Closing b lets the next registration prune it first, so d
    // fits and the order becomes a, c, d.
    rb.close();  // session b ended
    auto [td, rd] = criar_fila_mensagens_host();
    auto d = novo_id();
    EXPECT_TRUE(registrar_host(lista, d, std::move(td)));
    ASSERT_EQ(lista.size(), 3u);
    EXPECT_EQ(lista[0].session_id, a);
    EXPECT_EQ(lista[1].session_id, c);
    EXPECT_EQ(lista[2].session_id, d);
}

TEST(RegistroHosts, PodarMantemAOrdem) {
    ListaHosts lista;
    std::vector<Uuid> ids;
    std::vector<ReceptorHost> rx;
    for (int i = 0; i < 3; ++i) {
        auto [t, r] = criar_fila_mensagens_host();
        ids.push_back(novo_id());
        registrar_host(lista, ids.back(), std::move(t));
        rx.push_back(std::move(r));
    }
    rx[0].close();
    podar_hosts_encerrados(lista);
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_EQ(lista[0].session_id, ids[1]);
    EXPECT_EQ(lista[1].session_id, ids[2]);
}

TEST(RegistroHosts, TomarEsvaziaEDevolveNaOrdem) {
    ListaHosts lista;
    std::vector<ReceptorHost> rx;
    for (int i = 0; i < 2; ++i) {
        auto [t, r] = criar_fila_mensagens_host();
        registrar_host(lista, novo_id(), std::move(t));
        rx.push_back(std::move(r));
    }
    auto r = tomar_hosts(lista);
    EXPECT_TRUE(lista.empty());
    ASSERT_EQ(r.size(), 2u);
    r[1].try_send(mensagem_host::Encerrar{});
    // Only the second sending end was used, so a message in rx[1] and none in rx[0] proves that
    // the ends came back in list order.
    EXPECT_FALSE(rx[0].try_recv());
    EXPECT_TRUE(rx[1].try_recv());
    EXPECT_TRUE(tomar_hosts(lista).empty());
}

TEST(RegistroHosts, RemoverHostAvisaEDizSeFicouVazia) {
    EstadoApp estado;
    auto a = novo_id(), b = novo_id();
    auto [ta, ra] = criar_fila_mensagens_host();
    auto [tb, rb] = criar_fila_mensagens_host();
    {
        // The inner block ends the guard's life before remover_host, which locks the same mutex.
        auto g = estado.hosts.hosts.travar();
        registrar_host(*g, a, std::move(ta));
        registrar_host(*g, b, std::move(tb));
    }
    EXPECT_FALSE(remover_host(estado, a));
    auto m = ra.try_recv();
    ASSERT_TRUE(m);
    EXPECT_TRUE(std::holds_alternative<mensagem_host::Encerrar>(*m));
    // With Encerrar already read, the inbox is finished only if remover_host also let go of its
    // sending end.
    EXPECT_TRUE(ra.terminou());
    rb.close();  // b ended meanwhile: pruned by the next removal
    // The new id matches no entry, so the list can only become empty through the pruning of b.
    EXPECT_TRUE(remover_host(estado, novo_id()));
    EXPECT_TRUE(estado.hosts.hosts.travar()->empty());
}

TEST(RegistroHosts, EnviarAoAgenteSemCanalRecusa) {
    EstadoApp estado;
    EXPECT_FALSE(
        enviar_ao_agente(estado, AgentToServer{AgentToServer::AcceptConnection{novo_id()}}));
}
