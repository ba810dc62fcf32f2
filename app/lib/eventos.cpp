/*
 * Passes page events to the shell as JSON: a ready value unchanged, text as a JSON string that is
 * never parsed, or null without a payload.
 */
#include "lib/eventos.hpp"

namespace telvix::app {

void emitir_evento_json(Aplicacao& app, std::string_view nome, const nlohmann::json& carga) {
    app.shell().emitir(nome, carga);
}

void emitir_evento_texto(Aplicacao& app, std::string_view nome, std::string_view texto) {
    app.shell().emitir(nome, nlohmann::json(std::string(texto)));
}

void emitir_evento_vazio(Aplicacao& app, std::string_view nome) {
    app.shell().emitir(nome, nullptr);
}

}  // namespace telvix::app
