// Clipboard text from the agent: what is written, in which order, when the paste follows,
// and what telemetry reports.
#include "host/clipboard_agente.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace telvix;
using namespace telvix::app;
using nlohmann::json;
namespace asio = boost::asio;

namespace {

// Runs ClipboardAgente with its handlers on the test's thread and its writes on a real pool.
// Writes wait at a gate until liberar is called, which lets a test hold them back while further
// messages are handled. `m_` guards the gate and the three records, as both sides touch them.
class Cenario {
  public:
    explicit Cenario(bool sucesso = true) {
        auto [tx, rx] = criar_fila<ConclusaoSessao>(1024);
        conclusoes_ = std::move(rx);
        AmbienteClipboardAgente a;
        // The text is recorded whatever result is returned, so gravados() lists attempts, failed
        // ones included.
        a.gravar = [this, sucesso](const std::string& t) {
            std::unique_lock g(m_);
            cv_.wait(g, [&] { return liberado_; });
            gravados_.push_back(t);
            return sucesso;
        };
        // A real pool of several threads: the writes must keep their order anyway.
        a.bloqueante = [this](std::string, std::function<void()> f) {
            asio::post(pool_, std::move(f));
        };
        a.colar = [this]() -> asio::awaitable<void> {
            std::lock_guard g(m_);
            // Stores how many writes had finished when the paste ran: a 3 means it came after the
            // third write.
            colagens_.push_back(gravados_.size());
            co_return;
        };
        a.telemetria = [this](std::string_view e, json d) {
            std::lock_guard g(m_);
            telemetria_.push_back({{"evento", e}, {"detalhes", d}});
        };
        a.conclusoes = std::move(tx);
        clip = std::make_shared<ClipboardAgente>(std::move(a));
    }
    // The gate is opened before the join because a write still waiting there would block it for
    // ever. Joining here also ends the workers before the mutex and the records are destroyed.
    ~Cenario() {
        liberar();
        pool_.join();
    }

    void liberar() {
        std::lock_guard g(m_);
        // Set under the mutex, so a writer between its check and its wait cannot miss the wake-up.
        // The gate never closes again.
        liberado_ = true;
        cv_.notify_all();
    }
    void rodar(std::function<asio::awaitable<void>()> corpo) {
        std::exception_ptr erro;
        // An exception from the coroutine is kept and rethrown below, so it fails the test instead
        // of being lost. `corpo` lives until run has returned, which the coroutine needs because
        // its captures sit inside that object.
        asio::co_spawn(io_, corpo(), [&](std::exception_ptr e) { erro = e; });
        io_.run();
        io_.restart();
        if (erro)
            std::rethrow_exception(erro);
    }
    // Waits for `n` background outcomes and hands them to the session's loop.
    asio::awaitable<void> concluir(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            auto c = co_await conclusoes_.recv();
            // An empty value means that the queue has ended, so there is nothing to run.
            if (c)
                co_await (*c)();
        }
    }
    std::vector<std::string> gravados() {
        std::lock_guard g(m_);
        return gravados_;
    }
    std::vector<std::size_t> colagens() {
        std::lock_guard g(m_);
        return colagens_;
    }
    std::vector<json> telemetria() {
        std::lock_guard g(m_);
        return telemetria_;
    }

    std::shared_ptr<ClipboardAgente> clip;

  private:
    asio::io_context io_;
    asio::thread_pool pool_{4};
    std::mutex m_;
    std::condition_variable cv_;
    bool liberado_ = false;
    Receptor<ConclusaoSessao> conclusoes_;
    std::vector<std::string> gravados_;
    std::vector<std::size_t> colagens_;
    std::vector<json> telemetria_;
};

// Expected record in the shape that the telemetry callback stores; `tamanho` counts bytes, not
// characters.
json clip_recebido(std::size_t tamanho, bool colar, bool gravou) {
    return {{"evento", "clip_recebido"},
            {"detalhes", {{"tamanho", tamanho}, {"colar", colar}, {"gravou", gravou}}}};
}

MensagemControle::Clip clip(std::string texto, bool colar = false) {
    return {texto, colar, ""};
}

}  // namespace

TEST(ClipboardAgente, TextosChegamNaOrdemEAColagemVemDepoisDaSuaEscrita) {
    Cenario c;
    c.rodar([&]() -> asio::awaitable<void> {
        // The first write is held until all three messages were handled: the two later
        // ones must still land after it, and the last text stays on the clipboard.
        co_await c.clip->tratar_clip(clip("primeiro"));
        co_await c.clip->tratar_clip(clip("olá"));
        // Not a race: the gate is still closed, so no write can have been recorded.
        EXPECT_TRUE(c.gravados().empty());
        // Must come before the third message, whose handling waits for its own write, and that one
        // is queued behind the two held here.
        c.liberar();
        co_await c.clip->tratar_clip(clip("terceiro", true));
        // Two outcomes, not three: the message with a paste reports within its own handling, while
        // the plain ones report through the queue.
        co_await c.concluir(2);
    });
    EXPECT_EQ(c.gravados(), (std::vector<std::string>{"primeiro", "olá", "terceiro"}));
    EXPECT_EQ(c.colagens(), std::vector<std::size_t>{3});
    const auto t = c.telemetria();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], clip_recebido(8, true, true));  // the paste reports when its write is done
    EXPECT_EQ(t[1], clip_recebido(8, false, true));
    EXPECT_EQ(t[2], clip_recebido(4, false, true));  // three characters, four bytes
}

// Empty text is still reported, with `gravou` false, but neither written nor pasted, even when a
// paste was asked for. Both reports are made during handling, so no outcome has to be collected.
TEST(ClipboardAgente, TextoVazioNaoTocaNoClipboard) {
    Cenario c;
    c.liberar();
    c.rodar([&]() -> asio::awaitable<void> {
        co_await c.clip->tratar_clip(clip("", true));
        co_await c.clip->tratar_clip(clip(""));
    });
    EXPECT_TRUE(c.gravados().empty());
    EXPECT_TRUE(c.colagens().empty());
    EXPECT_EQ(c.telemetria(),
              (std::vector<json>{clip_recebido(0, true, false), clip_recebido(0, false, false)}));
}

// The write is tried once and returns false; the report keeps `colar` true, as requested, while
// `gravou` false shows why no paste followed.
TEST(ClipboardAgente, EscritaQueFalhaNaoCola) {
    Cenario c(false);
    c.liberar();
    c.rodar([&]() -> asio::awaitable<void> { co_await c.clip->tratar_clip(clip("oi", true)); });
    EXPECT_EQ(c.gravados(), std::vector<std::string>{"oi"});
    EXPECT_TRUE(c.colagens().empty());
    EXPECT_EQ(c.telemetria(), std::vector<json>{clip_recebido(2, true, false)});
}

TEST(ClipboardAgente, SequenciaDeColagemCtrlV) {
    using input_proto::Key;
    // The first key stays down around the second and is released last, so the two act as a
    // combination and neither is left held.
    EXPECT_EQ(sequencia_colar(), (std::array<input_proto::MensagemInput, 4>{
                                     Key{0x1D, true, false}, Key{0x2F, true, false},
                                     Key{0x2F, false, false}, Key{0x1D, false, false}}));
}
