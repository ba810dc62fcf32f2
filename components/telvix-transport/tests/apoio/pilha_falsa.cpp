/*
 * Records what a session asks of the fake channel and connection, and fails on demand. Attempts
 * and steps are noted before the failure check, while payloads, candidates and the remote flag
 * change only on success, so a test can tell a refused call from one never made.
 */
#include "pilha_falsa.hpp"

namespace telvix::transport::teste {

std::expected<void, ErroWebrtc> CanalFalso::enviar_texto(std::string_view texto) {
    ++tentativas;
    if (falhar_)
        return std::unexpected(ErroWebrtc{"canal recusou"});
    enviados.emplace_back(texto);
    return {};
}

std::expected<void, ErroWebrtc> CanalFalso::enviar_binario(std::span<const std::uint8_t> dados) {
    ++tentativas;
    if (falhar_)
        return std::unexpected(ErroWebrtc{"canal recusou"});
    // Bytes go into the same list of strings as texts, so the list does not show which kind was
    // sent.
    enviados.emplace_back(dados.begin(), dados.end());
    return {};
}

asio::awaitable<std::expected<void, ErroWebrtc>> ConexaoFalsa::definir_oferta_remota(
    std::string sdp) {
    passos.push_back("remota:" + sdp);
    if (falhar_em == "remota")
        co_return std::unexpected(ErroWebrtc{"oferta recusada"});
    remota = true;
    co_return std::expected<void, ErroWebrtc>{};
}

asio::awaitable<std::expected<std::string, ErroWebrtc>> ConexaoFalsa::criar_resposta() {
    passos.push_back("resposta");
    if (falhar_em == "resposta")
        co_return std::unexpected(ErroWebrtc{"sem resposta"});
    co_return std::string("v=0 resposta");
}

asio::awaitable<std::expected<void, ErroWebrtc>> ConexaoFalsa::definir_resposta_local(
    std::string sdp) {
    passos.push_back("local:" + sdp);
    if (falhar_em == "local")
        co_return std::unexpected(ErroWebrtc{"local recusada"});
    co_return std::expected<void, ErroWebrtc>{};
}

std::expected<void, ErroWebrtc> ConexaoFalsa::adicionar_candidato(const IceCandidate& c) {
    // Candidates are refused until an offer has been accepted; a failed offer leaves remota false.
    if (!remota)
        return std::unexpected(ErroWebrtc{"sem descrição remota"});
    candidatos.push_back(c);
    return {};
}

asio::awaitable<void> ConexaoFalsa::fechar() {
    fechada = true;
    // After this, abrir still returns a channel but announces it to nobody.
    obs = {};  // the stack lets go of its handlers
    co_return;
}

}  // namespace telvix::transport::teste
