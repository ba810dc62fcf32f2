/*
 * Receives the desktop's video stream from PipeWire and hands its newest picture, cursor news and
 * damage to a consumer on another thread. The library's callbacks run on the loop thread and go
 * through the ev_ functions into EstadoFluxo, which keeps the latest buffer and gathers the news
 * under its mutex. FluxoPipewire is the consumer's side: abrir builds the connection, esperar
 * sleeps until there is news, and tomar copies the waiting picture out and requeues its buffer.
 * Where both locks are needed, the loop's lock comes first and the mutex second, since callbacks
 * arrive with the loop's lock already held.
 */
#include "fluxo_pipewire.hpp"

#include <telvix/core/log.hpp>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

namespace telvix::captura::wayland {

namespace {

constexpr std::string_view kAlvo = "telvix_captura";
// mutter offers room for a 384x384 cursor and nothing else: the range must reach it.
constexpr std::uint32_t kLadoMaximoCursor = 512;
// Room for the cursor header, the bitmap header and four bytes per pixel: a 384x384 cursor needs
// 589,824 bytes on top of the two headers.
constexpr std::size_t kTamanhoMetaCursor(std::uint32_t w, std::uint32_t h) {
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + std::size_t{w} * h * 4;
}
constexpr int kRegioesDano = 16;

// Folds one row of pixels into a picture's fingerprint (four independent lanes of 64-bit
// multiply-xor, so it runs at about the speed of the copy that just brought the row in).
void impressao_linha(std::uint64_t (&h)[4], const std::uint8_t* p, std::size_t bytes) {
    // The multiplier is odd, so multiplying modulo 2^64 never brings two different lane values
    // together.
    constexpr std::uint64_t kMult = 0x9E3779B97F4A7C15ull;
    std::size_t i = 0;
    // Whole 32-byte blocks feed the four lanes and the rest goes byte by byte into the first. A
    // row of 1366 pixels has 5464 bytes: 170 blocks, then 24 single bytes.
    for (; i + 32 <= bytes; i += 32) {
        for (int k = 0; k < 4; ++k) {
            std::uint64_t w;
            std::memcpy(&w, p + i + 8 * k, 8);
            h[k] = (h[k] ^ w) * kMult;
        }
    }
    for (; i < bytes; ++i)
        h[0] = (h[0] ^ p[i]) * kMult;
}

// The process's PipeWire library, initialised once.
void iniciar_pipewire() {
    // A local static is initialised by one thread while other first callers wait, so concurrent
    // opens cannot run pw_init twice.
    static const bool feito = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)feito;
}

// Our own mapping of one buffer's shared memory, made when the buffer is added.
struct Mapeamento {
    // Null means nothing is mapped. The struct is shared through a shared_ptr, not copied: two
    // copies would unmap the same pages twice.
    std::uint8_t* base = nullptr;
    std::size_t bytes = 0;
    ~Mapeamento() {
        if (base)
            munmap(base, bytes);
    }
};

}  // namespace

struct EstadoFluxo {
    pw_thread_loop* laco = nullptr;
    pw_context* contexto = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registro = nullptr;  // watches the desktop's node going away
    std::uint32_t no = 0;
    // PipeWire links these hooks into its own lists and calls back with this struct's address, so
    // the struct must not move while the listeners are attached.
    spa_hook ouvinte{};
    spa_hook ouvinte_core{};
    spa_hook ouvinte_registro{};

    // Everything below is touched by the loop thread and by the consumer, under `m`.
    std::mutex m;
    std::condition_variable cv;
    // Gathered until esperar moves it out; a newer size, shape or position overwrites an unread
    // one.
    NovidadesFluxo novidades;
    std::uint32_t largura = 0, altura = 0;
    spa_video_format formato = SPA_VIDEO_FORMAT_UNKNOWN;
    pw_buffer* ultimo = nullptr;  // newest picture, not taken yet
    std::set<pw_buffer*> vivos;   // buffers the stream still has
    std::vector<Retangulo> dano;  // accumulated since the last picture taken
    bool dano_completo = true;    // some picture came without damage metadata
    bool dano_informado = false;

    // The loop goes last: ~FluxoPipewire has by then destroyed the stream, the core and the
    // context that ran on it.
    ~EstadoFluxo() {
        if (laco)
            pw_thread_loop_destroy(laco);
    }

    // Gives a buffer back to the desktop; the loop's lock is held.
    void devolver(pw_buffer* b) {
        // Needs `m` as well, for `vivos`. A buffer the stream has already removed is no longer in
        // the set and must not be queued again.
        if (stream && vivos.count(b))
            pw_stream_queue_buffer(stream, b);
    }

    // Takes `m` itself, and the mutex is not recursive, so callers must not hold it.
    void encerrar() {
        std::lock_guard g(m);
        novidades.encerrado = true;
        cv.notify_all();
    }

    // Pausing and the other states between connecting and streaming are ignored; an error or a
    // lost connection ends the stream for good.
    void ao_estado(pw_stream_state, pw_stream_state novo, const char* erro) {
        if (novo == PW_STREAM_STATE_ERROR || novo == PW_STREAM_STATE_UNCONNECTED) {
            log::warn(kAlvo, "fluxo de vídeo do desktop encerrado",
                      {log::exibir("erro", erro ? erro : "")});
            encerrar();
        }
    }

    // The desktop ended its screen cast: the stream's node left the media server (the stream
    // itself may only pause, waiting for a node that never comes back).
    void ao_remover_global(std::uint32_t id) {
        if (id != no)
            return;
        log::warn(kAlvo, "o nó do fluxo de vídeo do desktop saiu do servidor de mídia",
                  {log::campo("no", id)});
        encerrar();
    }

    // A null pod means the format was cleared, and the last known size then stays. A usable format
    // records the size for the consumer and answers with the buffers and metadata wanted.
    void ao_parametro(std::uint32_t id, const spa_pod* p) {
        if (!p || id != SPA_PARAM_Format)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(p, &info) < 0)
            return;
        {
            std::lock_guard g(m);
            largura = info.size.width;
            altura = info.size.height;
            formato = info.format;
            novidades.tamanho = std::pair{largura, altura};
            // Damage gathered for the former size says nothing about the new one, so the next
            // picture taken counts as wholly changed.
            dano_completo = true;
            cv.notify_all();
        }
        // Shared memory only (there is no GPU to import anything into), with the metadata we
        // read: the header, the damaged regions and the cursor.
        std::uint8_t memoria[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(memoria, sizeof memoria);
        const spa_pod* params[4];
        // Eight buffers preferred, from 2 to 16 accepted. The data types go as a mask with one bit
        // for each kind of memory.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        params[1] = static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                       SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                                       SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * kRegioesDano,
                                     sizeof(spa_meta_region) * 1,
                                     sizeof(spa_meta_region) * kRegioesDano)));
        params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(kTamanhoMetaCursor(384, 384), kTamanhoMetaCursor(1, 1),
                                     kTamanhoMetaCursor(kLadoMaximoCursor, kLadoMaximoCursor))));
        pw_stream_update_params(stream, params, 4);
    }

    // Maps a memfd buffer for reading and keeps the mapping in user_data until ao_remover. Other
    // kinds of memory, or a failed mmap, get no mapping, and tomar then falls back on the buffer's
    // data pointer.
    void ao_adicionar(pw_buffer* b) {
        spa_data& d = b->buffer->datas[0];
        if (d.type == SPA_DATA_MemFd && d.fd >= 0) {
            auto map = std::make_shared<Mapeamento>();
            // mmap only takes page-aligned offsets, so the mapping starts at zero and covers
            // mapoffset too: a maxsize of 8,294,400 with a mapoffset of 4096 maps 8,298,496 bytes.
            void* p = mmap(nullptr, d.maxsize + d.mapoffset, PROT_READ, MAP_SHARED,
                           static_cast<int>(d.fd), 0);
            if (p != MAP_FAILED) {
                map->base = static_cast<std::uint8_t*>(p);
                map->bytes = d.maxsize + d.mapoffset;
                b->user_data = new std::shared_ptr<Mapeamento>(std::move(map));
            }
        }
        std::lock_guard g(m);
        vivos.insert(b);
    }

    // Unmaps the buffer's memory. tomar holds the loop's lock while it copies, so this callback
    // cannot pull the pages away from under it.
    void ao_remover(pw_buffer* b) {
        delete static_cast<std::shared_ptr<Mapeamento>*>(b->user_data);
        b->user_data = nullptr;
        std::lock_guard g(m);
        vivos.erase(b);
        // The waiting picture goes with its buffer; otherwise tomar would read through a stale
        // pointer.
        if (ultimo == b)
            ultimo = nullptr;
    }

    // Turns the buffer's cursor metadata into news. Invalid metadata changes nothing, and without
    // a new bitmap just the position is reported, leaving the consumer's last shape in force.
    void ler_cursor(spa_buffer* sb) {
        auto* c = static_cast<spa_meta_cursor*>(
            spa_buffer_find_meta_data(sb, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        if (!c || !spa_meta_cursor_is_valid(c))
            return;
        std::optional<FormaCursor> forma;
        bool visivel = true;
        if (c->bitmap_offset >= sizeof(spa_meta_cursor)) {
            auto* bm = SPA_PTROFF(c, c->bitmap_offset, spa_meta_bitmap);
            // A bitmap header without pixels is how the desktop hides the cursor.
            if (bm->offset == 0) {
                visivel = false;
            } else if (spa_meta_bitmap_is_valid(bm) && bm->size.width > 0 && bm->size.height > 0 &&
                       bm->size.width <= kLadoMaximoCursor &&
                       bm->size.height <= kLadoMaximoCursor && bm->stride > 0 &&
                       std::uint32_t(bm->stride) >= bm->size.width * 4) {
                // The stride was tested as positive before its conversion to unsigned, since -96
                // would become 4,294,967,200 and pass the width test.
                const auto* px = SPA_PTROFF(bm, bm->offset, const std::uint8_t);
                FormaCursor f;
                f.largura = bm->size.width;
                f.altura = bm->size.height;
                // The copy is packed without the source's row padding: a cursor 24 pixels wide
                // gets 96 bytes a row even if the desktop's stride is 128.
                f.pitch = f.largura * 4;
                f.hotspot_x = c->hotspot.x;
                f.hotspot_y = c->hotspot.y;
                f.tipo_forma = TipoCursor::Colorido;
                f.dados_forma.resize(std::size_t{f.pitch} * f.altura);
                // Blue, green, red, alpha in memory, whatever order the desktop used.
                int ib = 0, ig = 1, ir = 2, ia = 3;
                // Each index says where in a source pixel that channel lies: for RGBA, blue is
                // read from byte 2 and red from byte 0.
                switch (bm->format) {
                    case SPA_VIDEO_FORMAT_RGBA:
                        ir = 0, ig = 1, ib = 2, ia = 3;
                        break;
                    case SPA_VIDEO_FORMAT_ARGB:
                        ia = 0, ir = 1, ig = 2, ib = 3;
                        break;
                    case SPA_VIDEO_FORMAT_ABGR:
                        ia = 0, ib = 1, ig = 2, ir = 3;
                        break;
                    default:
                        break;  // BGRA
                }
                for (std::uint32_t y = 0; y < f.altura; ++y) {
                    const std::uint8_t* o = px + std::size_t(y) * std::uint32_t(bm->stride);
                    std::uint8_t* dst = f.dados_forma.data() + std::size_t(y) * f.pitch;
                    for (std::uint32_t x = 0; x < f.largura; ++x, o += 4, dst += 4) {
                        dst[0] = o[ib];
                        dst[1] = o[ig];
                        dst[2] = o[ir];
                        dst[3] = o[ia];
                    }
                }
                forma = std::move(f);
            }
        }
        // Locked only after the pixels are converted, so the consumer is not held up meanwhile.
        // The caller does the waking.
        std::lock_guard g(m);
        if (forma)
            novidades.forma = std::move(forma);
        novidades.posicao = PosicaoCursor{c->position.x, c->position.y, visivel};
    }

    // Drains every queued buffer, so after a burst only the last good picture is left waiting. The
    // cursor is read first because it may be valid in a buffer whose picture is not.
    void ao_processar() {
        while (pw_buffer* b = pw_stream_dequeue_buffer(stream)) {
            spa_buffer* sb = b->buffer;
            ler_cursor(sb);
            const spa_chunk* ch = sb->datas[0].chunk;
            auto* cab = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(sb, SPA_META_Header, sizeof(spa_meta_header)));
            const bool corrompido = (cab && (cab->flags & SPA_META_HEADER_FLAG_CORRUPTED)) ||
                                    (ch->flags & SPA_CHUNK_FLAG_CORRUPTED) || ch->size == 0;
            if (corrompido) {  // the cursor alone moved
                pw_stream_queue_buffer(stream, b);
                std::lock_guard g(m);
                cv.notify_all();
                continue;
            }
            std::vector<Retangulo> regioes;
            bool com_dano = false;
            if (spa_meta* meta = spa_buffer_find_meta(sb, SPA_META_VideoDamage)) {
                com_dano = true;
                spa_meta_region* r;
                // The array has a fixed room, and the first invalid region marks the end of those
                // filled in.
                spa_meta_for_each(r, meta) {
                    if (!spa_meta_region_is_valid(r))
                        break;
                    const auto x = r->region.position.x, y = r->region.position.y;
                    // Position and size become edges: x 100 with width 50 gives 100 to 150.
                    regioes.push_back({x, y, x + std::int32_t(r->region.size.width),
                                       y + std::int32_t(r->region.size.height)});
                }
            }
            std::lock_guard g(m);
            if (ultimo)
                devolver(ultimo);
            // Damage adds up across replaced pictures, because the consumer never saw them: if the
            // first changed one corner, the second another, and only the second is taken, both
            // corners must be reported.
            ultimo = b;
            dano_informado = com_dano;
            if (com_dano)
                dano.insert(dano.end(), regioes.begin(), regioes.end());
            else
                dano_completo = true;
            novidades.imagem = true;
            cv.notify_all();
        }
    }
};

namespace {

// PipeWire calls plain functions with the pointer given when the listener was added; these pass
// each event on to that EstadoFluxo.
void ev_estado(void* d, pw_stream_state velho, pw_stream_state novo, const char* erro) {
    static_cast<EstadoFluxo*>(d)->ao_estado(velho, novo, erro);
}
void ev_parametro(void* d, std::uint32_t id, const spa_pod* p) {
    static_cast<EstadoFluxo*>(d)->ao_parametro(id, p);
}
void ev_adicionar(void* d, pw_buffer* b) {
    static_cast<EstadoFluxo*>(d)->ao_adicionar(b);
}
void ev_remover(void* d, pw_buffer* b) {
    static_cast<EstadoFluxo*>(d)->ao_remover(b);
}
void ev_processar(void* d) {
    static_cast<EstadoFluxo*>(d)->ao_processar();
}
void ev_erro_core(void* d, std::uint32_t id, int, int res, const char* msg) {
    // Errors on other objects do not mean the connection is lost; only the core's own end the
    // stream.
    if (id != PW_ID_CORE)
        return;
    auto* e = static_cast<EstadoFluxo*>(d);
    log::warn(kAlvo, "conexão com o servidor de mídia do desktop falhou",
              {log::campo("codigo", res), log::exibir("erro", msg ? msg : "")});
    e->encerrar();
}
void ev_remover_global(void* d, std::uint32_t id) {
    static_cast<EstadoFluxo*>(d)->ao_remover_global(id);
}

// The listener keeps a pointer to this table, so it must outlive every stream. Events left null
// are not delivered.
const pw_stream_events kEventos = [] {
    pw_stream_events ev{};
    ev.version = PW_VERSION_STREAM_EVENTS;
    ev.state_changed = ev_estado;
    ev.param_changed = ev_parametro;
    ev.add_buffer = ev_adicionar;
    ev.remove_buffer = ev_remover;
    ev.process = ev_processar;
    return ev;
}();

const pw_registry_events kEventosRegistro = [] {
    pw_registry_events ev{};
    ev.version = PW_VERSION_REGISTRY_EVENTS;
    ev.global_remove = ev_remover_global;
    return ev;
}();

const pw_core_events kEventosCore = [] {
    pw_core_events ev{};
    ev.version = PW_VERSION_CORE_EVENTS;
    ev.error = ev_erro_core;
    return ev;
}();

// The loop's lock for a scope.
struct TravaLaco {
    pw_thread_loop* l;
    explicit TravaLaco(pw_thread_loop* laco) : l(laco) { pw_thread_loop_lock(l); }
    ~TravaLaco() { pw_thread_loop_unlock(l); }
};

}  // namespace

FluxoPipewire::FluxoPipewire() : e_(std::make_shared<EstadoFluxo>()) {}

// Also cleans up after an abrir that failed halfway, hence the null checks.
FluxoPipewire::~FluxoPipewire() {
    if (!e_->laco)
        return;
    {
        TravaLaco t(e_->laco);
        if (e_->stream)
            pw_stream_disconnect(e_->stream);
    }
    // Called without the loop's lock: it waits for the loop thread, which needs that lock to
    // finish. From here on no callback runs on that thread.
    pw_thread_loop_stop(e_->laco);
    {
        std::lock_guard g(e_->m);
        e_->ultimo = nullptr;
        e_->vivos.clear();
    }
    if (e_->stream) {
        pw_stream_destroy(e_->stream);
        e_->stream = nullptr;
    }
    if (e_->registro) {
        spa_hook_remove(&e_->ouvinte_registro);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(e_->registro));
        e_->registro = nullptr;
    }
    if (e_->core)
        pw_core_disconnect(e_->core);
    if (e_->contexto)
        pw_context_destroy(e_->contexto);
}

// Each step that fails returns its error and lets the destructor undo the earlier ones. Success
// means only that the connection was requested; the size and pictures arrive later through the
// callbacks.
ResultadoCaptura<std::unique_ptr<FluxoPipewire>> FluxoPipewire::abrir(int fd, std::uint32_t no) {
    iniciar_pipewire();
    auto f = std::unique_ptr<FluxoPipewire>(new FluxoPipewire());
    EstadoFluxo& e = *f->e_;
    e.laco = pw_thread_loop_new("telvix-pipewire", nullptr);
    if (!e.laco) {
        // Until pw_context_connect_fd takes the descriptor over, each failure has to close it
        // here.
        close(fd);
        return std::unexpected(
            ErroCaptura::sistema("DuplicateOutput", errno, "pw_thread_loop_new"));
    }
    e.contexto = pw_context_new(pw_thread_loop_get_loop(e.laco), nullptr, 0);
    if (!e.contexto) {
        close(fd);
        return std::unexpected(ErroCaptura::sistema("DuplicateOutput", errno, "pw_context_new"));
    }
    if (pw_thread_loop_start(e.laco) < 0) {
        close(fd);
        return std::unexpected(
            ErroCaptura::sistema("DuplicateOutput", errno, "pw_thread_loop_start"));
    }
    // Keeps callbacks out until every listener is set. Declared after `f`, it is released before
    // `f` on an early return, as the destructor needs to stop the loop unlocked.
    TravaLaco t(e.laco);
    e.core = pw_context_connect_fd(e.contexto, fd, nullptr, 0);
    if (!e.core)
        return std::unexpected(
            ErroCaptura::sistema("DuplicateOutput", errno, "conexão com o PipeWire do desktop"));
    pw_core_add_listener(e.core, &e.ouvinte_core, &kEventosCore, &e);
    e.no = no;
    e.registro = pw_core_get_registry(e.core, PW_VERSION_REGISTRY, 0);
    if (e.registro)
        pw_registry_add_listener(e.registro, &e.ouvinte_registro, &kEventosRegistro, &e);
    e.stream = pw_stream_new(e.core, "telvix",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                               "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!e.stream)
        return std::unexpected(ErroCaptura::sistema("DuplicateOutput", errno, "pw_stream_new"));
    pw_stream_add_listener(e.stream, &e.ouvinte, &kEventos, &e);

    std::uint8_t memoria[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(memoria, sizeof memoria);
    spa_rectangle tam_padrao{1920, 1080}, tam_min{1, 1}, tam_max{16384, 16384};
    spa_fraction fps_padrao{60, 1}, fps_min{0, 1}, fps_max{1000, 1};
    const spa_pod* params[1];
    // The first entry of an enum choice is the default, so BGRx appears twice. Both formats take
    // four bytes per pixel, which tomar relies on.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&tam_padrao, &tam_min, &tam_max),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&fps_min), SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&fps_padrao, &fps_min, &fps_max)));
    const int r =
        pw_stream_connect(e.stream, PW_DIRECTION_INPUT, no,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT), params, 1);
    if (r < 0)
        return std::unexpected(ErroCaptura::sistema("DuplicateOutput", -r, "pw_stream_connect"));
    return f;
}

void FluxoPipewire::pedir_quadro() {
    TravaLaco t(e_->laco);
    if (!e_->stream)
        return;
    pw_stream_set_active(e_->stream, false);
    pw_stream_set_active(e_->stream, true);
}

// Takes only `m`, which the wait releases, so the loop thread goes on working. On timeout the
// result is empty.
NovidadesFluxo FluxoPipewire::esperar(std::chrono::nanoseconds espera) {
    std::unique_lock g(e_->m);
    auto tem = [&] {
        const auto& n = e_->novidades;
        return n.encerrado || n.tamanho || n.forma || n.posicao || n.imagem;
    };
    e_->cv.wait_for(g, espera, tem);
    NovidadesFluxo n = std::move(e_->novidades);
    // A moved-from optional still holds a value, so without this reset the old size or shape would
    // be reported again.
    e_->novidades = {};
    e_->novidades.encerrado = n.encerrado;  // stays reported
    if (n.imagem)
        e_->novidades.imagem = false;
    return n;
}

std::optional<ImagemFluxo> FluxoPipewire::tomar(const std::shared_ptr<PoolTexturas>& pool) {
    TravaLaco t(e_->laco);
    std::lock_guard g(e_->m);
    pw_buffer* b = e_->ultimo;
    if (!b || e_->largura == 0 || e_->altura == 0)
        return std::nullopt;
    // Now owned by this call: ao_processar can no longer requeue it, and every path below must
    // give it back.
    e_->ultimo = nullptr;
    ImagemFluxo img;
    img.largura = e_->largura;
    img.altura = e_->altura;
    // The regions count only if no picture since the last one taken came without them.
    img.dano_informado = e_->dano_informado && !e_->dano_completo;
    if (img.dano_informado)
        img.sujos = std::move(e_->dano);
    e_->dano.clear();
    e_->dano_completo = false;

    spa_data& d = b->buffer->datas[0];
    const std::size_t linha = std::size_t{img.largura} * 4;
    const std::size_t passo = d.chunk->stride > 0 ? std::size_t(d.chunk->stride) : linha;
    // The last row needs no padding: 1920x1080 with a stride of 7936 takes 7936 * 1079 + 7680 =
    // 8,570,624 bytes.
    const std::size_t bytes = passo * (img.altura - 1) + linha;
    auto* mapa = static_cast<std::shared_ptr<Mapeamento>*>(b->user_data);
    const std::uint8_t* origem = nullptr;
    if (mapa && *mapa)
        origem = (*mapa)->base + d.mapoffset + d.chunk->offset;
    else if (d.data)
        origem = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
    // Measured from mapoffset on, like the chunk's offset. The check also catches a buffer older
    // than a size change: 1280x720 holds 3,686,400 bytes, but read as 1920x1080 with its stride of
    // 5120 it would need 5,532,160.
    const std::size_t limite = mapa && *mapa ? (*mapa)->bytes - d.mapoffset : d.maxsize;
    if (!origem || std::size_t(d.chunk->offset) + bytes > limite) {
        e_->devolver(b);
        return std::nullopt;
    }
    // Copied out now and the buffer given back at once: the desktop gets a buffer back only
    // once per picture it sends, so one kept while the next picture comes is never seen again
    // by it, and after a few of those it has nothing left to paint the screen into.
    img.textura = pool->tomar(img.largura, img.altura);
    std::uint64_t h[4] = {1, 2, 3, 4};
    for (std::uint32_t y = 0; y < img.altura; ++y) {
        std::uint8_t* destino = img.textura.bytes().data() + y * linha;
        std::memcpy(destino, origem + y * passo, linha);
        // Taken from the packed copy, so the source's row padding cannot make equal pictures
        // differ.
        impressao_linha(h, destino, linha);
    }
    // The shifts make the lanes' order count, and the size separates pictures with the same bytes
    // in another shape.
    img.impressao = h[0] ^ (h[1] << 1) ^ (h[2] << 2) ^ (h[3] << 3) ^ img.largura ^
                    (std::uint64_t{img.altura} << 32);
    e_->devolver(b);
    return img;
}

}  // namespace telvix::captura::wayland
