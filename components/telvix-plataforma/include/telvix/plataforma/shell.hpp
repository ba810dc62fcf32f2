#pragma once
// The webview shell: one application per process with its windows, each showing a page served
// from an `app://` scheme, a bridge through which the page invokes named commands and receives
// named events, and the UI event loop on the main thread.
//
// Threads: the shell is created and run on the main thread, which becomes the UI thread. The
// calls marked "any thread" hand their work to the UI thread with a queued call; everything
// else must be called on the UI thread.
#include <telvix/core/erro.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::plataforma {

struct ConfigJanela {
    std::string rotulo = "main";
    std::string pagina = "index.html";
    std::string titulo;
    int largura = 900;
    int altura = 760;
    int largura_minima = 800;
    int altura_minima = 700;
    bool sem_moldura = true;
    bool maximizada = true;
    // Created hidden: the page-load handler decides when it appears.
    bool visivel = false;
};

// One file served under app://main/.
struct Recurso {
    std::string conteudo;
    std::string tipo;  // content type
};
using ProvedorRecursos = std::function<Resultado<Recurso>(std::string_view caminho)>;

struct ConfigShell {
    std::string nome_produto;
    std::string versao;
    std::string id_aplicacao;
    ConfigJanela janela;
    ProvedorRecursos recursos;
    // Folder for the page's local storage and cache; empty keeps them in memory only.
    std::string pasta_perfil;
    // Extra scripts injected after the bridge at document creation (tests use it to observe
    // the page; the product injects nothing more).
    std::vector<std::string> scripts_adicionais;
};

// One-shot answer channel of an invocation. Answering is allowed from any thread, exactly
// once; later answers are ignored. An invocation dropped without an answer is rejected with
// "comando encerrado sem resposta", so the page never waits forever.
class Resposta {
  public:
    using Entrega = std::function<void(bool ok, std::string json)>;
    Resposta() = default;
    explicit Resposta(Entrega entrega);
    Resposta(Resposta&&) noexcept = default;
    Resposta& operator=(Resposta&&) noexcept;
    Resposta(const Resposta&) = delete;
    Resposta& operator=(const Resposta&) = delete;
    ~Resposta();

    void resolver(const nlohmann::json& valor);
    void rejeitar(const nlohmann::json& valor);
    bool pendente() const;

  private:
    struct Estado;
    std::shared_ptr<Estado> estado_;
};

// One invocation of a named command by a page.
struct Invocacao {
    std::string comando;
    // The argument object as the page sent it; nullopt when the page sent raw bytes.
    std::optional<nlohmann::json> argumentos;
    // Label of the calling window.
    std::string janela;
    Resposta resposta;
};

enum class EstadoCarga { Iniciada, Concluida };

struct PedidoFechar {
    std::string janela;
    bool impedir = false;  // set by the handler to keep the window open
};

// A window's outer position and size on the screen, its frame included.
struct GeometriaJanela {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t largura = 0;
    std::int32_t altura = 0;
    friend bool operator==(const GeometriaJanela&, const GeometriaJanela&) = default;
};

// Operations on one window, by label. Any thread: requests made off the UI thread are queued
// to it; a window that no longer exists ignores them.
class Janela {
  public:
    virtual ~Janela() = default;
    virtual const std::string& rotulo() const = 0;
    virtual void mostrar() = 0;
    virtual void ocultar() = 0;
    virtual void desminimizar() = 0;
    virtual void focar() = 0;
    // Raises above the other windows without taking the keyboard focus.
    virtual void elevar() = 0;
    virtual void minimizar() = 0;
    virtual void maximizar() = 0;
    virtual void restaurar() = 0;
    virtual void sempre_no_topo(bool ativar) = 0;
    virtual void tela_cheia(bool ativar) = 0;
    virtual void pedir_atencao() = 0;
    virtual void definir_titulo(std::string titulo) = 0;
    // A close request as if the user had closed the window: always delivered through the
    // event loop, so it passes the close handler.
    virtual void fechar() = 0;
    // Queries wait for the UI thread when called from another thread.
    virtual bool existe() = 0;
    virtual Resultado<bool> visivel() = 0;
    virtual Resultado<bool> maximizada() = 0;
    virtual Resultado<bool> minimizada() = 0;
    virtual Resultado<GeometriaJanela> geometria() = 0;
};

// One key transition that reached a window of the shell, before its page gets it.
struct TeclaShell {
    std::uint16_t sc = 0;  // set-1 make code; 0 for a key that has none
    bool ext = false;
    bool down = false;
    // Held just before this key: Alt, Ctrl and Shift of either side, and each side in the
    // order left Ctrl, right Ctrl, left Shift, right Shift, left Alt, right Alt.
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    std::array<bool, 6> lados{};
};

struct EventoBandeja {
    enum class Tipo { Clique, DuploClique, Outro } tipo = Tipo::Outro;
};

struct ItemMenuBandeja {
    std::string id;  // empty for a separator
    std::string texto;
    bool marcavel = false;
    bool marcado = false;
};

// The exit code of a run whose set-up handler failed: the same as a panic's.
inline constexpr int CODIGO_FALHA_CONFIGURACAO = 101;

class Shell {
  public:
    virtual ~Shell() = default;

    // Handlers, registered before executar().
    virtual void ao_invocar(std::function<bool(Invocacao&)> despachar) = 0;
    virtual void ao_configurar(std::function<Resultado<void>()> configurar) = 0;
    virtual void ao_carregar_pagina(std::function<void(const std::string&, EstadoCarga)> f) = 0;
    virtual void ao_pedir_fechar(std::function<void(PedidoFechar&)> f) = 0;
    // Runs on the UI thread once the event loop has ended and the windows are gone, right
    // before executar() returns: whatever the application started that could still be running
    // when the process exits is stopped here.
    virtual void ao_encerrar(std::function<void()> f) = 0;

    // Creates the window, runs the set-up handler and then the event loop; gives the exit
    // code. A set-up error is logged and gives CODIGO_FALHA_CONFIGURACAO (101), as a panic would.
    // Once it returns, the windows are gone and requests from any thread are ignored, but the
    // object stays usable: keep it alive as long as other threads may hold it.
    virtual int executar() = 0;

    // Any thread.
    virtual void emitir(std::string_view evento, const nlohmann::json& carga) = 0;
    // As emitir, with the payload's keys reaching the page in the order given.
    virtual void emitir_ordenado(std::string_view evento, const nlohmann::ordered_json& carga) {
        emitir(evento, nlohmann::json::parse(
                           carga.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    }
    virtual void na_ui(std::function<void()> f) = 0;
    // Runs `f` on the UI thread once `atraso` has passed, without blocking any thread;
    // dropped when the event loop ends first.
    virtual void na_ui_apos(std::chrono::milliseconds atraso, std::function<void()> f) = 0;
    virtual bool na_thread_ui() const = 0;
    virtual void sair(int codigo) = 0;
    virtual std::shared_ptr<Janela> janela(std::string_view rotulo) = 0;

    // UI thread. Tray icon with its menu; the icon image is the application's window icon.
    virtual Resultado<void> criar_bandeja(std::string id, std::string dica,
                                          std::vector<ItemMenuBandeja> itens,
                                          std::function<void(const std::string& id)> ao_menu,
                                          std::function<void(EventoBandeja)> ao_icone) = 0;
    virtual void marcar_item_bandeja(const std::string& id, bool marcado) = 0;
    virtual bool bandeja_disponivel() const = 0;

    // UI thread. Every key transition that reaches a window of the shell passes `filtro`
    // before the page; true keeps it from the page. Replaces the previous filter.
    virtual void ao_tecla(std::function<bool(const TeclaShell&)> filtro) { (void)filtro; }
    // Any thread. While on and a window of the shell has the keyboard focus, the whole
    // keyboard is that window's: the shortcuts of the desktop and of the window manager
    // (window switching, the Super key, closing the window) reach it instead. Let go at once
    // when the window loses the focus, when switched off and when the shell ends; the display
    // lets go by itself when the process dies.
    virtual void prender_teclado(bool prender) { (void)prender; }

    // Any thread. The main window as the desktop names the parent of a dialog another program
    // opens for us: "x11:XID" (hex) on X, "wayland:HANDLE" (exported through xdg-foreign) on
    // Wayland; empty while it is not shown, or when the desktop cannot name it.
    virtual std::string janela_para_dialogos() { return {}; }

    // Runs JavaScript in a window's page and gives the JSON of its result (tests only).
    virtual void avaliar_javascript(std::string_view janela, std::string script,
                                    std::function<void(nlohmann::json)> resultado) = 0;
};

// Builds the shell on the main thread. The scheme and engine settings are registered before
// the application object exists, as the engine requires. The engine gets no command-line
// arguments of the process (only the program name), so engine switches such as remote
// debugging cannot arrive through the program's own command line.
Resultado<std::unique_ptr<Shell>> criar_shell(ConfigShell config);

}  // namespace telvix::plataforma
