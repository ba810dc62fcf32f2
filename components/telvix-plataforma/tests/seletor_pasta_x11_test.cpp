// The folder dialog on an X display: shown from its own thread with the caller's title and
// the "Salvar aqui" button, opened at the starting folder; cancelling gives none and
// accepting gives the chosen folder.
#include "apoio/pasta_temporaria.hpp"

#include <telvix/plataforma/seletor_pasta.hpp>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace telvix::plataforma;
using telvix::teste::PastaTemporaria;
namespace fs = std::filesystem;

namespace {

// What the dialog showed when the watcher found it, copied out because the dialog may be gone by
// the time the test compares.
struct Visto {
    QString titulo;
    QString botao;
    QString pasta;
};

// Runs `selecionar_pasta` on a thread while this (UI) thread serves the dialog; `agir` gets
// the dialog once it is shown.
ResultadoSeletor rodar(const std::string& titulo, std::optional<fs::path> inicial,
                       std::function<void(QFileDialog&)> agir, Visto& visto) {
    // launch::async forces a real thread; a deferred call would run only inside get(), with nobody
    // left to serve the dialog.
    auto fut = std::async(std::launch::async,
                          [&] { return selecionar_pasta(titulo, RetanguloTela{}, inicial); });
    QTimer vigia;
    // The timer fires only while the loop below processes events, so this runs on the UI thread
    // and may touch widgets directly.
    QObject::connect(&vigia, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QFileDialog*>(w);
            if (!d || !d->isVisible())
                continue;
            // Recorded before `agir`, which may close the dialog or change its folder.
            visto = {d->windowTitle(), d->labelText(QFileDialog::Accept),
                     d->directory().absolutePath()};
            agir(*d);
            return;
        }
    });
    vigia.start(20);
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The zero wait only polls the future; blocking on it would stop the event loop the dialog
    // needs.
    while (fut.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < limite)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    vigia.stop();
    // On a timeout the dialogs are rejected so that the worker's call can end; get() below waits
    // for it without a limit.
    if (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ADD_FAILURE() << "o seletor não terminou";
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w))
                d->reject();
    }
    return fut.get();
}

}  // namespace

TEST(SeletorPastaX11, CancelarDaNenhumaEEscolherDaAPasta) {
    // QApplication keeps references to argc and argv, so these must outlive `app`.
    int argc = 1;
    char nome[] = "telvix-teste";
    char* argv[] = {nome, nullptr};
    QApplication app(argc, argv);
    PastaTemporaria t;
    fs::create_directory(t / "escolhida");

    Visto visto;
    auto r = rodar(
        "Telvix — pasta para os arquivos recebidos", t.caminho(),
        [](QFileDialog& d) { d.reject(); }, visto);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    // Cancelling is a successful result holding an empty optional, distinct from an error.
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(visto.titulo.toStdString(), "Telvix — pasta para os arquivos recebidos");
    EXPECT_EQ(visto.botao.toStdString(), "Salvar aqui");
    EXPECT_EQ(fs::path(visto.pasta.toStdString()), t.caminho());

    const auto escolhida = t / "escolhida";
    r = rodar(
        "Telvix — onde salvar o arquivo enviado pelo suporte", std::nullopt,
        [&](QFileDialog& d) {
            d.setDirectory(QString::fromStdString(escolhida.string()));
            // Called by name because QFileDialog::accept is protected, and queued so that it runs
            // from the event loop after this callback has returned.
            QMetaObject::invokeMethod(&d, "accept", Qt::QueuedConnection);
        },
        visto);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    ASSERT_TRUE(r->has_value());
    // The first * opens the result and the second the optional; canonical resolves links on both
    // sides, so two spellings of one folder compare equal.
    EXPECT_EQ(fs::canonical(**r), fs::canonical(escolhida));
    EXPECT_EQ(visto.titulo.toStdString(), "Telvix — onde salvar o arquivo enviado pelo suporte");
}

TEST(SeletorPastaX11, SemInterfaceGraficaEhErro) {
    // No QApplication exists in this test, so the call has to return an error at once instead of
    // waiting for a UI thread to serve it.
    auto r = selecionar_pasta("x", RetanguloTela{}, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto(), "seletor: interface gráfica indisponível");
}
