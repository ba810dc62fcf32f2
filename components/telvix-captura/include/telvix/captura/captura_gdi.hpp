#pragma once
// The plain screen copy of the fallback engine: no change tracking and no pointer shapes, just
// the picture of one monitor copied on demand. Used when the regular capture cannot run.
#include <telvix/captura/monitor.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace telvix::captura {

struct TamanhoTela {
    std::int32_t largura = 0;
    std::int32_t altura = 0;
    friend bool operator==(const TamanhoTela&, const TamanhoTela&) = default;
};

// The size of the copy for a source size and a requested height (0: the source height). A
// height at or above the source's copies 1:1; a smaller one keeps the aspect ratio, with both
// sides at least 2 and rounded down to even numbers. Source sides below 2 count as 1.
TamanhoTela tamanho_copia_gdi(TamanhoTela origem, std::int32_t altura_pedida);

// One monitor opened for copies. Used by one thread from open to release.
class CapturaGdi {
  public:
    virtual ~CapturaGdi() = default;

    // Copies the monitor's picture: largura_origem x altura_origem BGRA pixels (blue, green,
    // red, one meaningless byte; rows of exactly 4 x largura_origem bytes, top row first). The
    // bytes stay valid until the next copy or the release. After a failure the capture stays
    // open and unchanged.
    virtual ResultadoCaptura<std::span<const std::uint8_t>> capturar_gdi() = 0;

    // The monitor's size when it was opened.
    virtual TamanhoTela origem() const = 0;
    // The monitor's size as the display reports it now, when it can be read and both sides
    // are positive.
    virtual std::optional<TamanhoTela> tamanho_atual() = 0;
    virtual const MonitorCaptura& monitor() const = 0;
};

// Opens the monitor with that global index, or the primary one when none is given.
ResultadoCaptura<std::unique_ptr<CapturaGdi>> abrir_captura_gdi(
    std::optional<std::uint64_t> monitor);

}  // namespace telvix::captura
