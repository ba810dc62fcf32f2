/*
 * Checks what the program takes from its environment and arguments at startup: the initial
 * password, the server address and the installed mode. consumir_destrava moves TELVIX_DESTRAVA
 * into the shared SENHA_INICIAL, and the tests look at both sides, since a value can leave the
 * environment without being kept. Both are process-wide, so the Destrava fixture resets them
 * before each of its tests.
 */
#include "lib/inicio.hpp"

#include <telvix/plataforma/ambiente.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace telvix::app;
namespace plataforma = telvix::plataforma;

namespace {
// The callback copies the stored optional out, and value_or flattens the outer layer, so an access
// that yields nothing reads the same as no password.
std::optional<std::string> senha() {
    return SENHA_INICIAL.com([](auto& s) { return s; }).value_or(std::nullopt);
}
void limpar_senha() {
    SENHA_INICIAL.executar([](auto& s) { s.reset(); });
}
struct Destrava : ::testing::Test {
    void SetUp() override {
        limpar_senha();
        ::unsetenv("TELVIX_DESTRAVA");
    }
};
}  // namespace

TEST_F(Destrava, AusenteNadaAcontece) {
    consumir_destrava();
    EXPECT_EQ(senha(), std::nullopt);
}

TEST_F(Destrava, ValorValidoSaiDoAmbienteEFicaGuardado) {
    ::setenv("TELVIX_DESTRAVA", "senha-da-equipe", 1);
    consumir_destrava();
    EXPECT_EQ(std::getenv("TELVIX_DESTRAVA"), nullptr);
    EXPECT_EQ(senha(), "senha-da-equipe");
}

TEST_F(Destrava, UmE128BytesSaoGuardados) {
    ::setenv("TELVIX_DESTRAVA", "x", 1);
    consumir_destrava();
    EXPECT_EQ(senha(), "x");
    // 128 bytes is the longest value kept; the next test uses 129 to show the other side of the
    // limit.
    std::string s128(128, 'a');
    ::setenv("TELVIX_DESTRAVA", s128.c_str(), 1);
    consumir_destrava();  // replaces what was kept
    EXPECT_EQ(senha(), s128);
}

TEST_F(Destrava, Com129BytesSaiDoAmbienteMasNaoEGuardado) {
    std::string s129(129, 'a');
    ::setenv("TELVIX_DESTRAVA", s129.c_str(), 1);
    consumir_destrava();
    EXPECT_EQ(std::getenv("TELVIX_DESTRAVA"), nullptr);
    EXPECT_EQ(senha(), std::nullopt);
}

TEST_F(Destrava, VaziaSaiDoAmbienteMasNaoEGuardada) {
    ::setenv("TELVIX_DESTRAVA", "", 1);
    consumir_destrava();
    EXPECT_EQ(std::getenv("TELVIX_DESTRAVA"), nullptr);
    EXPECT_EQ(senha(), std::nullopt);
}

// The byte 0xff is not valid UTF-8. Unlike an empty or overlong value, such a text stays in the
// environment.
TEST_F(Destrava, TextoInvalidoFicaNoAmbienteENaoEGuardado) {
    ::setenv("TELVIX_DESTRAVA", "abc\xff", 1);
    consumir_destrava();
    EXPECT_STREQ(std::getenv("TELVIX_DESTRAVA"), "abc\xff");
    EXPECT_EQ(senha(), std::nullopt);
}

TEST(UrlServidor, VariavelDefinidaVazioOuInvalida) {
    ::unsetenv("TELVIX_SERVER");
    EXPECT_EQ(url_servidor(), URL_SERVIDOR_PADRAO);
    EXPECT_TRUE(URL_SERVIDOR_PADRAO.starts_with("wss://"));
    EXPECT_EQ(URL_SERVIDOR_PADRAO.find('/', 6), std::string_view::npos);  // host only
    EXPECT_EQ(URL_SERVIDOR_PADRAO.find(':', 6), std::string_view::npos);  // no port
    ::setenv("TELVIX_SERVER", "ws://127.0.0.1:8080", 1);
    EXPECT_EQ(url_servidor(), "ws://127.0.0.1:8080");
    ::setenv("TELVIX_SERVER", "", 1);
    // A variable that is set but empty counts as a choice and does not bring back the default.
    EXPECT_EQ(url_servidor(), "");
    ::setenv("TELVIX_SERVER", "ws://\xff", 1);
    EXPECT_EQ(url_servidor(), URL_SERVIDOR_PADRAO);
}

#include <telvix/plataforma/processo.hpp>

#include <filesystem>
#include <fstream>

TEST(ModoInstalado, MarcadorDoUsuarioEBackground) {
    // A machine-wide marker would contradict the first expectation below, that the program is not
    // installed.
    if (std::filesystem::exists("/etc/telvix/installed"))
        GTEST_SKIP() << "máquina instalada";
    auto pasta =
        std::filesystem::temp_directory_path() / ("telvix-inicio-" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta / "telvix");
    plataforma::definir_variavel_ambiente("XDG_CONFIG_HOME", pasta.string());
    const char* argv[] = {"/x/telvix", "--background"};
    plataforma::registrar_argumentos(2, argv);

    auto m = ler_modo_instalado();
    EXPECT_FALSE(m.instalado);
    EXPECT_TRUE(m.iniciar_oculto);

    std::ofstream(pasta / "telvix" / "installed").flush();  // empty value: installed
    // The second call sees the marker just created, so the mode is worked out again on each call.
    m = ler_modo_instalado();
    EXPECT_TRUE(m.instalado);
    EXPECT_TRUE(m.iniciar_oculto);
    std::filesystem::remove_all(pasta);
}
