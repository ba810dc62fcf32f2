/*
 * Connects to the X server, checks its pixel format and flattens its screens and monitors into one
 * numbered list. The queries block until the server replies, and a missing reply turns into a
 * fallback value instead of an error. The screen pointers in the list refer to the connection's
 * setup data, so they are valid only while that connection is open.
 */
#include "conexao_x.hpp"

#include <xcb/randr.h>

#include <chrono>
#include <string>
#include <thread>

namespace telvix::captura::x11 {

ResultadoCaptura<Conexao> conectar() {
    // A busy server can refuse one connection; a few quick tries before giving up.
    int e = 0;
    for (int tentativa = 0; tentativa < 3; ++tentativa) {
        // Waits 50 ms before the second try and 100 ms before the third, with no wait after the
        // last.
        if (tentativa > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50 * tentativa));
        // xcb_connect returns an object even when it fails, so failure is read from its state, and
        // the object must still be disconnected, which Conexao does on leaving the loop body.
        Conexao c(xcb_connect(nullptr, nullptr));
        e = xcb_connection_has_error(c.get());
        if (e == 0)
            return c;
    }
    return std::unexpected(
        ErroCaptura::sistema("CreateDXGIFactory1", e, "sem conexão com o servidor X"));
}

std::string texto_erro_x(const xcb_generic_error_t* e) {
    // Error 8 on request 73 with minor code 0 reads "erro X 8 na requisição 73.0".
    return "erro X " + std::to_string(e->error_code) + " na requisição " +
           std::to_string(e->major_code) + "." + std::to_string(e->minor_code);
}

ResultadoCaptura<void> verificar_formato(xcb_connection_t* c, const xcb_screen_t* tela) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    bool bits_ok = false;
    // Depth and storage size differ: a root depth of 24 can be stored in 32 bits a pixel, and the
    // storage size is what the copy depends on. If no format matches the depth, the flag stays
    // false and the screen is refused.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == tela->root_depth)
            bits_ok = f.data->bits_per_pixel == 32;
    bool cores_ok = false;
    for (auto d = xcb_screen_allowed_depths_iterator(tela); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == tela->root_visual)
                cores_ok = v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 &&
                           v.data->blue_mask == 0xFF;
    // With red in 0xFF0000, green in 0xFF00 and blue in 0xFF, only the least significant byte
    // first puts blue, green, red and the unused byte in that order in memory.
    if (!bits_ok || !cores_ok || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return std::unexpected(ErroCaptura::estado_invalido("formato de pixel não suportado"));
    return {};
}

namespace {

bool randr_com_monitores(xcb_connection_t* c) {
    // This reply belongs to the connection's cache and must not be freed, unlike the ones held in
    // Resposta.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present)
        return false;
    Resposta<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // The monitor list exists from RandR 1.5 on: 1.4 fails, 1.5 and 2.0 pass.
    return v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
}

std::string nome_do_atomo(xcb_connection_t* c, xcb_atom_t atomo) {
    Resposta<xcb_get_atom_name_reply_t> r(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atomo), nullptr));
    if (!r)
        return {};
    // The name in the reply has no terminating zero, so its length must be passed.
    return std::string(xcb_get_atom_name_name(r.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(r.get())));
}

// Rotation of the monitor's first output, from its CRTC: 0..3, or 4 when unknown. A monitor
// without outputs (a virtual split of the screen) is upright.
std::uint8_t rotacao_do_monitor(xcb_connection_t* c, const xcb_randr_monitor_info_t* m) {
    if (m->nOutput == 0)
        return 0;
    const xcb_randr_output_t saida = xcb_randr_monitor_info_outputs(m)[0];
    Resposta<xcb_randr_get_output_info_reply_t> o(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, saida, XCB_CURRENT_TIME), nullptr));
    // An output without a CRTC is not showing anything, so it has no rotation to read.
    if (!o || o->crtc == XCB_NONE)
        return 4;
    Resposta<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, o->crtc, XCB_CURRENT_TIME), nullptr));
    if (!crtc)
        return 4;
    // The mask keeps the four rotation bits and drops the reflection bits: 0x12, a 90-degree turn
    // with a reflection, becomes 0x02 and gives 1.
    switch (crtc->rotation & 0x0F) {
        case XCB_RANDR_ROTATION_ROTATE_0:
            return 0;
        case XCB_RANDR_ROTATION_ROTATE_90:
            return 1;
        case XCB_RANDR_ROTATION_ROTATE_180:
            return 2;
        case XCB_RANDR_ROTATION_ROTATE_270:
            return 3;
        default:
            return 4;
    }
}

}  // namespace

// Each monitor's global index is the list size just before it is added, so index and position are
// equal. With two monitors on the first screen and one on the second, the last gets indice 2,
// adaptador 1 and saida 0.
std::vector<MonitorX> percorrer_monitores(xcb_connection_t* c) {
    std::vector<MonitorX> todos;
    const bool monitores_randr = randr_com_monitores(c);
    std::uint64_t tela_indice = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem;
         xcb_screen_next(&it), ++tela_indice) {
        const xcb_screen_t* tela = it.data;
        Resposta<xcb_randr_get_monitors_reply_t> lista;
        // The final 1 asks for active monitors only. The list is requested for each root, since
        // every screen has its own.
        if (monitores_randr)
            lista.reset(
                xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, tela->root, 1), nullptr));
        if (!lista || xcb_randr_get_monitors_monitors_length(lista.get()) == 0) {
            // No monitor list: the whole screen is one monitor.
            MonitorX m;
            m.info.nome = "screen" + std::to_string(tela_indice);
            m.info.indice = todos.size();
            m.info.adaptador = tela_indice;
            m.info.retangulo = {0, 0, tela->width_in_pixels, tela->height_in_pixels};
            m.raiz = tela->root;
            m.tela = tela;
            todos.push_back(std::move(m));
            continue;
        }
        std::uint64_t saida = 0;
        for (auto mi = xcb_randr_get_monitors_monitors_iterator(lista.get()); mi.rem;
             xcb_randr_monitor_info_next(&mi), ++saida) {
            const xcb_randr_monitor_info_t* info = mi.data;
            MonitorX m;
            m.info.nome = nome_do_atomo(c, info->name);
            m.info.indice = todos.size();
            m.info.adaptador = tela_indice;
            m.info.saida = saida;
            // Position plus size gives the exclusive edge: x 1920 with width 1280 spans 1920 to
            // 3200.
            m.info.retangulo = {info->x, info->y, info->x + info->width, info->y + info->height};
            m.info.rotacao = rotacao_do_monitor(c, info);
            m.primario = info->primary != 0;
            m.raiz = tela->root;
            m.tela = tela;
            todos.push_back(std::move(m));
        }
    }
    return todos;
}

}  // namespace telvix::captura::x11
