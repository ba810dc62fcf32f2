#pragma once
// Path rules of incoming transfers. A relative path comes from the agent as text with "/" or
// "\" between its components; only plain names are accepted, so that nothing a transfer
// writes can land outside its destination folder, whatever file system the client uses.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::app {

inline constexpr std::size_t LIMITE_BYTES_CAMINHO = 240;
inline constexpr std::size_t LIMITE_COMPONENTES_CAMINHO = 32;
inline constexpr std::size_t LIMITE_BYTES_COMPONENTE = 255;

// Why a relative path is refused. The text of each reason travels in answers to the agent.
enum class MotivoCaminho : std::uint8_t {
    Vazio = 0,
    ComponenteVazio = 1,
    Absoluto = 2,
    Unc = 3,
    LetraDeUnidade = 4,
    Travessia = 5,
    FluxoAlternativo = 6,
    NomeReservado = 7,
    CaractereInvalido = 8,
    TerminaEmPontoOuEspaco = 9,
    MuitoLongo = 10,
    MuitoProfundo = 11,
    EscapouDoDestino = 12,
};

// "vazio", "componente_vazio", ..., "escapou_do_destino".
std::string_view texto_motivo_caminho(MotivoCaminho motivo);

// A relative path that passed the rules: its components, each a plain name.
struct CaminhoRelativo {
    std::vector<std::string> componentes;

    // The components joined with "/" (the local file system's separator).
    std::filesystem::path caminho() const;
    // The components joined with "\", as the duplicate check and the agent see them.
    std::string texto() const;
    friend bool operator==(const CaminhoRelativo&, const CaminhoRelativo&) = default;
};

// Applies the rules in order; the first failure is the reason.
std::expected<CaminhoRelativo, MotivoCaminho> sanear_caminho_relativo(std::string_view texto);

// True for CON, PRN, AUX, NUL, COM1..COM9 and LPT1..LPT9, ignoring ASCII case.
bool nome_reservado(std::string_view nome);

// `base` joined with `relativo`: Travessia when a component of `relativo` is not a plain
// name, EscapouDoDestino when the result does not lie under `base`.
std::expected<std::filesystem::path, MotivoCaminho> juntar_caminho_seguro(
    const std::filesystem::path& base, const std::filesystem::path& relativo);

// The last component of `caminho` as text (ill-formed UTF-8 replaced by U+FFFD); the whole
// path when it has no last component. Never the rest of the path.
std::string nome_do_arquivo(const std::filesystem::path& caminho);

}  // namespace telvix::app
