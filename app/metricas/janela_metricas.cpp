/*
 * Merges the input counters into the current metrics window and emits the window once it is old
 * enough. Both steps run in one call under the accumulator's lock, so the counters are merged
 * before the emission that may follow.
 */
#include "metricas/janela_metricas.hpp"

#include "metricas/tempo.hpp"

#include <algorithm>
#include <limits>

namespace telvix::app {

namespace {
// Tests before adding, because an unsigned sum would wrap: with b = 5, any a above the maximum
// minus 5 gives the maximum.
std::uint64_t somar_saturando(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}
}  // namespace

// The queue peak keeps the larger value, while the other two counts add up.
void incorporar_contadores_input(ContadoresInputJanela& janela,
                                 const LeituraContadoresInput& lido) {
    janela.fila_max = std::max(janela.fila_max, lido.fila_max);
    janela.overflow_delta = somar_saturando(janela.overflow_delta, lido.overflow);
    janela.pointer_descartado_delta =
        somar_saturando(janela.pointer_descartado_delta, lido.pointer_descartado);
}

JanelaMetricas::JanelaMetricas(const Relogio& relogio, AcumuladorJanela& acumulador,
                               TomarContadoresInput tomar_contadores_input)
    : relogio_(relogio),
      acumulador_(acumulador),
      tomar_contadores_input_(std::move(tomar_contadores_input)) {}

bool JanelaMetricas::fechar_janela_metricas(std::uint64_t descartes_pre_encode) {
    bool emitiu = false;
    acumulador_.com_trava([&] {
        if (tomar_contadores_input_) {
            ContadoresInputJanela contadores = acumulador_.contadores_input();
            // Merged on each call, even when no window closes, so that readings between emissions
            // are kept.
            incorporar_contadores_input(contadores, tomar_contadores_input_());
            acumulador_.definir_contadores_input(contadores);
        }
        const std::uint64_t e = segundos_inteiros(acumulador_.inicio_janela(), relogio_.agora());
        // Ten frames, or a single event, make the window active; nine frames without events leave
        // it idle.
        const bool ativa = acumulador_.frames_enviados() > 9 || acumulador_.eventos_delta() != 0;
        if (e >= (ativa ? kJanelaAtivaSegundos : kJanelaOciosaSegundos)) {
            acumulador_.emitir_metricas_v2(descartes_pre_encode);
            emitiu = true;
        }
    });
    return emitiu;
}

}  // namespace telvix::app
