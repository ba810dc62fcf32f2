#include "lib/executar_app.hpp"

namespace telvix::app {
void executar_app() {}
int principal(int, char**) {
    executar_app();
    return 0;
}
}  // namespace telvix::app
