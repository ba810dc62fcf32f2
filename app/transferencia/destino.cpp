/*
 * Keeps the folder that received transfers go to, either one stored during the run or a default
 * worked out from the download folder. A dialog's outcome passes through concluir_escolha_pasta,
 * which probes for write access before validar creates and stores the folder. Most free functions
 * forward to one process-wide object. The stored folder and the record of receiving folders sit
 * behind separate locks.
 */
#include "transferencia/destino.hpp"

#include "lib/identificadores.hpp"
#include "lib/texto_espacos.hpp"

#include <telvix/core/uuid.hpp>
#include <telvix/plataforma/pasta_aberta.hpp>
#include <telvix/plataforma/pastas.hpp>

#include <algorithm>
#include <system_error>

namespace telvix::app {

namespace fs = std::filesystem;

DestinoTransferencia::DestinoTransferencia(LerDownloads downloads)
    : downloads_(std::move(downloads)) {}

std::optional<fs::path> DestinoTransferencia::atual() {
    {
        auto g = pasta_.travar();
        // A poisoned lock is treated like an unset folder, so the default still applies here,
        // while validar refuses to store in that state.
        if (!g.envenenado() && g->has_value())
            return **g;
    }
    auto downloads = downloads_ ? downloads_() : std::nullopt;
    // A relative download path would resolve against the working folder, so it counts as no
    // destination.
    if (!downloads || downloads->empty() || !downloads->is_absolute())
        return std::nullopt;
    return *downloads / std::string(PASTA_PRODUTO_DOWNLOADS);
}

Resultado<std::string> DestinoTransferencia::validar(std::string_view texto) {
    const std::string aparado(aparar_espacos(texto));
    if (aparado.empty())
        return falha("informe uma pasta");
    const fs::path caminho(aparado);
    if (!caminho.is_absolute())
        return falha("use um caminho completo, por exemplo C:\\Telvix");
    std::error_code ec;
    const auto estado = fs::status(caminho, ec);
    // A missing path passes this test and is created below; an existing file is refused here with
    // a clearer text than the creation error.
    if (fs::exists(estado) && !fs::is_directory(estado))
        return falha("o caminho informado nao e uma pasta");
    fs::create_directories(caminho, ec);
    if (ec)
        return falha("criar pasta: " + ec.message());
    // Canonicalising needs an existing path, hence after the creation. If it fails, the folder is
    // usable all the same and is stored as typed, without the surrounding spaces.
    fs::path canonico = fs::canonical(caminho, ec);
    if (ec)
        canonico = caminho;
    auto g = pasta_.travar();
    // By now the folder may already have been created on disk; this refusal does not remove it.
    if (g.envenenado())
        return falha("destino de arquivos indisponivel");
    *g = canonico;
    return canonico.string();
}

void DestinoTransferencia::registrar_recebimento(const fs::path& pasta) {
    // Normalising is purely textual, with no disk access: "/a/b/../c" and "/a/c" become one entry.
    const auto normal = pasta.lexically_normal();
    recebidas_.executar([&](std::vector<fs::path>& v) {
        if (std::find(v.begin(), v.end(), normal) == v.end())
            v.push_back(normal);
    });
}

std::vector<fs::path> DestinoTransferencia::pastas_recebidas() {
    std::vector<fs::path> r;
    // The current destination comes first and may appear again among the recorded folders.
    if (auto corrente = atual())
        r.push_back(*corrente);
    recebidas_.executar(
        [&](const std::vector<fs::path>& v) { r.insert(r.end(), v.begin(), v.end()); });
    return r;
}

DestinoTransferencia& destino_transferencia() {
    static DestinoTransferencia destino([] { return plataforma::pasta_downloads(); });
    return destino;
}

std::optional<fs::path> pasta_downloads_padrao() {
    return destino_transferencia().atual();
}

Resultado<std::string> validar_pasta_destino(std::string_view texto) {
    return destino_transferencia().validar(texto);
}

void registrar_pasta_recebida(const fs::path& pasta) {
    destino_transferencia().registrar_recebimento(pasta);
}

std::vector<fs::path> pastas_com_recebidos() {
    return destino_transferencia().pastas_recebidas();
}

bool pasta_gravavel(const fs::path& pasta) {
    auto aberta = plataforma::PastaAberta::abrir(pasta);
    if (!aberta)
        return false;
    // The random UUID keeps the probe from colliding with a user's file or with another probe
    // running at the same time.
    const std::string nome = std::string(PREFIXO_TESTE_GRAVACAO) + texto_uuid(novo_uuid_v4());
    auto arquivo = aberta->criar_arquivo(nome);
    if (!arquivo)
        return false;
    (void)arquivo->fechar();
    (void)aberta->remover_arquivo(nome);
    return true;
}

plataforma::ResultadoSeletor escolher_pasta_recebidos(plataforma::RetanguloTela r,
                                                      std::optional<fs::path> inicial) {
    return plataforma::selecionar_pasta(std::string(TITULO_PASTA_RECEBIDOS), r, std::move(inicial));
}

plataforma::ResultadoSeletor escolher_pasta_envio(plataforma::RetanguloTela r,
                                                  std::optional<fs::path> inicial) {
    return plataforma::selecionar_pasta(std::string(TITULO_PASTA_ENVIO), r, std::move(inicial));
}

Resultado<nlohmann::json> concluir_escolha_pasta(
    const plataforma::ResultadoSeletor& escolha, DestinoTransferencia& destino,
    const std::function<bool(const fs::path&)>& gravavel) {
    // The outer level is the dialog's failure, the inner one a cancelled choice, so the order of
    // these two tests matters.
    if (!escolha)
        return std::unexpected(escolha.error());
    if (!*escolha)
        return nlohmann::json(nullptr);
    if (!gravavel(**escolha))
        return falha("sem permissão de gravar nessa pasta; escolha outra");
    auto guardada = destino.validar((*escolha)->string());
    if (!guardada)
        return std::unexpected(guardada.error());
    return nlohmann::json(*guardada);
}

}  // namespace telvix::app
