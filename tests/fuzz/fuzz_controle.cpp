// Reader of the control channel: any text is read or dropped without a crash, and the host's
// own messages can carry any text the system hands them.
#include "host/controle_mensagens.hpp"
#include "host/controle_vocabulario.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
    if (auto m = telvix::app::ler_mensagem_controle(texto)) {
        (void)telvix::app::tipo_mensagem_controle(*m);
    }
    (void)telvix::app::mensagem_monitor_atual(1, texto);
    (void)telvix::app::mensagem_arquivo_resultado(texto, false, texto, 0, 0, texto);
    return 0;
}
