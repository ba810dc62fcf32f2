#pragma once
// The update mark "atualizacao.json": written when an installer has been started, read at the
// next start to learn whether the update took effect.
#include "update/atualizacao.hpp"

#include <telvix/core/erro.hpp>
#include <telvix/core/falha_sistema.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telvix::app {

inline constexpr std::string_view NOME_ARQUIVO_MARCA = "atualizacao.json";
inline constexpr std::uint64_t IDADE_MAXIMA_MARCA = 86400;

struct Marca {
    std::string de;
    std::string para;
    std::string modo;
    std::uint64_t em = 0;  // Unix seconds of the launch
    bool registrada = false;
    friend bool operator==(const Marca&, const Marca&) = default;
};

// The object (keys in any order, others ignored, none repeated, `registrada` false when
// absent) or the array of the five values in order.
Resultado<Marca> ler_marca(std::string_view texto);

// One compact object with the keys de, para, modo, em, registrada in this order.
std::string serializar_marca(const Marca& marca);

// Replaces the file in one step (temporary sibling, then rename), creating its folder.
std::expected<void, FonteErro> gravar_marca(const std::filesystem::path& arquivo,
                                            const Marca& marca);

// Writes a new mark for `para` started now; a failure is only logged.
void registrar_marca(const std::filesystem::path& arquivo, std::string_view versao_atual,
                     std::string_view para, ModoAtualizacao modo, std::uint64_t agora_unix);

struct AmbienteMarca {
    std::filesystem::path arquivo;
    std::uint64_t agora_unix = 0;
    std::string versao_atual;
    std::function<void(std::string_view evento, nlohmann::json detalhes)> telemetria;
};

// Settles the mark found at start-up: reports the outcome once, rewrites or deletes the file,
// and gives the target version that must not be tried again yet.
std::optional<std::string> conferir_marca(const AmbienteMarca& amb);

}  // namespace telvix::app
