#pragma once
// The folder dialog: the user picks a folder on this machine's screen. The dialog runs on a
// thread of its own ("telvix-seletor-pasta"), so the caller (a blocking task) waits without
// holding the UI or the runtime.
#include <telvix/core/erro.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace telvix::plataforma {

// A screen rectangle: left, top, right and bottom in screen coordinates.
struct RetanguloTela {
    std::int32_t esquerda = 0;
    std::int32_t topo = 0;
    std::int32_t direita = 0;
    std::int32_t base = 0;
    friend bool operator==(const RetanguloTela&, const RetanguloTela&) = default;
};

struct PontoTela {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PontoTela&, const PontoTela&) = default;
};

// Where the dialog is centred: the middle of a usable rectangle (half sizes rounded down);
// for an empty or inverted one, 400 right of and 300 below its top-left corner, sums held at
// the largest 32-bit value.
PontoTela ponto_seletor_pasta(const RetanguloTela& r);

// The button that accepts the folder.
inline constexpr std::string_view TEXTO_BOTAO_SELETOR = "Salvar aqui";

// A chosen folder, none when the user cancelled, or the error's text.
using ResultadoSeletor = Resultado<std::optional<std::filesystem::path>>;

// Runs the dialog on its own thread and waits for it. `inicial` opens the dialog there when
// it is an existing folder.
ResultadoSeletor selecionar_pasta(std::string titulo, RetanguloTela r,
                                  std::optional<std::filesystem::path> inicial);

// The dialog itself on the calling thread (it hands the window to the UI thread).
ResultadoSeletor dialogo_selecionar_pasta(const std::string& titulo, const RetanguloTela& r,
                                          const std::optional<std::filesystem::path>& inicial);

}  // namespace telvix::plataforma
