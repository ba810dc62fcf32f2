#pragma once
// The automatic-update task: a random while after start-up and then once a minute it looks at
// the newest signed version and installs it when nobody is being served, the version has not
// failed recently and has not been postponed; with the window visible it first counts down
// 60 s in the page, which the user may answer with "agora" or "adiar".
#include "lib/estado_atualizacao.hpp"
#include "update/atualizacao.hpp"

#include <telvix/core/relogio.hpp>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telvix::app {

inline constexpr std::chrono::seconds ESPERA_INICIAL_MINIMA{180};
inline constexpr unsigned ESPERA_INICIAL_SORTEIO_MAXIMO = 300;
inline constexpr std::chrono::seconds PAUSA_ENTRE_PASSADAS{60};
inline constexpr std::chrono::seconds INTERVALO_MANIFESTO{1800};
inline constexpr std::chrono::seconds ESPERA_APOS_REDE{3600};
inline constexpr std::chrono::seconds ESPERA_APOS_FALHA{86400};
inline constexpr std::chrono::seconds ADIAMENTO{3600};
inline constexpr unsigned MAXIMO_ADIAMENTOS = 3;
inline constexpr std::chrono::seconds CONTAGEM{60};
inline constexpr std::chrono::milliseconds INTERVALO_RESPOSTA{500};

struct AmbienteTarefa {
    Relogio* relogio = nullptr;
    EstadoAtualizacao* estado = nullptr;
    std::string versao_atual;
    // A whole number of seconds from 0 to 300, drawn uniformly.
    std::function<unsigned()> sortear_segundos;
    std::function<boost::asio::awaitable<Resultado<Manifesto>>()> consultar;
    std::function<boost::asio::awaitable<std::expected<void, ErroAtualizacao>>()> instalar;
    // The refusal text, or none when nobody is being served.
    std::function<std::optional<std::string>()> sem_atendimento;
    std::function<bool()> janela_visivel;
    // Full event name; null payload for none. Failures are ignored.
    std::function<void(std::string_view evento, const nlohmann::json& carga)> emitir;
    std::function<void(std::string_view evento, nlohmann::json detalhes)> telemetria;
};

// Runs until the installation succeeds (the application is ending then) or forever.
boost::asio::awaitable<void> executar_tarefa_atualizacao(AmbienteTarefa& amb,
                                                         std::optional<std::string> pendente);

}  // namespace telvix::app
