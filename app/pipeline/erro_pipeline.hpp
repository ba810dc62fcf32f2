#pragma once
// Why an engine ended, and its classification into the stage and category that telemetry
// reports. The classification reads the failed step's name (contexto) of capture and encoder
// errors.
#include <telvix/captura/erro_captura.hpp>
#include <telvix/encode/erro_encoder.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace telvix::pipeline {

struct ErroPipeline {
    std::variant<captura::ErroCaptura, encode::ErroEncoder> erro;

    ErroPipeline(captura::ErroCaptura e) : erro(std::move(e)) {}
    ErroPipeline(encode::ErroEncoder e) : erro(std::move(e)) {}

    std::string texto() const;
    const captura::ErroCaptura* captura() const { return std::get_if<0>(&erro); }
    const encode::ErroEncoder* encoder() const { return std::get_if<1>(&erro); }
};

struct ClassificacaoErro {
    std::string etapa;
    std::string categoria_erro;
    std::optional<std::string> contexto;  // only for a failed system call
    friend bool operator==(const ClassificacaoErro&, const ClassificacaoErro&) = default;
};

ClassificacaoErro classificar_erro_pipeline(const ErroPipeline& e);

// Stage of an encoder or conversion failure by the failed step's name.
std::string etapa_do_contexto_encoder(std::string_view contexto);

}  // namespace telvix::pipeline
