#pragma once
// The system clipboard as text. UI thread only (the shell's thread); callers on other threads
// hand the call to the UI thread. On a Wayland desktop whose compositor has a clipboard-manager
// interface (wlroots' data control) it works without the focus; elsewhere on Wayland a write
// needs a focused window of the shell, and other clients' changes are seen with the focus only.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telvix::plataforma {

inline constexpr int TENTATIVAS_CLIPBOARD = 5;
inline constexpr int PAUSA_TENTATIVA_CLIPBOARD_MS = 20;

// The clipboard's text: at most `limite_utf16` UTF-16 units, up to the first NUL, unpaired
// surrogates replaced by U+FFFD. The empty text when the clipboard holds no text; none when it
// cannot be read after 5 attempts 20 ms apart.
std::optional<std::string> ler_texto_clipboard_ui(std::size_t limite_utf16);

enum class GravacaoClipboard {
    Gravada,
    Ocupada,       // the clipboard could not be taken in 5 attempts 20 ms apart
    Indisponivel,  // there is no clipboard to write to
    Recusada,      // the desktop did not take it (on Wayland: no focused window to write from)
};

// Writes the text as this process's own content, marked as written here (see below).
GravacaoClipboard gravar_texto_clipboard_ui(std::string_view texto);

class MonitorClipboard {
  public:
    virtual ~MonitorClipboard() = default;
};

// Calls `ao_mudar` on the UI thread after every change of the clipboard, with `propria` true
// when the new content is the one that gravar_texto_clipboard_ui wrote. Owning the clipboard
// is not enough: the web engine of this same process also takes it when the user copies a
// text in the window, and that text is a local change like any other.
// Watching ends when the returned object is destroyed.
std::unique_ptr<MonitorClipboard> monitorar_clipboard(std::function<void(bool propria)> ao_mudar);

}  // namespace telvix::plataforma
