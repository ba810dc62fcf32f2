/*
 * Publishes a PipeWire video source whose pictures are one solid colour, driven by the caller
 * instead of a clock. A thread loop runs the stream callbacks, while the public methods enter from
 * other threads and take the loop's lock around the shared state. Opening offers a format; once a
 * consumer settles it, the callbacks state the buffer layout, back each buffer with a memfd and
 * paint it when a cycle is triggered. A resize offers a new format and goes through the same
 * negotiation again.
 */
#include "fonte_pipewire.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace telvix::teste {

// Handed to the callbacks as their data pointer, so it must stay at one address while the stream
// lives. Size and colour are read on the loop's thread; change them only with the loop locked.
struct FontePipewire::Estado {
    pw_thread_loop* laco = nullptr;
    pw_context* contexto = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook ouvinte{};
    std::uint32_t largura = 0, altura = 0, cor = 0;

    // The formats offered: BGRx of the size in force only.
    const spa_pod* formato(spa_pod_builder& b) const {
        spa_rectangle tamanho{largura, altura};
        // A frame rate of 0/1 means a variable rate, which suits pictures sent on demand; the
        // maximum rate is negotiable from 1 to 60, with 30 preferred.
        spa_fraction quadros{0, 1}, max_min{1, 1}, max_padrao{30, 1}, max_max{60, 1};
        return static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&tamanho),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&quadros), SPA_FORMAT_VIDEO_maxFramerate,
            SPA_POD_CHOICE_RANGE_Fraction(&max_padrao, &max_min, &max_max)));
    }
};

namespace {

void ao_parametro(void* dados, std::uint32_t id, const spa_pod* p) {
    auto* e = static_cast<FontePipewire::Estado*>(dados);
    // The callback reports other parameters too, and a null one when the format is cleared;
    // neither calls for buffers.
    if (!p || id != SPA_PARAM_Format)
        return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(p, &info) < 0)
        return;
    // Four bytes per BGRx pixel with no row padding: 640 pixels wide gives a stride of 2560, and
    // 640 x 480 a buffer of 1228800 bytes.
    const std::int32_t passo = std::int32_t(info.size.width * 4);
    std::uint8_t memoria[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(memoria, sizeof memoria);
    // The builder writes into the local array, so the parameters are valid only until this
    // function returns. One block per buffer matches the use of datas[0] in the other callbacks,
    // and the data type is a bit mask that admits only the memfd ao_adicionar creates.
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(passo * std::int32_t(info.size.height)),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(passo), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)))};
    pw_stream_update_params(e->stream, params, 1);
}

void ao_processar(void* dados) {
    auto* e = static_cast<FontePipewire::Estado*>(dados);
    pw_buffer* b = pw_stream_dequeue_buffer(e->stream);
    // No buffer is free while the consumer holds them all; this cycle then sends no picture.
    if (!b)
        return;
    spa_data& d = b->buffer->datas[0];
    const std::uint32_t passo = e->largura * 4;
    const std::size_t bytes = std::size_t{passo} * e->altura;
    // Guards the writes below: data is missing if the mapping failed, and a buffer made for a
    // smaller size must not be written past its end.
    if (d.data && d.maxsize >= bytes) {
        auto* px = static_cast<std::uint8_t*>(d.data);
        for (std::size_t i = 0; i < bytes; i += 4) {
            // Memory order is blue, green, red, filler: colour 0x112233 is stored as 33 22 11 ff.
            px[i] = e->cor & 0xff;
            px[i + 1] = e->cor >> 8 & 0xff;
            px[i + 2] = e->cor >> 16 & 0xff;
            px[i + 3] = 0xff;
        }
        d.chunk->offset = 0;
        d.chunk->stride = std::int32_t(passo);
        d.chunk->size = std::uint32_t(bytes);
    }
    // Reached whether or not the buffer was painted, so a dequeued buffer always goes back to the
    // stream.
    pw_stream_queue_buffer(e->stream, b);
}

// Each buffer's memory: shared memory of the size in force, as a desktop gives it.
void ao_adicionar(void* dados, pw_buffer* b) {
    auto* e = static_cast<FontePipewire::Estado*>(dados);
    spa_data& d = b->buffer->datas[0];
    const std::size_t bytes = std::size_t{e->largura} * 4 * e->altura;
    const int fd = memfd_create("telvix-fonte", MFD_CLOEXEC);
    // A new memfd has length zero; without the ftruncate, touching the mapped pages would raise
    // SIGBUS.
    if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0) {
        if (fd >= 0)
            close(fd);
        return;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return;
    }
    d.type = SPA_DATA_MemFd;
    d.flags = SPA_DATA_FLAG_READWRITE;
    d.fd = fd;
    d.mapoffset = 0;
    // Holds the mapped length, which ao_processar checks before painting and ao_remover needs for
    // munmap.
    d.maxsize = std::uint32_t(bytes);
    d.data = p;
}

// Undoes ao_adicionar. The length comes from the buffer, not from the current size, because a
// resize may already have changed that.
void ao_remover(void*, pw_buffer* b) {
    spa_data& d = b->buffer->datas[0];
    if (d.data)
        munmap(d.data, d.maxsize);
    if (d.fd >= 0 && d.type == SPA_DATA_MemFd)
        close(int(d.fd));
    d.data = nullptr;
}

// Events left out stay null and are not called. The table has static lifetime because the listener
// keeps a pointer to it.
const pw_stream_events kEventos = [] {
    pw_stream_events ev{};
    ev.version = PW_VERSION_STREAM_EVENTS;
    ev.param_changed = ao_parametro;
    ev.add_buffer = ao_adicionar;
    ev.remove_buffer = ao_remover;
    ev.process = ao_processar;
    return ev;
}();

// Holds the loop's lock for a scope, so early returns release it too. The loop's thread runs its
// callbacks with this lock held, so they never see a half-made change.
struct Trava {
    pw_thread_loop* l;
    explicit Trava(pw_thread_loop* laco) : l(laco) { pw_thread_loop_lock(l); }
    ~Trava() { pw_thread_loop_unlock(l); }
};

}  // namespace

FontePipewire::FontePipewire() : e_(std::make_unique<Estado>()) {}

// Also cleans up after an abrir that failed midway, hence the null checks. The loop stops first,
// so no callback runs during teardown, and must be stopped without its lock held; then stream,
// connection, context and loop go, each before what it depends on.
FontePipewire::~FontePipewire() {
    if (!e_->laco)
        return;
    pw_thread_loop_stop(e_->laco);
    if (e_->stream)
        pw_stream_destroy(e_->stream);
    if (e_->core)
        pw_core_disconnect(e_->core);
    if (e_->contexto)
        pw_context_destroy(e_->contexto);
    pw_thread_loop_destroy(e_->laco);
}

std::unique_ptr<FontePipewire> FontePipewire::abrir(std::uint32_t largura, std::uint32_t altura,
                                                    std::uint32_t cor) {
    pw_init(nullptr, nullptr);
    auto f = std::unique_ptr<FontePipewire>(new FontePipewire());
    Estado& e = *f->e_;
    e.largura = largura, e.altura = altura, e.cor = cor;
    e.laco = pw_thread_loop_new("telvix-fonte", nullptr);
    e.contexto = pw_context_new(pw_thread_loop_get_loop(e.laco), nullptr, 0);
    if (!e.contexto || pw_thread_loop_start(e.laco) < 0)
        return nullptr;
    {
        // Declared after f, so a failed return in this block unlocks the loop before f's
        // destructor stops it.
        Trava t(e.laco);
        e.core = pw_context_connect(e.contexto, nullptr, 0);
        if (!e.core)
            return nullptr;
        e.stream = pw_stream_new(e.core, "telvix-fonte-teste",
                                 pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source",
                                                   PW_KEY_MEDIA_TYPE, "Video", nullptr));
        pw_stream_add_listener(e.stream, &e.ouvinte, &kEventos, &e);
        std::uint8_t memoria[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(memoria, sizeof memoria);
        const spa_pod* params[1] = {e.formato(b)};
        // As driver, the stream starts graph cycles itself, which enviar relies on; with
        // ALLOC_BUFFERS the memory must come from ao_adicionar. Without the autoconnect flag,
        // linking is left to the consumer.
        if (pw_stream_connect(
                e.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS),
                params, 1) < 0)
            return nullptr;
    }
    // The server assigns the node id asynchronously. The lock is free between tries so the loop
    // can receive it; 100 waits of 50 ms give up after about 5 seconds.
    for (int i = 0; i < 100 && f->no() == SPA_ID_INVALID; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return f->no() == SPA_ID_INVALID ? nullptr : std::move(f);
}

std::uint32_t FontePipewire::no() const {
    Trava t(e_->laco);
    return pw_stream_get_node_id(e_->stream);
}

// Only starts a cycle; the painting happens in ao_processar on the loop's thread, with the size
// and colour in force by then.
void FontePipewire::enviar() {
    Trava t(e_->laco);
    pw_stream_trigger_process(e_->stream);
}

void FontePipewire::redimensionar(std::uint32_t largura, std::uint32_t altura) {
    // One lock covers both the new size and the offer built from it, so no callback sees a width
    // without its matching height.
    Trava t(e_->laco);
    e_->largura = largura;
    e_->altura = altura;
    std::uint8_t memoria[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(memoria, sizeof memoria);
    const spa_pod* params[1] = {e_->formato(b)};
    pw_stream_update_params(e_->stream, params, 1);
}

int FontePipewire::conectar() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (!run)
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/pipewire-0", run);
    // Catches a failed socket call as well, since connect refuses descriptor -1.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace telvix::teste
