#pragma once
// Writing small files of the program's own: whole content at once, optionally flushed to disk,
// or into a fresh file with a unique name (the first step of replacing a file by rename).
#include <telvix/core/falha_sistema.hpp>

#include <expected>

#include <filesystem>
#include <string_view>

namespace telvix::plataforma {

template <class T>
using ResultadoGravacao = std::expected<T, FonteErro>;  // the system's code and text

// Creates or truncates `caminho`, writes every byte, flushes the file to disk and closes it.
// The file is never opened through a symbolic link planted at its name.
ResultadoGravacao<void> gravar_sincronizado(const std::filesystem::path& caminho,
                                            std::string_view bytes);

// Creates a new file in `pasta`, named `prefixo`, a random part and `sufixo`, that did not
// exist before; writes every byte and closes it without flushing. Gives its path.
ResultadoGravacao<std::filesystem::path> gravar_temporario_unico(const std::filesystem::path& pasta,
                                                                 std::string_view prefixo,
                                                                 std::string_view sufixo,
                                                                 std::string_view bytes);

}  // namespace telvix::plataforma
