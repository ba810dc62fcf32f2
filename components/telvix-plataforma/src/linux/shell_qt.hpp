#pragma once
// Qt back end of the webview shell.
#include <telvix/plataforma/shell.hpp>

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

class QMenu;
class QAction;

namespace telvix::plataforma::linux_qt {

class ExportacaoWayland;
class TecladoShell;
class TecladoX11;
class PresencaBandeja;

// Hands work to the UI thread. Outlives the shell's objects: once the shell is gone, posts
// are refused instead of reaching a destroyed object.
class ExecutorUi {
  public:
    explicit ExecutorUi(QObject* alvo) : alvo_(alvo), ui_(std::this_thread::get_id()) {}
    bool postar(std::function<void()> f);
    // Runs `f` at once when called on the UI thread, otherwise posts it.
    void executar(std::function<void()> f);
    void desligar();
    bool ativo() {
        std::lock_guard g(m_);
        return alvo_ != nullptr;
    }
    bool na_ui() const { return std::this_thread::get_id() == ui_; }

  private:
    std::mutex m_;
    QObject* alvo_;
    std::thread::id ui_;
};

// The object the page talks to through the web channel.
class Ponte : public QObject {
    Q_OBJECT
  public:
    Ponte(QString janela, QWebEnginePage* pagina, std::function<bool(Invocacao&)>* despachar,
          std::shared_ptr<ExecutorUi> executor, QObject* pai);

  public slots:
    void invocar(const QString& id, const QString& comando, const QString& argumentos, bool bytes);
    // A primary-button press on a drag region of the page, at (x, y) in page coordinates.
    void arrastar(double x, double y);

  signals:
    void resposta(const QString& id, bool ok, const QString& json);
    void evento(const QString& nome, const QString& json);

  private:
    QString janela_;
    QPointer<QWebEnginePage> pagina_;
    std::function<bool(Invocacao&)>* despachar_;
    std::shared_ptr<ExecutorUi> executor_;
};

class PaginaTelvix : public QWebEnginePage {
    Q_OBJECT
  public:
    PaginaTelvix(QWebEngineProfile* perfil, QObject* pai) : QWebEnginePage(perfil, pai) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType tipo,
                                 bool quadro_principal) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel nivel, const QString& mensagem,
                                  int linha, const QString& origem) override;
};

// One press on a drag region, while the primary button stays down. Once the pointer has gone
// past the drag distance, the window manager is asked to move the window; where it does not
// (or there is none), the window follows the global pointer until the button is released. A
// press released in place starts nothing, so clicks and double clicks reach the page intact.
class ArrastoJanela : public QObject {
    Q_OBJECT
  public:
    // `origem`: the global point where the button went down, over the window at its current
    // place.
    ArrastoJanela(QWidget* janela, QPoint origem);
    ~ArrastoJanela() override;

  protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;

  private:
    void seguir(QPoint ponteiro);
    void terminar();

    QPointer<QWidget> janela_;
    QPoint origem_;
    QPoint inicio_;
    bool movendo_ = false;
    bool ativo_ = true;
};

// The page is told it is hidden (the Page Visibility API) whenever nobody can see it: the
// window hidden, minimised, or unmapped by someone else (a window manager, another client). A
// hidden page draws nothing and runs no animation frames; its timers keep running.
class JanelaWeb : public QWebEngineView {
    Q_OBJECT
  public:
    JanelaWeb(QString rotulo, std::function<void(PedidoFechar&)>* ao_fechar);
    const QString& rotulo() const { return rotulo_; }
    Ponte* ponte = nullptr;

    // A press at `ponto` (page coordinates) on a drag region: the window moves with the
    // pointer while the primary button stays down (see ArrastoJanela).
    void arrastar(QPointF ponto);

  protected:
    void closeEvent(QCloseEvent* evento) override;
    bool event(QEvent* evento) override;
    bool eventFilter(QObject* objeto, QEvent* evento) override;

  private:
    void seguir_janela_nativa();
    void atualizar_visibilidade();

    QString rotulo_;
    std::function<void(PedidoFechar&)>* ao_fechar_;
    QPointer<ArrastoJanela> arrasto_;
    // The native window whose exposure is watched, and whether it lost its exposure while
    // shown (unmapped from outside). Told by its expose events only: a window just shown is
    // not exposed yet either, and is not hidden for that.
    QPointer<QWindow> nativa_;
    bool desmapeada_ = false;
};

class ShellQt final : public Shell {
  public:
    ShellQt(ConfigShell config, std::unique_ptr<QApplication> app);
    ~ShellQt() override;

    void ao_invocar(std::function<bool(Invocacao&)> f) override { despachar_ = std::move(f); }
    void ao_configurar(std::function<Resultado<void>()> f) override { configurar_ = std::move(f); }
    void ao_carregar_pagina(std::function<void(const std::string&, EstadoCarga)> f) override {
        carga_ = std::move(f);
    }
    void ao_pedir_fechar(std::function<void(PedidoFechar&)> f) override { fechar_ = std::move(f); }
    void ao_encerrar(std::function<void()> f) override { encerrar_ = std::move(f); }

    int executar() override;

    void emitir(std::string_view evento, const nlohmann::json& carga) override;
    void emitir_ordenado(std::string_view evento, const nlohmann::ordered_json& carga) override;
    void na_ui(std::function<void()> f) override;
    void na_ui_apos(std::chrono::milliseconds atraso, std::function<void()> f) override;
    bool na_thread_ui() const override { return executor_->na_ui(); }
    void sair(int codigo) override;
    std::shared_ptr<Janela> janela(std::string_view rotulo) override;

    Resultado<void> criar_bandeja(std::string id, std::string dica,
                                  std::vector<ItemMenuBandeja> itens,
                                  std::function<void(const std::string&)> ao_menu,
                                  std::function<void(EventoBandeja)> ao_icone) override;
    void marcar_item_bandeja(const std::string& id, bool marcado) override;
    bool bandeja_disponivel() const override;

    void avaliar_javascript(std::string_view janela, std::string script,
                            std::function<void(nlohmann::json)> resultado) override;

    void ao_tecla(std::function<bool(const TeclaShell&)> filtro) override;
    void prender_teclado(bool prender) override;
    std::string janela_para_dialogos() override;

    // UI thread: the window of that label, or null.
    JanelaWeb* widget(const QString& rotulo) const;
    const std::shared_ptr<ExecutorUi>& executor() const { return executor_; }

  private:
    void criar_janela(const ConfigJanela& cfg);
    void montar_icone_bandeja();
    void desmontar();
    void emitir_texto(std::string_view evento, std::string json);

    ConfigShell config_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QObject> ancora_;
    std::shared_ptr<ExecutorUi> executor_;
    QWebEngineProfile* perfil_ = nullptr;
    std::map<QString, QPointer<JanelaWeb>> janelas_;
    std::unique_ptr<QSystemTrayIcon> bandeja_;
    std::unique_ptr<PresencaBandeja> presenca_bandeja_;
    // The icon waits for a tray: its tooltip, its handler, and the look-out for a tray.
    QString dica_bandeja_;
    QString id_bandeja_;
    std::function<void(EventoBandeja)> ao_icone_;
    QTimer* procura_bandeja_ = nullptr;
    std::unique_ptr<QMenu> menu_bandeja_;
    std::map<std::string, QAction*> itens_bandeja_;
    std::unique_ptr<TecladoShell> teclado_;
    // The X back end of the keyboard, also a native event filter of the application.
    TecladoX11* teclado_x11_ = nullptr;
    // The main window as exported to other programs on Wayland, and the native window it was
    // exported for (hiding it drops the export).
    std::unique_ptr<ExportacaoWayland> exportacao_;
    QPointer<QWindow> exportada_;

    std::function<bool(Invocacao&)> despachar_;
    std::function<Resultado<void>()> configurar_;
    std::function<void(const std::string&, EstadoCarga)> carga_;
    std::function<void(PedidoFechar&)> fechar_;
    std::function<void()> encerrar_;
};

}  // namespace telvix::plataforma::linux_qt
