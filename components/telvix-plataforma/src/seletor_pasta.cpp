/*
 * Runs the folder dialog on a named thread and turns a failure of that thread into an error
 * result. It also works out a screen point from a rectangle, in saturating arithmetic.
 */
#include <telvix/plataforma/seletor_pasta.hpp>
#include <telvix/plataforma/thread_pilha.hpp>

#include <algorithm>
#include <limits>

namespace telvix::plataforma {

namespace {

constexpr std::size_t PILHA_PADRAO = 8 * 1024 * 1024;

std::int32_t somar_saturado(std::int32_t a, std::int64_t b) {
    const std::int64_t s = static_cast<std::int64_t>(a) + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

PontoTela ponto_seletor_pasta(const RetanguloTela& r) {
    // Widened before subtracting, as the width of a 32-bit rectangle may not fit in 32 bits. Edges
    // 100 and 900 give 100 + 400 = 500. An empty or inverted rectangle gets a fixed offset from
    // its corner instead.
    if (r.direita > r.esquerda && r.base > r.topo) {
        const std::int64_t meia_largura = (static_cast<std::int64_t>(r.direita) - r.esquerda) / 2;
        const std::int64_t meia_altura = (static_cast<std::int64_t>(r.base) - r.topo) / 2;
        return {somar_saturado(r.esquerda, meia_largura), somar_saturado(r.topo, meia_altura)};
    }
    return {somar_saturado(r.esquerda, 400), somar_saturado(r.topo, 300)};
}

ResultadoSeletor selecionar_pasta(std::string titulo, RetanguloTela r,
                                  std::optional<std::filesystem::path> inicial) {
    ResultadoSeletor resultado = falha("o seletor de pasta encerrou inesperadamente");
    // The lambda writes to locals by reference, so this call must not return before the thread is
    // done with them.
    const auto fim = executar_em_thread_e_esperar("telvix-seletor-pasta", PILHA_PADRAO, [&] {
        resultado = dialogo_selecionar_pasta(titulo, r, inicial);
    });
    switch (fim) {
        case FimThread::Concluida:
            return resultado;
        case FimThread::Panico:
            return falha("o seletor de pasta encerrou inesperadamente");
        case FimThread::NaoCriada:
            return falha("thread do seletor: não foi possível criar a thread");
    }
    return resultado;
}

}  // namespace telvix::plataforma
