// "Abrir pasta" for received files: a transfer received into a folder chosen for it makes
// that folder's items openable, through the session's real file hooks and the command as the
// page invokes it; anything outside every folder that received a transfer stays refused.
#include "desktop/tests/shell_fake.hpp"
#include "host/ganchos_arquivos.hpp"
#include "pastas_isoladas.hpp"
#include "transferencia/destino.hpp"
#include "transferencia/quadros.hpp"

#include <telvix/core/relogio.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace telvix;
using namespace telvix::app;
using json = nlohmann::json;
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

std::string ler(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The file manager as a script that notes what it was asked to open.
class GerenciadorArquivosFalso {
  public:
    explicit GerenciadorArquivosFalso(const fs::path& pasta) : registro_(pasta / "abertos") {
        const auto bin = pasta / "bin";
        fs::create_directories(bin);
        const auto script = bin / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << registro_.string()
                              << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        auto path = plataforma::ler_variavel_ambiente("PATH");
        antigo_ = path.tem_valor() ? path.valor : std::string();
        plataforma::definir_variavel_ambiente("PATH", bin.string() + ":" + antigo_);
    }
    ~GerenciadorArquivosFalso() { plataforma::definir_variavel_ambiente("PATH", antigo_); }

    // The folders opened so far, waiting (generously) for `n` of them.
    std::vector<std::string> abertos(std::size_t n) const {
        const auto ate = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            std::vector<std::string> linhas;
            std::istringstream in(ler(registro_));
            for (std::string l; std::getline(in, l);)
                linhas.push_back(l);
            if (linhas.size() >= n || std::chrono::steady_clock::now() > ate)
                return linhas;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

  private:
    fs::path registro_;
    std::string antigo_;
};

// One session's file hooks over the program's own services; only the dialog is answered
// by the test (it needs a screen).
class Sessao {
  public:
    explicit Sessao(fs::path escolhida) {
        auto [tx, rx] = criar_fila<ConclusaoSessao>(64);
        conclusoes_ = std::move(rx);
        ContextoSessao ctx;
        ctx.relogio = &relogio_;
        ctx.enviar_controle = [this](std::string t) -> asio::awaitable<bool> {
            controle.push_back(json::parse(t));
            co_return true;
        };
        ctx.telemetria = [](std::string_view, json) {};
        ctx.emitir = [](std::string_view, const json&) {};
        ctx.conclusoes = std::move(tx);
        auto servicos = servicos_arquivos_reais(app.app);
        servicos.escolher_pasta_envio = [escolhida](plataforma::RetanguloTela,
                                                    std::optional<fs::path>) {
            return plataforma::ResultadoSeletor(std::optional<fs::path>{escolhida});
        };
        ganchos_ = envolver_ganchos_arquivos(ctx, std::move(servicos), nullptr);
    }

    void controle_recebido(const std::string& texto) {
        auto m = ler_mensagem_controle(texto);
        ASSERT_TRUE(m);
        rodar([&]() -> asio::awaitable<void> { co_await ganchos_->controle(*m); });
    }
    void quadro(Opcode op, std::string_view payload = {}) {
        auto q = montar_quadro(op, payload);
        rodar([&]() -> asio::awaitable<void> { co_await ganchos_->quadro_arquivo(q); });
    }
    // Waits for the next outcome of a blocking task and hands it to the session.
    void proxima_conclusao() {
        auto c = conclusoes_.recv_bloqueante_por(std::chrono::seconds(60));
        ASSERT_TRUE(c) << "a tarefa não terminou";
        rodar([&]() -> asio::awaitable<void> { co_await (*c)(); });
    }

    app::teste::AplicacaoFalsa app;
    std::vector<json> controle;

  private:
    void rodar(std::function<asio::awaitable<void>()> corpo) {
        asio::co_spawn(io_, corpo(), [](std::exception_ptr e) {
            if (e)
                std::rethrow_exception(e);
        });
        io_.run();
        io_.restart();
    }

    asio::io_context io_;
    RelogioFalso relogio_;
    Receptor<ConclusaoSessao> conclusoes_;
    std::shared_ptr<GanchosSessao> ganchos_;
};

}  // namespace

TEST(AbrirArquivo, PastaQueRecebeuUmaTransferenciaTemSeusItensAbertos) {
    telvix::teste::PastasIsoladas isoladas;
    const auto base = isoladas / "caso";
    const auto escolhida = base / "Escolhida";
    const auto padrao = base / "Downloads";
    isoladas.definir("XDG_DOWNLOAD_DIR", padrao);
    fs::create_directories(escolhida);
    fs::create_directories(padrao / "Telvix");
    std::ofstream(escolhida / "antes.txt") << "x";
    std::ofstream(padrao / "Telvix" / "velho.txt") << "x";
    std::ofstream(base / "fora.txt") << "x";
    fs::create_symlink(base / "fora.txt", escolhida / "atalho.txt");
    fs::create_directory_symlink(base, escolhida / "saida");
    GerenciadorArquivosFalso gerenciador(isoladas.raiz());
    Sessao s(escolhida);
    auto abrir = [&](const fs::path& p) {
        return app::teste::invocar(s.app.app, "abrir_arquivo", json{{"caminho", p.string()}});
    };
    const json fora_da_pasta{{"erro", "arquivo fora da pasta de recebidos"}};

    // Nothing was received there yet.
    EXPECT_EQ(abrir(escolhida / "antes.txt"), fora_da_pasta);

    // The agent has the client's dialog choose the folder, then sends one file into it.
    s.controle_recebido(R"({"t":"escolher_destino","id":"t1"})");
    s.proxima_conclusao();
    const json manifesto{{"v", 2},
                         {"id", "t1"},
                         {"raiz", "Envio"},
                         {"destino", "escolhido"},
                         {"itens", json::array({{{"p", "a.txt"}, {"s", 3}}})}};
    s.quadro(Opcode::Manifesto, manifesto.dump());
    s.quadro(Opcode::NovoItem, json{{"i", 0}}.dump());
    s.quadro(Opcode::Chunk, "abc");
    s.quadro(Opcode::FimItem);
    s.quadro(Opcode::Commit);
    s.proxima_conclusao();
    ASSERT_EQ(s.controle.size(), 2u);
    ASSERT_EQ(s.controle[1]["ok"], true) << s.controle[1];
    const auto publicado = escolhida / "Envio";
    ASSERT_EQ(s.controle[1]["caminho"], publicado.string());
    EXPECT_EQ(ler(publicado / "a.txt"), "abc");

    // The published item, and anything else in that folder, opens its folder; so does an
    // item of the current destination.
    EXPECT_EQ(abrir(publicado / "a.txt"), (json{{"ok", nullptr}}));
    EXPECT_EQ(abrir(escolhida / "antes.txt"), (json{{"ok", nullptr}}));
    EXPECT_EQ(abrir(padrao / "Telvix" / "velho.txt"), (json{{"ok", nullptr}}));
    EXPECT_EQ(gerenciador.abertos(3),
              (std::vector<std::string>{fs::canonical(publicado).string(),
                                        fs::canonical(escolhida).string(),
                                        fs::canonical(padrao / "Telvix").string()}));

    // Outside every folder that received a transfer, also through ".." and links.
    for (const auto& p :
         {base / "fora.txt", publicado / ".." / ".." / "fora.txt", escolhida / "atalho.txt",
          escolhida / "saida" / "fora.txt", fs::path("/etc/passwd")})
        EXPECT_EQ(abrir(p), fora_da_pasta) << p;
    EXPECT_EQ(abrir(escolhida / "sumiu.txt"), (json{{"erro", "arquivo não encontrado"}}));
    EXPECT_EQ(gerenciador.abertos(3).size(), 3u);
}

TEST(AbrirArquivo, DestinoAtualEPastasRecebidasSemRepeticao) {
    telvix::teste::PastasIsoladas isoladas;
    DestinoTransferencia destino([&] { return std::optional<fs::path>(isoladas / "dl"); });
    EXPECT_EQ(destino.pastas_recebidas(), std::vector<fs::path>{isoladas / "dl" / "Telvix"});
    destino.registrar_recebimento(isoladas / "a");
    destino.registrar_recebimento(isoladas / "b" / ".." / "a");
    ASSERT_TRUE(destino.validar((isoladas / "nova").string()));
    EXPECT_EQ(destino.pastas_recebidas(),
              (std::vector<fs::path>{fs::canonical(isoladas / "nova"), isoladas / "a"}));
}
