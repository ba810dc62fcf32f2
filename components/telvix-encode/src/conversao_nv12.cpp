/*
 * Turns BGRA frames into NV12, resizing first when a scaler exists, and keeps both the resized
 * image and the NV12 bytes between calls. A partial conversion patches those buffers in place, so
 * it needs an earlier successful conversion; otherwise it falls back to a whole one.
 */
#include <telvix/encode/conversao_nv12.hpp>
#include <telvix/encode/nv12_cpu.hpp>

#include <algorithm>

namespace telvix::encode {

ConversaoNv12::ConversaoNv12(std::size_t largura_origem, std::size_t altura_origem,
                             std::size_t largura, std::size_t altura)
    : largura_origem_(largura_origem),
      altura_origem_(altura_origem),
      largura_(largura),
      altura_(altura) {
    // Clearing the lowest bit rounds down to even: a 1367-wide source with a 1366-wide output
    // needs no scaler if the heights match likewise.
    if (largura != (largura_origem & ~std::size_t{1}) ||
        altura != (altura_origem & ~std::size_t{1}))
        escala_.emplace(largura_origem, altura_origem, largura, altura);
}

bool ConversaoNv12::converter(std::span<const std::uint8_t> bgra) {
    // Dropped first, so that a failure below leaves no result marked as kept.
    guardada_ = false;
    std::span<const std::uint8_t> entrada = bgra;
    std::size_t w = largura_origem_, h = altura_origem_;
    if (escala_) {
        if (!escala_->escalar(bgra, escalado_))
            return false;
        entrada = escalado_;
        w = largura_;
        h = altura_;
    }
    // A refused image gives {0, 0}, which never equals the output size.
    if (bgra_para_nv12_cpu(entrada, w, h, nv12_) != TamanhoNv12{largura_, altura_})
        return false;
    guardada_ = true;
    return true;
}

// The output areas to convert again, as bands of rows: each band covers consecutive rows and
// the columns of every area that reaches them, widened as area_nv12 says.
std::vector<AreaImagem> ConversaoNv12::areas_de_saida(std::span<const AreaImagem> alteradas) const {
    std::vector<AreaImagem> areas;
    areas.reserve(alteradas.size());
    for (const AreaImagem& a : alteradas) {
        // Without resizing, area_nv12 alone cuts the area to the (even) image.
        const AreaImagem saida =
            area_nv12(escala_ ? escala_->area_destino(a) : a, largura_, altura_);
        if (!saida.vazia())
            areas.push_back(saida);
    }
    // With ascending y, each area needs comparing only with the last band, and a band's top never
    // moves.
    std::sort(areas.begin(), areas.end(),
              [](const AreaImagem& a, const AreaImagem& b) { return a.y < b.y; });
    std::vector<AreaImagem> faixas;
    for (const AreaImagem& a : areas) {
        // An area starting exactly at the band's end joins it: a band of rows 0 to 3 absorbs one
        // at y = 4, but not one at y = 6.
        if (faixas.empty() || a.y > faixas.back().base()) {
            faixas.push_back(a);
            continue;
        }
        AreaImagem& f = faixas.back();
        // The box's edges come from areas already widened, so widening the band again leaves it
        // unchanged, as the comparisons with f in converter_alteracoes require.
        const std::size_t x0 = std::min(f.x, a.x), x1 = std::max(f.direita(), a.direita());
        const std::size_t y1 = std::max(f.base(), a.base());
        f = {x0, f.y, x1 - x0, y1 - f.y};
    }
    return faixas;
}

bool ConversaoNv12::converter_alteracoes(std::span<const std::uint8_t> bgra,
                                         std::span<const AreaImagem> alteradas) {
    if (!guardada_)
        return converter(bgra);
    const std::vector<AreaImagem> faixas = areas_de_saida(alteradas);
    // Bands share no rows, so no pixel is counted twice.
    std::size_t pixels = 0;
    for (const AreaImagem& f : faixas)
        pixels += f.largura * f.altura;
    if (faixas.empty() || 2 * pixels >= largura_ * altura_)
        return converter(bgra);
    // Until every band is written the kept result stands for no frame.
    guardada_ = false;
    for (const AreaImagem& f : faixas) {
        if (escala_) {
            // The resized image must be updated before the NV12 step reads it.
            if (!escala_->escalar_area(bgra, escalado_, f) ||
                bgra_para_nv12_cpu_area(escalado_, largura_, altura_, f, nv12_) != f)
                return false;
        } else if (bgra_para_nv12_cpu_area(bgra, largura_origem_, altura_origem_, f, nv12_) != f) {
            return false;
        }
    }
    guardada_ = true;
    return true;
}

}  // namespace telvix::encode
