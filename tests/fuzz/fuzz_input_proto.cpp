// Decoder of the binary input protocol: never reads past the buffer, and whatever it accepts
// encodes to bytes that decode to the same message.
#include <telvix/core/input_proto.hpp>

#include <cstdlib>

using namespace telvix::input_proto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    auto lida = decodificar_mensagem_input({dados, tamanho});
    if (!lida) {
        (void)exibir_erro_protocolo(lida.error());
        return 0;
    }
    auto bytes = codificar_mensagem_input(*lida);
    if (bytes.size() != tamanho) {
        std::abort();  // every field has a fixed width, so the sizes agree
    }
    auto relida = decodificar_mensagem_input(bytes);
    if (!relida || *relida != *lida) {
        std::abort();
    }
    return 0;
}
