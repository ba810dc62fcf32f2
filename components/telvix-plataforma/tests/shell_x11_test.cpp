// The shell with the real web engine on an X display: the page under its security policy,
// the bridge in both directions, window close requests, moving the frameless window by its
// drag regions, the page's downloads.
// gtest (through the scenario) before Xlib: Xlib's macros (None, Bool) would break its headers.
#include "shell_cenario.hpp"

#include <telvix/core/log.hpp>

#include "../../telvix-captura/tests/apoio/xvfb_privado.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/tela_x.hpp"
#include "apoio/variavel_temporaria.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using namespace telvix::plataforma;
using teste::Cenario;
using teste::TelaX;
using json = nlohmann::json;

namespace {

const char* const CSP =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; connect-src 'self' "
    "ws: wss:; img-src 'self' data:; media-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'\">";

ConfigShell config_teste() {
    ConfigShell c;
    c.nome_produto = "TelvixTeste";
    c.versao = "0";
    c.id_aplicacao = "teste.telvix";
    c.janela.titulo = "teste";
    c.janela.visivel = true;
    c.janela.maximizada = false;
    c.recursos = teste::recursos_de({
        {"index.html", std::string("<!DOCTYPE html><html><head>") + CSP +
                           "<meta charset=\"utf-8\"><script src=\"app.js\"></script>"
                           "<script>window.inlineRodou = true;</script></head>"
                           "<body><p>ok</p></body></html>"},
        {"app.js",
         "window.violacoes = [];"
         "document.addEventListener('securitypolicyviolation',"
         "  e => window.violacoes.push(e.violatedDirective));"
         "window.appRodou = true;"},
    });
    return c;
}

}  // namespace

TEST(ShellX11, PaginaSobAPoliticaRecusaScriptEmbutido) {
    Cenario c(config_teste());
    c.rodar([](Cenario& c) {
        ASSERT_TRUE(c.esperar("document.readyState === 'complete' && window.appRodou"));
        EXPECT_EQ(c.js("location.origin"), "app://main");
        EXPECT_EQ(c.js("window.isSecureContext"), true);
        EXPECT_EQ(c.js("typeof window.inlineRodou"), "undefined");
        // An inline script added later is refused as well, and reported as a violation.
        c.js(
            "(()=>{const s=document.createElement('script');s.textContent='window.tardio=1';"
            "document.head.appendChild(s);return 0;})()");
        EXPECT_TRUE(c.esperar("window.violacoes.some(d => d.startsWith('script-src'))"));
        EXPECT_EQ(c.js("typeof window.tardio"), "undefined");
        EXPECT_EQ(c.js("typeof window.__TELVIX__.invoke + typeof window.__TELVIX__.listen"),
                  "functionfunction");
        // A page file that does not exist is not served.
        c.js(
            "(()=>{const s=document.createElement('script');s.src='nao-existe.js';"
            "s.onerror=()=>window.faltou=true;document.head.appendChild(s);return 0;})()");
        EXPECT_TRUE(c.esperar("window.faltou"));
    });
}

// A set-up handler that fails ends the run with the same code as a panic, before any loop runs.
TEST(ShellX11, FalhaNaConfiguracaoEncerraCom101) {
    auto s = criar_shell(config_teste());
    ASSERT_TRUE(s.has_value()) << s.error().texto();
    int chamadas = 0;
    (*s)->ao_configurar([&]() -> telvix::Resultado<void> {
        ++chamadas;
        return telvix::falha("bandeja indisponível");
    });
    EXPECT_EQ((*s)->executar(), 101);
    EXPECT_EQ(chamadas, 1);
}

TEST(ShellX11, InvocacoesResolvemERejeitamSempreComTexto) {
    Cenario c(config_teste());
    std::vector<std::thread> tarefas;
    std::atomic<int> abandonadas{0};
    c.shell().ao_invocar([&](Invocacao& inv) {
        if (inv.comando == "eco") {
            inv.resposta.resolver(inv.argumentos ? *inv.argumentos : json("bytes"));
            return true;
        }
        if (inv.comando == "recusa") {
            inv.resposta.rejeitar("não pode");
            return true;
        }
        if (inv.comando == "tarde") {
            // Answered later from another thread.
            tarefas.emplace_back([r = std::move(inv.resposta)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                r.resolver(json{{"janela", "ok"}});
            });
            return true;
        }
        if (inv.comando == "esquecido") {
            ++abandonadas;
            auto r = std::move(inv.resposta);  // dropped here without an answer
            return true;
        }
        return false;
    });
    c.rodar([&](Cenario& c) {
        ASSERT_TRUE(c.esperar("window.__TELVIX__ && document.readyState === 'complete'"));
        c.js(R"((()=>{
            const T = window.__TELVIX__, r = window.r = {};
            const guardar = (k, p) => p.then(v => r[k] = {ok: v}, e => r[k] = {erro: e});
            guardar('eco', T.invoke('eco', {a: 1, b: [true, null]}));
            guardar('sem', T.invoke('eco'));
            guardar('bytes', T.invoke('eco', new Uint8Array([1, 2])));
            guardar('recusa', T.invoke('recusa', {}));
            guardar('tarde', T.invoke('tarde', {}));
            guardar('esquecido', T.invoke('esquecido', {}));
            guardar('Eco', T.invoke('Eco', {}));
            const ciclo = {}; ciclo.eu = ciclo;
            guardar('ciclo', T.invoke('eco', ciclo));
            return 0; })())");
        ASSERT_TRUE(c.esperar("Object.keys(window.r).length === 8"));
        auto r = c.js("window.r");
        EXPECT_EQ(r["eco"], (json{{"ok", {{"a", 1}, {"b", {true, nullptr}}}}}));
        EXPECT_EQ(r["sem"], (json{{"ok", json::object()}}));
        EXPECT_EQ(r["bytes"], (json{{"ok", "bytes"}}));
        EXPECT_EQ(r["recusa"], (json{{"erro", "não pode"}}));
        EXPECT_EQ(r["tarde"], (json{{"ok", {{"janela", "ok"}}}}));
        EXPECT_EQ(r["esquecido"], (json{{"erro", "comando encerrado sem resposta"}}));
        EXPECT_EQ(r["Eco"], (json{{"erro", "Command Eco not found"}}));
        ASSERT_TRUE(r["ciclo"].contains("erro"));
        EXPECT_TRUE(r["ciclo"]["erro"].is_string());
    });
    for (auto& t : tarefas)
        t.join();
    EXPECT_EQ(abandonadas.load(), 1);
}

TEST(ShellX11, EventosChegamNaOrdemEDeixamDeChegarAposCancelar) {
    Cenario c(config_teste());
    c.rodar([](Cenario& c) {
        ASSERT_TRUE(c.esperar("window.__TELVIX__ && document.readyState === 'complete'"));
        c.js(R"((()=>{
            window.recebidos = [];
            window.__TELVIX__.listen('telvix:teste', e => window.recebidos.push(e))
              .then(parar => { window.parar = parar; window.ouvindo = true; });
            return 0; })())");
        ASSERT_TRUE(c.esperar("window.ouvindo"));
        // Emitted from a thread other than the UI thread, in order.
        std::thread([&] {
            c.shell().emitir("telvix:teste", json{{"n", 1}});
            c.shell().emitir("telvix:outro", "ninguém ouve");
            c.shell().emitir("telvix:teste", nullptr);
            c.shell().emitir("telvix:teste", "três");
        }).join();
        ASSERT_TRUE(c.esperar("window.recebidos.length === 3"));
        EXPECT_EQ(c.js("window.recebidos"), (json::array({{{"n", 1}}, nullptr, "três"})));
        c.js("(window.parar(), 0)");
        c.shell().emitir("telvix:teste", 4);
        c.shell().emitir("telvix:marca", 0);
        c.js("(window.__TELVIX__.listen('telvix:marca', () => window.marca = true), 0)");
        c.shell().emitir("telvix:marca", 0);
        ASSERT_TRUE(c.esperar("window.marca"));
        EXPECT_EQ(c.js("window.recebidos.length"), 3);
    });
}

TEST(ShellX11, PaginaNaoNavegaParaForaEFecharPassaPeloTratador) {
    Cenario c(config_teste());
    std::atomic<int> pedidos{0};
    c.shell().ao_pedir_fechar([&](PedidoFechar& p) {
        EXPECT_EQ(p.janela, "main");
        p.impedir = ++pedidos == 1;
    });
    c.rodar([&](Cenario& c) {
        ASSERT_TRUE(c.esperar("document.readyState === 'complete' && window.appRodou"));
        c.js("(location.href = 'http://127.0.0.1:9/', 0)");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(c.js("location.origin"), "app://main");

        auto j = c.shell().janela("main");
        EXPECT_EQ(j->visivel(), true);
        j->fechar();
        while (pedidos.load() < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(j->visivel(), true);  // the handler kept it open
        j->ocultar();
        EXPECT_EQ(j->visivel(), false);
        j->mostrar();
        EXPECT_EQ(j->visivel(), true);
        EXPECT_FALSE(c.shell().janela("outra")->visivel().has_value());
    });
}

namespace {

ConfigShell config_arrasto() {
    ConfigShell c = config_teste();
    c.janela.titulo = "teste-arrasto";
    c.janela.largura = 820;
    c.janela.altura = 700;
    c.recursos = teste::recursos_de({
        {"index.html",
         std::string("<!DOCTYPE html><html><head>") + CSP +
             "<meta charset=\"utf-8\"><script src=\"app.js\"></script></head><body "
             "style=\"margin:0\"><header id=\"barra\" data-arrastar style=\"display:flex;"
             "height:34px;user-select:none\"><div id=\"marca\" data-arrastar "
             "style=\"width:120px\"><span id=\"nome\">Telvix</span></div><div id=\"espaco\" "
             "data-arrastar style=\"flex:1\"></div><button id=\"fechar\" "
             "style=\"width:80px\">x</button></header></body></html>"},
        {"app.js",
         "window.eventos = [];"
         "for (const t of ['mousedown', 'mouseup', 'mousemove', 'dblclick'])"
         "  document.addEventListener(t, e => window.eventos.push(t + ':' + e.target.id), true);"
         "window.appRodou = true;"},
    });
    return c;
}

// Reads a whole file; empty when it is missing.
std::string ler(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::set<std::string> nomes_em(const std::filesystem::path& pasta) {
    std::set<std::string> r;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(pasta, ec))
        r.insert(e.path().filename().string());
    return r;
}

bool esperar_arquivo(const std::filesystem::path& p, const std::string& conteudo) {
    auto ate = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < ate) {
        if (ler(p) == conteudo)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

TEST(ShellX11, BarraArrastaAJanelaEBotaoNao) {
    // The pointer belongs to the display: a private one keeps other tests' input out. It stays
    // until the process ends, as the web engine stays connected to it until then.
    auto* xvfb = new std::optional<XvfbPrivado>(XvfbPrivado::iniciar(1600, 1000));
    if (!*xvfb)
        GTEST_SKIP() << "Xvfb indisponível";
    Cenario c(config_arrasto());
    c.rodar([](Cenario& c) {
        ASSERT_TRUE(c.esperar("document.readyState === 'complete' && window.appRodou"));
        TelaX tela;
        ASSERT_TRUE(tela.aberta());
        const Window w = tela.esperar("teste-arrasto");
        ASSERT_NE(w, 0u);
        const auto [x0, y0] = tela.posicao(w);
        // The centre of an element on the screen.
        auto centro = [&](const std::string& id) {
            auto r =
                c.js("(()=>{const r=document.getElementById('" + id +
                     "').getBoundingClientRect();"
                     "return [Math.round(r.left+r.width/2),Math.round(r.top+r.height/2)];})()");
            auto [x, y] = tela.posicao(w);
            return std::pair<int, int>{x + r[0].get<int>(), y + r[1].get<int>()};
        };
        auto viu = [&](const std::string& evento) {
            return c.esperar("window.eventos.includes('" + evento + "')");
        };
        auto posicao_vira = [&](std::pair<int, int> esperada) {
            auto ate = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < ate) {
                if (tela.posicao(w) == esperada)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;
        };

        // A press on a button inside the bar, or on a child of a drag region that does not
        // carry the mark itself, keeps the window where it is.
        for (const std::string id : {"fechar", "nome"}) {
            c.js("(window.eventos = [], 0)");
            auto [bx, by] = centro(id);
            tela.mover(bx, by);
            tela.botao(true);
            ASSERT_TRUE(viu("mousedown:" + id));
            tela.mover(bx + 120, by + 90);
            tela.mover(bx + 130, by + 100);
            ASSERT_TRUE(c.esperar("window.eventos.some(e => e.startsWith('mousemove'))"));
            tela.botao(false);
            ASSERT_TRUE(c.esperar("window.eventos.some(e => e.startsWith('mouseup'))"));
            EXPECT_EQ(tela.posicao(w), (std::pair<int, int>{x0, y0})) << id;
        }

        // A press on the spacer moves the window by what the pointer moves, until released.
        c.js("(window.eventos = [], 0)");
        auto [ex, ey] = centro("espaco");
        tela.mover(ex, ey);
        tela.botao(true);
        ASSERT_TRUE(viu("mousedown:espaco"));
        tela.mover(ex + 60, ey + 40);
        tela.mover(ex + 150, ey + 100);
        EXPECT_TRUE(posicao_vira({x0 + 150, y0 + 100}))
            << tela.posicao(w).first << "," << tela.posicao(w).second;
        tela.botao(false);
        ASSERT_TRUE(viu("mouseup:espaco"));
        // Released: the pointer goes on alone.
        c.js("(window.eventos = [], 0)");
        tela.mover(ex + 300, ey + 200);
        ASSERT_TRUE(c.esperar("window.eventos.some(e => e.startsWith('mousemove'))"));
        const std::pair<int, int> movida{x0 + 150, y0 + 100};
        EXPECT_EQ(tela.posicao(w), movida);

        // A press released in place, or after a shake below the drag distance, leaves the
        // window alone, and a double click still reaches the page.
        c.js("(window.eventos = [], 0)");
        auto [fx, fy] = centro("espaco");
        tela.mover(fx, fy);
        tela.botao(true);
        tela.mover(fx + 2, fy + 1);
        tela.botao(false);
        tela.botao(true);
        tela.botao(false);
        ASSERT_TRUE(viu("dblclick:espaco"));
        EXPECT_EQ(tela.posicao(w), movida);
    });
}

namespace {

// The shell's log lines, kept for the test to read.
class LogCapturado {
  public:
    LogCapturado() {
        telvix::log::instalar([this](std::string_view linha) {
            std::lock_guard g(m_);
            linhas_.emplace_back(linha);
        });
    }
    ~LogCapturado() { telvix::log::desinstalar_para_testes(); }
    // Waits for a line holding every one of the texts.
    bool esperar(std::initializer_list<std::string> textos) {
        auto ate = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < ate) {
            {
                std::lock_guard g(m_);
                for (const auto& l : linhas_) {
                    bool todos = true;
                    for (const auto& t : textos)
                        todos = todos && l.find(t) != std::string::npos;
                    if (todos)
                        return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string tudo() {
        std::lock_guard g(m_);
        std::string r;
        for (const auto& l : linhas_)
            r += l + "\n";
        return r;
    }

  private:
    std::mutex m_;
    std::vector<std::string> linhas_;
};

}  // namespace

TEST(ShellX11, DownloadDaPaginaVaiParaAPastaDeDownloadsSemSobrescrever) {
    telvix::teste::PastaTemporaria tmp;
    const auto pasta = tmp / "Downloads";  // made on the first download
    telvix::teste::VariavelTemporaria var("XDG_DOWNLOAD_DIR", pasta.string());
    LogCapturado log;
    Cenario c(config_teste());
    c.rodar([&](Cenario& c) {
        ASSERT_TRUE(c.esperar("document.readyState === 'complete' && window.appRodou"));
        // As the page's export does: an <a download> on a blob of the page's own.
        c.js(R"((()=>{
            window.baixar = (nome, texto, endereco) => {
              const url = endereco || URL.createObjectURL(new Blob([texto], {type: 'application/json'}));
              const a = document.createElement('a');
              a.href = url;
              a.download = nome;
              document.body.appendChild(a);
              a.click();
              a.remove();
            };
            return 0; })())");
        c.js("(baixar('telvix-config.json', '{\"v\":1}'), 0)");
        ASSERT_TRUE(esperar_arquivo(pasta / "telvix-config.json", "{\"v\":1}"));
        EXPECT_TRUE(log.esperar({"download salvo", (pasta / "telvix-config.json").string()}));
        c.js("(baixar('telvix-config.json', '{\"v\":2}'), 0)");
        ASSERT_TRUE(esperar_arquivo(pasta / "telvix-config (1).json", "{\"v\":2}"));
        EXPECT_EQ(ler(pasta / "telvix-config.json"), "{\"v\":1}");

        // A name from the page never picks the folder.
        c.js("(baixar('../x.json', 'fora'), 0)");
        ASSERT_TRUE(esperar_arquivo(pasta / "x.json", "fora"));
        EXPECT_FALSE(std::filesystem::exists(tmp / "x.json"));

        // Only the page's own content is saved: a download of a page file is refused; a
        // data: address made by the page is saved.
        c.js("(baixar('pagina.js', '', 'app://main/app.js'), 0)");
        EXPECT_TRUE(log.esperar({"download recusado", "app://main/app.js"}));
        c.js("(baixar('dados.txt', '', 'data:text/plain,ok'), 0)");
        ASSERT_TRUE(esperar_arquivo(pasta / "dados.txt", "ok"));
        EXPECT_EQ(nomes_em(pasta),
                  (std::set<std::string>{"telvix-config.json", "telvix-config (1).json", "x.json",
                                         "dados.txt"}));
    });
    if (::testing::Test::HasFailure())
        ADD_FAILURE() << "log do shell:\n" << log.tudo();
}

namespace {

ConfigShell config_visibilidade() {
    ConfigShell c = config_teste();
    c.janela.titulo = "teste-visibilidade";
    c.recursos = teste::recursos_de({
        {"index.html", std::string("<!DOCTYPE html><html><head>") + CSP +
                           "<meta charset=\"utf-8\"><script src=\"app.js\"></script></head>"
                           "<body><p>ok</p></body></html>"},
        // The visibility changes the page was told of, a timer of its own, and how many of
        // its animation frames ran.
        {"app.js",
         "window.mudancas = [];"
         "document.addEventListener('visibilitychange',"
         "  () => window.mudancas.push(document.visibilityState));"
         "window.tiques = 0;"
         "setInterval(() => window.tiques++, 100);"
         "window.quadros = 0;"
         "const quadro = () => { window.quadros++; requestAnimationFrame(quadro); };"
         "requestAnimationFrame(quadro);"
         "window.appRodou = true;"},
    });
    return c;
}

}  // namespace

// Nobody sees the window: unmapped by another client (as a window manager does when it
// iconifies), minimised, or hidden. The page is then told it is hidden, so it draws nothing and
// runs no animation frames, while its timers go on; mapped, restored or shown again, it is
// visible again.
TEST(ShellX11, PaginaSabeQuandoAJanelaNaoEVistaETimersSeguem) {
    auto* xvfb = new std::optional<XvfbPrivado>(XvfbPrivado::iniciar(1280, 720));
    if (!*xvfb)
        GTEST_SKIP() << "Xvfb indisponível";
    Cenario c(config_visibilidade());
    c.rodar([](Cenario& c) {
        ASSERT_TRUE(c.esperar("document.readyState === 'complete' && window.appRodou"));
        ASSERT_TRUE(c.esperar("document.visibilityState === 'visible' && window.quadros > 2"));
        TelaX tela;
        ASSERT_TRUE(tela.aberta());
        const Window w = tela.esperar("teste-visibilidade");
        ASSERT_NE(w, 0u);
        // The timer still ticks while hidden, and no animation frame runs.
        auto oculta_e_viva = [&](const std::string& como) {
            EXPECT_TRUE(c.esperar("document.visibilityState === 'hidden'")) << como;
            EXPECT_EQ(c.js("document.hidden"), true) << como;
            const int tiques = c.js("window.tiques").get<int>();
            EXPECT_TRUE(c.esperar("window.tiques >= " + std::to_string(tiques + 5))) << como;
            const int quadros = c.js("window.quadros").get<int>();
            const int tiques2 = c.js("window.tiques").get<int>();
            EXPECT_TRUE(c.esperar("window.tiques >= " + std::to_string(tiques2 + 5))) << como;
            EXPECT_EQ(c.js("window.quadros").get<int>(), quadros) << como;
            // Not stretched to the engine's background wake-ups (at most one a second): a chain
            // of 30 timeouts of 10 ms ends long before one of 15 s, which it could not do with
            // one wake-up a second.
            // Each race answers only for itself: the 15 s timeout of an earlier one is ignored.
            c.js(
                "((() => { const id = (window.corrida = (window.corrida || 0) + 1);"
                " window.vencedor = null; let n = 0;"
                " const fim = (v) => { if (window.corrida === id && !window.vencedor) "
                "window.vencedor = v; };"
                " const passo = () => (++n === 30 ? fim('cadeia') : setTimeout(passo, 10));"
                " setTimeout(passo, 10); setTimeout(() => fim('limite'), 15000); })(), 0)");
            EXPECT_TRUE(c.esperar("window.vencedor")) << como;
            EXPECT_EQ(c.js("window.vencedor"), "cadeia") << como;
        };
        auto visivel_de_novo = [&](const std::string& como) {
            const int quadros = c.js("window.quadros").get<int>();
            EXPECT_TRUE(c.esperar("document.visibilityState === 'visible' && window.quadros > " +
                                  std::to_string(quadros)))
                << como;
        };

        tela.desmapear(w);
        oculta_e_viva("desmapeada");
        tela.mapear(w);
        visivel_de_novo("mapeada");

        auto j = c.shell().janela("main");
        j->minimizar();
        oculta_e_viva("minimizada");
        j->restaurar();
        visivel_de_novo("restaurada");

        j->ocultar();
        oculta_e_viva("oculta");
        j->mostrar();
        visivel_de_novo("mostrada");

        EXPECT_EQ(c.js("window.mudancas.join()"), "hidden,visible,hidden,visible,hidden,visible");
    });
}
