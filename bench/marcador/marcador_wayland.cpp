// The marker on a Wayland desktop: a full-screen xdg toplevel drawn into shared-memory buffers.
// A paint is confirmed once the compositor has answered a round trip after the commit, and the
// compositor's presentation feedback tells when that picture was put on the monitor.
#include "marcador.hpp"

#include "presentation-time-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>

namespace telvix::bench {

namespace {

// Shows a square on a full-screen surface and reports when the compositor had each picture and
// when it was presented. Opening binds the globals, waits for the first configure and its size,
// maps two buffers and shows a plain background. Painting then takes a buffer the compositor has
// released, redraws it whole and commits it. The listener callbacks pass their results back
// through the object, a Buffer or a Feedback, and run while the opening or painting code
// dispatches events, so waiting here means dispatching until a flag changes.
struct Buffer {
    wl_buffer* b = nullptr;
    std::uint32_t* px = nullptr;
    bool ocupado = false;
};

struct Feedback {
    // Set by both outcomes, presented and discarded; only a presented picture also fills in the
    // time, so fim with a time of 0 means discarded.
    bool fim = false;
    std::int64_t apresentado_us = 0;
    clockid_t relogio = CLOCK_MONOTONIC;
};

// Microseconds on the given clock, with the nanoseconds cut down: 2 s and 1999 ns give 2000001.
std::int64_t agora_em(clockid_t c) {
    timespec t{};
    clock_gettime(c, &t);
    return std::int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

class MarcadorWayland final : public Marcador {
  public:
    // Runs after a failed abrir too, hence the null checks. The xdg role objects go before the
    // wl_surface they belong to, as xdg-shell demands, and the connection goes last because the
    // other destroy calls still use it.
    ~MarcadorWayland() override {
        for (auto& b : buffers_)
            if (b.b)
                wl_buffer_destroy(b.b);
        if (mapa_)
            munmap(mapa_, tamanho_mapa_);
        if (topo_)
            xdg_toplevel_destroy(topo_);
        if (xs_)
            xdg_surface_destroy(xs_);
        if (s_)
            wl_surface_destroy(s_);
        if (pres_)
            wp_presentation_destroy(pres_);
        if (wm_)
            xdg_wm_base_destroy(wm_);
        if (shm_)
            wl_shm_destroy(shm_);
        if (comp_)
            wl_compositor_destroy(comp_);
        if (reg_)
            wl_registry_destroy(reg_);
        if (d_)
            wl_display_disconnect(d_);
    }

    bool abrir(std::string& erro) {
        d_ = wl_display_connect(nullptr);
        if (!d_)
            return erro = "sem display Wayland", false;
        reg_ = wl_display_get_registry(d_);
        wl_registry_add_listener(reg_, &kRegistro, this);
        wl_display_roundtrip(d_);
        if (!comp_ || !shm_ || !wm_)
            return erro = "o compositor não oferece wl_compositor, wl_shm e xdg_wm_base", false;
        // The presentation object is bound while the first round trip dispatches, so its clock
        // event can only arrive in a second one.
        wl_display_roundtrip(d_);  // wp_presentation's clock
        s_ = wl_compositor_create_surface(comp_);
        xs_ = xdg_wm_base_get_xdg_surface(wm_, s_);
        xdg_surface_add_listener(xs_, &kXdgSurface, this);
        topo_ = xdg_surface_get_toplevel(xs_);
        xdg_toplevel_add_listener(topo_, &kTopo, this);
        xdg_toplevel_set_title(topo_, "telvix-marcador");
        xdg_toplevel_set_app_id(topo_, "telvix-marcador");
        xdg_toplevel_set_fullscreen(topo_, nullptr);
        // xdg-shell wants a first commit without a buffer; the compositor answers it with the
        // configure that the next step waits for.
        wl_surface_commit(s_);
        // The toplevel's configure, which carries the size, comes before the xdg_surface's, which
        // sets this flag, so the size is already stored when the wait ends.
        if (!despachar_ate([&] { return configurado_; }, 10000))
            return erro = "o compositor não configurou a janela", false;
        if (largura_ <= 0 || altura_ <= 0)
            return erro = "o compositor não deu o tamanho da tela cheia", false;
        if (!criar_buffers(erro))
            return false;
        // The first picture, all background, shown before the marker says it is ready.
        auto* b = livre();
        std::fill_n(b->px, std::size_t(largura_) * altura_, kFundo);
        // A time of 0 counts as failure, so opening also fails when the compositor has no
        // wp_presentation, discards the picture or gives no feedback within a second.
        return mostrar(*b, 0, 0, largura_, altura_).apresentado_us != 0 ||
               (erro = "a janela não foi apresentada no monitor", false);
    }

    Pintura pintar(int x, int y) override {
        auto* b = livre();
        if (!b)
            return {};
        // The free buffer may still hold a square from an earlier paint, so all of it is redrawn
        // and not just the last square's place.
        std::fill_n(b->px, std::size_t(largura_) * altura_, kFundo);
        // The square is clipped to the buffer: at x = -10 a row starts at column 0 and is 10
        // pixels shorter than kLado, and past the right edge the outer max makes the count 0.
        for (int l = std::max(0, y); l < std::min(altura_, y + kLado); ++l)
            std::fill_n(b->px + std::size_t(l) * largura_ + std::max(0, x),
                        std::max(0, std::min(largura_, x + kLado) - std::max(0, x)), kQuadrado);
        // The previous square's place changes back to background on the surface, so it is damaged
        // along with the new one; otherwise the compositor could keep showing the old square.
        if (x_ >= 0)
            wl_surface_damage_buffer(s_, x_, y_, kLado, kLado);
        x_ = x, y_ = y;
        return mostrar(*b, x, y, kLado, kLado);
    }

  private:
    // Attaches `b` with that area damaged, commits, and waits for the compositor to have it and
    // then for the presentation feedback (a frame or two at most).
    Pintura mostrar(Buffer& b, int x, int y, int l, int a) {
        wl_surface_attach(s_, b.b, 0, 0);
        wl_surface_damage_buffer(s_, x, y, l, a);
        // Marked before the commit, because the round trip below may already dispatch the release;
        // marking it afterwards would overwrite that and leave the buffer busy.
        b.ocupado = true;
        Feedback fb;
        fb.relogio = relogio_;
        struct wp_presentation_feedback* f = nullptr;
        if (pres_) {
            // Feedback applies to the surface's next commit, so it has to be requested before it.
            f = wp_presentation_feedback(pres_, s_);
            wp_presentation_feedback_add_listener(f, &kFeedback, &fb);
        }
        wl_surface_commit(s_);
        wl_display_roundtrip(d_);
        Pintura p{agora_us(), 0};
        if (f) {
            despachar_ate([&] { return fb.fim; }, 1000);
            p.apresentado_us = fb.apresentado_us;
            // The listener writes into fb on this stack frame, so an unanswered feedback is
            // destroyed before returning. An answered one was already destroyed by its callback.
            if (!fb.fim)
                wp_presentation_feedback_destroy(f);
        }
        return p;
    }

    // Dispatches events until a release frees one of the two buffers, and returns null if none
    // comes within 2 s.
    Buffer* livre() {
        Buffer* b = nullptr;
        despachar_ate(
            [&] {
                for (auto& x : buffers_)
                    if (!x.ocupado)
                        return (b = &x) != nullptr;
                return false;
            },
            2000);
        return b;
    }

    bool criar_buffers(std::string& erro) {
        // Widened before multiplying, at 4 bytes a pixel: 1920x1080 gives rows of 7680 bytes,
        // 8294400 per buffer and 16588800 for the mapping, with the second buffer starting at
        // 8294400.
        const std::size_t passo = std::size_t(largura_) * 4;
        const std::size_t um = passo * altura_;
        tamanho_mapa_ = um * 2;
        const int fd = memfd_create("telvix-marcador", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(tamanho_mapa_)) != 0) {
            if (fd >= 0)
                close(fd);
            return erro = "memfd", false;
        }
        void* m = mmap(nullptr, tamanho_mapa_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) {
            close(fd);
            return erro = "mmap", false;
        }
        mapa_ = m;
        wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(tamanho_mapa_));
        for (int i = 0; i < 2; ++i) {
            buffers_[i].b = wl_shm_pool_create_buffer(
                pool, static_cast<std::int32_t>(um * i), largura_, altura_,
                static_cast<std::int32_t>(passo), WL_SHM_FORMAT_XRGB8888);
            buffers_[i].px = reinterpret_cast<std::uint32_t*>(static_cast<char*>(m) + um * i);
            // The listener keeps the address of the array element, so the buffers must stay in
            // place while their wl_buffers live.
            wl_buffer_add_listener(buffers_[i].b, &kBuffer, &buffers_[i]);
        }
        // The wl_buffers keep the pool's memory alive on the compositor's side and the mapping
        // outlives its descriptor, so neither is needed further.
        wl_shm_pool_destroy(pool);
        close(fd);
        return true;
    }

    // Reads and dispatches the display's events until `pronto` holds or `ms` have passed.
    bool despachar_ate(const std::function<bool()>& pronto, int ms) {
        const auto fim = agora_em(CLOCK_MONOTONIC) + std::int64_t{ms} * 1000;
        while (!pronto()) {
            const auto resta = (fim - agora_em(CLOCK_MONOTONIC)) / 1000;
            // resta is in whole milliseconds, so less than one left already counts as time out.
            if (resta <= 0)
                return false;
            // Preparing fails while events are still queued; they are dispatched first. Once it
            // succeeds, the read must be either done or cancelled, as both branches after the poll
            // do.
            while (wl_display_prepare_read(d_) != 0)
                wl_display_dispatch_pending(d_);
            // Pending requests have to leave before the poll, or it could wait for answers to
            // something the compositor never received.
            wl_display_flush(d_);
            pollfd p{wl_display_get_fd(d_), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(resta)) > 0)
                wl_display_read_events(d_);
            else
                wl_display_cancel_read(d_);
            if (wl_display_dispatch_pending(d_) < 0)
                return false;
        }
        return true;
    }

    static void global(void* dados, wl_registry* r, std::uint32_t nome, const char* iface,
                       std::uint32_t versao) {
        auto* m = static_cast<MarcadorWayland*>(dados);
        if (std::strcmp(iface, wl_compositor_interface.name) == 0)
            m->comp_ = static_cast<wl_compositor*>(
                wl_registry_bind(r, nome, &wl_compositor_interface, std::min(versao, 4u)));
        else if (std::strcmp(iface, wl_shm_interface.name) == 0)
            m->shm_ = static_cast<wl_shm*>(wl_registry_bind(r, nome, &wl_shm_interface, 1));
        else if (std::strcmp(iface, xdg_wm_base_interface.name) == 0) {
            m->wm_ =
                static_cast<xdg_wm_base*>(wl_registry_bind(r, nome, &xdg_wm_base_interface, 1));
            xdg_wm_base_add_listener(m->wm_, &kWm, m);
        } else if (std::strcmp(iface, wp_presentation_interface.name) == 0) {
            m->pres_ = static_cast<wp_presentation*>(
                wl_registry_bind(r, nome, &wp_presentation_interface, 1));
            wp_presentation_add_listener(m->pres_, &kPres, m);
        }
    }
    static void global_removido(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener kRegistro{global, global_removido};

    static void ping(void*, xdg_wm_base* wm, std::uint32_t serial) { xdg_wm_base_pong(wm, serial); }
    static constexpr xdg_wm_base_listener kWm{ping};

    static void relogio(void* dados, wp_presentation*, std::uint32_t id) {
        static_cast<MarcadorWayland*>(dados)->relogio_ = static_cast<clockid_t>(id);
    }
    static constexpr wp_presentation_listener kPres{relogio};

    static void configurar_superficie(void* dados, xdg_surface* xs, std::uint32_t serial) {
        // Every configure is acknowledged, and the first must be before a buffer may be committed.
        xdg_surface_ack_configure(xs, serial);
        static_cast<MarcadorWayland*>(dados)->configurado_ = true;
    }
    static constexpr xdg_surface_listener kXdgSurface{configurar_superficie};

    static void configurar_topo(void* dados, xdg_toplevel*, std::int32_t l, std::int32_t a,
                                wl_array*) {
        auto* m = static_cast<MarcadorWayland*>(dados);
        // The size stays the first full-screen one: the buffers are made for it.
        if (l > 0 && a > 0 && m->largura_ == 0)
            m->largura_ = l, m->altura_ = a;
    }
    static void fechar(void*, xdg_toplevel*) {}
    // Version 1 of xdg_wm_base is bound, which sends neither this event nor the next; the entries
    // just fill the listener.
    static void limites(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
    static void capacidades(void*, xdg_toplevel*, wl_array*) {}
    static constexpr xdg_toplevel_listener kTopo{configurar_topo, fechar, limites, capacidades};

    static void liberado(void* dados, wl_buffer*) { static_cast<Buffer*>(dados)->ocupado = false; }
    static constexpr wl_buffer_listener kBuffer{liberado};

    static void saida(void*, struct wp_presentation_feedback*, wl_output*) {}
    static void apresentado(void* dados, struct wp_presentation_feedback* f, std::uint32_t s_alto,
                            std::uint32_t s_baixo, std::uint32_t ns, std::uint32_t, std::uint32_t,
                            std::uint32_t, std::uint32_t) {
        auto* fb = static_cast<Feedback*>(dados);
        const std::int64_t em = static_cast<std::int64_t>(
            (std::uint64_t{s_alto} << 32 | s_baixo) * 1000000 + ns / 1000);
        // The compositor's clock turned into the epoch's, by their difference now.
        fb->apresentado_us = em + (agora_us() - agora_em(fb->relogio));
        fb->fim = true;
        wp_presentation_feedback_destroy(f);
    }
    static void descartado(void* dados, struct wp_presentation_feedback* f) {
        static_cast<Feedback*>(dados)->fim = true;
        wp_presentation_feedback_destroy(f);
    }
    static constexpr wp_presentation_feedback_listener kFeedback{saida, apresentado, descartado};

    wl_display* d_ = nullptr;
    wl_registry* reg_ = nullptr;
    wl_compositor* comp_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* wm_ = nullptr;
    wp_presentation* pres_ = nullptr;
    clockid_t relogio_ = CLOCK_MONOTONIC;
    wl_surface* s_ = nullptr;
    xdg_surface* xs_ = nullptr;
    xdg_toplevel* topo_ = nullptr;
    bool configurado_ = false;
    int largura_ = 0, altura_ = 0;
    void* mapa_ = nullptr;
    std::size_t tamanho_mapa_ = 0;
    Buffer buffers_[2];
    // Corner of the last square painted; a negative x_ means there is none to erase yet.
    int x_ = -1, y_ = -1;
};

}  // namespace

std::unique_ptr<Marcador> abrir_marcador_wayland(std::string& erro) {
    auto m = std::make_unique<MarcadorWayland>();
    // On failure the unique_ptr destroys the half-opened marker, and erro already holds the
    // reason.
    if (!m->abrir(erro))
        return nullptr;
    return m;
}

}  // namespace telvix::bench
