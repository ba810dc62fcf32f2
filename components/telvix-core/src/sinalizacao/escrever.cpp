// Writing of the messages to the server: compact JSON, "tipo" first, every field in declared
// order, none as null.
#include <telvix/core/sinalizacao/mensagens.hpp>
#include <telvix/core/utf8.hpp>

#include "json/texto_json.hpp"

#include <fmt/format.h>

namespace telvix {

namespace {

// Builds one JSON object as text in saida_. The constructor opens the object and writes the tag,
// each field method appends its key and value, and terminar closes it. A text that fails the UTF-8
// check does not stop the calls that follow; it is kept in erro_ and comes out at terminar.
class Escritor {
  public:
    explicit Escritor(std::string_view tipo) {
        saida_.reserve(128);
        saida_ += "{\"tipo\":";
        json::escrever_texto(saida_, tipo);
    }

    // The leading comma needs no check for a first field, because the constructor has already
    // written the tag in front of it.
    void chave(std::string_view nome) {
        saida_.push_back(',');
        json::escrever_texto(saida_, nome);
        saida_.push_back(':');
    }
    void texto(std::string_view nome, std::string_view valor) {
        chave(nome);
        texto_solto(nome, valor);
    }
    void uuid(std::string_view nome, const Uuid& valor) {
        chave(nome);
        json::escrever_texto(saida_, texto_uuid(valor));
    }
    void numero(std::string_view nome, std::uint32_t valor) {
        chave(nome);
        saida_ += std::to_string(valor);
    }
    // Keys of the nested object are written by hand, since chave would put a comma right after the
    // opening brace. Both texts inside still go through the UTF-8 check.
    void candidato(std::string_view nome, const telvix::IceCandidate& c) {
        chave(nome);
        saida_ += "{\"candidate\":";
        texto_solto("candidate", c.candidate);
        saida_ += ",\"sdpMid\":";
        if (c.sdpMid) {
            texto_solto("sdpMid", *c.sdpMid);
        } else {
            saida_ += "null";
        }
        saida_ += ",\"sdpMLineIndex\":";
        // The test is on presence, not on value: an index of 0 is written as 0, an absent one as
        // null.
        saida_ += c.sdpMLineIndex ? std::to_string(*c.sdpMLineIndex) : "null";
        saida_.push_back('}');
    }
    void nulo(std::string_view nome) {
        chave(nome);
        saida_ += "null";
    }

    // Callable on an rvalue only, because it empties the members: a named writer needs
    // std::move(e), a temporary can be used directly.
    Resultado<std::string> terminar() && {
        // An error wins over the text built so far, which is dropped.
        if (!erro_.empty()) {
            return falha(std::move(erro_));
        }
        saida_.push_back('}');
        // The explicit move is needed: saida_ is a member, so a plain return would copy it.
        return std::move(saida_);
    }

  private:
    // A text that is not UTF-8 would make the whole message unreadable for the server.
    void texto_solto(std::string_view nome, std::string_view valor) {
        // Testing erro_ first keeps the name of the first bad field; later bad texts do not
        // replace it.
        if (erro_.empty() && !utf8_valido(valor)) {
            erro_ = fmt::format("texto UTF-8 inválido no campo `{}`", nome);
        }
        json::escrever_texto(saida_, valor);
    }

    std::string saida_;
    std::string erro_;
};

// One overload for each kind of message, called through std::visit, which does not compile if an
// alternative has none. The order of the calls in a body is the order of the keys in the output.
struct Visitante {
    Resultado<std::string> operator()(const AgentToServer::Hello& m) const {
        Escritor e("hello");
        e.numero("versao", m.versao);
        e.texto("hostname", m.hostname);
        e.texto("os_version", m.os_version);
        e.texto("agent_version", m.agent_version);
        if (m.machine_id) {
            e.uuid("machine_id", *m.machine_id);
        } else {
            e.nulo("machine_id");
        }
        return std::move(e).terminar();
    }
    Resultado<std::string> operator()(const AgentToServer::Heartbeat&) const {
        // No fields here, so the whole message is {"tipo":"heartbeat"}.
        return Escritor("heartbeat").terminar();
    }
    Resultado<std::string> operator()(const AgentToServer::AcceptConnection& m) const {
        Escritor e("accept_connection");
        e.uuid("session_id", m.session_id);
        return std::move(e).terminar();
    }
    Resultado<std::string> operator()(const AgentToServer::RejectConnection& m) const {
        Escritor e("reject_connection");
        e.uuid("session_id", m.session_id);
        return std::move(e).terminar();
    }
    Resultado<std::string> operator()(const AgentToServer::Answer& m) const {
        Escritor e("answer");
        e.uuid("session_id", m.session_id);
        e.texto("sdp", m.sdp);
        return std::move(e).terminar();
    }
    Resultado<std::string> operator()(const AgentToServer::IceCandidate& m) const {
        Escritor e("ice_candidate");
        e.uuid("session_id", m.session_id);
        e.candidato("candidate", m.candidate);
        return std::move(e).terminar();
    }
    Resultado<std::string> operator()(const AgentToServer::SessionEnded& m) const {
        Escritor e("session_ended");
        e.uuid("session_id", m.session_id);
        e.texto("reason", m.reason);
        return std::move(e).terminar();
    }
    Resultado<std::string> operator()(const AgentToServer::ConnectProgress& m) const {
        Escritor e("connect_progress");
        e.uuid("session_id", m.session_id);
        e.texto("stage", m.stage);
        return std::move(e).terminar();
    }
};

// These tags repeat the ones Visitante gives to Escritor, and nothing ties the two lists together:
// a tag changed in one must be changed in the other.
struct NomeTipo {
    std::string_view operator()(const AgentToServer::Hello&) const { return "hello"; }
    std::string_view operator()(const AgentToServer::Heartbeat&) const { return "heartbeat"; }
    std::string_view operator()(const AgentToServer::AcceptConnection&) const {
        return "accept_connection";
    }
    std::string_view operator()(const AgentToServer::RejectConnection&) const {
        return "reject_connection";
    }
    std::string_view operator()(const AgentToServer::Answer&) const { return "answer"; }
    std::string_view operator()(const AgentToServer::IceCandidate&) const {
        return "ice_candidate";
    }
    std::string_view operator()(const AgentToServer::SessionEnded&) const {
        return "session_ended";
    }
    std::string_view operator()(const AgentToServer::ConnectProgress&) const {
        return "connect_progress";
    }
};

}  // namespace

Resultado<std::string> escrever_agent_to_server(const AgentToServer& mensagem) {
    return std::visit(Visitante{}, mensagem.valor);
}

std::string_view tipo_mensagem(const AgentToServer& mensagem) {
    return std::visit(NomeTipo{}, mensagem.valor);
}

}  // namespace telvix
