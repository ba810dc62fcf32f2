#pragma once
// The system's known folders, as the program's own files need them. Each one follows the
// environment (XDG variables, TMPDIR, HOME), so a test can move them all into a folder of its
// own.
#include <filesystem>
#include <optional>
#include <string_view>

namespace telvix::plataforma {

// Name of the program's own folder inside the data folders below.
std::string_view nome_pasta_produto();

// The user's temporary folder: $TMPDIR when it holds an absolute path, else /tmp.
std::filesystem::path pasta_temporaria();

// Where the user's local application data lives: $XDG_DATA_HOME when it holds an absolute
// path, else ~/.local/share; none when the home folder is unknown too.
std::optional<std::filesystem::path> pasta_dados_locais();

// Where data shared by every user of the machine lives: /var/lib ($TELVIX_VAR_LIB replaces
// it). None when the program's folder there can neither be written nor created by this
// process; the caller then falls back to a per-user folder.
std::optional<std::filesystem::path> pasta_dados_compartilhados();

// The file whose lock marks the open copies of the program (copias_abertas.hpp): "em-uso" in
// the program's folder under /var/lib ($TELVIX_VAR_LIB replaces it), whoever may write there.
std::filesystem::path arquivo_copias_abertas();

// The user's configuration folder: $XDG_CONFIG_HOME when it holds an absolute path, else
// ~/.config; none when the home folder is unknown too.
std::optional<std::filesystem::path> pasta_configuracao();

// The user's download folder: $XDG_DOWNLOAD_DIR, else the entry in user-dirs.dirs of the
// configuration folder, else ~/Downloads; none when the home folder is unknown too.
std::optional<std::filesystem::path> pasta_downloads();

}  // namespace telvix::plataforma
