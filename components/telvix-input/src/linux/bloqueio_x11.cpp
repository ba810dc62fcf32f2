// The input lock on X11: every physical keyboard and pointer (the slave devices other than the
// XTEST ones) is grabbed through XInput2 on the root window, selecting only their key events.
// A grabbed slave is detached from its master for the grab's life, so its events move no
// cursor and reach no window, while XTest input keeps flowing through the XTEST devices. The
// key events come to the lock alone, which watches them for Ctrl+Alt+Del: the person at the
// machine can always take it back.
// The server ends a client's grabs when its connection closes, so a crash of the program
// never leaves the machine without its own keyboard and mouse. XCB reports protocol errors as
// values, so a device that vanishes meanwhile cannot end the process.
#include "backends.hpp"

#include <telvix/input/bloqueio_entrada.hpp>

#include "atencao_segura_x11.hpp"
#include "soltar_presos_x11.hpp"
#include "xcb_ponteiros.hpp"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace telvix::input {

namespace {

bool eh_xtest(std::string_view nome) {
    return nome.find("XTEST") != std::string_view::npos;
}

class BloqueioX11 final : public BloqueioEntrada {
  public:
    explicit BloqueioX11(std::string nome) : nome_(std::move(nome)) {}
    ~BloqueioX11() override { desbloquear(); }

    std::uint32_t bloquear() override {
        if (bloqueado_)
            return 0;
        if (auto e = conectar(); e != 0)
            return e;
        atencao_.emplace(opcode_input_);
        atencao_pedida_ = false;
        // devices that come while locked are announced from here on (see incluir_novos)
        avisar_hierarquia(true);
        if (auto e = agarrar_fisicos(); e != 0) {
            desbloquear();
            return e;
        }
        bloqueado_ = true;
        // what the taken devices held stays down on their masters: let it go
        if (!agarrados_.empty())
            soltar_presos_x11(nome_);
        return 0;
    }

    std::uint32_t incluir_novos() override {
        if (!bloqueado_ || !conexao_)
            return 0;
        ler_eventos();
        if (!hierarquia_mudou_)
            return 0;
        hierarquia_mudou_ = false;
        return agarrar_fisicos();
    }

    void desbloquear() override {
        if (conexao_) {
            for (auto id : agarrados_)
                xcb_input_xi_ungrab_device(conexao_.get(), XCB_CURRENT_TIME, id);
            avisar_hierarquia(false);
            // the round trip makes sure the server has handed the devices back on return
            PtrC<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(
                conexao_.get(), xcb_get_input_focus(conexao_.get()), nullptr));
        }
        agarrados_.clear();
        bloqueado_ = false;
        hierarquia_mudou_ = false;
        atencao_pedida_ = false;
        atencao_.reset();
    }

    bool desktop_entrada_acessivel() override {
        // No other input desktop exists on X. What stands for the system taking input back is
        // Ctrl+Alt+Del on a held keyboard; otherwise losing the display itself.
        perdida_ = false;
        if (bloqueado_ && conexao_) {
            ler_eventos();
            if (atencao_pedida_)
                return false;
        }
        bool alcancado = false;
        if (!conexao_) {
            alcancado = conectar() == 0;
        } else {
            auto* c = conexao_.get();
            auto r = PtrC<xcb_get_input_focus_reply_t>(
                xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            alcancado = r && xcb_connection_has_error(c) == 0;
        }
        perdida_ = !alcancado;
        return alcancado;
    }

    bool sessao_perdida() override { return perdida_; }

  private:
    xcb_window_t raiz_() const {
        return xcb_setup_roots_iterator(xcb_get_setup(conexao_.get())).data->root;
    }

    // What the server sent since the last look: device changes, and the held keyboards' keys.
    void ler_eventos() {
        while (auto ev = PtrC<xcb_generic_event_t>(xcb_poll_for_event(conexao_.get()))) {
            const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(ev.get());
            if ((ev->response_type & 0x7f) == XCB_GE_GENERIC && ge->extension == opcode_input_ &&
                ge->event_type == XCB_INPUT_HIERARCHY)
                hierarquia_mudou_ = true;
            else if (atencao_ && atencao_->tratar(*ev))
                atencao_pedida_ = true;
        }
    }

    void avisar_hierarquia(bool ligar) {
        struct {
            xcb_input_event_mask_t cabeca;
            std::uint32_t mascara;
        } m{{XCB_INPUT_DEVICE_ALL, 1},
            ligar ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_HIERARCHY} : 0};
        xcb_input_xi_select_events(conexao_.get(), raiz_(), 1, &m.cabeca);
    }

    // The enabled keyboards and pointers other than the XTEST ones, floating ones too: they
    // still deliver events to programs that ask for them, and one that another program has
    // grabbed makes the lock fail instead of coming back unlocked when that program lets go.
    std::optional<std::vector<xcb_input_device_id_t>> fisicos() {
        auto* c = conexao_.get();
        auto lista = PtrC<xcb_input_xi_query_device_reply_t>(xcb_input_xi_query_device_reply(
            c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
        if (!lista)
            return std::nullopt;
        std::vector<xcb_input_device_id_t> alvos;
        for (auto it = xcb_input_xi_query_device_infos_iterator(lista.get()); it.rem;
             xcb_input_xi_device_info_next(&it)) {
            const auto* d = it.data;
            if (d->type != XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD &&
                d->type != XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER &&
                d->type != XCB_INPUT_DEVICE_TYPE_FLOATING_SLAVE)
                continue;
            std::string_view nome(
                xcb_input_xi_device_info_name(d),
                static_cast<std::size_t>(xcb_input_xi_device_info_name_length(d)));
            if (eh_xtest(nome) || !d->enabled)
                continue;
            alvos.push_back(d->deviceid);
        }
        return alvos;
    }

    std::uint32_t conectar() {
        if (conexao_)
            return 0;
        Conexao c(xcb_connect(nome_.empty() ? nullptr : nome_.c_str(), nullptr));
        if (!c || xcb_connection_has_error(c.get()) != 0)
            return ERRO_BLOQUEIO_SEM_DISPLAY;
        auto versao = PtrC<xcb_input_xi_query_version_reply_t>(xcb_input_xi_query_version_reply(
            c.get(), xcb_input_xi_query_version(c.get(), 2, 0), nullptr));
        if (!versao || versao->major_version < 2)
            return ERRO_BLOQUEIO_SEM_XINPUT2;
        const auto* ext = xcb_get_extension_data(c.get(), &xcb_input_id);
        if (!ext || !ext->present)
            return ERRO_BLOQUEIO_SEM_XINPUT2;
        erro_dispositivo_ = static_cast<std::uint32_t>(ext->first_error) + XCB_INPUT_DEVICE;
        opcode_input_ = ext->major_opcode;
        conexao_ = std::move(c);
        return 0;
    }

    // Takes every physical device not taken yet and forgets the taken ones that went away
    // (or were disabled): their grab went with them, and their id may come back on another
    // device. 0, or the first refusal; a device that vanishes meanwhile blocks nothing.
    std::uint32_t agarrar_fisicos() {
        auto alvos = fisicos();
        if (!alvos)
            return ERRO_BLOQUEIO_SEM_XINPUT2;
        auto* c = conexao_.get();
        std::erase_if(agarrados_, [&](auto id) {
            if (std::find(alvos->begin(), alvos->end(), id) != alvos->end())
                return false;
            xcb_input_xi_ungrab_device(c, XCB_CURRENT_TIME, id);  // harmless when it is gone
            return true;
        });
        const auto raiz = raiz_();
        std::uint32_t recusa = 0;
        for (auto id : *alvos) {
            if (std::find(agarrados_.begin(), agarrados_.end(), id) != agarrados_.end())
                continue;
            auto e = agarrar(raiz, id);
            if (e == 0)
                agarrados_.push_back(id);
            else if (e != erro_dispositivo_ && recusa == 0)
                recusa = e;
        }
        xcb_flush(c);
        return recusa;
    }

    // 0, the X error code, or ERRO_BLOQUEIO_OCUPADO when another program holds the device.
    std::uint32_t agarrar(xcb_window_t raiz, xcb_input_device_id_t id) {
        auto* c = conexao_.get();
        // Only the keys: the lock watches them for Ctrl+Alt+Del.
        const std::uint32_t teclas =
            XCB_INPUT_XI_EVENT_MASK_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_KEY_RELEASE;
        xcb_generic_error_t* bruto = nullptr;
        auto r = PtrC<xcb_input_xi_grab_device_reply_t>(xcb_input_xi_grab_device_reply(
            c,
            xcb_input_xi_grab_device(c, raiz, XCB_CURRENT_TIME, XCB_NONE, id,
                                     XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_MODE_22_ASYNC,
                                     XCB_INPUT_GRAB_OWNER_NO_OWNER, 1, &teclas),
            &bruto));
        auto erro = PtrC<xcb_generic_error_t>(bruto);
        if (erro)
            return erro->error_code;
        if (!r)
            return ERRO_BLOQUEIO_SEM_DISPLAY;
        return r->status == XCB_GRAB_STATUS_SUCCESS ? 0 : ERRO_BLOQUEIO_OCUPADO;
    }

    std::string nome_;
    Conexao conexao_;
    std::vector<xcb_input_device_id_t> agarrados_;
    std::uint32_t erro_dispositivo_ = 0;
    std::uint8_t opcode_input_ = 0;
    bool bloqueado_ = false;
    bool hierarquia_mudou_ = false;
    std::optional<linux_x11::TeclasAtencaoSegura> atencao_;
    bool atencao_pedida_ = false;
    bool perdida_ = false;
};

}  // namespace

namespace x11 {

std::unique_ptr<BloqueioEntrada> criar_bloqueio_sistema(const std::string& nome) {
    return std::make_unique<BloqueioX11>(nome);
}

}  // namespace x11

}  // namespace telvix::input
