// Capture of one monitor on X11: MIT-SHM copies of the monitor's area of the root window,
// DAMAGE to learn which frames changed, XFIXES for the pointer shape, RandR to notice
// resolution and layout changes. A lost server or a changed layout makes the capture "lost":
// the next call reconnects or re-reads the layout, and reports a new size when it changed.
#include <telvix/captura/duplicacao.hpp>

#include "conexao_x.hpp"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>

namespace telvix::captura {

namespace {

using x11::Resposta;

constexpr std::size_t kLimiteMetadados = 16 * 1024 * 1024;
constexpr std::uint8_t kBadValue = 2;
constexpr std::uint8_t kBadMatch = 8;

// The process's mapping of one System V shared memory segment. Images lent out of it keep it
// mapped; `emprestada` is true while one is lent, so the server never writes into an image
// that someone still reads.
struct MemoriaShm {
    std::uint8_t* endereco = nullptr;
    std::size_t bytes = 0;
    std::atomic<bool> emprestada{false};
    ~MemoriaShm() {
        if (endereco)
            shmdt(endereco);
    }
};

// Ends the loan of a segment when the last copy of the lent image goes, on any thread.
struct EmprestimoShm {
    std::shared_ptr<MemoriaShm> memoria;
    explicit EmprestimoShm(std::shared_ptr<MemoriaShm> m) : memoria(std::move(m)) {
        memoria->emprestada.store(true, std::memory_order_relaxed);
    }
    EmprestimoShm(const EmprestimoShm&) = delete;
    EmprestimoShm& operator=(const EmprestimoShm&) = delete;
    ~EmprestimoShm() { memoria->emprestada.store(false, std::memory_order_release); }
};

// A shared memory segment attached to the X server, which writes the images into it.
class SegmentoShm {
  public:
    static ResultadoCaptura<std::unique_ptr<SegmentoShm>> criar(xcb_connection_t* c,
                                                                std::size_t bytes) {
        auto s = std::unique_ptr<SegmentoShm>(new SegmentoShm(c));
        s->memoria_->bytes = bytes;
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return std::unexpected(
                ErroCaptura::sistema("DuplicateOutput", errno, std::strerror(errno)));
        void* p = shmat(id, nullptr, 0);
        if (p == reinterpret_cast<void*>(-1)) {
            const int e = errno;
            shmctl(id, IPC_RMID, nullptr);
            return std::unexpected(ErroCaptura::sistema("DuplicateOutput", e, std::strerror(e)));
        }
        s->memoria_->endereco = static_cast<std::uint8_t*>(p);
        s->seg_ = xcb_generate_id(c);
        Resposta<xcb_generic_error_t> erro(
            xcb_request_check(c, xcb_shm_attach_checked(c, s->seg_, id, 0)));
        // Marked for removal now: it goes away once both sides have detached.
        shmctl(id, IPC_RMID, nullptr);
        if (erro)
            return std::unexpected(ErroCaptura::sistema("DuplicateOutput", erro->error_code,
                                                        x11::texto_erro_x(erro.get())));
        s->anexado_ = true;
        return s;
    }
    ~SegmentoShm() {
        if (anexado_ && !xcb_connection_has_error(c_))
            xcb_shm_detach(c_, seg_);
    }
    xcb_shm_seg_t seg() const { return seg_; }
    bool livre() const { return !memoria_->emprestada.load(std::memory_order_acquire); }

    // The segment's contents as an image, lent until the image is released.
    TexturaDoPool emprestar(std::uint32_t largura, std::uint32_t altura) {
        auto emprestimo = std::make_shared<EmprestimoShm>(memoria_);
        return TexturaDoPool::emprestada(std::move(emprestimo),
                                         {memoria_->endereco, memoria_->bytes}, largura, altura);
    }

  private:
    explicit SegmentoShm(xcb_connection_t* c) : c_(c) {}
    xcb_connection_t* c_;
    std::shared_ptr<MemoriaShm> memoria_ = std::make_shared<MemoriaShm>();
    xcb_shm_seg_t seg_ = 0;
    bool anexado_ = false;
};

bool versao_ok(const xcb_query_extension_reply_t* ext) {
    return ext && ext->present;
}

// Everything that belongs to one connection to the server.
struct Sessao {
    x11::Conexao conexao;
    x11::MonitorX monitor;
    xcb_damage_damage_t dano = 0;
    xcb_xfixes_region_t regiao = 0;
    bool usa_shm = false;  // false: plain GetImage into pooled buffers
    // One segment per image still lent out, plus a free one; all of the monitor's size.
    std::vector<std::unique_ptr<SegmentoShm>> segmentos;
    std::uint8_t evento_dano = 0;
    std::uint8_t evento_xfixes = 0;
    int evento_randr = -1;

    xcb_connection_t* c() const { return conexao.get(); }

    ~Sessao() {
        segmentos.clear();
        if (conexao && !xcb_connection_has_error(c())) {
            if (dano)
                xcb_damage_destroy(c(), dano);
            if (regiao)
                xcb_xfixes_destroy_region(c(), regiao);
            xcb_flush(c());
        }
    }
};

std::uint32_t largura_de(const MonitorCaptura& m) {
    return static_cast<std::uint32_t>(std::max<std::int64_t>(m.retangulo.largura(), 0));
}
std::uint32_t altura_de(const MonitorCaptura& m) {
    return static_cast<std::uint32_t>(std::max<std::int64_t>(m.retangulo.altura(), 0));
}

ResultadoCaptura<std::unique_ptr<Sessao>> abrir_sessao(std::uint64_t indice) {
    auto conexao = x11::conectar();
    if (!conexao)
        return std::unexpected(conexao.error());
    auto s = std::make_unique<Sessao>();
    s->conexao = std::move(*conexao);
    xcb_connection_t* c = s->c();
    auto monitores = x11::percorrer_monitores(c);
    if (indice >= monitores.size())
        return std::unexpected(ErroCaptura::output_nao_encontrado(indice));
    s->monitor = std::move(monitores[indice]);
    if (largura_de(s->monitor.info) == 0 || altura_de(s->monitor.info) == 0)
        return std::unexpected(ErroCaptura::metadata_invalida("monitor sem área"));
    if (auto f = x11::verificar_formato(c, s->monitor.tela); !f)
        return std::unexpected(f.error());

    const auto* ext_dano = xcb_get_extension_data(c, &xcb_damage_id);
    const auto* ext_xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!versao_ok(ext_dano) || !versao_ok(ext_xfixes))
        return std::unexpected(
            ErroCaptura::sistema("DuplicateOutput", 0, "extensões DAMAGE e XFIXES indisponíveis"));
    // Both extensions must be told which version the client speaks before use.
    Resposta<xcb_xfixes_query_version_reply_t> vx(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    Resposta<xcb_damage_query_version_reply_t> vd(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    if (!vx || !vd)
        return std::unexpected(
            ErroCaptura::sistema("DuplicateOutput", 0, "extensões DAMAGE e XFIXES indisponíveis"));
    s->evento_dano = ext_dano->first_event;
    s->evento_xfixes = ext_xfixes->first_event;

    const xcb_window_t raiz = s->monitor.raiz;
    s->dano = xcb_generate_id(c);
    Resposta<xcb_generic_error_t> erro(xcb_request_check(
        c, xcb_damage_create_checked(c, s->dano, raiz, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
    if (erro) {
        s->dano = 0;
        return std::unexpected(ErroCaptura::sistema("DuplicateOutput", erro->error_code,
                                                    x11::texto_erro_x(erro.get())));
    }
    s->regiao = xcb_generate_id(c);
    xcb_xfixes_create_region(c, s->regiao, 0, nullptr);
    xcb_xfixes_select_cursor_input(c, raiz, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    if (const auto* ext_randr = xcb_get_extension_data(c, &xcb_randr_id); versao_ok(ext_randr)) {
        s->evento_randr = ext_randr->first_event;
        xcb_randr_select_input(c, raiz,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    // Shared memory when the server offers it (a local display); otherwise plain image copies.
    if (versao_ok(xcb_get_extension_data(c, &xcb_shm_id))) {
        const std::size_t bytes =
            std::size_t{largura_de(s->monitor.info)} * altura_de(s->monitor.info) * 4;
        if (auto shm = SegmentoShm::criar(c, bytes)) {
            s->segmentos.push_back(std::move(*shm));
            s->usa_shm = true;
        }
    }
    xcb_flush(c);
    return s;
}

class DuplicacaoX11 final : public DuplicacaoDxgi {
  public:
    DuplicacaoX11(std::uint64_t indice, std::unique_ptr<Sessao> s)
        : indice_(indice), sessao_(std::move(s)), pool_(PoolTexturas::criar(3)) {
        adotar_monitor();
    }

    const MonitorCaptura& monitor() const override { return monitor_; }
    std::uint32_t largura() const override { return largura_; }
    std::uint32_t altura() const override { return altura_; }

    ResultadoCaptura<std::optional<EventoCaptura>> proximo_evento(
        std::chrono::nanoseconds espera) override {
        if (!fila_.empty())
            return tirar();
        if (perdida_) {
            auto r = recriar();
            if (!r)
                return std::unexpected(r.error());
            if (*r)
                return std::optional<EventoCaptura>(std::move(**r));
        }
        esperar(espera);
        verificar_geometria();
        if (perdida_)
            return std::nullopt;
        xcb_connection_t* c = sessao_->c();

        std::deque<EventoCaptura> novos;
        if (forma_pendente_) {
            forma_pendente_ = false;
            auto forma = ler_forma_cursor(c);
            if (!forma)
                return std::unexpected(forma.error());
            if (*forma)
                novos.push_back(std::move(**forma));
        }
        if (auto posicao = ler_posicao(c))
            novos.push_back(*posicao);
        if (alteracao_por_avisar()) {
            alteracao_avisada_ = true;
            novos.push_back(ImagemAlterada{});
        }
        if (novos.empty())
            return std::nullopt;
        fila_ = std::move(novos);
        return tirar();
    }

    ResultadoCaptura<std::optional<Quadro>> capturar_quadro() override {
        if (perdida_)
            return std::nullopt;
        xcb_connection_t* c = sessao_->c();
        // Notices already on their way belong to what this copy takes.
        ler_eventos(c);
        if (perdida_)
            return std::nullopt;
        return capturar(c);
    }

    // The server's change reports are trusted for the copies between these. A drawing they
    // miss (a client writing straight into the frame buffer, a driver that reports too little)
    // is taken by the next whole copy.
    ResultadoCaptura<std::optional<Quadro>> capturar_quadro_inteiro() override {
        if (perdida_)
            return std::nullopt;
        xcb_connection_t* c = sessao_->c();
        ler_eventos(c);
        if (perdida_)
            return std::nullopt;
        quadro_completo_ = true;
        return capturar(c);
    }

  private:
    std::optional<EventoCaptura> tirar() {
        EventoCaptura e = std::move(fila_.front());
        fila_.pop_front();
        return e;
    }

    void adotar_monitor() {
        monitor_ = sessao_->monitor.info;
        largura_ = largura_de(monitor_);
        altura_ = altura_de(monitor_);
        quadro_completo_ = true;
        pendentes_.clear();
        alteracao_avisada_ = false;
        forma_pendente_ = true;
        posicao_anterior_.reset();
    }

    // Recreates the capture: a new connection when the old one broke, otherwise the monitor's
    // new geometry. Gives the resize event to report, if any.
    ResultadoCaptura<std::optional<Redimensionado>> recriar() {
        if (xcb_connection_has_error(sessao_->c())) {
            auto s = abrir_sessao(indice_);
            if (!s)
                return std::unexpected(s.error());
            sessao_ = std::move(*s);
            perdida_ = false;
            adotar_monitor();
            pool_->limpar();
            fila_.clear();
            return Redimensionado{largura_, altura_};
        }
        auto monitores = x11::percorrer_monitores(sessao_->c());
        if (indice_ >= monitores.size())
            return std::unexpected(ErroCaptura::output_nao_encontrado(indice_));
        const auto& novo = monitores[indice_].info;
        const bool mesmo_tamanho = largura_de(novo) == largura_ && altura_de(novo) == altura_;
        if (!mesmo_tamanho) {
            if (largura_de(novo) == 0 || altura_de(novo) == 0)
                return std::unexpected(ErroCaptura::metadata_invalida("monitor sem área"));
            if (sessao_->usa_shm) {
                auto shm = SegmentoShm::criar(sessao_->c(),
                                              std::size_t{largura_de(novo)} * altura_de(novo) * 4);
                if (!shm)
                    return std::unexpected(shm.error());
                sessao_->segmentos.clear();
                sessao_->segmentos.push_back(std::move(*shm));
            }
        }
        sessao_->monitor = std::move(monitores[indice_]);
        perdida_ = false;
        adotar_monitor();
        if (mesmo_tamanho)
            return std::nullopt;
        pool_->limpar();
        fila_.clear();
        return Redimensionado{largura_, altura_};
    }

    void tratar(xcb_generic_event_t* ev) {
        const std::uint8_t tipo = ev->response_type & 0x7F;
        const Sessao& s = *sessao_;
        if (tipo == s.evento_dano + XCB_DAMAGE_NOTIFY) {
            dano_pendente_ = true;
        } else if (tipo == s.evento_xfixes + XCB_XFIXES_CURSOR_NOTIFY) {
            forma_pendente_ = true;
        } else if (s.evento_randr >= 0 &&
                   (tipo == s.evento_randr + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                    tipo == s.evento_randr + XCB_RANDR_NOTIFY)) {
            perdida_ = true;  // the layout changed: re-read the monitor's geometry
        }
    }

    // Monitors split out of a screen change without any event, so the layout is also
    // compared about once a second; a change makes the capture lost and recreated.
    void verificar_geometria() {
        const auto agora = std::chrono::steady_clock::now();
        if (perdida_ || agora < proxima_verificacao_)
            return;
        proxima_verificacao_ = agora + std::chrono::seconds(1);
        if (xcb_connection_has_error(sessao_->c())) {
            perdida_ = true;
            return;
        }
        const auto monitores = x11::percorrer_monitores(sessao_->c());
        if (indice_ >= monitores.size() || monitores[indice_].info.retangulo != monitor_.retangulo)
            perdida_ = true;
    }

    // A change of the image that has not been reported yet.
    bool alteracao_por_avisar() const {
        return (dano_pendente_ || quadro_completo_) && !alteracao_avisada_;
    }

    // Handles the events that have arrived. A broken connection makes the capture lost.
    void ler_eventos(xcb_connection_t* c) {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            tratar(ev);
            std::free(ev);
        }
        if (xcb_connection_has_error(c))
            perdida_ = true;
    }

    // Reads what has arrived and waits up to `espera` for something new to report. A change
    // already reported and not yet copied does not end the wait: the damage stays accumulated
    // in the server, which sends no further notice until the next copy.
    void esperar(std::chrono::nanoseconds espera) {
        xcb_connection_t* c = sessao_->c();
        const auto prazo = std::chrono::steady_clock::now() + espera;
        xcb_flush(c);
        for (;;) {
            ler_eventos(c);
            if (perdida_ || alteracao_por_avisar() || forma_pendente_)
                return;
            const auto resta = prazo - std::chrono::steady_clock::now();
            if (resta <= std::chrono::nanoseconds::zero())
                return;
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(resta).count();
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::min<std::int64_t>(ms, 60'000)));
        }
    }

    ResultadoCaptura<std::optional<FormaCursor>> ler_forma_cursor(xcb_connection_t* c) {
        Resposta<xcb_generic_error_t> erro;
        xcb_generic_error_t* e = nullptr;
        Resposta<xcb_xfixes_get_cursor_image_reply_t> r(
            xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), &e));
        erro.reset(e);
        if (erro)
            return std::unexpected(ErroCaptura::sistema("GetFramePointerShape", erro->error_code,
                                                        x11::texto_erro_x(erro.get())));
        if (!r)
            return std::optional<FormaCursor>();  // connection lost: noticed on the next wait
        const std::size_t bytes = std::size_t{r->width} * r->height * 4;
        if (bytes > kLimiteMetadados)
            return std::unexpected(ErroCaptura::metadata_invalida("cursor acima do limite"));
        const auto n =
            static_cast<std::size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(r.get()));
        if (n * 4 < bytes)
            return std::unexpected(ErroCaptura::metadata_invalida("cursor acima do limite"));
        FormaCursor f;
        f.largura = r->width;
        f.altura = r->height;
        f.pitch = std::uint32_t{r->width} * 4;
        f.hotspot_x = r->xhot;
        f.hotspot_y = r->yhot;
        f.tipo_forma = TipoCursor::Colorido;
        f.dados_forma.resize(bytes);
        // 32-bit ARGB words in the machine's order are B, G, R, A bytes on little-endian.
        std::memcpy(f.dados_forma.data(), xcb_xfixes_get_cursor_image_cursor_image(r.get()), bytes);
        return f;
    }

    std::optional<PosicaoCursor> ler_posicao(xcb_connection_t* c) {
        Resposta<xcb_query_pointer_reply_t> r(
            xcb_query_pointer_reply(c, xcb_query_pointer(c, sessao_->monitor.raiz), nullptr));
        if (!r)
            return std::nullopt;
        const PosicaoCursor p{r->root_x, r->root_y, r->same_screen != 0};
        if (posicao_anterior_ && posicao_anterior_->x == p.x && posicao_anterior_->y == p.y &&
            posicao_anterior_->visivel == p.visivel)
            return std::nullopt;
        posicao_anterior_ = p;
        return p;
    }

    // The changed areas inside the monitor since the last call, in monitor coordinates.
    ResultadoCaptura<std::vector<Retangulo>> areas_alteradas(xcb_connection_t* c) {
        const Retangulo& m = monitor_.retangulo;
        xcb_damage_subtract(c, sessao_->dano, XCB_NONE, sessao_->regiao);
        xcb_generic_error_t* e = nullptr;
        Resposta<xcb_xfixes_fetch_region_reply_t> r(
            xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, sessao_->regiao), &e));
        Resposta<xcb_generic_error_t> erro(e);
        if (erro)
            return std::unexpected(ErroCaptura::sistema("GetFrameDirtyRects", erro->error_code,
                                                        x11::texto_erro_x(erro.get())));
        std::vector<Retangulo> sujos;
        if (!r)
            return sujos;
        const auto n = xcb_xfixes_fetch_region_rectangles_length(r.get());
        if (static_cast<std::size_t>(n) * sizeof(xcb_rectangle_t) > kLimiteMetadados)
            return std::unexpected(ErroCaptura::metadata_invalida("metadados acima do limite"));
        const xcb_rectangle_t* ret = xcb_xfixes_fetch_region_rectangles(r.get());
        for (int i = 0; i < n; ++i) {
            const std::int32_t esq = std::max<std::int32_t>(ret[i].x, m.esquerda);
            const std::int32_t topo = std::max<std::int32_t>(ret[i].y, m.topo);
            const std::int32_t dir = std::min<std::int32_t>(ret[i].x + ret[i].width, m.direita);
            const std::int32_t base = std::min<std::int32_t>(ret[i].y + ret[i].height, m.base);
            if (esq < dir && topo < base)
                sujos.push_back({esq - m.esquerda, topo - m.topo, dir - m.esquerda, base - m.topo});
        }
        return sujos;
    }

    ResultadoCaptura<std::optional<Quadro>> capturar(xcb_connection_t* c) {
        const bool completo = quadro_completo_;
        dano_pendente_ = false;
        alteracao_avisada_ = false;
        // The changed areas are taken from the server before the image, and once more after
        // it: a change drawn in between may be in this image, so it is reported with this copy
        // and, since it may as well have come after the image, again with the next one. What is
        // taken is gone from the server: until this copy is handed out, the next one counts as
        // a whole monitor, and a copy that fails leaves a gap in the numbers.
        quadro_completo_ = true;
        const std::uint64_t numero = ++copias_;
        auto sujos = areas_alteradas(c);
        if (!sujos)
            return std::unexpected(sujos.error());
        sujos->insert(sujos->end(), pendentes_.begin(), pendentes_.end());
        pendentes_.clear();
        if (completo)
            *sujos = {Retangulo{0, 0, static_cast<std::int32_t>(largura_),
                                static_cast<std::int32_t>(altura_)}};
        if (sujos->empty()) {
            // The change was on another monitor: nothing of this one was taken.
            quadro_completo_ = false;
            --copias_;
            return std::optional<Quadro>();
        }

        const Retangulo& m = monitor_.retangulo;
        const std::size_t bytes = std::size_t{largura_} * altura_ * 4;
        TexturaDoPool textura;
        xcb_generic_error_t* e = nullptr;
        if (sessao_->usa_shm) {
            auto livre = segmento_livre(c, bytes);
            if (!livre)
                return std::unexpected(livre.error());
            SegmentoShm* seg = *livre;
            Resposta<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
                c,
                xcb_shm_get_image(c, sessao_->monitor.raiz, static_cast<std::int16_t>(m.esquerda),
                                  static_cast<std::int16_t>(m.topo),
                                  static_cast<std::uint16_t>(largura_),
                                  static_cast<std::uint16_t>(altura_), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, seg->seg(), 0),
                &e));
            Resposta<xcb_generic_error_t> erro(e);
            if (erro)
                return falha_de_copia(*erro);
            if (!r) {
                perdida_ = true;
                return std::optional<Quadro>();
            }
            // Read in place: the server wrote the image into the segment, which stays out of
            // use for later copies while the image is held.
            textura = seg->emprestar(largura_, altura_);
        } else {
            textura = pool_->tomar(largura_, altura_);
            Resposta<xcb_get_image_reply_t> r(xcb_get_image_reply(
                c,
                xcb_get_image(
                    c, XCB_IMAGE_FORMAT_Z_PIXMAP, sessao_->monitor.raiz,
                    static_cast<std::int16_t>(m.esquerda), static_cast<std::int16_t>(m.topo),
                    static_cast<std::uint16_t>(largura_), static_cast<std::uint16_t>(altura_), ~0u),
                &e));
            Resposta<xcb_generic_error_t> erro(e);
            if (erro)
                return falha_de_copia(*erro);
            if (!r) {
                perdida_ = true;
                return std::optional<Quadro>();
            }
            if (static_cast<std::size_t>(xcb_get_image_data_length(r.get())) < bytes)
                return std::unexpected(
                    ErroCaptura::metadata_invalida("imagem menor que o monitor"));
            std::memcpy(textura.bytes().data(), xcb_get_image_data(r.get()), bytes);
        }
        auto depois = areas_alteradas(c);
        if (!depois)
            return std::unexpected(depois.error());
        sujos->insert(sujos->end(), depois->begin(), depois->end());
        pendentes_ = std::move(*depois);
        quadro_completo_ = false;
        Quadro q;
        q.sujos = std::move(*sujos);
        q.sequencia = numero;
        q.textura = std::move(textura);
        q.tempo_apresentacao = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count() /
                               100;
        q.largura = largura_;
        q.altura = altura_;
        return q;
    }

    // A segment that no held image uses; a new one of `bytes` when all are in use. All of them
    // have the monitor's size: a resize replaces the whole list.
    ResultadoCaptura<SegmentoShm*> segmento_livre(xcb_connection_t* c, std::size_t bytes) {
        auto& lista = sessao_->segmentos;
        for (auto& s : lista)
            if (s->livre())
                return s.get();
        auto novo = SegmentoShm::criar(c, bytes);
        if (!novo)
            return std::unexpected(novo.error());
        lista.push_back(std::move(*novo));
        return lista.back().get();
    }

    // A copy refused because the area no longer lies on the screen means the layout changed
    // under us: treated as a lost capture, re-read on the next call.
    ResultadoCaptura<std::optional<Quadro>> falha_de_copia(const xcb_generic_error_t& erro) {
        if (erro.error_code == kBadMatch || erro.error_code == kBadValue) {
            perdida_ = true;
            return std::optional<Quadro>();
        }
        return std::unexpected(
            ErroCaptura::sistema("AcquireNextFrame", erro.error_code, x11::texto_erro_x(&erro)));
    }

    std::uint64_t indice_;
    std::unique_ptr<Sessao> sessao_;
    std::shared_ptr<PoolTexturas> pool_;
    MonitorCaptura monitor_;
    std::uint32_t largura_ = 0;
    std::uint32_t altura_ = 0;
    std::deque<EventoCaptura> fila_;
    bool perdida_ = false;
    bool dano_pendente_ = false;
    bool alteracao_avisada_ = false;
    bool forma_pendente_ = true;
    bool quadro_completo_ = true;
    // Areas read just after the last copy's image: reported again with the next copy.
    std::vector<Retangulo> pendentes_;
    std::uint64_t copias_ = 0;  // numbers given to copies (see Quadro::sequencia)
    std::optional<PosicaoCursor> posicao_anterior_;
    std::chrono::steady_clock::time_point proxima_verificacao_ =
        std::chrono::steady_clock::now() + std::chrono::seconds(1);
};

}  // namespace

ResultadoCaptura<std::unique_ptr<DuplicacaoDxgi>> abrir_duplicacao(std::uint64_t indice) {
    auto s = abrir_sessao(indice);
    if (!s)
        return std::unexpected(s.error());
    return std::make_unique<DuplicacaoX11>(indice, std::move(*s));
}

}  // namespace telvix::captura
