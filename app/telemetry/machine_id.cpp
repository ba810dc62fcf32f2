/*
 * Finds or creates the machine's identifier by trying places in a fixed order. The machine's file
 * wins over the user's, and a new UUID is made only when neither can be read.
 */
#include "telemetry/machine_id.hpp"

#include "lib/identificadores.hpp"
#include "lib/pastas_dados.hpp"
#include "telemetry/telemetria.hpp"

#include <telvix/core/log.hpp>

namespace telvix::app {

namespace {
constexpr std::string_view ALVO_LOG = "telvix_app_lib::telemetry";
constexpr std::string_view ARQUIVO = "machine-id";
}  // namespace

std::string obter_machine_id() {
    const auto pasta_usuario = pasta_dados_usuario();
    const auto caminho_maquina = pasta_dados_maquina() / ARQUIVO;
    const auto caminho_usuario = pasta_usuario / ARQUIVO;

    if (auto id = ler_id_arquivo(caminho_maquina))
        return *id;

    if (auto id = ler_id_arquivo(caminho_usuario)) {
        // The identifier is returned whether or not the copy succeeds; after a failure, the next
        // call finds the user's file again and retries.
        if (gravar_arquivo_atomico(caminho_maquina, *id))
            log::info(ALVO_LOG, "machine-id migrado do perfil para a pasta da máquina");
        else
            log::warn(
                ALVO_LOG,
                "machine-id não pôde ser migrado para %ProgramData%; seguindo com o do perfil");
        return *id;
    }

    auto novo = texto_uuid(novo_uuid_v4());
    // Returned only once stored; otherwise this UUID is dropped and ler_ou_criar_id supplies the
    // one to use.
    if (gravar_arquivo_atomico(caminho_maquina, novo))
        return novo;

    log::warn(ALVO_LOG, "%ProgramData% indisponível para o machine-id; usando o perfil");
    auto local = ler_ou_criar_id(pasta_usuario, ARQUIVO);
    if (!local.persistido) {
        log::warn(ALVO_LOG,
                  "machine-id não pôde ser persistido; o código estável pode mudar no próximo "
                  "início");
        // Goes out only if inicializar_telemetria has already filled CONFIG_TELEMETRIA.
        enviar_evento_telemetria("machine_id_nao_persistido");
    }
    return local.id;
}

}  // namespace telvix::app
