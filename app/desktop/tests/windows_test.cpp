// The window rules on a fake shell: hidden start, close to tray, waiting requests, tray
// handlers, and the clipboard monitor's decisions.
#include "desktop/windows.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/tests/shell_fake.hpp"

#include <telvix/core/log.hpp>

#include <gtest/gtest.h>

using namespace telvix;
using namespace telvix::app;
using teste::AplicacaoFalsa;
using Ops = std::vector<std::string>;
using plataforma::EstadoCarga;

// Drives the window rules through a fake application whose shell records operations as strings
// such as "main:ocultar" and holds timers until the test fires them, so the tray search runs
// without real waiting. A window case sets flags in estado_desktop and the fake's tray, calls a
// handler and compares the recorded operations in order. The Clipboard cases work on process-wide
// state, APP_MONITOR_CLIPBOARD and ULTIMO_TEXTO_GRAVADO, so they put it into a known condition
// before the calls that depend on it.
TEST(Janelas, CargaDaPaginaMostraOuMantemOcultaConformeOInicio) {
    struct Caso {
        bool oculto, solicitado, bandeja;
        EstadoCarga carga;
        Ops esperado;
    };
    // Compared as a sequence, so a handler that focused the window before showing it would fail
    // the rows that use this.
    const Ops mostrar{"main:mostrar", "main:desminimizar", "main:focar"};
    // An empty list means the handler must leave the window untouched. A window that is to be
    // shown waits for Concluida, while one that is to stay hidden is hidden at both stages.
    const std::vector<Caso> casos{
        {false, false, true, EstadoCarga::Concluida, mostrar},
        {false, false, true, EstadoCarga::Iniciada, {}},
        {true, false, true, EstadoCarga::Iniciada, {"main:ocultar"}},
        {true, false, true, EstadoCarga::Concluida, {"main:ocultar"}},
        {true, true, true, EstadoCarga::Concluida, mostrar},
        {true, true, true, EstadoCarga::Iniciada, {}},
        // Without a tray the window would be unreachable: it is shown.
        {true, false, false, EstadoCarga::Concluida, mostrar},
        {true, false, false, EstadoCarga::Iniciada, {}},
    };
    for (const auto& c : casos) {
        AplicacaoFalsa f;
        f.estado_desktop.iniciar_oculto = c.oculto;
        f.estado_desktop.exibir_solicitado = c.solicitado;
        f.shell.tem_bandeja = c.bandeja;
        ao_carregar_pagina(f.app, "main", c.carga);
        // The streamed flags name the failing row: "1011" is a hidden start, no request, a tray
        // and a finished load.
        EXPECT_EQ(f.shell.operacoes(), c.esperado)
            << c.oculto << c.solicitado << c.bandeja << (c.carga == EstadoCarga::Concluida);
    }
    // A closing application keeps its window hidden.
    AplicacaoFalsa f;
    f.estado_desktop.encerrando = true;
    ao_carregar_pagina(f.app, "main", EstadoCarga::Concluida);
    EXPECT_TRUE(f.shell.operacoes().empty());
}

// The limit of 1 s leaves room for four looks 250 ms apart. The tray is made available before the
// third, so the search has to end early and leave the window hidden.
TEST(Janelas, InicioOcultoEsperaPelaBandejaSemMostrarAJanela) {
    using namespace std::chrono_literals;
    AplicacaoFalsa f;
    f.estado_desktop.iniciar_oculto = true;
    f.shell.tem_bandeja = false;
    aguardar_bandeja(f.app, 1s);
    EXPECT_TRUE(f.estado_desktop.aguardando_bandeja);
    // Looked for on the UI thread's timers, four times a second.
    EXPECT_EQ(f.shell.disparar_temporizadores(), (std::vector{250ms}));
    EXPECT_EQ(f.shell.disparar_temporizadores(), (std::vector{250ms}));
    // The page loads meanwhile: still no tray, but the window stays hidden.
    ao_carregar_pagina(f.app, "main", EstadoCarga::Iniciada);
    // Both stages hide the window although there is no tray yet, because aguardando_bandeja counts
    // as a tray that may still come.
    ao_carregar_pagina(f.app, "main", EstadoCarga::Concluida);
    EXPECT_EQ(f.shell.operacoes(), (Ops{"main:ocultar", "main:ocultar"}));
    // The tray comes: the window stays hidden and the looking stops.
    f.shell.tem_bandeja = true;
    EXPECT_EQ(f.shell.disparar_temporizadores(), (std::vector{250ms}));
    EXPECT_FALSE(f.estado_desktop.aguardando_bandeja);
    // No timer is left: the look that found the tray returned without queuing another.
    EXPECT_TRUE(f.shell.disparar_temporizadores().empty());
    EXPECT_EQ(f.shell.operacoes(), (Ops{"main:ocultar", "main:ocultar"}));
    // Sleeps 500 ms for real before the hide is handed to the UI thread. The waiting flag is
    // already cleared, so it is now the tray itself that keeps the hidden start in force.
    ocultar_janela_inicial(f.app);
    EXPECT_EQ(f.shell.operacoes().back(), "main:ocultar");

    // A tray already there: nothing to wait for.
    AplicacaoFalsa com;
    com.estado_desktop.iniciar_oculto = true;
    aguardar_bandeja(com.app, 1s);
    EXPECT_FALSE(com.estado_desktop.aguardando_bandeja);
    EXPECT_TRUE(com.shell.disparar_temporizadores().empty());
    EXPECT_TRUE(com.shell.operacoes().empty());
}

// Runs the search to its end without a tray in three variants: nothing happens meanwhile, a show
// is requested, or the application starts closing. The window is brought up in the first variant
// alone.
TEST(Janelas, InicioOcultoSemBandejaMostraAJanelaAoFimDaEspera) {
    using namespace std::chrono_literals;
    const Ops mostrar{"main:mostrar", "main:desminimizar", "main:focar"};
    struct Caso {
        bool solicitado, encerrando;
        Ops esperado;
    };
    for (const auto& c :
         {Caso{false, false, mostrar}, Caso{true, false, {}}, Caso{false, true, {}}}) {
        AplicacaoFalsa f;
        f.estado_desktop.iniciar_oculto = true;
        f.shell.tem_bandeja = false;
        // The limit splits into looks after 250, 250 and 100 ms, the last interval being cut to
        // what remains.
        aguardar_bandeja(f.app, 600ms);
        std::vector<std::chrono::milliseconds> atrasos;
        // Ten rounds are more than the three looks need, so a search that went on too long would
        // leave extra entries in atrasos.
        for (int i = 0; i < 10; ++i)
            for (auto a : f.shell.disparar_temporizadores()) {
                atrasos.push_back(a);
                // The second look has run and the third is queued, so the flags change just before
                // the deciding look. This proves they are read at the end of the wait and not
                // captured at its start.
                if (atrasos.size() == 2) {
                    f.estado_desktop.exibir_solicitado = c.solicitado;
                    f.estado_desktop.encerrando = c.encerrando;
                }
            }
        // 600 ms in all, then the decision.
        EXPECT_EQ(atrasos, (std::vector{250ms, 250ms, 100ms}));
        EXPECT_FALSE(f.estado_desktop.aguardando_bandeja);
        EXPECT_EQ(f.shell.operacoes(), c.esperado) << c.solicitado << c.encerrando;
        // From now on a page load shows it as well.
        if (!c.encerrando) {
            // With no tray and no search running, the hidden start no longer holds, so the load
            // takes the show branch even where no show was requested.
            ao_carregar_pagina(f.app, "main", EstadoCarga::Concluida);
            EXPECT_EQ(f.shell.operacoes().back(), "main:focar");
        }
    }
}

// impedir is the handler's answer to the close request: true keeps the window, which is then
// hidden or minimised, and false lets the close go on.
TEST(Janelas, FecharOcultaNaBandejaSoNaCopiaInstaladaQueNaoEstaEncerrando) {
    struct Caso {
        bool atender, instalado, encerrando, bandeja;
        bool impedir;
        Ops esperado;
    };
    // The first two rows differ in the tray alone, which decides between hiding and minimising.
    // The other three each change one condition of the first row: not installed, already closing,
    // or an agent window.
    const std::vector<Caso> casos{
        {false, true, false, true, true, {"main:ocultar"}},
        {false, true, false, false, true, {"main:minimizar"}},
        {false, false, false, true, false, {}},
        {false, true, true, true, false, {}},
        {true, true, false, true, false, {}},
    };
    for (const auto& c : casos) {
        AplicacaoFalsa f(c.atender);
        f.estado_desktop.instalado = c.instalado;
        f.estado_desktop.encerrando = c.encerrando;
        f.estado_desktop.exibir_solicitado = true;
        f.shell.tem_bandeja = c.bandeja;
        plataforma::PedidoFechar p{"main", false};
        ao_evento_janela(f.app, c.atender, p);
        EXPECT_EQ(p.impedir, c.impedir);
        EXPECT_EQ(f.shell.operacoes(), c.esperado);
        // The flag starts as true and must be withdrawn exactly when the close is prevented;
        // otherwise the next page load would bring the hidden window back.
        EXPECT_EQ(f.estado_desktop.exibir_solicitado.load(), !c.impedir);
    }
}

TEST(Janelas, AbrirMostraComFocoEPedeAtencao) {
    AplicacaoFalsa f;
    abrir_janela(f.app);
    EXPECT_TRUE(f.estado_desktop.exibir_solicitado);
    EXPECT_EQ(f.shell.operacoes(),
              (Ops{"main:mostrar", "main:desminimizar", "main:focar", "main:atencao"}));
    AplicacaoFalsa sem;
    sem.shell.janela_existe = false;
    abrir_janela(sem.app);
    // The request is remembered without a window, so that the page load can honour it later.
    EXPECT_TRUE(sem.estado_desktop.exibir_solicitado);
    EXPECT_TRUE(sem.shell.operacoes().empty());
}

TEST(Janelas, PedidoEmEsperaNaoRoubaFocoNemPiscaRepetidamente) {
    AplicacaoFalsa f;
    f.estado_desktop.iniciar_oculto = true;
    janela_sempre_no_topo(f.app, true);
    janela_sempre_no_topo(f.app, true);  // a second request right away
    auto ops = f.shell.operacoes();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "main:focar"), 0);
    // Both calls fall within the 5 s interval, so the second shows and pins the window without
    // raising it. The time of the last raise is process-wide: another test that raised the window
    // shortly before this one would use up the single raise expected here.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "main:elevar"), 1);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "main:atencao"), 1);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "main:mostrar"), 2);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "main:topo:1"), 2);
    // A hidden start is overridden: the request shows the window.
    EXPECT_TRUE(f.estado_desktop.exibir_solicitado);
    // Off only leaves the topmost band; it shows nothing.
    AplicacaoFalsa g;
    janela_sempre_no_topo(g.app, false);
    EXPECT_EQ(g.shell.operacoes(), (Ops{"main:topo:0"}));
    EXPECT_FALSE(g.estado_desktop.exibir_solicitado);
}

TEST(Janelas, BandejaAbreSoComCliqueSoltoOuDuploEMenu) {
    using T = plataforma::EventoBandeja::Tipo;
    for (auto [tipo, abre] :
         {std::pair{T::Clique, true}, {T::DuploClique, true}, {T::Outro, false}}) {
        AplicacaoFalsa f;
        tratar_clique_bandeja(f.app, {tipo});
        EXPECT_EQ(!f.shell.operacoes().empty(), abre);
    }
    AplicacaoFalsa f;
    // Opening from the tray does not ask for attention, hence three operations where abrir_janela
    // gives four.
    tratar_menu_bandeja(f.app, "abrir");
    EXPECT_EQ(f.shell.operacoes(), (Ops{"main:mostrar", "main:desminimizar", "main:focar"}));
    // An unknown item matches no branch: the three operations above stay the last ones and no exit
    // is requested.
    tratar_menu_bandeja(f.app, "desconhecido");
    EXPECT_EQ(f.shell.operacoes().size(), 3u);
    EXPECT_FALSE(f.shell.saida);
}

TEST(Janelas, TextosDeFalhaDoDialogoDePasta) {
    EXPECT_EQ(linha_resultado(0x800704C7u, "cancelado"), "resultado: cancelado (0x800704C7)");
    // Without a message the code stands alone, padded to eight hex digits.
    EXPECT_EQ(linha_caminho(5, std::nullopt), "caminho: 0x00000005");
}

TEST(Clipboard, MonitorIgnoraEscritaPropriaEEcoEReportaOResto) {
    AplicacaoFalsa f;
    // Drops a handle another test may have stored, since the monitor is shared by the whole
    // process.
    APP_MONITOR_CLIPBOARD.limpar_para_testes();
    // Before the handle is stored nothing reaches the page.
    janela_monitor_clipboard(false, std::string("cedo"));
    EXPECT_TRUE(f.shell.emitidos().empty());
    APP_MONITOR_CLIPBOARD.definir(&f.app);
    ULTIMO_TEXTO_GRAVADO.executar([](auto& v) { v = resumo_texto_clipboard("do atendente"); });
    janela_monitor_clipboard(true, std::string("qualquer"));       // own write
    janela_monitor_clipboard(false, std::string("do atendente"));  // same text again: echo
    janela_monitor_clipboard(false, std::nullopt);                 // unreadable
    janela_monitor_clipboard(false, std::string(""));              // no text (an image)
    janela_monitor_clipboard(false, std::string("novo ✓"));
    using E = teste::ShellFalso::Emitido;
    // The whole list is compared, so one extra event from the four ignored changes would fail the
    // test.
    EXPECT_EQ(f.shell.emitidos(), (std::vector<E>{{"telvix:clipboard-local", "novo ✓"}}));
    // The stored pointer refers to f, which ends with this test, so it must not stay behind.
    APP_MONITOR_CLIPBOARD.limpar_para_testes();
}

// Without a clipboard to write to (no window system in this process) the write fails with
// the line that says so, and the echo state is not touched.
TEST(Clipboard, EscritaSemClipboardFalhaComALinhaDaFalha) {
    AplicacaoFalsa f;
    std::vector<std::string> linhas;
    telvix::log::desinstalar_para_testes();
    // The sink keeps a reference to linhas, which is why it is uninstalled again before the checks
    // and well before linhas goes out of scope.
    telvix::log::instalar([&](std::string_view l) { linhas.emplace_back(l); });
    ULTIMO_TEXTO_GRAVADO.executar([](auto& v) { v = resumo_texto_clipboard("anterior"); });
    EXPECT_FALSE(gravar_texto_clipboard(f.app, "novo"));
    telvix::log::desinstalar_para_testes();
    ASSERT_EQ(linhas.size(), 1u);
    // The start of the line is left open; level, target, message and the final newline must match.
    EXPECT_TRUE(linhas[0].ends_with(
        " WARN telvix_app_lib::desktop::windows: clipboard: não foi possível gravar o texto\n"))
        << linhas[0];
    // Had the failed write stored "novo", the monitor would later drop a real copy of that text as
    // an echo.
    EXPECT_EQ(*ULTIMO_TEXTO_GRAVADO.com([](auto& v) { return v; }),
              resumo_texto_clipboard("anterior"));
}
