#pragma once
// Files that the page hands to the user as downloads: the name comes from page content, so it
// is reduced to a plain file name, and a file is never written over one that exists.
#include <telvix/core/falha_sistema.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace telvix::plataforma {

// The suggested name reduced to a plain file name: only what follows the last '/' or '\',
// without control characters, without leading dots and blanks or trailing blanks, at most
// 200 bytes (the extension kept, UTF-8 sequences never cut); "download" when nothing is left.
std::string nome_download_seguro(std::string_view sugerido);

// The n-th alternative of a name, as browsers number them: "a.json", "a (1).json",
// "a (2).json"… (n = 0 gives the name itself).
std::string nome_download_numerado(std::string_view nome, int n);

// Reserves the file for a download in `pasta` (created when missing): the first of the
// numbered alternatives of `nome` that exists neither as itself nor with the ".download" suffix
// the engine writes into first, created empty and exclusively, so no other file is ever
// replaced. Gives its path.
std::expected<std::filesystem::path, FalhaSistema> reservar_arquivo_download(
    const std::filesystem::path& pasta, std::string_view nome);

}  // namespace telvix::plataforma
