#pragma once
// How the pipeline reports: telemetry events through a sender the application provides, and
// its log targets.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telvix::pipeline {

// Hands one event (name, session id, details object) to the telemetry sender. It never blocks
// and never reports a failure; the pipeline thread calls it directly. nlohmann's objects keep
// their keys in ascending byte order, as every report wants.
using EnviarTelemetria = std::function<void(
    std::string_view evento, std::optional<std::string> sessao_id, nlohmann::json detalhes)>;

inline constexpr std::string_view kAlvoPipeline = "telvix_app_lib::pipeline";
inline constexpr std::string_view kAlvoCompartilhado = "telvix_app_lib::pipeline_compartilhado";

}  // namespace telvix::pipeline

namespace telvix::pipeline {

// The application's telemetry sender.
EnviarTelemetria telemetria_da_aplicacao();

}  // namespace telvix::pipeline
