/*
 * Tells whether a tray can show an icon at this moment, by asking the X server and the session
 * bus. The constructor works out the name of the X tray selection once and keeps its atom, and
 * later questions look up the owner of that selection. The D-Bus side keeps no state and asks the
 * watcher afresh on each call. The questions wait for their answers, so a call can hold up the
 * calling thread.
 */
#include "presenca_bandeja.hpp"

#include <telvix/plataforma/ambiente.hpp>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include <cstdlib>
#include <memory>

namespace telvix::plataforma::linux_qt {

namespace {

const QString kServicoVigia = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kCaminhoVigia = QStringLiteral("/StatusNotifierWatcher");
// How long the watcher may take to say whether a panel shows its items.
constexpr int kEsperaVigiaMs = 1000;

struct LiberarC {
    void operator()(void* p) const { std::free(p); }
};

// The screen of DISPLAY (":0.1" is screen 1); 0 when it names none.
int tela_padrao() {
    auto d = ler_variavel_ambiente("DISPLAY");
    if (!d.tem_valor())
        return 0;
    const auto dois_pontos = d.valor.rfind(':');
    const auto ponto = d.valor.rfind('.');
    // The dot counts only after the last colon, so dots in a host name are not read as a screen:
    // "pc.local:0" has its dot before the colon and gives 0.
    if (dois_pontos == std::string::npos || ponto == std::string::npos || ponto < dois_pontos)
        return 0;
    return std::atoi(d.valor.c_str() + ponto + 1);
}

}  // namespace

PresencaBandeja::PresencaBandeja(xcb_connection_t* x) : x_(x) {
    if (!x_)
        return;
    const std::string nome = "_NET_SYSTEM_TRAY_S" + std::to_string(tela_padrao());
    // The 0 asks the server to create the atom when it does not exist yet, so a tray that starts
    // after this program is found under the same atom.
    std::unique_ptr<xcb_intern_atom_reply_t, LiberarC> r(xcb_intern_atom_reply(
        x_, xcb_intern_atom(x_, 0, static_cast<std::uint16_t>(nome.size()), nome.c_str()),
        nullptr));
    // With no reply the atom stays XCB_NONE and x_presente() answers false from then on.
    if (r)
        selecao_ = r->atom;
}

bool PresencaBandeja::x_presente() {
    if (!x_ || selecao_ == XCB_NONE)
        return false;
    // A round trip to the server. A tray claims its place by owning this selection, so an owner of
    // XCB_NONE means none is running on that screen.
    std::unique_ptr<xcb_get_selection_owner_reply_t, LiberarC> r(
        xcb_get_selection_owner_reply(x_, xcb_get_selection_owner(x_, selecao_), nullptr));
    return r && r->owner != XCB_NONE;
}

bool PresencaBandeja::dbus_presente() {
    auto barramento = QDBusConnection::sessionBus();
    if (!barramento.isConnected() || !barramento.interface())
        return false;
    if (!barramento.interface()->isServiceRegistered(kServicoVigia).value())
        return false;
    // A watcher with no panel behind it shows nothing (and Qt would not use it either).
    auto pedido = QDBusMessage::createMethodCall(kServicoVigia, kCaminhoVigia,
                                                 QStringLiteral("org.freedesktop.DBus.Properties"),
                                                 QStringLiteral("Get"));
    // Get takes an interface name and then a property name; the watcher's interface has the same
    // name as its service, so one constant serves for both.
    pedido << kServicoVigia << QStringLiteral("IsStatusNotifierHostRegistered");
    const auto resposta = barramento.call(pedido, QDBus::Block, kEsperaVigiaMs);
    if (resposta.type() != QDBusMessage::ReplyMessage || resposta.arguments().isEmpty())
        return false;
    // Get wraps the value in a D-Bus variant, so it is unwrapped twice: out of the QDBusVariant
    // and then out of the QVariant inside it.
    return qvariant_cast<QDBusVariant>(resposta.arguments().first()).variant().toBool();
}

bool PresencaBandeja::presente() {
    // The bus is asked only when the X tray is missing, which spares the blocking call on most X
    // desktops.
    return x_presente() || dbus_presente();
}

}  // namespace telvix::plataforma::linux_qt
