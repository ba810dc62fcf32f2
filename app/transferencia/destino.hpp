#pragma once
// The folder where received transfers are published. By default the program's folder under
// the user's download folder; the client can set another one for the rest of the run. When
// neither exists (no home folder is known) there is no destination and transfers are refused:
// received files never land in the process's working folder.
#include <telvix/core/erro.hpp>
#include <telvix/core/mutex_envenenavel.hpp>
#include <telvix/plataforma/seletor_pasta.hpp>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::app {

// Titles of the folder dialog, by caller.
inline constexpr std::string_view TITULO_PASTA_RECEBIDOS =
    "Telvix — pasta para os arquivos recebidos";
inline constexpr std::string_view TITULO_PASTA_ENVIO =
    "Telvix — onde salvar o arquivo enviado pelo suporte";

// The folder under the user's download folder that receives transfers by default.
inline constexpr std::string_view PASTA_PRODUTO_DOWNLOADS = "Telvix";
// Prefix of the write probe's file name.
inline constexpr std::string_view PREFIXO_TESTE_GRAVACAO = ".tx-teste-";

class DestinoTransferencia {
  public:
    // `downloads`: the user's download folder, none when unknown.
    using LerDownloads = std::function<std::optional<std::filesystem::path>()>;
    explicit DestinoTransferencia(LerDownloads downloads);

    // The current destination: the stored folder, else the default one (download folder
    // joined with the product's folder name); none when there is neither.
    std::optional<std::filesystem::path> atual();

    // Validates `texto` as a folder, creates it when missing, and stores its canonical form
    // for the rest of the run. Gives the stored path as text, or the refusal's text.
    Resultado<std::string> validar(std::string_view texto);

    // Remembers a folder into which a transfer is received during this run.
    void registrar_recebimento(const std::filesystem::path& pasta);

    // The folders whose items the client may open: the current destination and every
    // folder that received a transfer in this run.
    std::vector<std::filesystem::path> pastas_recebidas();

    // For tests: the lock as an earlier panic would have left it.
    void envenenar_para_testes() { pasta_.envenenar_para_testes(); }

  private:
    LerDownloads downloads_;
    MutexEnvenenavel<std::optional<std::filesystem::path>> pasta_;
    MutexEnvenenavel<std::vector<std::filesystem::path>> recebidas_;
};

// The process's destination, created on first use from the platform's download folder.
DestinoTransferencia& destino_transferencia();

// The current destination of the process (none: transfers are refused).
std::optional<std::filesystem::path> pasta_downloads_padrao();

// Validates and stores the process's destination.
Resultado<std::string> validar_pasta_destino(std::string_view texto);

// The process's record of folders that received transfers (see DestinoTransferencia).
void registrar_pasta_recebida(const std::filesystem::path& pasta);
std::vector<std::filesystem::path> pastas_com_recebidos();

// True when a new file can be created in `pasta` (it is created and removed again).
bool pasta_gravavel(const std::filesystem::path& pasta);

// The folder dialog with the title for the client's own choice of the received-files folder,
// and with the one for the agent's choice for one transfer. Blocking: run as blocking tasks.
plataforma::ResultadoSeletor escolher_pasta_recebidos(plataforma::RetanguloTela r,
                                                      std::optional<std::filesystem::path> inicial);
plataforma::ResultadoSeletor escolher_pasta_envio(plataforma::RetanguloTela r,
                                                  std::optional<std::filesystem::path> inicial);

// What the client's command answers for the dialog's outcome: the stored folder, null when
// cancelled (nothing stored), or the refusal's text. A folder where no file can be created
// is refused before anything is stored.
Resultado<nlohmann::json> concluir_escolha_pasta(
    const plataforma::ResultadoSeletor& escolha, DestinoTransferencia& destino,
    const std::function<bool(const std::filesystem::path&)>& gravavel);

}  // namespace telvix::app
