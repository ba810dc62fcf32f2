#pragma once
// The ICE servers of the host's peer connection, derived from the TURN credentials of the
// connection request.
#include <telvix/core/registros_sinalizacao.hpp>
#include <telvix/transport/config_transporte.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace telvix::app {

// The public STUN server every list starts with, unless the setting TELVIX_STUN names another.
inline constexpr std::string_view kStunPadrao = "stun:stun.l.google.com:19302";

// The STUN server every list starts with: TELVIX_STUN's value when it is one "stun:" or
// "stuns:" URL (no spaces), else kStunPadrao.
std::string stun_padrao(const char* configurado);

// One STUN URL per "turn:"/"turns:" URL ("stun:"/"stuns:", query removed, duplicates left out
// ignoring ASCII case), after the default entry `stun`.
std::vector<std::string> montar_servidores_ice(const std::vector<std::string>& urls_turn,
                                               std::string_view stun = kStunPadrao);

// The STUN entry, then the TURN entry as given when there are TURN URLs.
std::vector<transport::ServidorIce> lista_servidores_ice(const TurnCredentials& turn,
                                                         std::string_view stun = kStunPadrao);

// TELVIX_FORCE_RELAY: "1", or "true" in any letter case.
bool relay_forcado(const char* valor);

}  // namespace telvix::app
