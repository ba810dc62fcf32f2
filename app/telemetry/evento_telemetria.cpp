/*
 * Writes a telemetry record as JSON text. The outer object is assembled by hand so that its keys
 * keep a fixed order, which a default nlohmann object would sort by name, while json_de quotes and
 * escapes each value.
 */
#include "telemetry/evento_telemetria.hpp"

namespace telvix::app {

namespace {
std::string json_de(const nlohmann::json& valor) {
    // The -1 keeps the output on one line. With the library's default handler, invalid UTF-8 would
    // throw instead of being replaced.
    return valor.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string_view nome_sistema() {
#if defined(_WIN32)
    return "windows";
#elif defined(__linux__)
    return "linux";
#else
    return "desconhecido";
#endif
}

std::string_view nome_arquitetura() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#else
    return "desconhecida";
#endif
}

std::string json_evento(const EventoTelemetria& e) {
    std::string s = "{\"evento\":" + json_de(e.evento);
    s += ",\"versao\":" + json_de(e.versao);
    s += ",\"instalacao_id\":" + json_de(e.instalacao_id);
    if (e.sessao_id)
        s += ",\"sessao_id\":" + json_de(*e.sessao_id);
    s += ",\"os\":" + json_de(e.os);
    s += ",\"arquitetura\":" + json_de(e.arquitetura);
    s += ",\"detalhes\":" + json_de(nlohmann::json(e.detalhes));
    s += '}';
    return s;
}

}  // namespace telvix::app
