/*
 * Asks a PipeWire server which picture sizes the wanted nodes offer, then uses the answer to turn
 * monitor rectangles into pixels. The query blocks its caller and turns a loop of its own:
 * ao_global binds each wanted node as it is announced, ao_parametro stores the size it reports,
 * and ao_feito marks the end of a round trip. These callbacks run inside pw_loop_iterate on the
 * calling thread and share one Consulta on the stack, so they need no lock. The second step is
 * plain arithmetic on the map the first returns.
 */
#include "tamanho_fluxo.hpp"

#include <telvix/core/log.hpp>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/iter.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace telvix::captura::wayland {

namespace {

constexpr std::string_view kAlvo = "telvix_captura";

struct Consulta;

// What a node's callback gets as its data. PipeWire keeps the address of this object and of its
// hook, so it must not move while the proxy lives.
struct No {
    Consulta* consulta = nullptr;
    std::uint32_t id = 0;
    pw_node* proxy = nullptr;
    spa_hook ouvinte{};
};

struct Consulta {
    pw_core* core = nullptr;
    pw_registry* registro = nullptr;
    spa_hook ouvinte_registro{}, ouvinte_core{};
    // Borrowed from the caller of tamanhos_em_pixels, which outlasts the query.
    const std::vector<std::uint32_t>* nos = nullptr;
    std::vector<std::unique_ptr<No>> vinculados;
    std::map<std::uint32_t, TamanhoPixels> tamanhos;
    int sincronia = -1;
    bool respondida = false;
};

void ao_parametro(void* dados, int, std::uint32_t id, std::uint32_t, std::uint32_t,
                  const spa_pod* p) {
    auto* no = static_cast<No*>(dados);
    // The first usable size of a node wins; formats that come after it are ignored.
    if (id != SPA_PARAM_EnumFormat || !p || no->consulta->tamanhos.count(no->id))
        return;
    const spa_pod_prop* prop = spa_pod_find_prop(p, nullptr, SPA_FORMAT_VIDEO_size);
    if (!prop)
        return;
    // For a plain value n is 1; for a choice v points at its list of values, whose first is the
    // default.
    std::uint32_t n = 0, escolha = 0;
    const spa_pod* v = spa_pod_get_values(&prop->value, &n, &escolha);
    spa_rectangle r{};
    // A fixed size, or the default of a choice.
    if (n >= 1 && spa_pod_get_rectangle(v, &r) == 0 && r.width > 0 && r.height > 0)
        no->consulta->tamanhos[no->id] = {r.width, r.height};
}

const pw_node_events kEventosNo = [] {
    pw_node_events ev{};
    ev.version = PW_VERSION_NODE_EVENTS;
    ev.param = ao_parametro;
    return ev;
}();

void ao_global(void* dados, std::uint32_t id, std::uint32_t, const char* tipo, std::uint32_t,
               const spa_dict*) {
    auto* c = static_cast<Consulta*>(dados);
    // The view makes this a comparison of text; two char pointers would compare addresses.
    if (std::string_view(tipo) != PW_TYPE_INTERFACE_Node ||
        std::find(c->nos->begin(), c->nos->end(), id) == c->nos->end())
        return;
    // On the heap, so that the pointers given to the listener stay good when vinculados grows.
    auto no = std::make_unique<No>();
    no->consulta = c;
    no->id = id;
    no->proxy = static_cast<pw_node*>(pw_registry_bind(c->registro, id, tipo, PW_VERSION_NODE, 0));
    if (!no->proxy)
        return;
    pw_node_add_listener(no->proxy, &no->ouvinte, &kEventosNo, no.get());
    pw_node_enum_params(no->proxy, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
    c->vinculados.push_back(std::move(no));
}

const pw_registry_events kEventosRegistro = [] {
    pw_registry_events ev{};
    ev.version = PW_VERSION_REGISTRY_EVENTS;
    ev.global = ao_global;
    return ev;
}();

// The server handles requests in order, so this answer means that what was sent before the sync
// has been handled. Comparing seq keeps the answer to an earlier sync from ending the current
// round.
void ao_feito(void* dados, std::uint32_t id, int seq) {
    auto* c = static_cast<Consulta*>(dados);
    if (id == PW_ID_CORE && seq == c->sincronia)
        c->respondida = true;
}

const pw_core_events kEventosCore = [] {
    pw_core_events ev{};
    ev.version = PW_VERSION_CORE_EVENTS;
    ev.done = ao_feito;
    return ev;
}();

}  // namespace

std::map<std::uint32_t, TamanhoPixels> tamanhos_em_pixels(int fd,
                                                          const std::vector<std::uint32_t>& nos,
                                                          std::chrono::milliseconds espera) {
    pw_init(nullptr, nullptr);
    Consulta c;
    c.nos = &nos;
    pw_loop* laco = pw_loop_new(nullptr);
    pw_context* contexto = laco ? pw_context_new(laco, nullptr, 0) : nullptr;
    c.core = contexto ? pw_context_connect_fd(contexto, fd, nullptr, 0) : nullptr;
    if (!c.core) {
        // pw_context_connect_fd takes the descriptor over, even when it fails. It is closed here
        // just when no context was there to take it.
        if (!contexto)
            close(fd);
    } else {
        pw_core_add_listener(c.core, &c.ouvinte_core, &kEventosCore, &c);
        c.registro = pw_core_get_registry(c.core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(c.registro, &c.ouvinte_registro, &kEventosRegistro, &c);
        // One deadline for the three rounds together, not one for each. It is checked between
        // iterations, so the wait can run past it by about one 50 ms step.
        const auto prazo = std::chrono::steady_clock::now() + espera;
        pw_loop_enter(laco);
        // Three rounds: the nodes are listed, then bound and asked, then they answer.
        for (int rodada = 0; rodada < 3 && c.tamanhos.size() < nos.size(); ++rodada) {
            c.respondida = false;
            c.sincronia = pw_core_sync(c.core, PW_ID_CORE, 0);
            while (!c.respondida && std::chrono::steady_clock::now() < prazo)
                pw_loop_iterate(laco, 50);
        }
        pw_loop_leave(laco);
        // Taken down from the inside out: nodes, registry, core, then context and loop, as each
        // depends on the next.
        for (auto& no : c.vinculados)
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(no->proxy));
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(c.registro));
        pw_core_disconnect(c.core);
    }
    if (contexto)
        pw_context_destroy(contexto);
    if (laco)
        pw_loop_destroy(laco);
    // Also reached when the connection failed; the map is then empty and the caller goes on
    // without sizes.
    if (c.tamanhos.size() < nos.size())
        log::warn(kAlvo, "o desktop não disse o tamanho em pixels de todos os monitores",
                  {log::campo("monitores", nos.size()), log::campo("ditos", c.tamanhos.size())});
    return c.tamanhos;
}

std::map<std::uint32_t, double> monitores_em_pixels(
    std::vector<FluxoMonitor>& fluxos, const std::map<std::uint32_t, TamanhoPixels>& tamanhos) {
    std::map<std::uint32_t, double> escalas;
    // Starting at 1 means places are never drawn closer together, even if every scale is below 1.
    // The largest scale must be known before the first rectangle changes, hence two loops.
    double maior = 1.0;
    for (const auto& f : fluxos) {
        const auto t = tamanhos.find(f.no);
        // An empty rectangle would divide by zero, so it counts as scale 1. Otherwise 2560 pixels
        // over 1280 units give 2.
        const double e = t == tamanhos.end() || f.retangulo.largura() <= 0
                             ? 1.0
                             : double(t->second.first) / double(f.retangulo.largura());
        escalas[f.no] = e;
        maior = std::max(maior, e);
    }
    for (auto& f : fluxos) {
        const auto t = tamanhos.find(f.no);
        auto& r = f.retangulo;
        const auto x = static_cast<std::int32_t>(std::lround(r.esquerda * maior));
        const auto y = static_cast<std::int32_t>(std::lround(r.topo * maior));
        const auto w =
            static_cast<std::int32_t>(t == tamanhos.end() ? r.largura() : t->second.first);
        const auto h =
            static_cast<std::int32_t>(t == tamanhos.end() ? r.altura() : t->second.second);
        // Assigned last, because r is a reference and the values above read its old edges. With A
        // 1280x720 at 0,0 (pictures 2560x1440) and B 1920x1080 at 1280,0 (scale 1), the largest
        // scale is 2: A becomes 0,0 to 2560,1440 and B 2560,0 to 4480,1080.
        r = {x, y, x + w, y + h};
    }
    return escalas;
}

}  // namespace telvix::captura::wayland
