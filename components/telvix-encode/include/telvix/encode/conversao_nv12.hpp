#pragma once
// BGRA frames of one source size to NV12 of one output size (reduced by area averaging when it
// is smaller), keeping the last result: it can be encoded again without converting anything,
// and a frame of which only some areas changed converts only the output pixels those areas
// reach. Every result has exactly the bytes of a whole conversion of its frame.
#include <telvix/encode/area_imagem.hpp>
#include <telvix/encode/escala_bgra.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace telvix::encode {

class ConversaoNv12 {
  public:
    // The output size must be even (NV12 has no odd sizes), at least 2 x 2. An output of the
    // source size rounded down to even numbers converts without resizing (an odd last column
    // or row is left out).
    ConversaoNv12(std::size_t largura_origem, std::size_t altura_origem, std::size_t largura,
                  std::size_t altura);

    std::size_t largura() const { return largura_; }
    std::size_t altura() const { return altura_; }

    // Converts the whole frame. False, keeping no result, when the frame is shorter than the
    // source size asks.
    bool converter(std::span<const std::uint8_t> bgra);

    // Converts a frame that differs from the one converted last only inside `alteradas`
    // (source coordinates): the output pixels they reach are converted again and the rest is
    // kept. The whole frame is converted when no result is kept, when no area lies inside the
    // frame, or when the areas reach half of the output or more.
    bool converter_alteracoes(std::span<const std::uint8_t> bgra,
                              std::span<const AreaImagem> alteradas);

    // Whether nv12() holds the conversion of the frame converted last.
    bool guardada() const { return guardada_; }
    // Forgets the kept result: the next frame is converted whole.
    void descartar() { guardada_ = false; }
    std::span<const std::uint8_t> nv12() const { return nv12_; }

  private:
    std::vector<AreaImagem> areas_de_saida(std::span<const AreaImagem> alteradas) const;

    std::size_t largura_origem_, altura_origem_, largura_, altura_;
    std::optional<EscalaBgra> escala_;
    std::vector<std::uint8_t> escalado_, nv12_;
    bool guardada_ = false;
};

}  // namespace telvix::encode
