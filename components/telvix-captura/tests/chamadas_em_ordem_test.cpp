// The input calls of a remote-desktop session against a service on a private D-Bus bus that
// holds each answer until the test gives it, as a slow desktop would.
#include "../src/linux/chamadas_em_ordem.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telvix::captura::wayland {
namespace {

using namespace std::chrono_literals;

// The interface name is repeated in kXml below, and the two must stay equal for the calls to be
// found.
constexpr const char* kInterface = "org.telvix.TesteEntrada";
constexpr const char* kCaminho = "/org/telvix/TesteEntrada";
constexpr const char* kXml =
    "<node><interface name='org.telvix.TesteEntrada'>"
    "<method name='Evento'><arg type='i' direction='in'/></method>"
    "<method name='Mover'><arg type='i' direction='in'/></method>"
    "</interface></node>";

// The service: records every call as it arrives ("Evento 1") and keeps its answer back.
struct Servico {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> recebidas;
    std::deque<GDBusMethodInvocation*> sem_resposta;

    // Runs on the loop's thread. Not answering here is the point: the invocation is put aside
    // until responder picks it up, in order of arrival.
    static void ao_chamar(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* metodo, GVariant* params, GDBusMethodInvocation* inv,
                          gpointer dados) {
        auto* s = static_cast<Servico*>(dados);
        gint32 v = 0;
        // Both methods take a single integer, so one format serves them.
        g_variant_get(params, "(i)", &v);
        std::lock_guard g(s->m);
        s->recebidas.push_back(std::string(metodo) + " " + std::to_string(v));
        s->sem_resposta.push_back(inv);
        s->cv.notify_all();
    }

    // Waits up to `espera` for `n` calls to have arrived; what arrived by then.
    std::vector<std::string> ate(std::size_t n, std::chrono::milliseconds espera = 5s) {
        std::unique_lock g(m);
        cv.wait_for(g, espera, [&] { return recebidas.size() >= n; });
        return recebidas;
    }
    // Answers the oldest call still waiting for its answer.
    void responder() {
        std::lock_guard g(m);
        // A failed check leaves just this function, before front() is used on an empty queue; the
        // test itself goes on.
        ASSERT_FALSE(sem_resposta.empty());
        // Returning a value also gives up the invocation, so it must leave the queue and not be
        // answered twice.
        g_dbus_method_invocation_return_value(sem_resposta.front(), nullptr);
        sem_resposta.pop_front();
    }
    // Answers what a test left open, since an invocation is released by being answered. Runs when
    // the fixture is destroyed, after TearDown.
    ~Servico() {
        for (auto* inv : sem_resposta)
            g_dbus_method_invocation_return_value(inv, nullptr);
    }
};

class ChamadasEmOrdemTeste : public ::testing::Test {
  protected:
    void SetUp() override {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        const gchar* endereco = g_test_dbus_get_bus_address(bus_);
        const auto flags =
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        // Two connections to the same bus, so that the calls and answers really travel through it
        // as between two programs.
        servidor_ =
            g_dbus_connection_new_for_address_sync(endereco, flags, nullptr, nullptr, nullptr);
        cliente_ =
            g_dbus_connection_new_for_address_sync(endereco, flags, nullptr, nullptr, nullptr);
        // A failed check ends SetUp early, and TearDown still runs; that is why it tests each
        // member before using it.
        ASSERT_TRUE(servidor_ && cliente_);
        // The service's calls and the client's answers are both handled on the loop's thread.
        ctx_ = g_main_context_new();
        laco_ = g_main_loop_new(ctx_, FALSE);
        // The object registered below has its calls delivered to the context pushed here, which
        // linha_ runs.
        g_main_context_push_thread_default(ctx_);
        GDBusNodeInfo* no = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable{Servico::ao_chamar, nullptr, nullptr, {}};
        registro_ = g_dbus_connection_register_object(servidor_, kCaminho, no->interfaces[0],
                                                      &vtable, &servico_, nullptr, nullptr);
        // The registration keeps its own reference to the interface description.
        g_dbus_node_info_unref(no);
        g_main_context_pop_thread_default(ctx_);
        ASSERT_NE(registro_, 0u);
        linha_ = std::thread([this] {
            g_main_context_push_thread_default(ctx_);
            g_main_loop_run(laco_);
            g_main_context_pop_thread_default(ctx_);
        });
        // The service claims no name on the bus; it is addressed by its connection's unique name.
        chamadas_ = std::make_unique<ChamadasEmOrdem>(
            cliente_, ctx_, g_dbus_connection_get_unique_name(servidor_), kCaminho, kInterface);
    }
    // Order matters: give up the waiting calls, stop the loop and join its thread, then run what
    // is still queued, and free things last. Freeing chamadas_ earlier would take it away under
    // callbacks still due on the loop.
    void TearDown() override {
        if (chamadas_)
            chamadas_->abandonar();
        if (linha_.joinable()) {
            g_main_loop_quit(laco_);
            linha_.join();
        }
        // Does not block, and stops once nothing is ready. The check on ctx_ matters because a
        // null context would mean the process's default one.
        while (ctx_ && g_main_context_iteration(ctx_, FALSE)) {
        }
        chamadas_.reset();
        if (registro_)
            g_dbus_connection_unregister_object(servidor_, registro_);
        if (laco_)
            g_main_loop_unref(laco_);
        if (ctx_)
            g_main_context_unref(ctx_);
        if (cliente_)
            g_object_unref(cliente_);
        if (servidor_)
            g_object_unref(servidor_);
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }

    // The new variant is floating, so chamar is handed it without a reference to release here.
    bool evento(const char* metodo, int v, bool substitui = false) {
        return chamadas_->chamar(metodo, g_variant_new("(i)", v), substitui);
    }

    GTestDBus* bus_ = nullptr;
    GDBusConnection* servidor_ = nullptr;
    GDBusConnection* cliente_ = nullptr;
    GMainContext* ctx_ = nullptr;
    GMainLoop* laco_ = nullptr;
    // 0 means not registered, as GDBus does not give out that number.
    guint registro_ = 0;
    Servico servico_;
    std::thread linha_;
    std::unique_ptr<ChamadasEmOrdem> chamadas_;
};

TEST_F(ChamadasEmOrdemTeste, AProximaSoSaiDepoisDaRespostaDaAnterior) {
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(evento("Evento", i));
    EXPECT_EQ(servico_.ate(1), std::vector<std::string>{"Evento 1"});
    // Unanswered: the second is still here.
    EXPECT_EQ(servico_.ate(2, 300ms), std::vector<std::string>{"Evento 1"});
    // With no time to wait, this just asks: one call is unanswered and two are queued.
    EXPECT_FALSE(chamadas_->esvaziar(0ms));
    servico_.responder();
    EXPECT_EQ(servico_.ate(2), (std::vector<std::string>{"Evento 1", "Evento 2"}));
    servico_.responder();
    EXPECT_EQ(servico_.ate(3), (std::vector<std::string>{"Evento 1", "Evento 2", "Evento 3"}));
    // The third has left the queue but has no answer, and that still counts as not emptied.
    EXPECT_FALSE(chamadas_->esvaziar(100ms));
    servico_.responder();
    EXPECT_TRUE(chamadas_->esvaziar(5s));
}

TEST_F(ChamadasEmOrdemTeste, SoOUltimoMovimentoQueEsperaESubstituido) {
    ASSERT_TRUE(evento("Mover", 1, true));
    ASSERT_EQ(servico_.ate(1), std::vector<std::string>{"Mover 1"});
    // While the first is out: 2 replaces nothing (the one out is gone already), 3 replaces 2;
    // 4 is another call, so 5 goes after it, and 6 replaces 5.
    for (const auto& [metodo, v] :
         {std::pair{"Mover", 2}, {"Mover", 3}, {"Evento", 4}, {"Mover", 5}, {"Mover", 6}})
        ASSERT_TRUE(evento(metodo, v, std::string_view(metodo) == "Mover"));
    // Each round waits for the next call to arrive before answering it, so responder does not meet
    // an empty queue.
    for (std::size_t i = 1; i <= 4; ++i) {
        servico_.ate(i);
        servico_.responder();
    }
    EXPECT_EQ(servico_.ate(4),
              (std::vector<std::string>{"Mover 1", "Mover 3", "Evento 4", "Mover 6"}));
    EXPECT_TRUE(chamadas_->esvaziar(5s));
    // Asks for a fifth call to show that the replaced moves 2 and 5 were dropped and not merely
    // late.
    EXPECT_EQ(servico_.ate(5, 200ms).size(), 4u);
}

TEST_F(ChamadasEmOrdemTeste, AbandonadasAsQueEsperamNaoSaemENadaMaisEntra) {
    ASSERT_TRUE(evento("Evento", 1));
    ASSERT_TRUE(evento("Evento", 2));
    ASSERT_EQ(servico_.ate(1), std::vector<std::string>{"Evento 1"});
    chamadas_->abandonar();
    EXPECT_TRUE(chamadas_->esvaziar(5s));  // the one out is not waited for
    EXPECT_FALSE(evento("Evento", 3));
    // The late answer to the first call must not set the second one going.
    servico_.responder();
    EXPECT_EQ(servico_.ate(2, 300ms), std::vector<std::string>{"Evento 1"});
}

TEST_F(ChamadasEmOrdemTeste, UmDesktopQueNaoRespondeNaoAcumulaSemFim) {
    ASSERT_TRUE(evento("Evento", 0));
    // Makes sure the first call is out, so that it takes no place among the waiting ones counted
    // below.
    ASSERT_EQ(servico_.ate(1).size(), 1u);
    // Queues kMaximo - 1 calls; the Mover after them takes the last place. The limit thus holds
    // for the waiting calls, with the unanswered one on top.
    for (std::size_t i = 1; i < ChamadasEmOrdem::kMaximo; ++i)
        ASSERT_TRUE(evento("Evento", static_cast<int>(i))) << i;
    ASSERT_TRUE(evento("Mover", 1, true));
    EXPECT_FALSE(evento("Evento", -1));
    // The newest position still takes the place of the one waiting at the end.
    EXPECT_TRUE(evento("Mover", 2, true));
    // The same method without leave to replace needs a place of its own, and there is none.
    EXPECT_FALSE(evento("Mover", 3));
}

}  // namespace
}  // namespace telvix::captura::wayland
