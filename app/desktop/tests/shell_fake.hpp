#pragma once
// A shell without a window system: records what the application asks of it.
#include "desktop/aplicacao.hpp"
#include "lib/estado_app.hpp"
#include "lib/estado_atualizacao.hpp"
#include "lib/estado_desktop.hpp"

#include <telvix/plataforma/shell.hpp>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telvix::app::teste {

class ShellFalso final : public plataforma::Shell {
  public:
    struct Emitido {
        std::string nome;
        nlohmann::json carga;
        friend bool operator==(const Emitido&, const Emitido&) = default;
    };

    void ao_invocar(std::function<bool(plataforma::Invocacao&)>) override {}
    void ao_configurar(std::function<Resultado<void>()>) override {}
    void ao_carregar_pagina(
        std::function<void(const std::string&, plataforma::EstadoCarga)>) override {}
    void ao_pedir_fechar(std::function<void(plataforma::PedidoFechar&)>) override {}
    void ao_encerrar(std::function<void()>) override {}
    int executar() override { return 0; }

    void emitir(std::string_view evento, const nlohmann::json& carga) override;
    void na_ui(std::function<void()> f) override { f(); }
    // Kept until the test runs them with disparar_temporizadores.
    void na_ui_apos(std::chrono::milliseconds atraso, std::function<void()> f) override;
    bool na_thread_ui() const override { return true; }
    void sair(int codigo) override;
    std::shared_ptr<plataforma::Janela> janela(std::string_view rotulo) override;

    Resultado<void> criar_bandeja(std::string, std::string,
                                  std::vector<plataforma::ItemMenuBandeja> itens,
                                  std::function<void(const std::string&)>,
                                  std::function<void(plataforma::EventoBandeja)>) override;
    void marcar_item_bandeja(const std::string& id, bool marcado) override;
    bool bandeja_disponivel() const override { return tem_bandeja; }
    void avaliar_javascript(std::string_view, std::string,
                            std::function<void(nlohmann::json)>) override {}

    std::vector<Emitido> emitidos() const;
    // Window operations in order, as "rotulo:operacao" (for example "main:mostrar").
    std::vector<std::string> operacoes() const;
    void registrar(std::string op);
    // Runs the timers due now, in order, as the event loop would once their delays passed;
    // timers they set wait for the next call. Gives the delays of those it ran.
    std::vector<std::chrono::milliseconds> disparar_temporizadores();

    bool janela_existe = true;
    bool janela_visivel = false;
    bool janela_maximizada = false;
    bool tem_bandeja = true;
    std::optional<plataforma::GeometriaJanela> geometria_janela;
    std::optional<int> saida;
    std::vector<plataforma::ItemMenuBandeja> itens_bandeja;

  private:
    mutable std::mutex m_;
    std::vector<Emitido> emitidos_;
    std::vector<std::string> operacoes_;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> temporizadores_;
};

// An application handle over fresh states and a fake shell.
struct AplicacaoFalsa {
    explicit AplicacaoFalsa(bool atender = false, std::string url = "wss://exemplo")
        : app(shell, estado_app, estado_desktop, estado_atualizacao, std::move(url), atender) {}
    ShellFalso shell;
    EstadoApp estado_app;
    EstadoDesktop estado_desktop;
    EstadoAtualizacao estado_atualizacao;
    Aplicacao app;
};

// Runs a command through the dispatcher and waits for its answer: {"ok", value} or
// {"erro", text}; {"nao_tratado", true} when the dispatcher did not know the name.
nlohmann::json invocar(Aplicacao& app, std::string comando, std::optional<nlohmann::json> args,
                       std::string janela = "main");

}  // namespace telvix::app::teste
