#pragma once
// A modal message box with a single OK button and no owner window. Returns when it closes.
// Linux: QMessageBox on the UI thread (a queued call when invoked from another thread while
// the application runs; a temporary application before the shell exists). When no display
// can be opened, "<titulo>: <texto>" and a line feed go to standard error instead.
#include <string_view>

namespace telvix::plataforma {

enum class IconeCaixa { Erro, Informacao, Aviso };

void mostrar_caixa_mensagem(std::string_view titulo, std::string_view texto, IconeCaixa icone);

// Whether a box could be shown (a display can be opened or the application already runs).
bool tela_disponivel();

}  // namespace telvix::plataforma
