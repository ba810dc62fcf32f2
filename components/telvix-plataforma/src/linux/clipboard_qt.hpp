#pragma once
// The clipboard through Qt (QClipboard), UI thread only. On X it is the whole story. On a
// Wayland desktop a plain client may write only while one of its windows has the keyboard
// focus (the compositor wants the serial of an input event), and sees other clients' changes
// only then; a write without the focus is refused here rather than left for the compositor
// to drop while Qt believes it owns the clipboard.
#include <telvix/plataforma/clipboard.hpp>

#include <QString>

namespace telvix::plataforma::linux_qt {

std::optional<std::string> ler_texto_qt(std::size_t limite_utf16);
GravacaoClipboard gravar_texto_qt(std::string_view texto);
std::unique_ptr<MonitorClipboard> monitorar_qt(std::function<void(bool)> ao_mudar);
// Whether the content is this process's own Qt content (a write of ours, or a copy in a page).
bool qt_dono_do_clipboard();
// Cuts a text read from the clipboard as every reader does: up to the first NUL, at most
// `limite_utf16` UTF-16 units, unpaired surrogates and bad UTF-8 replaced by U+FFFD.
std::string cortar_texto_clipboard(const QString& texto, std::size_t limite_utf16);

}  // namespace telvix::plataforma::linux_qt
