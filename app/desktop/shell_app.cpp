#include "desktop/shell_app.hpp"

namespace telvix::app {
// Placeholder until the Qt shell lands.
int executar_shell(ContextoShell&) { return 0; }
}  // namespace telvix::app
