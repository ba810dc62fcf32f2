#pragma once
// What the session's watch and image steps need from the host session, as plain callables
// that the session binds to its transport and telemetry sender.
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace telvix::app {

// Sends one text on the agent's control channel; true when it was handed to the open
// channel. The session binds it to its transport session.
using EnviarControle = std::function<boost::asio::awaitable<bool>(std::string texto)>;

// Reports one telemetry event with its details (a JSON object); the session adds its own
// session id. Never blocks and never fails towards the caller.
using EnviarTelemetria = std::function<void(std::string_view evento, nlohmann::json detalhes)>;

// Log target of the host session's lines.
inline constexpr std::string_view kAlvoLogHost = "telvix_app_lib::host";

}  // namespace telvix::app
