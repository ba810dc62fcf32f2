/*
 * Acts as the desktop shell in tests: window calls are logged as text instead of reaching a real
 * window, and window state sits in plain fields of the shell. Each window object handed out writes
 * to its shell's log and shares those fields. Timers are queued and run only when the test fires
 * them. The command helper sends a request through the application's dispatcher and turns the
 * reply into one JSON value.
 */
#include "desktop/tests/shell_fake.hpp"

#include "lib/comandos.hpp"

#include <chrono>

namespace telvix::app::teste {

namespace {

// Keeps no state but its label, so windows with different labels on one shell share the same
// visibility. The shell must outlive it, since only a reference is held.
class JanelaFalsa final : public plataforma::Janela {
  public:
    JanelaFalsa(std::string rotulo, ShellFalso& s) : rotulo_(std::move(rotulo)), s_(s) {}
    const std::string& rotulo() const override { return rotulo_; }
    void mostrar() override {
        op("mostrar");
        s_.janela_visivel = true;
    }
    void ocultar() override {
        op("ocultar");
        s_.janela_visivel = false;
    }
    void desminimizar() override { op("desminimizar"); }
    void focar() override { op("focar"); }
    void elevar() override { op("elevar"); }
    void minimizar() override { op("minimizar"); }
    void maximizar() override {
        op("maximizar");
        s_.janela_maximizada = true;
    }
    void restaurar() override {
        op("restaurar");
        s_.janela_maximizada = false;
    }
    void sempre_no_topo(bool ativar) override { op(ativar ? "topo:1" : "topo:0"); }
    void tela_cheia(bool ativar) override { op(ativar ? "tela_cheia:1" : "tela_cheia:0"); }
    void pedir_atencao() override { op("atencao"); }
    void definir_titulo(std::string titulo) override { op("titulo:" + titulo); }
    void fechar() override { op("fechar"); }
    bool existe() override { return s_.janela_existe; }
    // Fails once janela_existe is false, whereas maximizada and minimizada answer regardless.
    Resultado<bool> visivel() override {
        if (!s_.janela_existe)
            return falha("janela inexistente");
        return s_.janela_visivel;
    }
    Resultado<bool> maximizada() override { return s_.janela_maximizada; }
    Resultado<bool> minimizada() override { return false; }
    // Depends on geometria_janela alone, not on janela_existe.
    Resultado<plataforma::GeometriaJanela> geometria() override {
        if (!s_.geometria_janela)
            return falha("janela inexistente");
        return *s_.geometria_janela;
    }

  private:
    // With label "main", sempre_no_topo(true) is logged as "main:topo:1".
    void op(const std::string& o) { s_.registrar(rotulo_ + ":" + o); }
    std::string rotulo_;
    ShellFalso& s_;
};

}  // namespace

void ShellFalso::emitir(std::string_view evento, const nlohmann::json& carga) {
    std::lock_guard g(m_);
    emitidos_.push_back({std::string(evento), carga});
}

// Only stores the code; a later call overwrites it.
void ShellFalso::sair(int codigo) {
    std::lock_guard g(m_);
    saida = codigo;
}

std::shared_ptr<plataforma::Janela> ShellFalso::janela(std::string_view rotulo) {
    return std::make_shared<JanelaFalsa>(std::string(rotulo), *this);
}

// Drops both callbacks and keeps just the menu items, which a second call replaces.
Resultado<void> ShellFalso::criar_bandeja(std::string, std::string,
                                          std::vector<plataforma::ItemMenuBandeja> itens,
                                          std::function<void(const std::string&)>,
                                          std::function<void(plataforma::EventoBandeja)>) {
    itens_bandeja = std::move(itens);
    return {};
}

void ShellFalso::marcar_item_bandeja(const std::string& id, bool marcado) {
    for (auto& i : itens_bandeja)
        if (i.id == id)
            i.marcado = marcado;
}

std::vector<ShellFalso::Emitido> ShellFalso::emitidos() const {
    std::lock_guard g(m_);
    return emitidos_;
}

std::vector<std::string> ShellFalso::operacoes() const {
    std::lock_guard g(m_);
    return operacoes_;
}

void ShellFalso::registrar(std::string op) {
    std::lock_guard g(m_);
    operacoes_.push_back(std::move(op));
}

void ShellFalso::na_ui_apos(std::chrono::milliseconds atraso, std::function<void()> f) {
    std::lock_guard g(m_);
    temporizadores_.emplace_back(atraso, std::move(f));
}

// Runs timers in the order they were queued, not by delay: 500 ms queued before 100 ms runs first.
// Nothing is waited for.
std::vector<std::chrono::milliseconds> ShellFalso::disparar_temporizadores() {
    decltype(temporizadores_) devidos;
    {
        std::lock_guard g(m_);
        // Taking the queue out lets callbacks run without m_ held, as na_ui_apos and registrar
        // lock it themselves. A timer added by a callback stays for the next call.
        devidos.swap(temporizadores_);
    }
    std::vector<std::chrono::milliseconds> atrasos;
    for (auto& [atraso, f] : devidos) {
        atrasos.push_back(atraso);
        f();
    }
    return atrasos;
}

nlohmann::json invocar(Aplicacao& app, std::string comando, std::optional<nlohmann::json> args,
                       std::string janela) {
    // Shared with the reply callback, which may still run after the wait below has given up.
    auto p = std::make_shared<std::promise<nlohmann::json>>();
    auto f = p->get_future();
    plataforma::Invocacao inv;
    inv.comando = std::move(comando);
    inv.argumentos = std::move(args);
    inv.janela = std::move(janela);
    inv.resposta = plataforma::Resposta([p](bool ok, std::string json) {
        auto v = nlohmann::json::parse(json);
        // A successful reply of 5 becomes {"ok": 5}; a failed one goes under "erro".
        p->set_value(ok ? nlohmann::json{{"ok", v}} : nlohmann::json{{"erro", v}});
    });
    if (!despachar_comando(app, inv))
        return {{"nao_tratado", true}};
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return {{"sem_resposta", true}};
    return f.get();
}

}  // namespace telvix::app::teste
