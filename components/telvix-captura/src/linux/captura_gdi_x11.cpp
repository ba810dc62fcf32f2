// The fallback engine's screen copy on X11: a core-protocol GetImage of the monitor's area of
// the root window, on a connection of its own. Nothing else is asked of the server, so it works
// where the regular capture's extensions or shared memory do not.
#include <telvix/captura/captura_gdi.hpp>

#include "backends.hpp"
#include "conexao_x.hpp"

#include <algorithm>
#include <cstring>

namespace telvix::captura {

namespace {

using x11::Resposta;

// Each side is held to 0..32767: a rectangle with right before left gives 0, and a side of 40000
// gives 32767. The 16-bit width and height of the GetImage request therefore cannot wrap.
TamanhoTela tamanho_de(const MonitorCaptura& m) {
    const auto lado = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, 32767));
    };
    return {lado(m.retangulo.largura()), lado(m.retangulo.altura())};
}

// The monitor with that index, or the primary one (the first when none is marked primary).
std::optional<x11::MonitorX> escolher(std::vector<x11::MonitorX> todos,
                                      std::optional<std::uint64_t> indice) {
    if (todos.empty())
        return std::nullopt;
    if (indice) {
        // An index past the end gives nothing and never falls back to the primary monitor.
        // Position and global index agree because percorrer_monitores numbers the list as it fills
        // it.
        if (*indice >= todos.size())
            return std::nullopt;
        return std::move(todos[*indice]);
    }
    for (auto& m : todos)
        if (m.primario)
            return std::move(m);
    return std::move(todos.front());
}

// Holds the monitor as it was when opened: copies keep using that rectangle, and tamanho_atual is
// what tells a caller that the size has changed since. The monitor's screen pointer refers to data
// inside the connection, so the two are kept together.
class CapturaGdiX11 final : public CapturaGdi {
  public:
    CapturaGdiX11(x11::Conexao c, x11::MonitorX m)
        : conexao_(std::move(c)), monitor_(std::move(m)) {}

    ResultadoCaptura<std::span<const std::uint8_t>> capturar_gdi() override {
        xcb_connection_t* c = conexao_.get();
        // A lost connection stays lost, so it is reported here with its own code; the request
        // below would only give an empty reply.
        if (const int e = xcb_connection_has_error(c); e != 0)
            return std::unexpected(ErroCaptura::sistema("BitBlt", e, "conexão X perdida"));
        const TamanhoTela t = origem();
        const Retangulo& r = monitor_.info.retangulo;
        xcb_generic_error_t* e = nullptr;
        Resposta<xcb_get_image_reply_t> resposta(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, monitor_.raiz,
                          static_cast<std::int16_t>(r.esquerda), static_cast<std::int16_t>(r.topo),
                          static_cast<std::uint16_t>(t.largura),
                          static_cast<std::uint16_t>(t.altura), ~0u),
            &e));
        // Takes ownership of the error, which has to be freed like a reply. With neither error nor
        // reply, the connection broke during the request.
        Resposta<xcb_generic_error_t> erro(e);
        if (erro)
            return std::unexpected(
                ErroCaptura::sistema("BitBlt", erro->error_code, x11::texto_erro_x(erro.get())));
        if (!resposta)
            return std::unexpected(ErroCaptura::sistema("BitBlt", 0, "sem resposta do servidor X"));
        // Four bytes a pixel holds because abrir_captura_gdi accepted only 32-bit formats; 1920 by
        // 1080 gives 8294400 bytes. The length check keeps the span inside the reply, and a failed
        // copy leaves the previous image in place.
        const std::size_t bytes = std::size_t(t.largura) * std::size_t(t.altura) * 4;
        if (static_cast<std::size_t>(xcb_get_image_data_length(resposta.get())) < bytes)
            return std::unexpected(ErroCaptura::sistema("BitBlt", 0, "imagem menor que o monitor"));
        // Kept until the next copy, so the caller reads the server's reply without a copy of
        // its own.
        imagem_ = std::move(resposta);
        return std::span<const std::uint8_t>(xcb_get_image_data(imagem_.get()), bytes);
    }

    TamanhoTela origem() const override { return tamanho_de(monitor_.info); }

    std::optional<TamanhoTela> tamanho_atual() override {
        if (xcb_connection_has_error(conexao_.get()))
            return std::nullopt;
        // Asks the server again instead of using the stored rectangle. The match is by name and
        // screen, since the global index of a monitor shifts when one before it comes or goes.
        const auto todos = x11::percorrer_monitores(conexao_.get());
        for (const auto& m : todos)
            if (m.info.nome == monitor_.info.nome && m.info.adaptador == monitor_.info.adaptador) {
                const TamanhoTela t = tamanho_de(m.info);
                if (t.largura > 0 && t.altura > 0)
                    return t;
                // A monitor without area counts as absent, the same condition that makes opening
                // fail.
                return std::nullopt;
            }
        return std::nullopt;
    }

    const MonitorCaptura& monitor() const override { return monitor_.info; }

  private:
    x11::Conexao conexao_;
    x11::MonitorX monitor_;
    Resposta<xcb_get_image_reply_t> imagem_;
};

}  // namespace

namespace x11 {

ResultadoCaptura<std::unique_ptr<CapturaGdi>> abrir_captura_gdi(
    std::optional<std::uint64_t> indice) {
    auto c = x11::conectar();
    if (!c)
        return std::unexpected(ErroCaptura::sistema("GetDC", c.error().falha.fonte.codigo,
                                                    c.error().falha.fonte.mensagem));
    auto m = escolher(x11::percorrer_monitores(c->get()), indice);
    if (!m)
        return std::unexpected(ErroCaptura::output_nao_encontrado(indice.value_or(0)));
    // Checked for the chosen monitor's own screen, as screens of one server can differ in depth
    // and visual.
    if (auto f = x11::verificar_formato(c->get(), m->tela); !f)
        return std::unexpected(f.error());
    const TamanhoTela t = tamanho_de(m->info);
    if (t.largura <= 0 || t.altura <= 0)
        return std::unexpected(ErroCaptura::metadata_invalida("monitor sem área"));
    // Moving the connection hands over the same xcb pointer, so the screen pointer held in the
    // monitor stays valid.
    return std::make_unique<CapturaGdiX11>(std::move(*c), std::move(*m));
}

}  // namespace x11

}  // namespace telvix::captura
