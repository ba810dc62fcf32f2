#pragma once
// The transport's error: the step that failed and the WebRTC stack's own error, carried whole.
#include <telvix/core/erro.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace telvix::transport {

// An error as the WebRTC stack reports it.
struct ErroWebrtc {
    std::string mensagem;

    std::string exibicao() const { return mensagem; }
    // "ErroWebrtc { mensagem: \"...\" }"
    std::string depuracao() const;
    friend bool operator==(const ErroWebrtc&, const ErroWebrtc&) = default;
};

class ErroTransporte {
  public:
    // The only variant: a step of the WebRTC stack failed.
    struct Webrtc {
        std::string_view contexto;  // fixed text naming the step
        ErroWebrtc fonte;
        friend bool operator==(const Webrtc&, const Webrtc&) = default;
    };

    ErroTransporte(Webrtc v) : valor_(std::move(v)) {}
    static ErroTransporte webrtc(std::string_view contexto, ErroWebrtc fonte) {
        return ErroTransporte(Webrtc{contexto, std::move(fonte)});
    }

    const Webrtc& como_webrtc() const { return std::get<Webrtc>(valor_); }
    std::string_view contexto() const { return como_webrtc().contexto; }
    const ErroWebrtc& fonte() const { return como_webrtc().fonte; }

    // "erro do WebRTC em '<contexto>': <fonte>"
    std::string exibicao() const;
    // "Webrtc { contexto: \"<contexto>\", fonte: ErroWebrtc { mensagem: \"...\" } }"
    std::string depuracao() const;
    // The same text as a general error value, for callers that wrap it.
    Erro para_erro() const { return Erro(exibicao()); }

    friend bool operator==(const ErroTransporte&, const ErroTransporte&) = default;

  private:
    std::variant<Webrtc> valor_;
};

template <class T>
using ResultadoTransporte = std::expected<T, ErroTransporte>;

inline std::unexpected<ErroTransporte> falha_webrtc(std::string_view contexto, ErroWebrtc fonte) {
    return std::unexpected(ErroTransporte::webrtc(contexto, std::move(fonte)));
}

}  // namespace telvix::transport
