#pragma once
// The small start-up functions that other Parts call too: server URL, installed mode,
// the inherited team password.
#include "versao/versao.hpp"

#include <telvix/core/mutex_envenenavel.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace telvix::app {

// The built-in signalling server: a wss:// URL with the host only.
inline constexpr std::string_view URL_SERVIDOR_PADRAO = "wss://sinal.telvix.orbalin.com.br";

// TELVIX_SERVER when set to valid text (even empty); the default otherwise.
std::string url_servidor();

struct ModoInstalado {
    bool instalado = false;       // the `Installed` value exists (machine first, then user)
    bool iniciar_oculto = false;  // some argument equals "--background"
};
ModoInstalado ler_modo_instalado();

// The agents' team password that an extra agent window inherits through TELVIX_DESTRAVA,
// handed out at most once by the command `senha_inicial`. A secret: never logged.
inline MutexEnvenenavel<std::optional<std::string>> SENHA_INICIAL;
inline constexpr std::size_t TAMANHO_MAXIMO_DESTRAVA = 128;

// Moves TELVIX_DESTRAVA from the environment into SENHA_INICIAL: absent, nothing happens; not
// valid text, nothing happens and it stays in the environment; otherwise it is removed from
// the environment and kept when 1 to 128 bytes long (replacing what was kept), discarded
// otherwise.
void consumir_destrava();

}  // namespace telvix::app
