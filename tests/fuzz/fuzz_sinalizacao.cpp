// Reader of the signalling server's messages: any text gives a message or an error, never a
// crash; a message that was read survives a round trip through the machine's own writer
// where both directions share a form.
#include <telvix/core/sinalizacao/mensagens.hpp>

#include <cstdlib>

using namespace telvix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
    auto lida = ler_server_to_agent(texto);
    if (!lida) {
        if (lida.error().texto().find('\n') != std::string::npos) {
            std::abort();  // error texts go to a one-line log record
        }
        return 0;
    }
    AgentToServer ida{AgentToServer::Heartbeat{}};
    if (auto* c = std::get_if<ServerToAgent::IceCandidate>(&lida->valor)) {
        ida.valor = AgentToServer::IceCandidate{c->session_id, c->candidate};
    } else if (auto* f = std::get_if<ServerToAgent::SessionEnded>(&lida->valor)) {
        ida.valor = AgentToServer::SessionEnded{f->session_id, f->reason};
    } else {
        return 0;
    }
    auto escrita = escrever_agent_to_server(ida);
    if (!escrita) {
        std::abort();  // everything read is valid UTF-8, so it can be written back
    }
    auto relida = ler_server_to_agent(*escrita);
    if (!relida || *relida != *lida) {
        std::abort();
    }
    return 0;
}
