#pragma once
// Stable identifiers kept in small local files (installation, machine), and the atomic write
// that every identifier file goes through.
#include <telvix/core/falha_sistema.hpp>
#include <telvix/core/uuid.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telvix::app {

// An identifier read from or created in a local file.
struct IdLocal {
    std::string id;
    bool persistido = false;  // false only when writing a newly created identifier failed
    friend bool operator==(const IdLocal&, const IdLocal&) = default;
};

// A new random version-4 UUID, its bytes from the system's random source.
Uuid novo_uuid_v4();

// The identifier stored in `arquivo`: its trimmed text, exactly as stored, when that is a UUID
// in one of the standard text forms. None when the file is missing, unreadable, not UTF-8 or
// holds anything else.
std::optional<std::string> ler_id_arquivo(const std::filesystem::path& arquivo);

// The identifier stored in `pasta`/`nome_arquivo`, or a new one (hyphenated, lower case) that
// is written there, replacing an invalid file.
IdLocal ler_ou_criar_id(const std::filesystem::path& pasta, std::string_view nome_arquivo);

// Replaces the file's content in one step: creates the missing folders, writes the bytes to
// the sibling whose extension is "tmp", flushes it to disk and renames it over the file. On a
// failure after the write began the temporary file stays where it is.
std::expected<void, FonteErro> gravar_arquivo_atomico(const std::filesystem::path& arquivo,
                                                      std::string_view bytes);

// Reads a small text file of the program's own (at most 64 KiB); none on any failure, also
// when it is not valid UTF-8.
std::optional<std::string> ler_texto_pequeno(const std::filesystem::path& arquivo);

}  // namespace telvix::app
