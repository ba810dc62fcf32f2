// The session's file and clipboard hooks in front of the other modules' hooks: what they
// take for themselves and what passes through.
#include "host/ganchos_arquivos.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

using namespace telvix;
using namespace telvix::app;
namespace asio = boost::asio;

namespace {

// Inner hooks that only record the calls reaching them, in order, so the test can tell what the
// file hooks let through from what they kept.
struct Interno final : GanchosSessao {
    std::vector<std::string> chamadas;
    asio::awaitable<void> controle(const MensagemControle& m) override {
        chamadas.push_back(std::string(tipo_mensagem_controle(m)));
        co_return;
    }
    // Must not be reached in this test: "arquivo" in the list would mean that a file frame slipped
    // past the outer hooks.
    asio::awaitable<EsperaArquivo> quadro_arquivo(transport::Bytes) override {
        chamadas.push_back("arquivo");
        co_return EsperaArquivo{};
    }
    asio::awaitable<void> liberar_trava() override {
        chamadas.push_back("liberar_trava");
        co_return;
    }
    void encerrar() override { chamadas.push_back("encerrar"); }
};

}  // namespace

TEST(GanchosArquivos, TomamArquivoClipEDestinoERepassamORestante) {
    auto [tx, rx] = criar_fila<ConclusaoSessao>(16);
    ContextoSessao ctx;
    std::vector<std::string> controle;
    ctx.enviar_controle = [&](std::string t) -> asio::awaitable<bool> {
        controle.push_back(std::move(t));
        co_return true;
    };
    ctx.telemetria = [](std::string_view, nlohmann::json) {};
    ctx.conclusoes = tx;
    std::vector<std::string> tarefas;
    ServicosArquivos s;
    // Keeps the task's name and drops its function, so no clipboard is written and no folder
    // dialog opens.
    s.bloqueante = [&](std::string nome, std::function<void()>) { tarefas.push_back(nome); };
    s.destino_atual = [] { return std::optional<std::filesystem::path>{}; };
    auto interno = std::make_shared<Interno>();
    // The object under test, wrapped around `interno`; calls go to `g` alone.
    auto g = envolver_ganchos_arquivos(ctx, s, interno);

    const auto chat = *ler_mensagem_controle(R"({"t":"chat","texto":"oi"})");
    const auto clip = *ler_mensagem_controle(R"({"t":"clip","texto":"x"})");
    const auto destino = *ler_mensagem_controle(R"({"t":"escolher_destino","id":"a"})");
    // A byte of value 1 followed by an empty JSON object, which is refused as an incompatible
    // version.
    const transport::Bytes manifesto{1, '{', '}'};
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Awaited one after another, so the recorded order is fixed.
            co_await g->controle(chat);
            co_await g->controle(clip);
            co_await g->controle(destino);
            co_await g->quadro_arquivo(manifesto);
            co_await g->liberar_trava();
        },
        asio::detached);
    // Returns once the coroutine has finished; everything runs on this thread, so the lists need
    // no lock.
    io.run();
    g->encerrar();
    // The clip, the destination choice and the file frame are absent here: the first two became
    // blocking tasks and the third was answered on the control channel.
    EXPECT_EQ(interno->chamadas, (std::vector<std::string>{"chat", "liberar_trava", "encerrar"}));
    EXPECT_EQ(tarefas,
              (std::vector<std::string>{"aplicar_clipboard_remoto", "escolher_pasta_envio"}));
    ASSERT_EQ(controle.size(), 1u);  // the refused manifest
    EXPECT_EQ(nlohmann::json::parse(controle[0])["motivo"], "versao_incompativel");
}
