/*
 * Splits a dotted text into numbers and compares two such lists; one bad piece discards the whole
 * text.
 */
#include "update/versao.hpp"

#include <limits>

namespace telvix::app {

namespace {

std::optional<std::uint64_t> ler_numero(std::string_view peca) {
    if (!peca.empty() && peca.front() == '+')
        peca.remove_prefix(1);
    if (peca.empty())
        return std::nullopt;
    std::uint64_t valor = 0;
    constexpr auto maximo = std::numeric_limits<std::uint64_t>::max();
    for (char c : peca) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digito = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, because unsigned arithmetic would wrap silently. With valor
        // at 1844674407370955161, digit 5 gives exactly that limit and passes; digit 6 gives a
        // limit one lower and is refused.
        if (valor > (maximo - digito) / 10)
            return std::nullopt;
        valor = valor * 10 + digito;
    }
    return valor;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> partes_versao(std::string_view texto) {
    std::vector<std::uint64_t> partes;
    for (;;) {
        const auto ponto = texto.find('.');
        auto numero = ler_numero(texto.substr(0, ponto));
        if (!numero)
            return std::nullopt;
        partes.push_back(*numero);
        if (ponto == std::string_view::npos)
            return partes;
        // After a final dot the remaining text is empty, so the next round rejects "1.6.".
        texto.remove_prefix(ponto + 1);
    }
}

bool versao_maior(std::string_view a, std::string_view b) {
    auto pa = partes_versao(a);
    auto pb = partes_versao(b);
    if (!pa || !pb)
        return false;
    // Lexicographic order is exactly "first difference decides, longer list wins a tie".
    return *pa > *pb;
}

}  // namespace telvix::app
