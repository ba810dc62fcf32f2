#pragma once
// Files that only this user may touch: a private folder (owner only, mode 0700) and files
// created new inside it, never through a name that already exists or a symbolic link.
#include <telvix/core/falha_sistema.hpp>

#include <expected>
#include <filesystem>
#include <string_view>

namespace telvix::plataforma {

// Creates `pasta` (and its missing parents) when absent. An existing one must be a real
// folder, not a link, owned by this user; its mode is then narrowed to 0700.
std::expected<void, FonteErro> preparar_pasta_privada(const std::filesystem::path& pasta);

// Creates `arquivo`, which must not exist yet, writes every byte, flushes it to disk and
// closes it. Mode 0700 when `executavel`, 0600 otherwise.
std::expected<void, FonteErro> gravar_arquivo_novo(const std::filesystem::path& arquivo,
                                                   std::string_view bytes, bool executavel);

}  // namespace telvix::plataforma
