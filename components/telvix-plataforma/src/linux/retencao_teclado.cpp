#include "retencao_teclado.hpp"

#include <telvix/core/log.hpp>

namespace telvix::plataforma::linux_qt {

namespace {

constexpr std::string_view ALVO = "telvix_plataforma::teclado";

// How soon a refused hold is tried again (another program held the keyboard for a moment,
// or the window was not viewable yet).
constexpr int kNovaTentativaMs = 100;
// How often the UI thread shows the watch it is alive while it holds the keyboard.
constexpr int kPulsoMs = 250;

}  // namespace

RetencaoTeclado::RetencaoTeclado(std::unique_ptr<MeioRetencao> meio, xcb_connection_t* x11,
                                 std::function<void()> ao_tomar)
    : meio_(std::move(meio)), ao_tomar_(std::move(ao_tomar)) {
    nova_tentativa_.setSingleShot(true);
    nova_tentativa_.setInterval(kNovaTentativaMs);
    QObject::connect(&nova_tentativa_, &QTimer::timeout, [this] { avaliar(); });
    pulso_.setInterval(kPulsoMs);
    QObject::connect(&pulso_, &QTimer::timeout, [this] {
        if (vigia_)
            vigia_->pulso();
        // the watch let the keyboard go while this thread was away
        if (vigia_ && vigia_->preso() == 0)
            pulso_.stop();
    });
    if (meio_)
        vigia_ = std::make_unique<VigiaTeclado>(*meio_, x11, PRAZO_SEM_RESPOSTA, [this] {
            QMetaObject::invokeMethod(
                &contexto_, [this] { avaliar(); }, Qt::QueuedConnection);
        });
}

RetencaoTeclado::~RetencaoTeclado() {
    soltar();
    vigia_.reset();  // its thread ends before the means it uses
}

void RetencaoTeclado::prender(bool prender) {
    querer_ = prender;
    avaliar();
}

void RetencaoTeclado::soltar() {
    nova_tentativa_.stop();
    pulso_.stop();
    if (vigia_)
        vigia_->soltar();
}

void RetencaoTeclado::avaliar() {
    if (!vigia_)
        return;
    const JanelaTeclado alvo = querer_ ? meio_->janela_em_foco() : 0;
    const JanelaTeclado antes = vigia_->preso();
    if (alvo == 0 || (antes != 0 && antes != alvo))
        soltar();
    if (alvo == 0)
        return;
    // While the screen saver or locker runs the keyboard is its own; the watch calls back
    // when it ends.
    if (vigia_->protetor_ligado())
        return;
    // Taken again even when it seems held: an X server drops a grab by itself when its window
    // stops being viewable. A hold already in place is only renewed.
    if (vigia_->tomar(alvo)) {
        pulso_.start();
        if (antes != alvo) {
            if (ao_tomar_)
                ao_tomar_();
            log::debug(ALVO, "teclado tomado para a janela");
        }
        return;
    }
    pulso_.stop();
    tentar_de_novo();
}

void RetencaoTeclado::tentar_de_novo() {
    // Not pushed back when already due: another client that grabs and lets go over and over
    // (a locker trying its luck) sends a focus change each time.
    if (!nova_tentativa_.isActive())
        nova_tentativa_.start();
}

}  // namespace telvix::plataforma::linux_qt
