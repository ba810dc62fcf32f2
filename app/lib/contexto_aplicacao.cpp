/*
 * Keeps the process's one context behind a mutex, fixed by whichever comes first, a set or a read.
 */
#include "lib/contexto_aplicacao.hpp"

#include <atomic>
#include <mutex>

namespace telvix::app {

namespace {
std::mutex g_contexto;
ContextoAplicacao* g_definido = nullptr;  // set once, never freed: read from any thread
}  // namespace

ContextoAplicacao criar_contexto_aplicacao() {
    return ContextoAplicacao{};
}

void definir_contexto_aplicacao(ContextoAplicacao contexto) {
    std::lock_guard g(g_contexto);
    // A later set is ignored, because replacing the object would break references that
    // contexto_aplicacao has already handed out.
    if (g_definido)
        return;
    g_definido = new ContextoAplicacao(std::move(contexto));
}

const ContextoAplicacao& contexto_aplicacao() {
    std::lock_guard g(g_contexto);
    if (!g_definido)
        g_definido = new ContextoAplicacao(criar_contexto_aplicacao());
    return *g_definido;
}

}  // namespace telvix::app
