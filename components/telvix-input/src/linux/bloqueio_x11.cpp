// The input lock on X11: every physical keyboard and pointer (the attached slave devices other
// than the XTEST ones) is switched off through its "Device Enabled" property, so the server
// drops their events, while XTest input keeps flowing through the XTEST devices. XCB reports
// protocol errors as values, so a device that vanishes meanwhile cannot end the process.
#include <telvix/input/bloqueio_entrada.hpp>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace telvix::input {

namespace {

struct LiberarC {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using PtrC = std::unique_ptr<T, LiberarC>;

struct FecharConexao {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Conexao = std::unique_ptr<xcb_connection_t, FecharConexao>;

bool eh_xtest(std::string_view nome) {
    return nome.find("XTEST") != std::string_view::npos;
}

class BloqueioX11 final : public BloqueioEntrada {
  public:
    explicit BloqueioX11(std::string nome) : nome_(std::move(nome)) {}
    ~BloqueioX11() override { desbloquear(); }

    std::uint32_t bloquear() override {
        if (!desativados_.empty())
            return 0;
        if (auto e = conectar(); e != 0)
            return e;
        auto* c = conexao_.get();
        auto lista = PtrC<xcb_input_xi_query_device_reply_t>(xcb_input_xi_query_device_reply(
            c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
        if (!lista)
            return ERRO_BLOQUEIO_SEM_XINPUT2;
        std::vector<xcb_input_device_id_t> alvos;
        for (auto it = xcb_input_xi_query_device_infos_iterator(lista.get()); it.rem;
             xcb_input_xi_device_info_next(&it)) {
            const auto* d = it.data;
            if (d->type != XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD &&
                d->type != XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER)
                continue;
            std::string_view nome(
                xcb_input_xi_device_info_name(d),
                static_cast<std::size_t>(xcb_input_xi_device_info_name_length(d)));
            if (eh_xtest(nome) || !d->enabled)
                continue;
            alvos.push_back(d->deviceid);
        }
        for (auto id : alvos) {
            auto e = definir_ativo(id, false);
            if (e == 0) {
                desativados_.push_back(id);
            } else if (e != erro_dispositivo_) {  // a device that just vanished blocks nothing
                desbloquear();
                return e;
            }
        }
        return 0;
    }

    void desbloquear() override {
        for (auto id : desativados_)
            definir_ativo(id, true);
        desativados_.clear();
        if (conexao_)
            xcb_flush(conexao_.get());
    }

    bool desktop_entrada_acessivel() override {
        // No other input desktop exists on X; what takes input away from the session's
        // desktop is losing the display itself.
        if (!conexao_)
            return conectar() == 0;
        auto* c = conexao_.get();
        auto r = PtrC<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return r && xcb_connection_has_error(c) == 0;
    }

  private:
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
        constexpr std::string_view nome_prop = "Device Enabled";
        auto atomo = PtrC<xcb_intern_atom_reply_t>(xcb_intern_atom_reply(
            c.get(),
            xcb_intern_atom(c.get(), 1, static_cast<std::uint16_t>(nome_prop.size()),
                            nome_prop.data()),
            nullptr));
        if (!atomo || atomo->atom == XCB_ATOM_NONE)
            return ERRO_BLOQUEIO_SEM_PROPRIEDADE;
        prop_ativo_ = atomo->atom;
        const auto* ext = xcb_get_extension_data(c.get(), &xcb_input_id);
        if (!ext || !ext->present)
            return ERRO_BLOQUEIO_SEM_XINPUT2;
        erro_dispositivo_ = static_cast<std::uint32_t>(ext->first_error) + XCB_INPUT_DEVICE;
        conexao_ = std::move(c);
        return 0;
    }

    // 0 or the X error code.
    std::uint32_t definir_ativo(xcb_input_device_id_t id, bool ativo) {
        auto* c = conexao_.get();
        const std::uint8_t valor = ativo ? 1 : 0;
        auto ck = xcb_input_xi_change_property_checked(c, id, XCB_PROP_MODE_REPLACE, 8, prop_ativo_,
                                                       XCB_ATOM_INTEGER, 1, &valor);
        auto erro = PtrC<xcb_generic_error_t>(xcb_request_check(c, ck));
        if (erro)
            return erro->error_code;
        return xcb_connection_has_error(c) == 0 ? 0 : ERRO_BLOQUEIO_SEM_DISPLAY;
    }

    std::string nome_;
    Conexao conexao_;
    xcb_atom_t prop_ativo_ = XCB_ATOM_NONE;
    std::vector<xcb_input_device_id_t> desativados_;
    std::uint32_t erro_dispositivo_ = 0;
};

}  // namespace

std::unique_ptr<BloqueioEntrada> criar_bloqueio_sistema(const std::string& nome) {
    return std::make_unique<BloqueioX11>(nome);
}

}  // namespace telvix::input
