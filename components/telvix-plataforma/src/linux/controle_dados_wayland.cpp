/*
 * Reads, writes and watches the clipboard over a Wayland connection of its own, using the wlr
 * data-control protocol. conectar binds the globals and learns the current content on the caller's
 * thread, then starts a clipboard thread that takes over the connection, the offers and our
 * source. The public calls queue closures under a mutex, wake that thread through an eventfd and
 * wait on a future with a time limit. Compositor events update the current offer and our own
 * content, which the queued requests then use. Once the connection is lost, waiting and later
 * requests fail instead of hanging.
 */
#include "controle_dados_wayland.hpp"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace telvix::plataforma::linux_qt {

namespace {

constexpr std::string_view ALVO = "telvix_plataforma::clipboard";

// The text types offered when writing, and looked for when reading, best first.
constexpr std::array<const char*, 5> kTiposTexto{"text/plain;charset=utf-8", "UTF8_STRING",
                                                 "text/plain", "TEXT", "STRING"};

// Owns one file descriptor. Moving leaves -1 behind, so it is closed once; a negative value means
// there is none.
struct Descritor {
    int fd = -1;
    Descritor() = default;
    explicit Descritor(int f) : fd(f) {}
    ~Descritor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descritor(Descritor&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Descritor& operator=(Descritor&&) = delete;
    Descritor(const Descritor&) = delete;
};

// Clamped at zero because poll() takes a negative timeout as waiting forever. A deadline 250 ms
// ahead gives about 250, one already past gives 0.
int restante_ms(std::chrono::steady_clock::time_point ate) {
    const auto r = std::chrono::duration_cast<std::chrono::milliseconds>(
        ate - std::chrono::steady_clock::now());
    return r.count() > 0 ? static_cast<int>(r.count()) : 0;
}

// Writes all of `dados` to `fd` (a reader's pipe), waiting at most until `ate`.
void escrever_tudo(int fd, std::string_view dados, std::chrono::steady_clock::time_point ate) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // With the pipe non-blocking, a slow reader cannot hold the clipboard thread past the
    // deadline. Partial writes advance feito: if 65536 of 100000 bytes are taken, the next write
    // offers the remaining 34464.
    std::size_t feito = 0;
    while (feito < dados.size()) {
        const auto n = ::write(fd, dados.data() + feito, dados.size() - feito);
        if (n > 0) {
            feito += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return;  // the reader went away
        // Reached when the pipe is full. On timeout the rest of the text is dropped.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, restante_ms(ate)) <= 0)
            return;
    }
}

}  // namespace

struct ControleDadosWayland::Interno {
    struct Oferta {
        Interno* dono = nullptr;
        zwlr_data_control_offer_v1* o = nullptr;
        std::vector<std::string> tipos;
    };

    // Called on the clipboard thread; the argument is true when the content is ours.
    std::function<void(bool)> ao_mudar;
    wl_display* d = nullptr;
    wl_registry* registro = nullptr;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* gerente = nullptr;
    zwlr_data_control_device_v1* dispositivo = nullptr;
    // Offers introduced and not yet replaced; the clipboard's is `atual`.
    std::map<zwlr_data_control_offer_v1*, std::unique_ptr<Oferta>> ofertas;
    // Null when the clipboard is empty.
    zwlr_data_control_offer_v1* atual = nullptr;
    // This program's content while it owns the clipboard.
    zwlr_data_control_source_v1* fonte = nullptr;
    // Kept as long as fonte, because the compositor asks for the bytes at each paste and not when
    // the selection is set.
    std::string texto_fonte;
    // Changes are reported once the clipboard as found at start is known.
    bool avisar = false;
    // terminado sets it without the lock; perdida sets it under m together with emptying the
    // queue, so pedir cannot add a request that nobody would run.
    std::atomic<bool> acabou{false};

    Descritor acordar{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::mutex m;
    std::deque<std::function<void()>> pedidos;
    std::jthread thread;

    ~Interno() {
        // Assigning an empty jthread requests the stop and joins. This must come first, since the
        // thread uses everything destroyed below; the display goes last because the other objects
        // belong to it.
        thread = {};
        if (fonte)
            zwlr_data_control_source_v1_destroy(fonte);
        for (auto& [o, _] : ofertas)
            zwlr_data_control_offer_v1_destroy(o);
        if (dispositivo)
            zwlr_data_control_device_v1_destroy(dispositivo);
        if (gerente)
            zwlr_data_control_manager_v1_destroy(gerente);
        if (seat)
            wl_seat_destroy(seat);
        if (registro)
            wl_registry_destroy(registro);
        if (d)
            wl_display_disconnect(d);
    }

    // --- events (clipboard thread) ---
    static void global(void* dados, wl_registry* r, std::uint32_t nome, const char* interface,
                       std::uint32_t) {
        // Keeps the first manager and the first seat announced; further ones are ignored.
        auto* eu = static_cast<Interno*>(dados);
        if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 &&
            !eu->gerente)
            eu->gerente = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(r, nome, &zwlr_data_control_manager_v1_interface, 1));
        else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !eu->seat)
            eu->seat = static_cast<wl_seat*>(wl_registry_bind(r, nome, &wl_seat_interface, 1));
    }

    static void tipo_oferecido(void* dados, zwlr_data_control_offer_v1*, const char* tipo) {
        static_cast<Oferta*>(dados)->tipos.emplace_back(tipo);
    }

    static void nova_oferta(void* dados, zwlr_data_control_device_v1*,
                            zwlr_data_control_offer_v1* o) {
        static const zwlr_data_control_offer_v1_listener ouvinte{tipo_oferecido};
        auto* eu = static_cast<Interno*>(dados);
        auto oferta = std::make_unique<Oferta>();
        oferta->dono = eu;
        oferta->o = o;
        // The listener is attached at once because the offer's types arrive right after it. It
        // holds a raw pointer to the Oferta, which stays valid because the map stores a
        // unique_ptr.
        zwlr_data_control_offer_v1_add_listener(o, &ouvinte, oferta.get());
        eu->ofertas[o] = std::move(oferta);
    }

    static void selecao(void* dados, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* o) {
        auto* eu = static_cast<Interno*>(dados);
        // Drops the offers that are not the new selection. With A and B known and B selected, A is
        // destroyed; a null o, meaning an empty clipboard, destroys both.
        for (auto it = eu->ofertas.begin(); it != eu->ofertas.end();) {
            if (it->first == o) {
                ++it;
                continue;
            }
            zwlr_data_control_offer_v1_destroy(it->first);
            it = eu->ofertas.erase(it);
        }
        eu->atual = o;
        // Another client's content cancels ours before it is announced.
        if (eu->avisar && eu->ao_mudar)
            eu->ao_mudar(eu->fonte != nullptr);
    }

    static void terminado(void* dados, zwlr_data_control_device_v1*) {
        // Only raises the flag; rodar sees it after dispatching and ends as it does for a lost
        // connection.
        static_cast<Interno*>(dados)->acabou = true;
    }

    static void enviar(void* dados, zwlr_data_control_source_v1* s, const char*, std::int32_t fd) {
        auto* eu = static_cast<Interno*>(dados);
        // Takes ownership, so the descriptor is closed on each path. The close is what tells the
        // reader that the text is complete; a request for an outdated source gets no bytes.
        Descritor f(fd);
        if (s == eu->fonte)
            escrever_tudo(f.fd, eu->texto_fonte, std::chrono::steady_clock::now() + PRAZO);
    }

    static void cancelada(void* dados, zwlr_data_control_source_v1* s) {
        auto* eu = static_cast<Interno*>(dados);
        // When a write of ours replaces an earlier one, fonte already points to the new source.
        // The old one is then just destroyed and the new text is kept.
        if (s == eu->fonte) {
            eu->fonte = nullptr;
            eu->texto_fonte.clear();
        }
        zwlr_data_control_source_v1_destroy(s);
    }

    // --- requests (clipboard thread) ---
    std::optional<std::string> ler(std::size_t limite) {
        // Our own content is answered from memory: asking through the compositor would need enviar
        // to run on this thread while it waits here.
        if (fonte)
            return texto_fonte.substr(0, limite);
        auto it = ofertas.find(atual);
        // An empty clipboard, or one without text, gives an empty string; nullopt is kept for
        // failures.
        if (!atual || it == ofertas.end())
            return std::string();
        const char* tipo = nullptr;
        // The outer loop follows our preference, not the owner's order: an offer of STRING and
        // then UTF8_STRING picks UTF8_STRING.
        for (const char* t : kTiposTexto)
            for (const auto& oferecido : it->second->tipos)
                if (!tipo && oferecido == t)
                    tipo = t;
        if (!tipo)
            return std::string();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return std::nullopt;
        Descritor leitura(fds[0]);
        {
            // Our copy of the write end closes with this scope; left open, the read below would
            // never see the end of the data. The flush sends the request, which would otherwise
            // sit in the buffer during the wait.
            Descritor escrita(fds[1]);
            zwlr_data_control_offer_v1_receive(atual, tipo, escrita.fd);
            wl_display_flush(d);
        }
        const auto ate = std::chrono::steady_clock::now() + PRAZO;
        std::string texto;
        std::array<char, 16384> buf;
        // May overshoot by less than one buffer: with a limit of 20000, two full reads give 32768
        // bytes and the resize below cuts them to 20000.
        while (texto.size() < limite) {
            const auto n = ::read(leitura.fd, buf.data(), buf.size());
            if (n > 0) {
                texto.append(buf.data(), static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return std::nullopt;
            pollfd p{leitura.fd, POLLIN, 0};
            // One deadline covers the whole transfer, and text received in part is discarded.
            if (::poll(&p, 1, restante_ms(ate)) <= 0) {
                log::warn(ALVO, "clipboard: o dono do conteúdo não o entregou a tempo");
                return std::nullopt;
            }
        }
        if (texto.size() > limite)
            texto.resize(limite);
        return texto;
    }

    bool gravar(std::string texto) {
        static const zwlr_data_control_source_v1_listener ouvinte{enviar, cancelada};
        auto* s = zwlr_data_control_manager_v1_create_data_source(gerente);
        if (!s)
            return false;
        zwlr_data_control_source_v1_add_listener(s, &ouvinte, this);
        for (const char* t : kTiposTexto)
            zwlr_data_control_source_v1_offer(s, t);
        // The previous content of ours is cancelled by the compositor when this one takes over.
        fonte = s;
        // Stored before the selection is set, because the roundtrip below may already dispatch a
        // request for this text.
        texto_fonte = std::move(texto);
        zwlr_data_control_device_v1_set_selection(dispositivo, s);
        // Taken when, once the compositor has answered, it is still the clipboard's content.
        if (wl_display_roundtrip(d) < 0)
            return false;
        // cancelada clears fonte during the roundtrip if another client took the clipboard
        // meanwhile.
        return fonte == s;
    }

    // --- the clipboard thread ---
    void rodar(std::stop_token parar) {
        nomear("clipboard-monitor");
        while (!parar.stop_requested()) {
            // prepare_read fails while events are still queued, so they are dispatched first. Once
            // it succeeds, it must be paired with either read_events or cancel_read, as the
            // branches below do.
            while (wl_display_prepare_read(d) != 0)
                if (wl_display_dispatch_pending(d) < 0)
                    return perdida();
            wl_display_flush(d);
            std::array<pollfd, 2> p{pollfd{wl_display_get_fd(d), POLLIN, 0},
                                    pollfd{acordar.fd, POLLIN, 0}};
            // The 100 ms timeout bounds how long a stop request goes unnoticed, since stopping
            // does not write to acordar.
            const int n = ::poll(p.data(), p.size(), 100);
            if (n > 0 && (p[0].revents & POLLIN)) {
                if (wl_display_read_events(d) < 0)
                    return perdida();
            } else {
                wl_display_cancel_read(d);
            }
            if (wl_display_dispatch_pending(d) < 0 || acabou)
                return perdida();
            // One read resets the counter however many wake-ups were written; without it poll()
            // would keep returning at once.
            if (p[1].revents & POLLIN) {
                std::uint64_t v = 0;
                [[maybe_unused]] auto r = ::read(acordar.fd, &v, sizeof v);
            }
            std::deque<std::function<void()>> lista;
            {
                std::lock_guard g(m);
                // Swapping under the lock and running outside it lets other threads queue while a
                // request is slow. Requests run after the pending read was finished or cancelled,
                // because gravar's roundtrip reads from the connection itself.
                lista.swap(pedidos);
            }
            for (auto& f : lista)
                f();
        }
    }

    void perdida() {
        log::error(ALVO, "clipboard: a ligação com o compositor caiu; sem espelhamento",
                   {log::campo("erro", wl_display_get_error(d))});
        std::lock_guard g(m);
        acabou = true;
        pedidos.clear();  // their promises break: the waiters see the failure
    }

    // Linux limits thread names to 15 characters plus the NUL and rejects longer ones, so
    // "clipboard-monitor" becomes "clipboard-monit".
    static void nomear(std::string_view nome) {
        ::pthread_setname_np(::pthread_self(), std::string(nome.substr(0, 15)).c_str());
    }

    // Runs f on the clipboard thread and waits for its result. Calling it from that thread would
    // block until the timeout, as nobody else empties the queue.
    template <class T>
    std::optional<T> pedir(std::function<T()> f) {
        // Shared because std::function needs a copyable closure and a promise can only be moved.
        auto p = std::make_shared<std::promise<T>>();
        auto fut = p->get_future();
        {
            std::lock_guard g(m);
            if (acabou)
                return std::nullopt;
            pedidos.push_back([p, f = std::move(f)] { p->set_value(f()); });
        }
        const std::uint64_t um = 1;
        [[maybe_unused]] auto r = ::write(acordar.fd, &um, sizeof um);
        // Twice PRAZO leaves room for a transfer served by enviar just before, plus the request's
        // own wait. Giving up does not withdraw the request, which may still run later.
        if (fut.wait_for(PRAZO * 2) != std::future_status::ready)
            return std::nullopt;
        try {
            // A request discarded by perdida destroys its promise, and get() then throws the
            // broken-promise error caught below.
            return fut.get();
        } catch (const std::future_error&) {
            return std::nullopt;
        }
    }
};

ControleDadosWayland::ControleDadosWayland(std::unique_ptr<Interno> i) : i_(std::move(i)) {}

ControleDadosWayland::~ControleDadosWayland() = default;

std::unique_ptr<ControleDadosWayland> ControleDadosWayland::conectar(
    std::function<void(bool)> ao_mudar) {
    auto i = std::make_unique<Interno>();
    i->ao_mudar = std::move(ao_mudar);
    i->d = wl_display_connect(nullptr);
    if (!i->d || i->acordar.fd < 0)
        return nullptr;
    static const wl_registry_listener ouvinte_registro{Interno::global,
                                                       [](void*, wl_registry*, std::uint32_t) {}};
    i->registro = wl_display_get_registry(i->d);
    wl_registry_add_listener(i->registro, &ouvinte_registro, i.get());
    // The first roundtrip collects the globals. A compositor without the manager or a seat ends
    // here, and ~Interno releases whatever was already created.
    if (wl_display_roundtrip(i->d) < 0 || !i->gerente || !i->seat)
        return nullptr;
    static const zwlr_data_control_device_v1_listener ouvinte{Interno::nova_oferta,
                                                              Interno::selecao, Interno::terminado};
    i->dispositivo = zwlr_data_control_manager_v1_get_data_device(i->gerente, i->seat);
    // Leaving null behind keeps ~Interno from destroying the registry a second time.
    wl_registry_destroy(std::exchange(i->registro, nullptr));
    zwlr_data_control_device_v1_add_listener(i->dispositivo, &ouvinte, i.get());
    // The clipboard as found now is no change.
    if (wl_display_roundtrip(i->d) < 0)
        return nullptr;
    // Set before the thread starts, so it needs no lock.
    i->avisar = true;
    auto* interno = i.get();
    // The raw pointer stays valid when i is moved into the returned object, since the Interno
    // itself does not move. An exception leaving the thread function would terminate the process,
    // hence the catch-all.
    i->thread = std::jthread([interno](std::stop_token parar) {
        try {
            interno->rodar(parar);
        } catch (const std::exception& e) {
            registrar_panico("clipboard-monitor", e.what());
        } catch (...) {
            registrar_panico("clipboard-monitor", "");
        }
    });
    log::info(ALVO, "clipboard pelo controle de dados do compositor");
    return std::unique_ptr<ControleDadosWayland>(new ControleDadosWayland(std::move(i)));
}

std::optional<std::string> ControleDadosWayland::ler(std::size_t limite_bytes) {
    auto r = i_->pedir<std::optional<std::string>>(
        [this, limite_bytes] { return i_->ler(limite_bytes); });
    // The outer optional is empty when the request was not answered, the inner one when the read
    // itself failed; both come out as nullopt.
    return r ? *r : std::nullopt;
}

bool ControleDadosWayland::gravar(std::string_view texto) {
    auto r = i_->pedir<bool>(
        [this, t = std::string(texto)]() mutable { return i_->gravar(std::move(t)); });
    return r.value_or(false);
}

}  // namespace telvix::plataforma::linux_qt
