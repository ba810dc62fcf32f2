// The destination folder: its default, validating and storing a new one, and the write probe.
#include "transferencia/destino.hpp"
#include "lib/identificadores.hpp"

#include <telvix/core/uuid.hpp>

#include <gtest/gtest.h>

#include <fstream>

using namespace telvix::app;
namespace fs = std::filesystem;

namespace {

// A temporary folder with a fresh UUID in its name, so tests running side by side do not share
// one; removed with its contents at the end of the test.
class Pasta {
  public:
    Pasta()
        : caminho_(fs::temp_directory_path() /
                   ("telvix-destino-" + telvix::texto_uuid(novo_uuid_v4()))) {
        fs::create_directories(caminho_);
    }
    ~Pasta() {
        std::error_code ec;
        // Owner permissions come back first, since a folder without them cannot be emptied. The
        // `ec` overloads keep the destructor from throwing.
        fs::permissions(caminho_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(caminho_, ec);
    }
    const fs::path& caminho() const { return caminho_; }

  private:
    fs::path caminho_;
};

}  // namespace

TEST(DestinoTransferencia, PadraoNaPastaDeDownloadsOuNenhum) {
    // The default is the downloads folder plus "Telvix"; with no downloads folder there is no
    // default at all.
    DestinoTransferencia d([] { return fs::path("/home/u/Baixados"); });
    EXPECT_EQ(d.atual(), fs::path("/home/u/Baixados/Telvix"));
    DestinoTransferencia sem([] { return std::optional<fs::path>{}; });
    EXPECT_EQ(sem.atual(), std::nullopt);
    // Never the working folder.
    DestinoTransferencia relativo([] { return fs::path("Downloads"); });
    EXPECT_EQ(relativo.atual(), std::nullopt);
}

TEST(DestinoTransferencia, ValidarRecusaComOsTextosDoCliente) {
    Pasta p;
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is used as a bad destination.
    std::ofstream(p.caminho() / "arquivo") << "x";
    DestinoTransferencia d([] { return fs::path("/home/u/Downloads"); });
    struct Caso {
        std::string texto;
        std::string erro;
    };
    // The last row goes through a regular file, so creating the folder fails with the system's own
    // message for that error.
    const std::vector<Caso> casos{
        {"", "informe uma pasta"},
        {" \t ", "informe uma pasta"},
        {"Downloads", "use um caminho completo, por exemplo C:\\Telvix"},
        {(p.caminho() / "arquivo").string(), "o caminho informado nao e uma pasta"},
        {(p.caminho() / "arquivo" / "sub").string(), "criar pasta: Not a directory"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        auto r = d.validar(c.texto);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().texto(), c.erro);
    }
    // None of the refusals replaced the default.
    EXPECT_EQ(d.atual(), fs::path("/home/u/Downloads/Telvix"));
}

TEST(DestinoTransferencia, ValidarCriaArmazenaEPassaAValerParaAsProximas) {
    Pasta p;
    DestinoTransferencia d([] { return fs::path("/home/u/Downloads"); });
    const auto nova = p.caminho() / "a" / "b";
    // The surrounding spaces and the newline must be trimmed, and both missing levels created.
    auto r = d.validar("  " + nova.string() + "\n");
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    // Compared in canonical form because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(*r, fs::canonical(nova).string());
    EXPECT_TRUE(fs::is_directory(nova));
    EXPECT_EQ(d.atual(), fs::canonical(nova));

    // Once poisoned, storing fails with an error, and reading falls back to the default instead of
    // the folder stored above.
    d.envenenar_para_testes();
    auto envenenado = d.validar(p.caminho().string());
    ASSERT_FALSE(envenenado.has_value());
    EXPECT_EQ(envenenado.error().texto(), "destino de arquivos indisponivel");
    EXPECT_EQ(d.atual(), fs::path("/home/u/Downloads/Telvix"));
}

TEST(DestinoTransferencia, SondaDeGravacaoNaoDeixaNada) {
    Pasta p;
    EXPECT_TRUE(pasta_gravavel(p.caminho()));
    // The probe has to remove whatever it wrote.
    EXPECT_TRUE(fs::is_empty(p.caminho()));
    EXPECT_FALSE(pasta_gravavel(p.caminho() / "nao-existe"));
    std::ofstream(p.caminho() / "arquivo") << "x";
    EXPECT_FALSE(pasta_gravavel(p.caminho() / "arquivo"));
}

TEST(DestinoTransferencia, RespostaDoComandoDoClienteParaCadaDesfecho) {
    Pasta p;
    DestinoTransferencia d([] { return fs::path("/home/u/Downloads"); });
    const auto gravavel = [](const fs::path&) { return true; };
    const auto nunca = [](const fs::path&) { return false; };
    using telvix::plataforma::ResultadoSeletor;

    // An empty choice is not an error: the command answers with JSON null.
    auto r = concluir_escolha_pasta(ResultadoSeletor(std::optional<fs::path>{}), d, gravavel);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());

    r = concluir_escolha_pasta(ResultadoSeletor(telvix::falha("seletor: x")), d, gravavel);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto(), "seletor: x");

    // The folder is real, so only the probe can cause this refusal, and it must come before
    // anything is stored.
    r = concluir_escolha_pasta(ResultadoSeletor(std::optional{p.caminho()}), d, nunca);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto(), "sem permissão de gravar nessa pasta; escolha outra");
    EXPECT_EQ(d.atual(), fs::path("/home/u/Downloads/Telvix"));  // nothing stored

    r = concluir_escolha_pasta(ResultadoSeletor(std::optional{p.caminho()}), d, gravavel);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, fs::canonical(p.caminho()).string());
    EXPECT_EQ(d.atual(), fs::canonical(p.caminho()));
}
