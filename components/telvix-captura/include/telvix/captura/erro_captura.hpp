#pragma once
// The error of the capture component. The pipeline classifies capture failures by kind and by
// the failed step (contexto), so the step names are part of the interface.
#include <telvix/core/falha_sistema.hpp>

#include <cstdint>
#include <expected>
#include <string>

namespace telvix::captura {

struct ErroCaptura {
    enum class Tipo {
        OutputNaoEncontrado,  // no monitor with that index
        AccessLost,           // the capture of the desktop was lost and must be recreated
        AccessDenied,         // capture refused (another process, a protected desktop, or the
                              // person at a Wayland desktop); detalhe may say why
        MetadataInvalida,     // what the display server reported makes no sense; see detalhe
        EstadoInvalido,       // the capture cannot go on as it is; see detalhe
        Sistema,              // a call to the display server or the system failed; see falha
    };
    // What the person or the desktop did, where the desktop's own sharing session (Wayland)
    // decided the outcome; each is told to both sides in words of its own.
    enum class Causa {
        Captura,                    // none of these: the capture itself failed
        RecusadoNoDesktop,          // the person refused the desktop's sharing dialog
        SemPortal,                  // this desktop has no portal for sharing the screen
        DialogoSemResposta,         // nobody answered the desktop's dialog in time
        CompartilhamentoEncerrado,  // the person (or the desktop) stopped sharing
    };
    Tipo tipo = Tipo::AccessLost;
    std::uint64_t indice = 0;  // OutputNaoEncontrado
    std::string detalhe;       // MetadataInvalida, EstadoInvalido, AccessDenied
    FalhaSistema falha;        // Sistema
    Causa causa = Causa::Captura;

    static ErroCaptura output_nao_encontrado(std::uint64_t indice) {
        return {Tipo::OutputNaoEncontrado, indice, {}, {}, Causa::Captura};
    }
    static ErroCaptura access_lost() { return {Tipo::AccessLost, 0, {}, {}, Causa::Captura}; }
    static ErroCaptura access_denied(std::string motivo = {}, Causa causa = Causa::Captura) {
        return {Tipo::AccessDenied, 0, std::move(motivo), {}, causa};
    }
    static ErroCaptura metadata_invalida(std::string t) {
        return {Tipo::MetadataInvalida, 0, std::move(t), {}, Causa::Captura};
    }
    static ErroCaptura estado_invalido(std::string t) {
        return {Tipo::EstadoInvalido, 0, std::move(t), {}, Causa::Captura};
    }
    static ErroCaptura sistema(std::string contexto, std::int64_t codigo = 0,
                               std::string mensagem = {}) {
        return {Tipo::Sistema,
                0,
                {},
                falha_sistema(std::move(contexto), codigo, std::move(mensagem)),
                Causa::Captura};
    }

    // The failed step of a Sistema error; empty for the other kinds.
    const std::string& contexto() const { return falha.contexto; }

    std::string texto() const {
        switch (tipo) {
            case Tipo::OutputNaoEncontrado:
                return "nenhum monitor no índice " + std::to_string(indice);
            case Tipo::AccessLost:
                return "duplicação de desktop perdida (recriar)";
            case Tipo::AccessDenied:
                if (!detalhe.empty())
                    return "acesso negado à captura da tela: " + detalhe;
                return "acesso negado à duplicação (outro processo ou desktop protegido)";
            case Tipo::MetadataInvalida:
                return "metadado de captura inválido: " + detalhe;
            case Tipo::EstadoInvalido:
                return "estado interno inválido da captura: " + detalhe;
            case Tipo::Sistema:
                return falha.exibir();
        }
        return {};
    }
    friend bool operator==(const ErroCaptura&, const ErroCaptura&) = default;
};

template <class T>
using ResultadoCaptura = std::expected<T, ErroCaptura>;

}  // namespace telvix::captura
