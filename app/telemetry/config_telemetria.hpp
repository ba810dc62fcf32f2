#pragma once
// Whether telemetry is on for this process, and where its records go.
#include <telvix/core/celula_unica.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telvix::app {

struct ConfigTelemetria {
    std::string endpoint;       // URL of every POST
    std::string instalacao_id;  // copied into every record
};

// Written once at set-up when telemetry is on; unset means telemetry is off.
extern CelulaUnica<ConfigTelemetria> CONFIG_TELEMETRIA;

// Telemetry stays on unless the switch's value, trimmed and with its ASCII letters in lower
// case, is "false", "off" or "0". An unset switch, or one that is not valid text, leaves it on.
bool telemetria_ativa(std::optional<std::string_view> valor_chave);

// The telemetry URL of a signalling server URL: trailing "/" removed, "wss://" becomes
// "https://", "ws://" becomes "http://", then "/api/telemetria".
std::string endpoint_telemetria(std::string_view url_servidor);

// Set-up's first step in every window process: reads TELVIX_TELEMETRIA_ATIVA; when telemetry
// is on, stores CONFIG_TELEMETRIA (installation id from "install-id" of the per-user data
// folder) and sends "app_iniciado" with {instalado: ler_instalado()}. When it is off, logs
// "telemetria desativada" and leaves the cell unset.
void inicializar_telemetria(std::string_view url_servidor,
                            const std::function<bool()>& ler_instalado);

}  // namespace telvix::app
