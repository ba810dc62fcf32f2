/*
 * Renders transport errors as text, in a readable form and in a structured debug form with quoted
 * fields.
 */
#include <telvix/transport/erro_transporte.hpp>

namespace telvix::transport {

namespace {
std::string entre_aspas(std::string_view s) {
    std::string r = "\"";
    for (char c : s) {
        // Quotes and backslashes get a backslash, so the end of the field stays unambiguous: a"b
        // becomes "a\"b".
        if (c == '"' || c == '\\')
            r += '\\';
        r += c;
    }
    r += '"';
    return r;
}
}  // namespace

std::string ErroWebrtc::depuracao() const {
    return "ErroWebrtc { mensagem: " + entre_aspas(mensagem) + " }";
}

std::string ErroTransporte::exibicao() const {
    const auto& w = como_webrtc();
    return "erro do WebRTC em '" + std::string(w.contexto) + "': " + w.fonte.exibicao();
}

std::string ErroTransporte::depuracao() const {
    const auto& w = como_webrtc();
    return "Webrtc { contexto: " + entre_aspas(w.contexto) + ", fonte: " + w.fonte.depuracao() +
           " }";
}

}  // namespace telvix::transport
