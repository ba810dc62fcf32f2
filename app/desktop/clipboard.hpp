#pragma once
// Clipboard text for the mirroring between client and agent: reading, writing, and the
// monitor that tells the page about local changes except the echoes of this program's own
// writes. Reads and writes may be called from any thread: the clipboard itself is worked on
// the UI thread, and a caller on another thread waits for it.
#include "desktop/aplicacao.hpp"

#include <telvix/core/celula_unica.hpp>
#include <telvix/core/mutex_envenenavel.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvix::app {

inline constexpr std::size_t LIMITE_LEITURA_CLIPBOARD = 200000;  // UTF-16 units

using ResumoTexto = std::array<std::uint8_t, 32>;

// Set once the monitor watches the clipboard; never reset.
inline std::atomic<bool> MONITOR_CLIPBOARD_PRONTO{false};
// The application handle for the monitor; while unset, changes are not reported.
inline CelulaUnica<Aplicacao*> APP_MONITOR_CLIPBOARD;
// Digest of the last text this program wrote; replaced by each write, never cleared.
inline MutexEnvenenavel<std::optional<ResumoTexto>> ULTIMO_TEXTO_GRAVADO;

// SHA-256 of the text's UTF-8 bytes.
ResumoTexto resumo_texto_clipboard(std::string_view texto);

// The clipboard's text; "" when it holds none; none when it cannot be read.
std::optional<std::string> ler_texto_clipboard(Aplicacao& app);

// Writes the text and records it for echo suppression; true on success. On failure it leaves
// the echo state alone and logs WARN "clipboard: OpenClipboard falhou após 5 tentativas" when
// the clipboard could not be taken, or "clipboard: não foi possível gravar o texto" when there
// was none to write to (or the UI thread did not run the write).
bool gravar_texto_clipboard(Aplicacao& app, std::string_view texto);

// Starts watching the clipboard (UI thread) and sets MONITOR_CLIPBOARD_PRONTO. When the
// clipboard cannot be watched it logs ERROR "clipboard: CreateWindowExW falhou; espelhamento
// desativado" and leaves the flag clear.
void monitor_clipboard(Aplicacao& app);

// One clipboard change (UI thread): our own last write is ignored (`propria`), a text equal
// to the last one written is an echo ("clipboard_eco_suprimido"), anything else goes to the
// page as telvix:clipboard-local ("clipboard_local_mudou"), also a text copied inside this
// program's own window.
void janela_monitor_clipboard(bool propria, const std::optional<std::string>& texto);

}  // namespace telvix::app
