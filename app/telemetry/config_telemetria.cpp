/*
 * Decides at start-up whether telemetry runs and where it posts. inicializar_telemetria reads the
 * switch and, when it is on, fills CONFIG_TELEMETRIA. enviar_evento_telemetria looks at that cell
 * on each call and returns at once while it is unset.
 */
#include "telemetry/config_telemetria.hpp"

#include "lib/identificadores.hpp"
#include "lib/pastas_dados.hpp"
#include "lib/texto_espacos.hpp"
#include "telemetry/telemetria.hpp"

#include <telvix/core/log.hpp>
#include <telvix/plataforma/ambiente.hpp>

namespace telvix::app {

constinit CelulaUnica<ConfigTelemetria> CONFIG_TELEMETRIA;

namespace {
constexpr std::string_view ALVO_LOG = "telvix_app_lib::telemetry";

// Replaces only the first occurrence, wherever it stands in s; without a match s is unchanged.
void substituir_primeira(std::string& s, std::string_view de, std::string_view para) {
    auto pos = s.find(de);
    if (pos != std::string::npos)
        s.replace(pos, de.size(), para);
}
}  // namespace

bool telemetria_ativa(std::optional<std::string_view> valor_chave) {
    if (!valor_chave)
        return true;
    std::string v(aparar_espacos(*valor_chave));
    for (auto& c : v)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return v != "false" && v != "off" && v != "0";
}

std::string endpoint_telemetria(std::string_view url_servidor) {
    std::string s(url_servidor);
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    substituir_primeira(s, "wss://", "https://");
    substituir_primeira(s, "ws://", "http://");
    return s + "/api/telemetria";
}

void inicializar_telemetria(std::string_view url_servidor,
                            const std::function<bool()>& ler_instalado) {
    auto chave = plataforma::ler_variavel_ambiente("TELVIX_TELEMETRIA_ATIVA");
    std::optional<std::string_view> valor;
    if (chave.tem_valor())
        valor = chave.valor;
    if (!telemetria_ativa(valor)) {
        log::info(ALVO_LOG, "telemetria desativada");
        return;
    }
    auto id = ler_ou_criar_id(pasta_dados_usuario(), "install-id");
    // The cell must be filled before the first event, which would otherwise be dropped.
    CONFIG_TELEMETRIA.definir(
        ConfigTelemetria{endpoint_telemetria(url_servidor), std::move(id.id)});
    // An empty ler_instalado is not called and reports false.
    enviar_evento_telemetria(
        "app_iniciado", std::nullopt,
        DetalhesTelemetria{{"instalado", ler_instalado ? ler_instalado() : false}});
}

}  // namespace telvix::app
