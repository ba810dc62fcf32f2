// The shell with the real web engine on an X display: the page under its security policy,
// the bridge in both directions, window close requests.
#include "shell_cenario.hpp"

#include <atomic>
#include <thread>

using namespace telvix::plataforma;
using teste::Cenario;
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
