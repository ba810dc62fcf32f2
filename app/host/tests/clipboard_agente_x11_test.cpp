// Clipboard text from the agent lands on the client's clipboard: the session's writer with
// the program's own clipboard write, under the real shell on an X display, read back by
// another program (xclip).
#include "../../../components/telvix-captura/tests/apoio/xvfb_privado.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/shell_app.hpp"
#include "host/clipboard_agente.hpp"
#include "lib/configurar_app.hpp"
#include "lib/estado_app.hpp"
#include "lib/estado_atualizacao.hpp"
#include "lib/estado_desktop.hpp"

#include <telvix/plataforma/lancamento_processo.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

using namespace telvix;
using namespace telvix::app;
namespace asio = boost::asio;

namespace {

bool tem_xclip() {
    return plataforma::lancar_destacado("xclip", {"-version"}).has_value();
}

std::string xclip_ler() {
    std::string r;
    if (FILE* p = ::popen("xclip -selection clipboard -o 2>/dev/null", "r")) {
        char buf[256];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            r.append(buf, n);
        ::pclose(p);
    }
    return r;
}

// Named objects of this test in a folder of its own.
void isolar_objetos_nomeados() {
    auto pasta = std::filesystem::temp_directory_path() /
                 ("telvix-x11-clip-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(pasta);
    std::filesystem::permissions(pasta, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", pasta.c_str(), 1);
    // The page looks for updates: here on a closed port on loopback.
    ::setenv("TELVIX_UPDATE_HOST", "127.0.0.1:9", 1);
}

}  // namespace

TEST(ClipboardAgenteX11, TextoDoAtendenteChegaAoClipboardDoCliente) {
    if (!tem_xclip())
        GTEST_SKIP() << "xclip ausente";
    isolar_objetos_nomeados();
    // The clipboard belongs to the display: a private one keeps other tests' texts out. It
    // stays until the process ends, as the web engine stays connected to it until then.
    auto* xvfb = new std::optional<XvfbPrivado>(XvfbPrivado::iniciar());
    if (!*xvfb)
        GTEST_SKIP() << "Xvfb indisponível";
    // Kept for the life of the process, as the program keeps them (its tasks may outlive
    // this test's scope).
    auto& estado_app = *new EstadoApp();
    auto& desktop = *new EstadoDesktop(false, false);
    auto& atualizacao = *new EstadoAtualizacao();
    ContextoShell contexto{"ws://127.0.0.1:9", false, estado_app, desktop, atualizacao};
    auto cfg = config_shell(false);
    cfg.pasta_perfil.clear();
    auto m = montar_shell(contexto, std::move(cfg));
    ASSERT_TRUE(m.has_value()) << m.error().texto();
    Aplicacao& app = *m->app;

    asio::thread_pool pool(4);
    std::vector<std::string> relatos;
    std::mutex mr;
    std::string lido;
    std::promise<void> fim;
    auto terminou = fim.get_future();
    std::thread roteiro([&] {
        AmbienteClipboardAgente a;
        a.gravar = [&](const std::string& t) { return gravar_texto_clipboard(app, t); };
        a.bloqueante = [&](std::string, std::function<void()> f) {
            asio::post(pool, std::move(f));
        };
        a.colar = []() -> asio::awaitable<void> { co_return; };
        a.telemetria = [&](std::string_view, nlohmann::json d) {
            std::lock_guard g(mr);
            relatos.push_back(d.dump());
        };
        auto [tx, rx] = criar_fila<ConclusaoSessao>(16);
        a.conclusoes = tx;
        auto clip = std::make_shared<ClipboardAgente>(std::move(a));
        const MensagemControle::Clip primeiro{"do atendente", false, ""};
        const MensagemControle::Clip segundo{"segundo texto ✓", true, ""};
        asio::io_context io;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await clip->tratar_clip(primeiro);
                co_await clip->tratar_clip(segundo);  // waits for both writes
                auto c = co_await rx.recv();
                if (c)
                    co_await (*c)();
            },
            asio::detached);
        io.run();
        lido = xclip_ler();
        // Taking the clipboard back lets the xclip that served the read end.
        gravar_texto_clipboard(app, "fim");
        fim.set_value();
        m->shell->sair(0);
    });
    std::thread vigia([&] {
        if (terminou.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "roteiro preso";
            m->shell->sair(3);
        }
    });
    m->shell->executar();
    m->servicos->encerramento.parar();
    roteiro.join();
    vigia.join();
    pool.join();
    EXPECT_EQ(lido, "segundo texto ✓");
    std::lock_guard g(mr);
    EXPECT_EQ(relatos, (std::vector<std::string>{R"({"colar":true,"gravou":true,"tamanho":17})",
                                                 R"({"colar":false,"gravou":true,"tamanho":12})"}));
}
