/*
 * Answers whether a process runs as root, starts this program again with elevated rights, and
 * quotes one argument for a Windows command line; the functions share no state.
 */
#include "elevacao/elevacao.hpp"

#include <telvix/plataforma/elevacao.hpp>
#include <telvix/plataforma/processo.hpp>

namespace telvix::app {

bool processo_elevado(std::uint32_t pid) {
    return plataforma::uid_efetivo_zero(pid);
}

Resultado<void> relancar_elevado() {
    auto exe = plataforma::caminho_executavel();
    if (!exe)
        return std::unexpected(exe.error());
    const auto& args = plataforma::argumentos_processo();
    std::vector<std::string> resto;
    if (args.size() > 1)
        resto.assign(args.begin() + 1, args.end());
    if (!plataforma::iniciar_elevado(*exe, resto))
        return falha(std::string(ERRO_ELEVACAO_RECUSADA));
    return {};
}

std::string citar_argumento_windows(std::string_view arg) {
    const bool aspas = arg.empty() || arg.find_first_of(" \t\"") != std::string_view::npos;
    std::string r;
    if (aspas)
        r += '"';
    std::size_t barras = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++barras;
        } else {
            // The backslashes of the run are already in r, so barras more double them and one more
            // escapes the quote: after one backslash two are added, three in all before the quote.
            if (c == '"')
                r.append(barras + 1, '\\');
            barras = 0;
        }
        r += c;
    }
    if (aspas) {
        r.append(barras, '\\');
        r += '"';
    }
    return r;
}

}  // namespace telvix::app
