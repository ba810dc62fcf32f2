// Capture of one monitor on a Wayland session: the stream the desktop's screen cast gives for
// that monitor (see desktop_remoto.hpp), received from PipeWire. The picture is copied out of
// the desktop's shared memory when it is due; the changed areas come from the stream's damage
// metadata when the desktop sends it, otherwise the whole monitor counts as changed. The pointer's
// shape and position come from the stream's cursor metadata.
#include "backends.hpp"
#include "fluxo_pipewire.hpp"

#include <telvix/captura/captura_gdi.hpp>
#include <telvix/captura/cursor.hpp>
#include <telvix/captura/desktop_remoto.hpp>
#include <telvix/core/log.hpp>

#include <algorithm>
#include <deque>
#include <utility>

namespace telvix::captura {

namespace {

constexpr std::string_view kAlvo = "telvix_captura";
// Until the first picture comes, the desktop is asked for one this often.
constexpr std::chrono::milliseconds kPedidoPrimeiraImagem{500};
// Once the pictures (or the pointer's news) stop coming for this long, the desktop is asked for
// one more: the last picture of a burst can stay behind at the desktop (it queues a picture while
// we have not taken the one before, and sends it only with the next), and a still screen sends no
// next one.
constexpr std::chrono::milliseconds kAssentar{250};

// The person stopped sharing at the desktop (its indicator's Stop), or the desktop's side of the
// share ended: nothing more will come, and asking again is the person's call, not ours.
ErroCaptura compartilhamento_encerrado() {
    return ErroCaptura::access_denied("o desktop encerrou o compartilhamento da tela",
                                      ErroCaptura::Causa::CompartilhamentoEncerrado);
}

MonitorCaptura monitor_de(const FluxoMonitor& f, std::uint64_t i) {
    MonitorCaptura m;
    m.nome = "Monitor " + std::to_string(i + 1);
    m.indice = i;
    m.adaptador = 0;
    m.saida = i;
    m.retangulo = f.retangulo;
    m.anexado = true;
    m.rotacao = 0;
    return m;
}

Retangulo cortar(Retangulo r, std::uint32_t largura, std::uint32_t altura) {
    r.esquerda = std::clamp<std::int32_t>(r.esquerda, 0, std::int32_t(largura));
    r.direita = std::clamp<std::int32_t>(r.direita, 0, std::int32_t(largura));
    r.topo = std::clamp<std::int32_t>(r.topo, 0, std::int32_t(altura));
    r.base = std::clamp<std::int32_t>(r.base, 0, std::int32_t(altura));
    return r;
}

class DuplicacaoWayland final : public DuplicacaoDxgi {
  public:
    DuplicacaoWayland(std::shared_ptr<DesktopRemoto> desktop, MonitorCaptura monitor,
                      std::unique_ptr<wayland::FluxoPipewire> fluxo)
        : desktop_(std::move(desktop)),
          fluxo_(std::move(fluxo)),
          pool_(PoolTexturas::criar(3)),
          monitor_(std::move(monitor)) {
        largura_ = static_cast<std::uint32_t>(monitor_.retangulo.largura());
        altura_ = static_cast<std::uint32_t>(monitor_.retangulo.altura());
        // The desktop sends the pointer's shape only when it changes: a stream opened after
        // that starts from the one an earlier stream saw.
        if (auto f = desktop_->forma_cursor())
            fila_.push_back(std::move(*f));
    }

    const MonitorCaptura& monitor() const override { return monitor_; }
    std::uint32_t largura() const override { return largura_; }
    std::uint32_t altura() const override { return altura_; }

    ResultadoCaptura<std::optional<EventoCaptura>> proximo_evento(
        std::chrono::nanoseconds espera) override {
        if (fila_.empty()) {
            // The person allowed control later and this session was closed for the new one:
            // the capture starts again on the new session, it did not stop.
            if (desktop_->sucessora() && !desktop_->ativo())
                return std::unexpected(ErroCaptura::access_lost());
            if (!desktop_->ativo())
                return std::unexpected(compartilhamento_encerrado());
            const auto agora = std::chrono::steady_clock::now();
            if (!primeira_imagem_ && agora >= proximo_pedido_) {
                fluxo_->pedir_quadro();
                proximo_pedido_ = agora + kPedidoPrimeiraImagem;
            }
            std::chrono::nanoseconds limite =
                std::min<std::chrono::nanoseconds>(espera, kPedidoPrimeiraImagem);
            if (assentar_) {
                if (agora >= ultima_imagem_ + kAssentar) {
                    fluxo_->pedir_quadro();
                    assentar_ = false;
                    pedido_assentar_ = agora;
                } else {
                    limite = std::min<std::chrono::nanoseconds>(limite,
                                                                ultima_imagem_ + kAssentar - agora);
                }
            }
            auto n = fluxo_->esperar(limite);
            if (n.encerrado) {
                desktop_->marcar_encerrado();
                return std::unexpected(compartilhamento_encerrado());
            }
            if (n.tamanho && (n.tamanho->first != largura_ || n.tamanho->second != altura_) &&
                n.tamanho->first > 0 && n.tamanho->second > 0) {
                largura_ = n.tamanho->first;
                altura_ = n.tamanho->second;
                monitor_.retangulo.direita = monitor_.retangulo.esquerda + std::int32_t(largura_);
                monitor_.retangulo.base = monitor_.retangulo.topo + std::int32_t(altura_);
                pool_->limpar();
                fila_.clear();
                alteracao_avisada_ = false;
                fila_.push_back(Redimensionado{largura_, altura_});
            }
            if (n.forma) {
                desktop_->lembrar_forma_cursor(*n.forma);
                fila_.push_back(std::move(*n.forma));
            }
            if (n.posicao) {
                PosicaoCursor p = *n.posicao;
                p.x += monitor_.retangulo.esquerda;
                p.y += monitor_.retangulo.topo;
                registrar_cursor_desktop_remoto({p.x, p.y});
                if (!posicao_anterior_ || posicao_anterior_->x != p.x ||
                    posicao_anterior_->y != p.y || posicao_anterior_->visivel != p.visivel) {
                    posicao_anterior_ = p;
                    fila_.push_back(p);
                }
            }
            if (n.imagem)
                primeira_imagem_ = true;
            // The pointer's news come in pictures of their own, which can stay behind as well.
            if (n.imagem || n.forma || n.posicao) {
                ultima_imagem_ = std::chrono::steady_clock::now();
                // What comes soon after the extra request is its answer, and asks for nothing
                // more; anything later does.
                if (!pedido_assentar_ || ultima_imagem_ - *pedido_assentar_ >= 2 * kAssentar) {
                    pedido_assentar_.reset();
                    assentar_ = true;
                }
            }
            if (n.imagem && !alteracao_avisada_) {
                alteracao_avisada_ = true;
                fila_.push_back(ImagemAlterada{});
            }
        }
        if (fila_.empty())
            return std::nullopt;
        EventoCaptura e = std::move(fila_.front());
        fila_.pop_front();
        return e;
    }

    ResultadoCaptura<std::optional<Quadro>> capturar_quadro() override {
        alteracao_avisada_ = false;
        auto img = std::exchange(novo_tamanho_, std::nullopt);
        if (!img)
            img = fluxo_->tomar(pool_);
        if (!img)
            return std::nullopt;
        if (img->largura != largura_ || img->altura != altura_) {
            // The size changed under us: reported before any picture of the new size. This
            // picture is the first of that size and is kept for the copy after the report (a
            // still screen may send no other).
            largura_ = img->largura;
            altura_ = img->altura;
            monitor_.retangulo.direita = monitor_.retangulo.esquerda + std::int32_t(largura_);
            monitor_.retangulo.base = monitor_.retangulo.topo + std::int32_t(altura_);
            pool_->limpar();
            novo_tamanho_ = std::move(img);
            alteracao_avisada_ = true;
            fila_.push_front(ImagemAlterada{});
            fila_.push_front(Redimensionado{largura_, altura_});
            return std::nullopt;
        }
        // The desktop sends the very picture again when it is asked for one on a still screen
        // (the burst's last picture may have stayed behind, and then it is new): the same one
        // is no change, and encoding it would take a frame's turn from a real change.
        if (ultima_impressao_ && *ultima_impressao_ == img->impressao)
            return std::nullopt;
        ultima_impressao_ = img->impressao;
        Quadro q;
        const Retangulo tudo{0, 0, std::int32_t(largura_), std::int32_t(altura_)};
        if (img->dano_informado) {
            for (const auto& r : img->sujos) {
                const auto c = cortar(r, largura_, altura_);
                if (c.largura() > 0 && c.altura() > 0)
                    q.sujos.push_back(c);
            }
            if (q.sujos.empty())
                q.sujos.push_back(tudo);
        } else {
            q.sujos.push_back(tudo);
        }
        q.sequencia = ++copias_;
        q.textura = std::move(img->textura);
        q.tempo_apresentacao = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count() /
                               100;
        q.largura = largura_;
        q.altura = altura_;
        return q;
    }

  private:
    std::shared_ptr<DesktopRemoto> desktop_;
    std::unique_ptr<wayland::FluxoPipewire> fluxo_;
    std::shared_ptr<PoolTexturas> pool_;
    MonitorCaptura monitor_;
    std::uint32_t largura_ = 0, altura_ = 0;
    std::deque<EventoCaptura> fila_;
    bool alteracao_avisada_ = false;
    std::uint64_t copias_ = 0;
    std::optional<PosicaoCursor> posicao_anterior_;
    std::optional<std::uint64_t> ultima_impressao_;     // of the last picture handed out
    std::optional<wayland::ImagemFluxo> novo_tamanho_;  // first picture of a new size, not out yet
    bool primeira_imagem_ = false;
    bool assentar_ = false;  // a burst of pictures ended: one more is asked for after kAssentar
    std::chrono::steady_clock::time_point ultima_imagem_{};
    std::optional<std::chrono::steady_clock::time_point> pedido_assentar_;
    std::chrono::steady_clock::time_point proximo_pedido_ =
        std::chrono::steady_clock::now() + kPedidoPrimeiraImagem;
};

}  // namespace

namespace wayland {

std::unique_ptr<DuplicacaoDxgi> duplicacao_do_fluxo(std::shared_ptr<DesktopRemoto> desktop,
                                                    const FluxoMonitor& monitor,
                                                    std::uint64_t indice,
                                                    std::unique_ptr<FluxoPipewire> fluxo) {
    return std::make_unique<DuplicacaoWayland>(std::move(desktop), monitor_de(monitor, indice),
                                               std::move(fluxo));
}

ResultadoCaptura<std::unique_ptr<DuplicacaoDxgi>> abrir_duplicacao(std::uint64_t indice) {
    auto d = desktop_remoto();
    if (!d)
        return std::unexpected(d.error());
    const auto& fluxos = (*d)->fluxos();
    if (indice >= fluxos.size())
        return std::unexpected(ErroCaptura::output_nao_encontrado(indice));
    const int fd = (*d)->abrir_remoto_midia();
    if (fd < 0)
        return std::unexpected(
            ErroCaptura::sistema("DuplicateOutput", 0, "o desktop não abriu o fluxo de vídeo"));
    auto fluxo = FluxoPipewire::abrir(fd, fluxos[indice].no);
    if (!fluxo)
        return std::unexpected(fluxo.error());
    log::info(kAlvo, "captura do monitor pelo desktop remoto",
              {log::campo("indice", indice), log::campo("no", fluxos[indice].no)});
    return duplicacao_do_fluxo(*d, fluxos[indice], indice, std::move(*fluxo));
}

ResultadoCaptura<std::vector<MonitorCaptura>> listar_monitores() {
    auto d = desktop_remoto();
    if (!d)
        return std::unexpected(d.error());
    std::vector<MonitorCaptura> lista;
    const auto& fluxos = (*d)->fluxos();
    for (std::size_t i = 0; i < fluxos.size(); ++i)
        lista.push_back(monitor_de(fluxos[i], i));
    return lista;
}

std::optional<std::string> localizar_saida(std::uint64_t indice) {
    auto d = desktop_remoto();
    if (!d || indice >= (*d)->fluxos().size())
        return std::nullopt;
    return "desktop Wayland (PipeWire, nó " + std::to_string((*d)->fluxos()[indice].no) + ")";
}

ResultadoCaptura<std::unique_ptr<CapturaGdi>> abrir_captura_gdi(std::optional<std::uint64_t>) {
    // The plain screen copy has no Wayland form: the desktop hands out its pictures only
    // through the screen cast, and asking the person a second time would not help.
    if (auto f = ultima_falha_desktop_remoto())
        return std::unexpected(*f);
    return std::unexpected(
        ErroCaptura::estado_invalido("a cópia simples da tela não existe numa sessão Wayland"));
}

std::optional<PontoCursor> ler_cursor() {
    auto p = ultimo_cursor_desktop_remoto();
    if (!p)
        return std::nullopt;
    return PontoCursor{p->x, p->y};
}

}  // namespace wayland

}  // namespace telvix::captura
