// With a display, the second main instance shows its message box (Qt) and exits with 0 once
// the box is closed (needs the X display that scripts/test starts, and xdotool).
#include "apoio/filho.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace telvix::teste;
namespace fs = std::filesystem;

TEST(CaixaMensagemX11, SegundaInstanciaMostraACaixaESaiAoFechar) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "sem DISPLAY";
    if (std::system("command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "sem xdotool";

    std::string modelo = (fs::temp_directory_path() / "telvix-caixa-XXXXXX").string();
    ASSERT_NE(::mkdtemp(modelo.data()), nullptr);
    fs::path raiz = modelo;
    fs::create_directories(raiz / "sessao" / "telvix");
    ::chmod((raiz / "sessao").c_str(), 0700);
    ::chmod((raiz / "sessao" / "telvix").c_str(), 0700);
    fs::create_directories(raiz / "config" / "telvix");
    std::ofstream(raiz / "config" / "telvix" / "installed").flush();
    TravaDeOutroProcesso trava(raiz / "sessao" / "telvix" / "telvix-principal.lock");

    // Closes the child's box once it appears, and again while the child lives (a key sent
    // before the box has the focus is lost; a loaded machine can be slow to show it).
    std::atomic<pid_t> pid{0};
    std::atomic<bool> fechou{false};
    std::thread fechador([&] {
        while (pid == 0 && !fechou)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string busca =
            "xdotool search --pid " + std::to_string(pid.load()) + " --name '^Telvix$'";
        while (!fechou) {
            if (std::system((busca + " >/dev/null 2>&1").c_str()) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                (void)!std::system(
                    ("for w in $(" + busca +
                     "); do xdotool windowfocus --sync $w key --window $w Return; done "
                     ">/dev/null 2>&1")
                        .c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    });

    OpcoesFilho o;
    o.ambiente = {{"TMPDIR", raiz.string()},
                  {"XDG_RUNTIME_DIR", (raiz / "sessao").string()},
                  {"XDG_CONFIG_HOME", (raiz / "config").string()},
                  {"QT_QPA_PLATFORM", std::nullopt}};
    o.limite = std::chrono::seconds(90);
    o.antes_de_executar = [&](pid_t p) { pid = p; };
    auto r = rodar_telvix(o);
    fechou = true;
    fechador.join();
    EXPECT_FALSE(r.expirou);
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.erro.find("já está aberto"), std::string::npos) << r.erro;  // shown, not printed
    fs::remove_all(raiz);
}
