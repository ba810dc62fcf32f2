/*
 * Runs the application's window as a web page inside Qt WebEngine and connects that page to native
 * code. criar_shell registers the app scheme, creates the QApplication and hands it to ShellQt,
 * whose executar opens the window, runs the event loop and tears everything down. Page calls
 * arrive at Ponte::invocar and go to the dispatcher; replies and events return as Qt signals over
 * the web channel. Work from other threads goes through ExecutorUi, which refuses it once teardown
 * begins. Window handles hold a label and find the widget on the UI thread.
 */
#include "shell_qt.hpp"

#include "exportacao_wayland.hpp"
#include "ponte_js.hpp"
#include "presenca_bandeja.hpp"
#include "teclado_wayland.hpp"
#include "teclado_x11.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/utf8.hpp>
#include <telvix/plataforma/download.hpp>
#include <telvix/plataforma/pastas.hpp>

#include <QtGui/qguiapplication_platform.h>
#include <QBuffer>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWindow>

#include <atomic>
#include <cmath>
#include <future>

namespace telvix::plataforma::linux_qt {

namespace {

constexpr std::string_view ALVO = "telvix_plataforma::shell";
constexpr std::string_view ALVO_QT = "qt";
// Scheme and host form the page's origin. The scheme registration, the request handler and the
// origin checks all rely on this same pair.
constexpr const char* ESQUEMA = "app";
constexpr const char* HOST = "main";
// How often a tray is looked for while the icon waits for one.
constexpr int kProcuraBandejaMs = 1000;

std::string txt(const QString& s) {
    return s.toStdString();
}
QString qtxt(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Qt may call this from whichever thread logs. A fatal message is logged as an error, and Qt ends
// the process after the handler returns.
void mensagem_qt(QtMsgType tipo, const QMessageLogContext&, const QString& msg) {
    auto m = txt(msg);
    switch (tipo) {
        case QtDebugMsg:
            log::debug(ALVO_QT, m);
            break;
        case QtInfoMsg:
            log::info(ALVO_QT, m);
            break;
        case QtWarningMsg:
            log::warn(ALVO_QT, m);
            break;
        case QtCriticalMsg:
        case QtFatalMsg:
            log::error(ALVO_QT, m);
            break;
    }
}

// Serves the embedded page under app://main/.
class EsquemaApp final : public QWebEngineUrlSchemeHandler {
  public:
    EsquemaApp(ProvedorRecursos recursos, QObject* pai)
        : QWebEngineUrlSchemeHandler(pai), recursos_(std::move(recursos)) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QUrl url = job->requestUrl();
        if (job->requestMethod() != "GET" || url.host() != HOST) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        QString caminho = url.path();
        // All leading slashes go before the check below, which refuses a slash left anywhere in
        // the name.
        while (caminho.startsWith('/'))
            caminho.remove(0, 1);
        if (caminho.isEmpty())
            caminho = QStringLiteral("index.html");
        // Only the flat list of embedded files exists: no folders, no climbing out.
        if (caminho.contains('/') || caminho.contains('\\') || caminho.startsWith('.') ||
            !recursos_) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto r = recursos_(txt(caminho));
        if (!r) {
            log::warn(
                ALVO, "recurso da página não encontrado",
                {log::campo("caminho", txt(caminho)), log::exibir("erro", r.error().texto())});
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The buffer is a child of the job because the engine reads it after this function has
        // returned; it goes away with the job. The QByteArray copies the content, so the
        // provider's result may end here.
        auto* buf = new QBuffer(job);
        buf->setData(QByteArray(r->conteudo.data(), static_cast<qsizetype>(r->conteudo.size())));
        buf->open(QIODevice::ReadOnly);
        job->reply(QByteArray(r->tipo.data(), static_cast<qsizetype>(r->tipo.size())), buf);
    }

  private:
    ProvedorRecursos recursos_;
};

bool origem_da_pagina(const QUrl& url) {
    // Both parts must match. This one test decides who may call native commands, move the window
    // and start downloads.
    return url.scheme() == ESQUEMA && url.host() == HOST;
}

QString script_de_ponte() {
    QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString fonte;
    if (f.open(QIODevice::ReadOnly))
        fonte = QString::fromUtf8(f.readAll());
    else
        log::error(ALVO, "qwebchannel.js indisponível; a página fica sem ponte");
    // The library has to come first, since the bridge script uses the QWebChannel it defines.
    fonte += QStringLiteral("\n");
    fonte += QString::fromUtf8(PONTE_JS);
    return fonte;
}

// An address for the log: page content can make it huge (a data: address carries the file).
std::string endereco_para_log(const QUrl& url) {
    auto t = txt(url.toString());
    constexpr std::size_t LIMITE = 120;
    if (t.size() > LIMITE) {
        t.resize(corte_utf8(t, LIMITE));
        t += "…";
    }
    return t;
}

// A download the page made of its own content: a blob: address of the page's origin or a
// data: address, started by our page. Anything else (a page save, another address) is refused.
bool download_da_pagina(QWebEngineDownloadRequest* d) {
    // Saving a whole page is also reported as a download, so it is ruled out before the address is
    // looked at.
    if (d->isSavePageDownload())
        return false;
    // The page that started the download must itself be at our origin now; a data: address alone
    // proves nothing about who made it.
    auto* pagina = qobject_cast<PaginaTelvix*>(d->page());
    if (!pagina || !origem_da_pagina(pagina->url()))
        return false;
    const QUrl url = d->url();
    if (url.scheme() == QLatin1String("data"))
        return true;
    return url.scheme() == QLatin1String("blob") && origem_da_pagina(QUrl(url.path()));
}

// Saves the page's own downloads into the user's downloads folder, under the suggested name
// made a plain file name, never over an existing file.
void tratar_download(QWebEngineDownloadRequest* d) {
    const auto endereco = endereco_para_log(d->url());
    if (!download_da_pagina(d)) {
        log::warn(ALVO, "download recusado: só arquivos feitos pela própria página são salvos",
                  {log::campo("url", endereco)});
        d->cancel();
        return;
    }
    auto pasta = pasta_downloads();
    if (!pasta) {
        log::error(ALVO, "download recusado: pasta de downloads desconhecida",
                   {log::campo("url", endereco)});
        d->cancel();
        return;
    }
    // The suggested name comes from page content, so it is turned into a plain file name before it
    // touches a path.
    const auto nome = nome_download_seguro(txt(d->suggestedFileName()));
    // The name is claimed on disk before the download is accepted, so two downloads of the same
    // name get different files.
    auto reserva = reservar_arquivo_download(*pasta, nome);
    if (!reserva) {
        log::error(ALVO, "download recusado: não foi possível criar o arquivo",
                   {log::campo("nome", nome), log::exibir("erro", reserva.error().exibir())});
        d->cancel();
        return;
    }
    const std::filesystem::path caminho = *reserva;
    // The engine takes folder and name apart, and they can be set only before accept().
    d->setDownloadDirectory(qtxt(caminho.parent_path().string()));
    d->setDownloadFileName(qtxt(caminho.filename().string()));
    // The request is also the context object, so the connection ends with it. The lambda keeps its
    // own copy of the path for the cleanup.
    QObject::connect(
        d, &QWebEngineDownloadRequest::stateChanged, d,
        [d, caminho](QWebEngineDownloadRequest::DownloadState estado) {
            if (estado == QWebEngineDownloadRequest::DownloadCompleted) {
                log::info(ALVO, "download salvo",
                          {log::campo("caminho", caminho.string()),
                           log::campo("bytes", d->receivedBytes())});
                return;
            }
            // The other states are steps on the way, and the reservation must stay during them.
            if (estado != QWebEngineDownloadRequest::DownloadCancelled &&
                estado != QWebEngineDownloadRequest::DownloadInterrupted)
                return;
            log::warn(ALVO, "download não concluído",
                      {log::campo("caminho", caminho.string()),
                       log::campo("motivo", txt(d->interruptReasonString()))});
            // Drop the reservation, if it is still the empty file made for it.
            std::error_code ec;
            // symlink_status does not follow a link, so one put in the file's place is left alone.
            // A file that already holds bytes is kept too.
            if (std::filesystem::is_regular_file(std::filesystem::symlink_status(caminho, ec)) &&
                std::filesystem::file_size(caminho, ec) == 0 && !ec)
                std::filesystem::remove(caminho, ec);
        });
    d->accept();
}

// Handle to one window by label, usable from any thread.
class JanelaQt final : public Janela {
  public:
    // Keeps the label and not the widget: each action looks the window up again on the UI thread,
    // so a handle to a window that does not exist does nothing. The shared executor can still be
    // asked after the shell was torn down, and then refuses.
    JanelaQt(std::string rotulo, ShellQt* shell)
        : rotulo_(std::move(rotulo)), shell_(shell), executor_(shell->executor()) {}

    const std::string& rotulo() const override { return rotulo_; }
    void mostrar() override {
        agir([](JanelaWeb* w) { w->show(); });
    }
    void ocultar() override {
        agir([](JanelaWeb* w) { w->hide(); });
    }
    void desminimizar() override {
        // A window that is not minimized is left untouched, so it does not take the activation
        // from another.
        agir([](JanelaWeb* w) {
            if (w->windowState() & Qt::WindowMinimized)
                w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        });
    }
    void focar() override {
        agir([](JanelaWeb* w) {
            w->raise();
            w->activateWindow();
            w->setFocus();
        });
    }
    void elevar() override {
        agir([](JanelaWeb* w) { w->raise(); });
    }
    void minimizar() override {
        agir([](JanelaWeb* w) { w->setWindowState(w->windowState() | Qt::WindowMinimized); });
    }
    void maximizar() override {
        // Minimized and full-screen are cleared as well, because either would hide the maximized
        // state.
        agir([](JanelaWeb* w) {
            w->setWindowState((w->windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen)) |
                              Qt::WindowMaximized);
        });
    }
    void restaurar() override {
        // Full-screen is not cleared here; tela_cheia(false) does that.
        agir([](JanelaWeb* w) {
            w->setWindowState(w->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
        });
    }
    void sempre_no_topo(bool ativar) override {
        agir([ativar](JanelaWeb* w) {
            if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == ativar)
                return;
            const bool visivel = w->isVisible();
            w->setWindowFlag(Qt::WindowStaysOnTopHint, ativar);
            // Changing a window flag hides the window; put it back as it was.
            if (visivel)
                w->show();
        });
    }
    void tela_cheia(bool ativar) override {
        // Only the full-screen bit changes, so a window that was maximized before full screen is
        // maximized again afterwards.
        agir([ativar](JanelaWeb* w) {
            auto estado = w->windowState();
            w->setWindowState(ativar ? (estado | Qt::WindowFullScreen)
                                     : (estado & ~Qt::WindowFullScreen));
        });
    }
    void pedir_atencao() override {
        // A duration of 0 keeps the alert on until the window becomes active.
        agir([](JanelaWeb* w) { QApplication::alert(w, 0); });
    }
    void definir_titulo(std::string titulo) override {
        agir([t = qtxt(titulo)](JanelaWeb* w) { w->setWindowTitle(t); });
    }
    void fechar() override {
        // Always through the event loop, also from the UI thread.
        auto shell = shell_;
        auto rotulo = qtxt(rotulo_);
        // The close goes through closeEvent, where the registered handler can still prevent it.
        executor_->postar([shell, rotulo] {
            if (auto* w = shell->widget(rotulo))
                w->close();
        });
    }
    // False means that no window answered: it is absent, the event loop has ended, or the UI
    // thread did not reply within the wait.
    bool existe() override {
        return consultar([](JanelaWeb*) { return true; }).has_value();
    }
    Resultado<bool> visivel() override {
        return consultar([](JanelaWeb* w) { return w->isVisible(); });
    }
    Resultado<bool> maximizada() override {
        return consultar([](JanelaWeb* w) { return w->isMaximized(); });
    }
    Resultado<bool> minimizada() override {
        return consultar([](JanelaWeb* w) { return w->isMinimized(); });
    }
    Resultado<GeometriaJanela> geometria() override {
        return consultar([](JanelaWeb* w) {
            // The rectangle includes the frame that the window manager draws, when there is one.
            const QRect r = w->frameGeometry();
            return GeometriaJanela{r.x(), r.y(), r.width(), r.height()};
        });
    }

  private:
    // Runs at once on the UI thread and is queued from others, with no report to the caller. The
    // task copies the shell pointer and the label instead of this handle, which may be gone by the
    // time it runs.
    template <class F>
    void agir(F f) {
        auto shell = shell_;
        auto rotulo = qtxt(rotulo_);
        executor_->executar([shell, rotulo, f] {
            if (auto* w = shell->widget(rotulo))
                f(w);
        });
    }

    // Asks the window something and waits for the answer. Failure stands for three cases: no such
    // window, event loop ended, or no reply within 5 seconds.
    template <class F, class T = std::invoke_result_t<F, JanelaWeb*>>
    Resultado<T> consultar(F f) {
        auto shell = shell_;
        auto rotulo = qtxt(rotulo_);
        auto tarefa = [shell, rotulo, f]() -> Resultado<T> {
            if (auto* w = shell->widget(rotulo))
                return f(w);
            return falha("janela inexistente");
        };
        // On the UI thread the task runs directly; waiting there for a queued task would block the
        // very loop that has to run it.
        if (executor_->na_ui())
            return tarefa();
        // Shared with the task because the caller may give up after the timeout while the task is
        // still queued; it can then set the value later without touching a dead promise.
        auto promessa = std::make_shared<std::promise<Resultado<T>>>();
        auto futuro = promessa->get_future();
        if (!executor_->postar([promessa, tarefa] { promessa->set_value(tarefa()); }))
            return falha("o laço de eventos terminou");
        if (futuro.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return falha("a janela não respondeu");
        return futuro.get();
    }

    std::string rotulo_;
    ShellQt* shell_;
    std::shared_ptr<ExecutorUi> executor_;
};

// The web engine takes its own switches from after "--webEngineArgs" (unless
// QTWEBENGINE_CHROMIUM_FLAGS replaces them all). A hidden page keeps its timers as they are
// when shown: the page's one-second ticks and pulses must not be stretched to the engine's
// background wake-ups.
char g_nome_programa[] = "telvix";
// Writable arrays and not string literals: QApplication takes char** and may rearrange the list.
char g_argumentos_motor[] = "--webEngineArgs";
char g_sem_estrangulamento[] = "--disable-background-timer-throttling";
char* g_argv[] = {g_nome_programa, g_argumentos_motor, g_sem_estrangulamento, nullptr};
// The same, with the platform chosen for a Wayland desktop.
char g_opcao_plataforma[] = "-platform";
// Qt tries the platforms in this order, which gives the fallback to X.
char g_plataforma_wayland[] = "wayland;xcb";
char* g_argv_wayland[] = {g_nome_programa,    g_opcao_plataforma,    g_plataforma_wayland,
                          g_argumentos_motor, g_sem_estrangulamento, nullptr};

// On a Wayland desktop the window is a native Wayland one: only there can it ask the
// compositor for the keys the desktop keeps (Alt+Tab, Super) and use its clipboard interfaces.
// X sessions, and a platform the user chose, stay as they are; where the Wayland plugin cannot
// start, Qt falls back to X.
bool janela_wayland() {
    // All three must hold. A QT_QPA_PLATFORM that is set, even to an empty value, counts as the
    // user's choice.
    return !qEnvironmentVariableIsSet("QT_QPA_PLATFORM") &&
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
           qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

}  // namespace

// Queues f for the UI thread and tells whether it was accepted. The lock is held across the check
// and the post, so desligar() cannot clear the target in between. Since the call is queued, f
// never runs under the lock and may post again. Tasks still waiting when the target object is
// destroyed are dropped.
bool ExecutorUi::postar(std::function<void()> f) {
    std::lock_guard g(m_);
    if (!alvo_)
        return false;
    return QMetaObject::invokeMethod(alvo_, std::move(f), Qt::QueuedConnection);
}

// A call from the UI thread runs at once and so overtakes tasks already queued; use postar() where
// the order matters.
void ExecutorUi::executar(std::function<void()> f) {
    if (na_ui())
        f();
    else
        postar(std::move(f));
}

// Has to run before the target object is destroyed. Once it returns, no other thread can be in the
// middle of posting to that object.
void ExecutorUi::desligar() {
    std::lock_guard g(m_);
    alvo_ = nullptr;
}

// despachar points to the shell's own slot and not to a copy, so a dispatcher set after the window
// was made is used as well.
Ponte::Ponte(QString janela, QWebEnginePage* pagina, std::function<bool(Invocacao&)>* despachar,
             std::shared_ptr<ExecutorUi> executor, QObject* pai)
    : QObject(pai),
      janela_(std::move(janela)),
      pagina_(pagina),
      despachar_(despachar),
      executor_(std::move(executor)) {}

// Handles one command from the page. The id is the page's own and goes back unchanged with the
// reply, which is how invoke() finds its promise. Replies may come later and from another thread.
void Ponte::invocar(const QString& id, const QString& comando, const QString& argumentos,
                    bool bytes) {
    QPointer<Ponte> eu(this);
    auto executor = executor_;
    Invocacao inv;
    inv.comando = txt(comando);
    inv.janela = txt(janela_);
    // The reply hops to the UI thread before the signal is emitted. The bridge is looked at only
    // there, through the QPointer, so an answer that arrives after the window is gone is dropped.
    inv.resposta = Resposta([eu, executor, id](bool ok, std::string json) {
        executor->executar([eu, id, ok, json = qtxt(json)] {
            if (eu)
                emit eu->resposta(id, ok, json);
        });
    });
    // Only our own page may reach the native side.
    if (!pagina_ || !origem_da_pagina(pagina_->url())) {
        // The page's current address is checked on each call, because a page can navigate after
        // its bridge was set up. The page still gets a rejection, so its promise does not hang.
        log::warn(ALVO, "comando recusado de origem externa",
                  {log::campo("comando", inv.comando),
                   log::campo("origem", pagina_ ? txt(pagina_->url().toString()) : "")});
        inv.resposta.rejeitar("origem não autorizada");
        return;
    }
    if (bytes) {
        // No value at all marks a binary argument; it differs from a JSON null, which is a value.
        inv.argumentos = std::nullopt;
    } else {
        // Parsing without exceptions: text that is not JSON, such as "{", reaches the command as
        // null.
        auto v = nlohmann::json::parse(txt(argumentos), nullptr, false);
        inv.argumentos = v.is_discarded() ? nlohmann::json() : std::move(v);
    }
    const bool conhecido = despachar_ && *despachar_ && (*despachar_)(inv);
    // An unknown command is rejected here only if nobody answered yet, so the page does not get
    // two replies for one id.
    if (!conhecido && inv.resposta.pendente())
        inv.resposta.rejeitar("Command " + inv.comando + " not found");
}

void Ponte::arrastar(double x, double y) {
    // The numbers come from the page; an infinity or NaN would make no usable screen position.
    if (!pagina_ || !origem_da_pagina(pagina_->url()) || !std::isfinite(x) || !std::isfinite(y))
        return;
    // criar_janela makes the window the bridge's parent, so the parent is the window to move.
    if (auto* w = qobject_cast<JanelaWeb*>(parent()))
        w->arrastar(QPointF(x, y));
}

ArrastoJanela::ArrastoJanela(QWidget* janela, QPoint origem)
    : QObject(janela), janela_(janela), origem_(origem), inicio_(janela->pos()) {
    // The filter is on the application because the mouse events go to the web view's inner widgets
    // and not to the window itself.
    qApp->installEventFilter(this);
    // The pointer may have moved since the press: catch up with where it is now.
    seguir(QCursor::pos());
}

ArrastoJanela::~ArrastoJanela() {
    // The application object may already be gone when this runs during shutdown.
    if (qApp)
        qApp->removeEventFilter(this);
}

// Takes each pointer position of the drag. Short movements do nothing, so a click stays a click.
// Past the threshold the window manager is asked once to take over, and only if it declines is the
// window moved by hand from here.
void ArrastoJanela::seguir(QPoint ponteiro) {
    if (!ativo_ || !janela_) {
        terminar();
        return;
    }
    if (!movendo_) {
        // The distance is the sum of both axes: with a threshold of 10, 6 across and 3 down make 9
        // and nothing starts yet.
        if ((ponteiro - origem_).manhattanLength() < QApplication::startDragDistance())
            return;
        movendo_ = true;
        auto* janela = janela_->windowHandle();
        if (!janela || janela->startSystemMove()) {
            terminar();  // the window manager moves it from here on
            return;
        }
        // By hand only a restored window moves: a maximized or full-screen one stays in place.
        if (janela_->windowState() &
            (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) {
            terminar();
            return;
        }
    }
    // Counted from the start of the drag and not from the last step, so rounding does not add up.
    // A window at (100, 100), pressed at (300, 200) with the pointer now at (320, 190), goes to
    // (120, 90).
    janela_->move(inicio_ + (ponteiro - origem_));
}

void ArrastoJanela::terminar() {
    if (!ativo_)
        return;
    // Cleared first, so further events and calls are ignored until the object is deleted.
    ativo_ = false;
    qApp->removeEventFilter(this);
    // Deletion waits for the event loop, because this can run inside the object's own event filter
    // or constructor.
    deleteLater();
}

// Watches the mouse events of the whole application during a drag and returns false on every path,
// so the page still receives them.
bool ArrastoJanela::eventFilter(QObject*, QEvent* evento) {
    if (!ativo_)
        return false;
    switch (evento->type()) {
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(evento);
            if (m->buttons() & Qt::LeftButton)
                seguir(m->globalPosition().toPoint());
            else
                terminar();  // the release went elsewhere
            break;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(evento)->button() == Qt::LeftButton) {
                // The last position is applied only to a move already under way; otherwise the
                // release itself could start one.
                if (movendo_)
                    seguir(static_cast<QMouseEvent*>(evento)->globalPosition().toPoint());
                terminar();
            }
            break;
        default:
            break;
    }
    return false;
}

bool PaginaTelvix::acceptNavigationRequest(const QUrl& url, NavigationType, bool quadro_principal) {
    // Besides our own origin the page may open about:, data: and blob: addresses. These have
    // another origin, so the bridge refuses commands while the page is at one of them.
    if (origem_da_pagina(url) || url.scheme() == QLatin1String("about") ||
        url.scheme() == QLatin1String("data") || url.scheme() == QLatin1String("blob"))
        return true;
    log::warn(ALVO, "navegação para fora da página recusada",
              {log::campo("url", txt(url.toString())), log::campo("principal", quadro_principal)});
    return false;
}

void PaginaTelvix::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel nivel,
                                            const QString& mensagem, int linha,
                                            const QString& origem) {
    // Only errors reach the log as warnings; the page's other console output is kept at debug
    // level.
    if (nivel == ErrorMessageLevel)
        log::warn("telvix_plataforma::pagina", txt(mensagem),
                  {log::campo("origem", txt(origem)), log::campo("linha", linha)});
    else
        log::debug("telvix_plataforma::pagina", txt(mensagem));
}

// ao_fechar points to the shell's slot, so a close handler registered after the window was made
// still takes effect.
JanelaWeb::JanelaWeb(QString rotulo, std::function<void(PedidoFechar&)>* ao_fechar)
    : rotulo_(std::move(rotulo)), ao_fechar_(ao_fechar) {}

void JanelaWeb::arrastar(QPointF ponto) {
    // The request travels from the page; a button already released starts nothing (a move
    // started then would follow the pointer with no button held).
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton) || arrasto_ || !isVisible())
        return;
    // The page counts in its own zoomed units: at a zoom of 1.5 a press at 100 lies 150 into the
    // widget.
    const double zoom = page() ? page()->zoomFactor() : 1.0;
    arrasto_ = new ArrastoJanela(this, mapToGlobal(ponto * zoom).toPoint());
}

// Follows the events that can change whether the page is really on screen, and keeps the watch on
// the native window up to date when Qt creates or replaces it.
bool JanelaWeb::event(QEvent* evento) {
    switch (evento->type()) {
        case QEvent::Show:
        case QEvent::Hide:
            // A show or hide by the program itself starts afresh; the mark stands only for an
            // unmapping from outside.
            desmapeada_ = false;
            seguir_janela_nativa();
            break;
        case QEvent::WinIdChange:
            seguir_janela_nativa();
            break;
        default:
            break;
    }
    const bool r = QWebEngineView::event(evento);
    // After the view's own handling, which tells the page it is shown when the window is.
    if (evento->type() == QEvent::WindowStateChange || evento->type() == QEvent::Show)
        atualizar_visibilidade();
    return r;
}

bool JanelaWeb::eventFilter(QObject* objeto, QEvent* evento) {
    // Unexposed while shown: unmapped from outside; exposed again: mapped back.
    if (objeto == nativa_ && evento->type() == QEvent::Expose) {
        // A window hidden by the program is unexposed too, but isVisible() is false then, so it
        // does not count as unmapped from outside.
        desmapeada_ = isVisible() && !nativa_->isExposed();
        atualizar_visibilidade();
    }
    return QWebEngineView::eventFilter(objeto, evento);
}

void JanelaWeb::seguir_janela_nativa() {
    // windowHandle() can be null before the native window exists. The filter moves from the old
    // native window to the new one, so there is never more than one watched.
    QWindow* atual = windowHandle();
    if (atual == nativa_)
        return;
    if (nativa_)
        nativa_->removeEventFilter(this);
    nativa_ = atual;
    if (nativa_)
        nativa_->installEventFilter(this);
}

void JanelaWeb::atualizar_visibilidade() {
    auto* p = page();
    if (!p)
        return;
    // The page counts as shown only if the window is shown, not minimized and not unmapped from
    // outside. With the change passed on to the page, the engine can stop drawing for a window
    // nobody sees.
    const bool visivel = isVisible() && !isMinimized() && !desmapeada_;
    if (p->isVisible() != visivel)
        p->setVisible(visivel);
}

void JanelaWeb::closeEvent(QCloseEvent* evento) {
    // The handler runs synchronously and answers by setting impedir. Without a handler, or if it
    // leaves the field alone, the window closes.
    PedidoFechar pedido{txt(rotulo_), false};
    if (ao_fechar_ && *ao_fechar_)
        (*ao_fechar_)(pedido);
    if (pedido.impedir)
        evento->ignore();
    else
        evento->accept();
}

// Builds what the windows share: the web profile with its scheme handler and scripts, the keyboard
// holder for the display in use, and the tray detection. No window is made here; executar() does
// that. The anchor object owns the profile and is also the target of the tasks queued for the UI
// thread.
ShellQt::ShellQt(ConfigShell config, std::unique_ptr<QApplication> app)
    : config_(std::move(config)),
      app_(std::move(app)),
      ancora_(std::make_unique<QObject>()),
      executor_(std::make_shared<ExecutorUi>(ancora_.get())) {
    if (config_.pasta_perfil.empty()) {
        // A profile without a name keeps its data in memory, so storage and cache do not outlive
        // the process.
        perfil_ = new QWebEngineProfile(ancora_.get());
    } else {
        perfil_ = new QWebEngineProfile(QStringLiteral("telvix"), ancora_.get());
        perfil_->setPersistentStoragePath(qtxt(config_.pasta_perfil));
        perfil_->setCachePath(qtxt(config_.pasta_perfil + "/cache"));
    }
    perfil_->installUrlSchemeHandler(ESQUEMA, new EsquemaApp(config_.recursos, perfil_));
    QObject::connect(perfil_, &QWebEngineProfile::downloadRequested, perfil_, tratar_download);

    QWebEngineScript ponte;
    ponte.setName(QStringLiteral("telvix-ponte"));
    ponte.setSourceCode(script_de_ponte());
    ponte.setInjectionPoint(QWebEngineScript::DocumentCreation);
    ponte.setWorldId(QWebEngineScript::MainWorld);
    // Frames inside the page do not get the bridge.
    ponte.setRunsOnSubFrames(false);
    perfil_->scripts()->insert(ponte);
    int n = 0;
    for (const auto& extra : config_.scripts_adicionais) {
        QWebEngineScript s;
        s.setName(QStringLiteral("telvix-extra-%1").arg(++n));
        s.setSourceCode(qtxt(extra));
        s.setInjectionPoint(QWebEngineScript::DocumentCreation);
        s.setWorldId(QWebEngineScript::MainWorld);
        s.setRunsOnSubFrames(false);
        perfil_->scripts()->insert(s);
    }

    // Null when Qt does not run on X, so the same test picks the keyboard code below.
    auto* x11 = app_->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->connection()) {
        // Tells the keyboard code which X windows belong to the shell. internalWinId() is used
        // because winId() would create a native window just by being asked.
        auto t = std::make_unique<TecladoX11>(x11->connection(), [this](xcb_window_t w) {
            for (const auto& [_, j] : janelas_)
                if (j && j->internalWinId() == w)
                    return true;
            return false;
        });
        // A plain pointer is kept next to the owning one because only this type is a native event
        // filter, and it has to be removed from the application before it is destroyed.
        teclado_x11_ = t.get();
        app_->installNativeEventFilter(teclado_x11_);
        teclado_ = std::move(t);
    } else if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        // On other platforms teclado_ stays null, and requests to hold the keyboard do nothing.
        teclado_ = std::make_unique<TecladoWayland>([this](const QWindow* w) {
            for (const auto& [_, j] : janelas_)
                if (j && j->windowHandle() == w)
                    return true;
            return false;
        });
    }
    presenca_bandeja_ = std::make_unique<PresencaBandeja>(x11 ? x11->connection() : nullptr);

    if (config_.recursos) {
        if (auto logo = config_.recursos("telvix-logo.png")) {
            QPixmap p;
            // A missing or unreadable image leaves the default icon. The tray icon later takes the
            // same picture from the application.
            if (p.loadFromData(reinterpret_cast<const uchar*>(logo->conteudo.data()),
                               static_cast<uint>(logo->conteudo.size())))
                QApplication::setWindowIcon(QIcon(p));
        }
    }
}

ShellQt::~ShellQt() {
    desmontar();
}

// Takes everything down in dependency order. It runs at the end of executar() and again from the
// destructor; the second run stops at the empty app_.
void ShellQt::desmontar() {
    // First of all, so that no thread can queue work for objects that are about to go.
    executor_->desligar();
    if (!app_)
        return;
    if (teclado_x11_)
        app_->removeNativeEventFilter(teclado_x11_);
    teclado_x11_ = nullptr;
    teclado_.reset();  // lets the keyboard go
    exportacao_.reset();
    // The icon goes before the menu, because it uses the menu without owning it.
    bandeja_.reset();
    procura_bandeja_ = nullptr;  // the anchor's child, gone with it
    menu_bandeja_.reset();
    itens_bandeja_.clear();
    // Windows own their pages, and a page must not outlive its profile. The profile belongs to the
    // anchor, so the windows go first.
    for (auto& [_, w] : janelas_)
        if (w)
            delete w.data();
    janelas_.clear();
    ancora_.reset();
    app_.reset();
    // Messages that Qt still produces from here on go to its default handler.
    qInstallMessageHandler(nullptr);
}

// Builds a window with its page, web channel and bridge, connects the page's signals and then
// loads the page. UI thread only, as it creates widgets.
void ShellQt::criar_janela(const ConfigJanela& cfg) {
    auto* w = new JanelaWeb(qtxt(cfg.rotulo), &fechar_);
    // Closing only hides the window; the object stays until desmontar() and can be shown again by
    // its label.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* pagina = new PaginaTelvix(perfil_, w);
    auto* s = pagina->settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);

    auto* canal = new QWebChannel(pagina);
    w->ponte = new Ponte(qtxt(cfg.rotulo), pagina, &despachar_, executor_, w);
    // The page's script looks for the object under exactly this name in canal.objects, so both
    // must change together.
    canal->registerObject(QStringLiteral("telvix"), w->ponte);
    pagina->setWebChannel(canal);
    w->setPage(pagina);

    // The request is left unanswered, so no new window opens.
    QObject::connect(pagina, &QWebEnginePage::newWindowRequested,
                     [](QWebEngineNewWindowRequest&) {});
    QObject::connect(pagina, &QWebEnginePage::fullScreenRequested,
                     [w](QWebEngineFullScreenRequest pedido) {
                         // Full screen asked for by the page is granted, and the window follows
                         // it. The other state bits are kept, so a maximized window comes back
                         // maximized.
                         pedido.accept();
                         auto e = w->windowState();
                         w->setWindowState(pedido.toggleOn() ? (e | Qt::WindowFullScreen)
                                                             : (e & ~Qt::WindowFullScreen));
                     });
    const std::string rotulo = cfg.rotulo;
    // A page that dies or starts afresh no longer takes the keys: the keyboard is not held
    // for it until a new page asks again.
    QObject::connect(
        pagina, &QWebEnginePage::renderProcessTerminated,
        [this, rotulo](QWebEnginePage::RenderProcessTerminationStatus status, int codigo) {
            log::warn(ALVO, "o processo da página terminou",
                      {log::campo("janela", rotulo), log::campo("status", static_cast<int>(status)),
                       log::campo("codigo", codigo)});
            if (teclado_)
                teclado_->prender(false);
        });
    QObject::connect(pagina, &QWebEnginePage::loadStarted, [this, rotulo] {
        if (teclado_)
            teclado_->prender(false);
        if (carga_)
            carga_(rotulo, EstadoCarga::Iniciada);
    });
    QObject::connect(pagina, &QWebEnginePage::loadFinished, [this, rotulo](bool) {
        if (carga_)
            carga_(rotulo, EstadoCarga::Concluida);
    });

    w->setWindowTitle(qtxt(cfg.titulo));
    if (cfg.sem_moldura)
        w->setWindowFlag(Qt::FramelessWindowHint, true);
    w->setMinimumSize(cfg.largura_minima, cfg.altura_minima);
    w->resize(cfg.largura, cfg.altura);
    // Set after resize(), so the configured size is what the window returns to when restored.
    if (cfg.maximizada)
        w->setWindowState(Qt::WindowMaximized);
    // Entered before the page loads, so lookups by label already find the window when the first
    // page events arrive.
    janelas_[qtxt(cfg.rotulo)] = w;

    QUrl url;
    url.setScheme(ESQUEMA);
    url.setHost(HOST);
    url.setPath(QStringLiteral("/") + qtxt(cfg.pagina));
    w->load(url);
    if (cfg.visivel)
        w->show();
}

int ShellQt::executar() {
    // The window exists before the setup function runs, so that function can already reach it by
    // label.
    criar_janela(config_.janela);
    int codigo = CODIGO_FALHA_CONFIGURACAO;
    // No setup function counts as success. If setup fails, the event loop never starts and the
    // failure code is returned after the same teardown.
    auto r = configurar_ ? configurar_() : Resultado<void>{};
    if (r)
        codigo = app_->exec();
    else
        log::error(ALVO, "falha na configuração do app", {log::exibir("erro", r.error().texto())});
    // From here on requests from other threads are refused; the Qt objects go away now,
    // while this object stays valid for whoever still holds it. Then the application stops
    // what it started, so that nothing of it runs on while the process exits.
    desmontar();
    if (encerrar_)
        encerrar_();
    return codigo;
}

// Sends an event to the page from any thread. The check for a running executor only saves the work
// of writing out the JSON; postar() decides again. Bytes that are not valid UTF-8 are replaced,
// where the default would throw.
void ShellQt::emitir(std::string_view evento, const nlohmann::json& carga) {
    if (executor_->ativo())
        emitir_texto(evento, carga.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Same path as emitir(), but the object's keys keep the order in which they were added.
void ShellQt::emitir_ordenado(std::string_view evento, const nlohmann::ordered_json& carga) {
    if (executor_->ativo())
        emitir_texto(evento, carga.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void ShellQt::emitir_texto(std::string_view evento, std::string texto) {
    auto json = qtxt(texto);
    auto nome = qtxt(evento);
    // Queued even from the UI thread, so events reach the page in the order they were posted.
    // Every window with a bridge gets them, and the page's script picks the listeners by name.
    executor_->postar([this, nome, json] {
        for (auto& [_, w] : janelas_)
            if (w && w->ponte)
                emit w->ponte->evento(nome, json);
    });
}

void ShellQt::na_ui(std::function<void()> f) {
    // The result is not passed on: after teardown has begun, f is dropped without notice.
    executor_->postar(std::move(f));
}

void ShellQt::na_ui_apos(std::chrono::milliseconds atraso, std::function<void()> f) {
    // The timer belongs to the anchor, so it goes away with the shell's objects.
    executor_->postar([this, atraso, f = std::move(f)]() mutable {
        QTimer::singleShot(atraso, ancora_.get(), std::move(f));
    });
}

void ShellQt::sair(int codigo) {
    // Queued, so work posted earlier still runs, and a request made during setup takes effect once
    // the loop starts; an exit() called before exec() would be lost.
    if (!executor_->postar([codigo] { QCoreApplication::exit(codigo); }))
        QCoreApplication::exit(codigo);
}

std::shared_ptr<Janela> ShellQt::janela(std::string_view rotulo) {
    // The handle is made without checking the label; ask existe() to learn whether there is such a
    // window.
    return std::make_shared<JanelaQt>(std::string(rotulo), this);
}

JanelaWeb* ShellQt::widget(const QString& rotulo) const {
    auto it = janelas_.find(rotulo);
    // Null for an unknown label and also for a window already destroyed. UI thread only, since the
    // map has no lock.
    return it == janelas_.end() ? nullptr : it->second.data();
}

bool ShellQt::bandeja_disponivel() const {
    return presenca_bandeja_ && presenca_bandeja_->presente();
}

// Builds the menu now and the icon as soon as there is a tray. Success therefore does not mean
// that an icon is visible yet. A later call replaces the menu, the texts and the icon.
Resultado<void> ShellQt::criar_bandeja(std::string id, std::string dica,
                                       std::vector<ItemMenuBandeja> itens,
                                       std::function<void(const std::string&)> ao_menu,
                                       std::function<void(EventoBandeja)> ao_icone) {
    menu_bandeja_ = std::make_unique<QMenu>();
    itens_bandeja_.clear();
    for (const auto& item : itens) {
        // An entry with an empty id is a separator and cannot be reached by marcar_item_bandeja().
        if (item.id.empty()) {
            menu_bandeja_->addSeparator();
            continue;
        }
        auto* acao = menu_bandeja_->addAction(qtxt(item.texto));
        if (!acao)
            return falha("não foi possível criar o item de menu " + item.id);
        acao->setCheckable(item.marcavel);
        if (item.marcavel)
            acao->setChecked(item.marcado);
        itens_bandeja_[item.id] = acao;
        QObject::connect(acao, &QAction::triggered, [ao_menu, id = item.id, acao, item] {
            // The handler owns the check mark: undo Qt's own toggle first.
            if (item.marcavel)
                acao->setChecked(!acao->isChecked());
            if (ao_menu)
                ao_menu(id);
        });
    }
    // Kept as members because the icon may be made much later, from the timer.
    id_bandeja_ = qtxt(id);
    dica_bandeja_ = qtxt(dica);
    ao_icone_ = std::move(ao_icone);
    bandeja_.reset();
    if (bandeja_disponivel()) {
        montar_icone_bandeja();
        return {};
    }
    // No tray yet (a panel that starts after the program): the icon is made when one comes.
    log::info(ALVO, "nenhuma bandeja por enquanto; o ícone aparece quando uma surgir");
    // The timer is made once and reused by later calls; making another would connect the search
    // twice.
    if (!procura_bandeja_) {
        procura_bandeja_ = new QTimer(ancora_.get());
        procura_bandeja_->setInterval(kProcuraBandejaMs);
        QObject::connect(procura_bandeja_, &QTimer::timeout, [this] {
            if (!bandeja_disponivel())
                return;
            procura_bandeja_->stop();
            montar_icone_bandeja();
        });
    }
    procura_bandeja_->start();
    return {};
}

void ShellQt::montar_icone_bandeja() {
    if (procura_bandeja_)
        procura_bandeja_->stop();
    // Used only for the log line below: without an X tray it must have been the D-Bus one that was
    // found.
    const bool dbus = presenca_bandeja_ && !presenca_bandeja_->x_presente();
    bandeja_ = std::make_unique<QSystemTrayIcon>();
    bandeja_->setObjectName(id_bandeja_);
    bandeja_->setToolTip(dica_bandeja_);
    bandeja_->setIcon(QApplication::windowIcon());
    bandeja_->setContextMenu(menu_bandeja_.get());
    QObject::connect(bandeja_.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason r) {
                         // The handler is called for every kind of activation; those other than a
                         // single or double click arrive with the event's default type.
                         EventoBandeja e;
                         if (r == QSystemTrayIcon::Trigger)
                             e.tipo = EventoBandeja::Tipo::Clique;
                         else if (r == QSystemTrayIcon::DoubleClick)
                             e.tipo = EventoBandeja::Tipo::DuploClique;
                         if (ao_icone_)
                             ao_icone_(e);
                     });
    bandeja_->show();
    log::info(ALVO, "ícone na bandeja", {log::campo("bandeja", dbus ? "dbus" : "x11")});
}

void ShellQt::marcar_item_bandeja(const std::string& id, bool marcado) {
    // An unknown id is ignored. setChecked() does not emit triggered, so the menu handler is not
    // called for a mark set here.
    auto it = itens_bandeja_.find(id);
    if (it != itens_bandeja_.end())
        it->second->setChecked(marcado);
}

void ShellQt::ao_tecla(std::function<bool(const TeclaShell&)> filtro) {
    // Where no keyboard code exists for the platform, the filter is dropped and never called.
    if (teclado_)
        teclado_->definir_filtro(std::move(filtro));
}

void ShellQt::prender_teclado(bool prender) {
    // The hold is decided on the UI thread, so a call from another thread returns before the
    // keyboard is taken or given back.
    executor_->executar([this, prender] {
        if (teclado_)
            teclado_->prender(prender);
    });
}

// Names the main window so that a dialog of another process can be attached to it. An empty string
// means there is no parent to name: window hidden, platform unknown or no answer in time.
std::string ShellQt::janela_para_dialogos() {
    auto nome = [this]() -> std::string {
        auto* w = widget(qtxt(config_.janela.rotulo));
        QWindow* nativa = w && w->isVisible() ? w->windowHandle() : nullptr;
        if (!nativa)
            return {};
        // On X the name is the window number in hexadecimal: 62914567 gives "x11:3c00007".
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            return "x11:" + QString::number(nativa->winId(), 16).toStdString();
        if (QGuiApplication::platformName() != QLatin1String("wayland"))
            return {};
        if (!exportacao_)
            exportacao_ = std::make_unique<ExportacaoWayland>();
        // An export belongs to one native window. When Qt has made a new one, the old export is
        // forgotten and the new window is watched for being hidden.
        if (exportada_ != nativa) {
            // A hidden window loses its place on the desktop, and its export with it.
            exportacao_->esquecer();
            exportada_ = nativa;
            QObject::connect(nativa, &QWindow::visibleChanged, ancora_.get(), [this](bool v) {
                if (!v && exportacao_)
                    exportacao_->esquecer();
            });
        }
        return exportacao_->identificar(nativa);
    };
    // Run directly on the UI thread for the same reason as in JanelaQt::consultar: waiting there
    // would block the loop that has to answer.
    if (executor_->na_ui())
        return nome();
    auto promessa = std::make_shared<std::promise<std::string>>();
    auto futuro = promessa->get_future();
    if (!executor_->postar([promessa, nome] { promessa->set_value(nome()); }))
        return {};
    // After 2 seconds the caller goes on without a parent window. The promise is shared, so the
    // late task can still finish.
    if (futuro.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
        return {};
    return futuro.get();
}

void ShellQt::avaliar_javascript(std::string_view janela, std::string script,
                                 std::function<void(nlohmann::json)> resultado) {
    auto rotulo = qtxt(janela);
    // The script must be a single expression, as it stands inside "return (...)". "1+1" comes back
    // as {"ok":true,"v":2}, an exception as ok false with its text, and an undefined result as
    // {"ok":true} with no v. A promise is not waited for.
    auto fonte = QStringLiteral(
                     "(function(){try{return JSON.stringify({ok:true,v:(function(){return (%1);})()"
                     "});}catch(e){return JSON.stringify({ok:false,v:String(e)});}})()")
                     .arg(qtxt(script));
    // The callback runs on the UI thread. If the executor already refuses work, it is not called
    // at all.
    executor_->postar([this, rotulo, fonte, resultado] {
        auto* w = widget(rotulo);
        if (!w) {
            resultado(nlohmann::json{{"ok", false}, {"v", "janela inexistente"}});
            return;
        }
        w->page()->runJavaScript(fonte, [resultado](const QVariant& v) {
            // A script that does not even parse runs nothing, not even the try, so the engine
            // returns no text; that case is reported as "sem resultado".
            auto j = nlohmann::json::parse(txt(v.toString()), nullptr, false);
            if (j.is_discarded())
                j = nlohmann::json{{"ok", false}, {"v", "sem resultado"}};
            resultado(std::move(j));
        });
    });
}

}  // namespace telvix::plataforma::linux_qt

namespace telvix::plataforma {

// Does the steps Qt wants before the application object exists, creates that object and passes it
// to the shell. The thread that calls this becomes the UI thread.
Resultado<std::unique_ptr<Shell>> criar_shell(ConfigShell config) {
    static std::once_flag esquema;
    // The scheme has to be registered before the engine starts, and once per process; registering
    // it later has no effect.
    std::call_once(esquema, [] {
        QWebEngineUrlScheme s(linux_qt::ESQUEMA);
        s.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        s.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
        s.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                   QWebEngineUrlScheme::LocalAccessAllowed);
        QWebEngineUrlScheme::registerScheme(s);
    });
    // The engine starts once per process: a second shell cannot be built, not even after the
    // first one is gone.
    static std::atomic<bool> criado{false};
    if (criado.exchange(true) || QCoreApplication::instance())
        return falha("o shell já foi criado neste processo");
    // Installed before the application is created, so messages from its start, such as a platform
    // plugin that fails, also reach the log.
    qInstallMessageHandler(linux_qt::mensagem_qt);
    // Qt WebEngine needs shared OpenGL contexts, and the attribute counts only if set before the
    // application is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setApplicationName(QString::fromStdString(config.nome_produto));
    QCoreApplication::setApplicationVersion(QString::fromStdString(config.versao));
    QCoreApplication::setOrganizationDomain(QString::fromStdString(config.id_aplicacao));
    const bool wayland = linux_qt::janela_wayland();
    // Static because QApplication keeps a reference to it for its whole life. The numbers count
    // the entries of the two lists without the closing null: five with the platform option, three
    // without.
    static int argc = wayland ? 5 : 3;
    auto app =
        std::make_unique<QApplication>(argc, wayland ? linux_qt::g_argv_wayland : linux_qt::g_argv);
    log::info(linux_qt::ALVO, "janela do shell",
              {log::campo("plataforma", QGuiApplication::platformName().toStdString())});
    // Closing the last visible window ends exec(), and with it executar() goes on to the teardown.
    app->setQuitOnLastWindowClosed(true);
    return std::unique_ptr<Shell>(
        std::make_unique<linux_qt::ShellQt>(std::move(config), std::move(app)));
}

}  // namespace telvix::plataforma
