// Detached launches: the data handed through an inherited pipe reaches the child and never its
// environment or command line; launch failures carry the system's text.
#include <telvix/plataforma/lancamento_processo.hpp>

#include "apoio/conteudo_arquivo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace telvix::plataforma;
namespace fs = std::filesystem;
using telvix::teste::ler;

namespace {

fs::path pasta_teste() {
    auto p = fs::temp_directory_path() /
             ("telvix-lanc-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(p);
    return p;
}

// Waits for a file the child writes when it is done (the launch itself does not wait).
bool esperar_arquivo(const fs::path& p) {
    for (int i = 0; i < 600; ++i) {
        if (fs::exists(p) && fs::file_size(p) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

TEST(LancamentoProcesso, DadosHerdadosChegamPeloDescritorEForaDoAmbiente) {
    auto pasta = pasta_teste();
    // The child reports the variable's value, what it read from that descriptor, and whether
    // the secret appears anywhere in its environment.
    const std::string script =
        "fd=$TELVIX_TESTE_FD; dados=$(cat <&$fd); "
        "if env | grep -q 'segredo-123'; then amb=sim; else amb=nao; fi; "
        "printf '%s|%s|%s' \"$fd\" \"$dados\" \"$amb\" > '" +
        (pasta / "saida.tmp").string() + "'; mv '" + (pasta / "saida.tmp").string() + "' '" +
        (pasta / "saida").string() + "'";
    OpcoesLancamento op;
    op.dados_herdados = "segredo-123 çã";
    op.variavel_descritor = "TELVIX_TESTE_FD";
    ASSERT_TRUE(lancar_destacado("/bin/sh", {"-c", script}, op));
    ASSERT_TRUE(esperar_arquivo(pasta / "saida"));
    EXPECT_EQ(ler(pasta / "saida"), "3|segredo-123 çã|nao");
    fs::remove_all(pasta);
}

TEST(LancamentoProcesso, SemDadosNaoHaVariavelNemDescritor) {
    auto pasta = pasta_teste();
    ::setenv("TELVIX_TESTE_FD", "9", 1);  // a stale value of the parent's
    const std::string script = "printf '[%s]' \"${TELVIX_TESTE_FD-ausente}\" > '" +
                               (pasta / "s.tmp").string() + "'; mv '" + (pasta / "s.tmp").string() +
                               "' '" + (pasta / "s").string() + "'";
    OpcoesLancamento op;
    op.variavel_descritor = "TELVIX_TESTE_FD";
    ASSERT_TRUE(lancar_destacado("sh", {"-c", script}, op));
    ASSERT_TRUE(esperar_arquivo(pasta / "s"));
    // The child never inherits the parent's value: it could name a descriptor of another kind.
    EXPECT_EQ(ler(pasta / "s"), "[ausente]");
    ::unsetenv("TELVIX_TESTE_FD");
    fs::remove_all(pasta);
}

TEST(LancamentoProcesso, FalhasTrazemOTextoDoSistema) {
    auto r = lancar_destacado("/nao/existe/telvix", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), "No such file or directory");
    auto pasta = pasta_teste();
    std::ofstream(pasta / "nao-executavel") << "x";
    r = lancar_destacado(pasta / "nao-executavel", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), "Permission denied");
    EXPECT_FALSE(lancar_destacado("programa-que-nao-existe-telvix", {}));
    OpcoesLancamento grande;
    grande.dados_herdados = std::string(5000, 'x');
    grande.variavel_descritor = "X";
    EXPECT_FALSE(lancar_destacado("/bin/true", {}, grande));
    fs::remove_all(pasta);
}

TEST(LancamentoProcesso, LeituraDosDadosHerdadosRecusaOQueNaoEPipe) {
    // Absent variable, a number that is not an inherited pipe, and the standard streams.
    EXPECT_FALSE(ler_dados_herdados("TELVIX_TESTE_AUSENTE", 128));
    for (const char* v : {"0", "2", "abc", "", "99999", "-3"}) {
        ::setenv("TELVIX_TESTE_FD", v, 1);
        EXPECT_FALSE(ler_dados_herdados("TELVIX_TESTE_FD", 128)) << v;
        EXPECT_EQ(std::getenv("TELVIX_TESTE_FD"), nullptr) << v;  // removed in every case
    }
}
