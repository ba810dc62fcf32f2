#pragma once
// Runs a real shell on the main thread while a scenario drives it from a second thread.
// The engine can start only once per process; ctest runs every test in a process of its own.
#include <telvix/plataforma/shell.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>

namespace telvix::plataforma::teste {

inline ProvedorRecursos recursos_de(std::map<std::string, std::string> arquivos) {
    return [arquivos = std::move(arquivos)](std::string_view nome) -> Resultado<Recurso> {
        auto it = arquivos.find(std::string(nome));
        if (it == arquivos.end())
            return falha("não existe");
        std::string tipo =
            nome.ends_with(".html") ? "text/html; charset=utf-8" : "text/javascript; charset=utf-8";
        return Recurso{it->second, tipo};
    };
}

class Cenario {
  public:
    explicit Cenario(ConfigShell cfg) {
        auto s = criar_shell(std::move(cfg));
        if (!s)
            throw std::runtime_error(s.error().texto());
        shell_ = std::move(*s);
    }
    Shell& shell() { return *shell_; }

    // Runs the shell's loop here and `roteiro` on a second thread; the loop ends when the
    // script does (or after a generous limit, so a hung engine fails instead of blocking).
    int rodar(std::function<void(Cenario&)> roteiro) {
        std::promise<void> fim;
        auto terminou = fim.get_future();
        std::thread t([&] {
            roteiro(*this);
            fim.set_value();
            shell_->sair(0);
        });
        std::thread vigia([&] {
            if (terminou.wait_for(std::chrono::seconds(150)) != std::future_status::ready) {
                ADD_FAILURE() << "cenário não terminou";
                shell_->sair(3);
            }
        });
        int codigo = shell_->executar();
        t.join();
        vigia.join();
        return codigo;
    }

    // The JSON value of a JavaScript expression in the main window.
    nlohmann::json js(const std::string& expr, const std::string& janela = "main") {
        auto p = std::make_shared<std::promise<nlohmann::json>>();
        auto f = p->get_future();
        shell_->avaliar_javascript(janela, expr, [p](nlohmann::json r) { p->set_value(r); });
        if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return nlohmann::json{{"ok", false}, {"v", "sem resposta"}};
        auto r = f.get();
        if (!r.value("ok", false))
            return nlohmann::json{{"erro", r.value("v", nlohmann::json())}};
        return r.contains("v") ? r["v"] : nlohmann::json();
    }

    // Polls until the expression is true; false when it never became true.
    bool esperar(const std::string& expr, std::chrono::seconds limite = std::chrono::seconds(60)) {
        auto ate = std::chrono::steady_clock::now() + limite;
        while (std::chrono::steady_clock::now() < ate) {
            if (js("!!(" + expr + ")") == true)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    std::unique_ptr<Shell> shell_;
};

}  // namespace telvix::plataforma::teste
