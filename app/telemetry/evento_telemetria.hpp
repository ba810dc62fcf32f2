#pragma once
// One telemetry record and its wire form.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace telvix::app {

// The details of an event: names mapped to any JSON values, kept in ascending order of name.
using DetalhesTelemetria = nlohmann::json::object_t;

// The running system and architecture, as every record and the hello report them.
std::string_view nome_sistema();
std::string_view nome_arquitetura();

struct EventoTelemetria {
    std::string evento;
    std::string versao;
    std::string instalacao_id;
    std::optional<std::string> sessao_id;
    std::string os;
    std::string arquitetura;
    DetalhesTelemetria detalhes;
};

// Compact JSON object with the keys in the record's order; "sessao_id" left out when there is
// none; the details' members in ascending byte order of their names. Text that is not valid
// UTF-8 is written with U+FFFD in its place.
std::string json_evento(const EventoTelemetria& evento);

}  // namespace telvix::app
