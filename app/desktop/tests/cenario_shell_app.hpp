#pragma once
// The application's shell with the real page and the real web engine, run by a test: the loop
// on the test's main thread, the script on a second one. Shared by the X and Wayland tests.
#include "desktop/shell_app.hpp"
#include "lib/configurar_app.hpp"
#include "lib/contexto_aplicacao.hpp"
#include "lib/estado_app.hpp"
#include "lib/estado_atualizacao.hpp"
#include "lib/estado_desktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace telvix::app::cenario {

using json = nlohmann::json;

// Records policy violations from the first moment of every document.
inline const char* const OBSERVADOR =
    "window.__violacoes = [];"
    "document.addEventListener('securitypolicyviolation',"
    "  e => window.__violacoes.push(e.violatedDirective + ' ' + e.blockedURI));";

// The page and an installed copy look for updates: the update host of these tests is a
// closed port on loopback.
inline void atualizacoes_no_loopback() {
    ::setenv("TELVIX_UPDATE_HOST", "127.0.0.1:9", 1);
}

class Cenario {
  public:
    // `oculto`: started with --background; `espera_bandeja`: how long such a start waits for
    // a tray.
    // `servidor`: the signalling server's address (a closed port unless given).
    explicit Cenario(bool atender, bool instalado = false, bool oculto = false,
                     std::chrono::milliseconds espera_bandeja = ESPERA_MAXIMA_BANDEJA,
                     std::string servidor = "ws://127.0.0.1:9")
        : estado_app_(*new EstadoApp()),
          desktop_(*new EstadoDesktop(instalado, oculto)),
          atualizacao_(*new EstadoAtualizacao()),
          contexto_{std::move(servidor), atender, estado_app_, desktop_, atualizacao_} {
        atualizacoes_no_loopback();
        auto cfg = config_shell(atender);
        cfg.pasta_perfil.clear();  // tests keep the page's storage in memory
        cfg.scripts_adicionais.push_back(OBSERVADOR);
        auto m = montar_shell(contexto_, std::move(cfg));
        if (!m)
            throw std::runtime_error(m.error().texto());
        m_ = std::move(*m);
        m_.servicos->espera_bandeja = espera_bandeja;
    }
    Aplicacao& app() { return *m_.app; }
    EstadoApp& estado_app() { return estado_app_; }
    EstadoDesktop& desktop() { return desktop_; }

    // Runs the loop here and `roteiro` on a second thread. With `encerrar`, the loop is ended
    // when the script returns; otherwise the script expects the application to end by itself.
    int rodar(std::function<void(Cenario&)> roteiro, bool encerrar = true) {
        std::promise<void> fim;
        auto terminou = fim.get_future();
        std::thread t([&] {
            roteiro(*this);
            fim.set_value();
            if (encerrar)
                m_.shell->sair(0);
        });
        std::thread vigia([&] {
            if (terminou.wait_for(std::chrono::seconds(150)) != std::future_status::ready) {
                ADD_FAILURE() << "cenário não terminou";
                m_.shell->sair(3);
            }
        });
        int codigo = m_.shell->executar();
        m_.servicos->encerramento.parar();
        t.join();
        if (!encerrar && terminou.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            ADD_FAILURE() << "roteiro preso";
        vigia.join();
        return codigo;
    }

    json js(const std::string& expr) {
        auto p = std::make_shared<std::promise<json>>();
        auto f = p->get_future();
        m_.shell->avaliar_javascript("main", expr, [p](json r) { p->set_value(r); });
        if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return json{{"erro", "sem resposta"}};
        auto r = f.get();
        if (!r.value("ok", false))
            return json{{"erro", r.value("v", json())}};
        return r.contains("v") ? r["v"] : json();
    }

    bool esperar(const std::string& expr, std::chrono::seconds limite = std::chrono::seconds(90)) {
        auto ate = std::chrono::steady_clock::now() + limite;
        while (std::chrono::steady_clock::now() < ate) {
            if (js("!!(" + expr + ")") == true)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Invokes a command from the page and gives {"ok": value} or {"erro": text}.
    json invocar(const std::string& comando, const json& args) {
        const auto chave = "r" + std::to_string(++n_);
        js("(window.__TELVIX__.invoke(" + json(comando).dump() + ", " + args.dump() +
           ").then(v => window['" + chave + "'] = {ok: v}, e => window['" + chave +
           "'] = {erro: e}), 0)");
        if (!esperar("window['" + chave + "']", std::chrono::seconds(30)))
            return json{{"sem", "resposta"}};
        return js("window['" + chave + "']");
    }

  private:
    // Kept for the life of the process, as the program keeps them: its tasks (the signalling
    // loop among them) may still reach them after the scenario ends.
    EstadoApp& estado_app_;
    EstadoDesktop& desktop_;
    EstadoAtualizacao& atualizacao_;
    ContextoShell contexto_;
    ShellMontado m_;
    int n_ = 0;
};

inline const std::string PAGINA_PRONTA =
    "document.readyState === 'complete' && window.__TELVIX__ && window.Telvix && "
    "window.TelvixViewer";

// What a command of another program prints.
inline std::string saida_de(const std::string& comando) {
    std::string saida;
    if (FILE* p = ::popen(comando.c_str(), "r")) {
        char buf[512];
        while (auto n = std::fread(buf, 1, sizeof buf, p))
            saida.append(buf, n);
        ::pclose(p);
    }
    return saida;
}

}  // namespace telvix::app::cenario
