#pragma once
// Capture of one monitor, one event per call: changes of the desktop image (noticed without
// copying anything; the image is copied when the caller asks for it, with the changed
// rectangles), pointer shapes, pointer positions, and the re-creation of the capture with a new
// desktop size.
#include <telvix/captura/monitor.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace telvix::captura {

class PoolTexturas;

// A BGRA image (4 bytes per pixel: blue, green, red, unused; rows of 4 x largura bytes) lent
// out of a pool, or lent in place out of memory that someone else owns (the capture's shared
// memory). Releasing it offers the buffer back to its pool, or ends the loan, from any thread.
class TexturaDoPool {
  public:
    TexturaDoPool() = default;
    TexturaDoPool(TexturaDoPool&& o) noexcept;
    TexturaDoPool& operator=(TexturaDoPool&& o) noexcept;
    ~TexturaDoPool();

    // An image read in place: `bytes` stays valid and unchanged while `dono` lives, and the
    // loan ends when the last copy of `dono` goes.
    static TexturaDoPool emprestada(std::shared_ptr<void> dono, std::span<std::uint8_t> bytes,
                                    std::uint32_t largura, std::uint32_t altura);

    std::uint32_t largura() const { return largura_; }
    std::uint32_t altura() const { return altura_; }
    std::span<std::uint8_t> bytes() { return vista_; }
    std::span<const std::uint8_t> bytes() const { return vista_; }
    explicit operator bool() const { return !vista_.empty(); }

  private:
    friend class PoolTexturas;
    void soltar();
    std::shared_ptr<PoolTexturas> pool_;
    std::vector<std::uint8_t> dados_;
    std::shared_ptr<void> dono_;
    std::span<std::uint8_t> vista_;  // dados_, or the lent memory
    std::uint32_t largura_ = 0;
    std::uint32_t altura_ = 0;
};

// Spare image buffers, at most `limite`. A buffer is only ever reused for an image of its own
// size: one of another size is dropped when met, so a frame never lands in a stale buffer.
class PoolTexturas : public std::enable_shared_from_this<PoolTexturas> {
  public:
    static std::shared_ptr<PoolTexturas> criar(std::size_t limite = 3);

    // The buffer returned last, when it has this size; otherwise a new one.
    TexturaDoPool tomar(std::uint32_t largura, std::uint32_t altura);
    // Releases every spare buffer.
    void limpar();
    std::size_t sobressalentes() const;

  private:
    friend class TexturaDoPool;
    explicit PoolTexturas(std::size_t limite) : limite_(limite) {}
    void devolver(TexturaDoPool& t);

    struct Sobra {
        std::vector<std::uint8_t> dados;
        std::uint32_t largura, altura;
    };
    mutable std::mutex m_;
    std::vector<Sobra> sobras_;
    std::size_t limite_;
};

struct RetanguloMovido {
    Retangulo retangulo_destino;
    std::int32_t origem_x = 0;
    std::int32_t origem_y = 0;
};

struct Quadro {
    std::vector<Retangulo> sujos;  // changed areas, in the monitor's own coordinates
    // The number of this copy among the capture's copies, from 1: `sujos` covers every change
    // since copy `sequencia` - 1. A number is used up by a copy that failed, so a gap means
    // that changes since the last copy handed out may be missing from `sujos`. 0: not counted.
    std::uint64_t sequencia = 0;
    std::vector<RetanguloMovido> movidos;
    TexturaDoPool textura;
    std::int64_t tempo_apresentacao = 0;  // monotonic, 100-ns units
    std::uint32_t largura = 0;            // current desktop size
    std::uint32_t altura = 0;
};

enum class TipoCursor : std::uint8_t {
    Monocromatico = 0,
    Colorido = 1,
    ColoridoMascarado = 2,
    Desconhecido = 3
};

struct FormaCursor {
    std::vector<std::uint8_t> dados_forma;  // for Colorido: premultiplied BGRA rows
    std::uint32_t largura = 0, altura = 0, pitch = 0;
    std::int32_t hotspot_x = 0, hotspot_y = 0;
    TipoCursor tipo_forma = TipoCursor::Desconhecido;
};

struct PosicaoCursor {
    std::int32_t x = 0, y = 0;  // desktop coordinates
    bool visivel = true;
};

// The capture was recreated; whatever depends on the size (or on the old capture) must be
// rebuilt.
struct Redimensionado {
    std::uint32_t largura = 0, altura = 0;
};

// The monitor's image changed since the last copy. Nothing has been copied yet.
struct ImagemAlterada {};

using EventoCaptura = std::variant<ImagemAlterada, FormaCursor, PosicaoCursor, Redimensionado>;
using EventoDuplicacao = std::variant<Quadro, FormaCursor, PosicaoCursor, Redimensionado>;

// One monitor opened for capture. Used by one thread at a time. After an error it stays
// usable: the caller decides whether to call again, reopen, or give up.
class DuplicacaoDxgi {
  public:
    virtual ~DuplicacaoDxgi() = default;

    // Waits at most `espera` for something to report; nothing when the wait ran out (or the
    // capture was lost and will be recreated by the next call). A change of the image is
    // reported once and then stays pending, without further reports and without any copy,
    // until capturar_quadro takes it.
    virtual ResultadoCaptura<std::optional<EventoCaptura>> proximo_evento(
        std::chrono::nanoseconds espera) = 0;

    // Copies the monitor's image as it is now, with the areas changed since the last copy.
    // Nothing when no part of this monitor changed since then, or when the capture was lost
    // (the next proximo_evento recreates it). The image may be lent in place: it stays intact
    // for as long as the Quadro lives, and later copies go elsewhere meanwhile.
    virtual ResultadoCaptura<std::optional<Quadro>> capturar_quadro() = 0;

    // Copies the whole monitor as it is now, whether or not a change was reported, with the
    // whole monitor as its changed area: what keeps a change that the reports missed from
    // staying on a still screen. Nothing when the capture was lost. A back end whose reports
    // miss nothing may keep the default, which copies only when a change is pending.
    virtual ResultadoCaptura<std::optional<Quadro>> capturar_quadro_inteiro() {
        return capturar_quadro();
    }

    // proximo_evento, with a change copied at once.
    ResultadoCaptura<std::optional<EventoDuplicacao>> proximo_quadro(
        std::chrono::nanoseconds espera);

    virtual const MonitorCaptura& monitor() const = 0;
    virtual std::uint32_t largura() const = 0;
    virtual std::uint32_t altura() const = 0;
};

ResultadoCaptura<std::unique_ptr<DuplicacaoDxgi>> abrir_duplicacao(std::uint64_t indice);

}  // namespace telvix::captura
