#pragma once
// The page's files embedded in the executable (brotli-compressed at build time).
#include <telvix/core/erro.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::ativos {

struct AtivoComprimido {
    std::string_view nome;
    std::span<const unsigned char> dados;
};

// Defined by the generated source linked into the application.
const std::vector<AtivoComprimido>& tabela();

// The decompressed content of the named asset.
Resultado<std::string> ler(std::string_view nome);

// Content type by file extension ("text/html; charset=utf-8", "image/png", ...).
std::string_view tipo_conteudo(std::string_view nome);

Resultado<std::string> descomprimir_brotli(std::span<const unsigned char> dados);

}  // namespace telvix::ativos
