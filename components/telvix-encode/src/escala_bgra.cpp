#include <telvix/encode/escala_bgra.hpp>

#include <algorithm>

namespace telvix::encode {

namespace {

// Centre-aligned sampling positions in 8-bit fixed point: destination pixel i maps to the
// source position (i + 0.5) x origem / destino - 0.5, clamped to the image.
template <class Amostra>
std::vector<Amostra> posicoes(std::size_t origem, std::size_t destino) {
    std::vector<Amostra> v(destino);
    const std::int64_t passo = (static_cast<std::int64_t>(origem) << 16) / std::int64_t(destino);
    std::int64_t pos = passo / 2 - (1 << 15);
    const std::int64_t ultimo = static_cast<std::int64_t>(origem - 1) << 16;
    for (std::size_t i = 0; i < destino; ++i, pos += passo) {
        const std::int64_t p = std::clamp<std::int64_t>(pos, 0, ultimo);
        auto indice = static_cast<std::uint32_t>(p >> 16);
        auto peso = static_cast<std::uint32_t>((p & 0xFFFF) >> 8);
        if (indice + 1 >= origem) {  // the last column or row has no neighbour to blend with
            indice = static_cast<std::uint32_t>(origem - 1);
            peso = 0;
        }
        v[i] = {indice, peso};
    }
    return v;
}

}  // namespace

EscalaBgra::EscalaBgra(std::size_t largura_origem, std::size_t altura_origem, std::size_t largura,
                       std::size_t altura)
    : largura_origem_(std::max<std::size_t>(largura_origem, 1)),
      altura_origem_(std::max<std::size_t>(altura_origem, 1)),
      largura_(std::max<std::size_t>(largura, 1)),
      altura_(std::max<std::size_t>(altura, 1)),
      colunas_(posicoes<Amostra>(largura_origem_, largura_)),
      linhas_(posicoes<Amostra>(altura_origem_, altura_)),
      linha_mista_(4 * largura_origem_ + 4) {}

bool EscalaBgra::escalar(std::span<const std::uint8_t> origem, std::vector<std::uint8_t>& destino) {
    const std::size_t passo = 4 * largura_origem_;
    if (origem.size() / passo < altura_origem_)
        return false;
    destino.resize(4 * largura_ * altura_);
    std::uint16_t* mista = linha_mista_.data();
    for (std::size_t y = 0; y < altura_; ++y) {
        // Vertical blend of the two source rows, kept at 16 bits: value x 256.
        const auto [ly, py] = linhas_[y];
        const std::uint8_t* a = origem.data() + ly * passo;
        const std::uint8_t* b = py ? a + passo : a;
        const std::uint16_t pa = static_cast<std::uint16_t>(256 - py);
        const std::uint16_t pb = static_cast<std::uint16_t>(py);
        for (std::size_t i = 0; i < passo; ++i)
            mista[i] = static_cast<std::uint16_t>(a[i] * pa + b[i] * pb);
        // Horizontal blend of neighbouring pixels of the mixed row, rounded back to 8 bits.
        std::uint8_t* saida = destino.data() + y * 4 * largura_;
        for (std::size_t x = 0; x < largura_; ++x) {
            const auto [cx, px] = colunas_[x];
            const std::uint16_t* p0 = mista + 4 * cx;
            const std::uint16_t* p1 = px ? p0 + 4 : p0;
            const std::uint32_t q0 = 256 - px;
            for (int c = 0; c < 4; ++c)
                saida[4 * x + c] =
                    static_cast<std::uint8_t>((p0[c] * q0 + p1[c] * px + 32768) >> 16);
        }
    }
    return true;
}

}  // namespace telvix::encode
