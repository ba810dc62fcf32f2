/*
 * Runs the installation tool on a downloaded package, waits for it and turns its ending into
 * success or a FalhaLancamento. ferramenta_instalacao finds the tool from the program's path, and
 * instalar_pacote runs it directly or through pkexec.
 */
#include "update/instalador_pacote.hpp"

#include <telvix/core/log.hpp>
#include <telvix/plataforma/lancamento_processo.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace telvix::app {

namespace {

constexpr const char* ALVO = "telvix_app_lib::update";

// The last non-empty line of the tool's output, trimmed.
std::string ultima_linha(std::string_view saida) {
    // Trailing blanks go first, so "a\nb \n" gives "b" and not an empty line.
    while (!saida.empty() && (saida.back() == '\n' || saida.back() == '\r' || saida.back() == ' '))
        saida.remove_suffix(1);
    auto i = saida.find_last_of('\n');
    return std::string(i == std::string_view::npos ? saida : saida.substr(i + 1));
}

}  // namespace

std::filesystem::path ferramenta_instalacao(const std::filesystem::path& executavel) {
    // "/usr/bin/telvix" gives "/usr/lib/telvix/instalar-atualizacao". The ".." is removed in the
    // text alone, without consulting the disk.
    return (executavel.parent_path() / ".." / "lib" / "telvix" / NOME_FERRAMENTA_INSTALACAO)
        .lexically_normal();
}

std::expected<void, FalhaLancamento> instalar_pacote(const std::filesystem::path& pacote,
                                                     const OpcoesInstalarPacote& opcoes) {
    // pkexec answers a missing program with 127, the same code as a refusal: look first.
    if (::access(opcoes.ferramenta.c_str(), X_OK) != 0) {
        FalhaLancamento f;
        f.detalhe = "a ferramenta de instalação " + opcoes.ferramenta.string() +
                    " não existe; esta cópia não foi instalada pelo pacote";
        return std::unexpected(f);
    }
    std::filesystem::path programa = opcoes.ferramenta;
    std::vector<std::string> args{pacote.string()};
    if (!opcoes.elevado) {
        // pkexec takes the program as its first argument, so the tool goes ahead of the package.
        args.insert(args.begin(), opcoes.ferramenta.string());
        programa = opcoes.pkexec;
    }
    auto fim = plataforma::executar_e_esperar(programa, args);
    if (!fim) {
        FalhaLancamento f;
        f.detalhe = fim.error().texto();
        return std::unexpected(f);
    }
    // After a signal, codigo holds the signal's number, so both fields are needed to recognise
    // success.
    if (!fim->por_sinal && fim->codigo == 0) {
        log::info(ALVO, "pacote da atualização instalado", {log::campo("pacote", pacote.string())});
        return {};
    }
    log::warn(ALVO, "a instalação do pacote da atualização falhou",
              {log::campo("codigo", fim->codigo), log::campo("saida", fim->saida)});
    FalhaLancamento f;
    // When already root there is no pkexec, so 126 or 127 is then the tool's own code and not a
    // refusal.
    f.recusada = !opcoes.elevado && !fim->por_sinal && (fim->codigo == 126 || fim->codigo == 127);
    // Follows the shell's convention: an ending by signal 9 is reported as 137.
    f.codigo = fim->por_sinal ? 128 + fim->codigo : fim->codigo;
    f.detalhe = ultima_linha(fim->saida);
    return std::unexpected(f);
}

}  // namespace telvix::app
