/*
 * Runs each receive task on a detached thread and refuses new ones while too many are stuck. An
 * entry joins the shared list before its thread starts and leaves it when the task ends, so the
 * list mirrors the running tasks. Whether one is stuck is worked out from its progress object at
 * the moment of asking.
 */
#include "transferencia/linhas_recepcao.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>

#include <algorithm>
#include <list>
#include <mutex>
#include <system_error>

namespace telvix::app {

namespace {

constexpr std::string_view ALVO = "telvix_app_lib::transferencia::linhas_recepcao";

bool presa(const AndamentoRecepcao& a) {
    const auto desde = a.ocupada();
    if (!desde)
        return false;
    if (a.abandonada())
        return true;
    if (!a.relogio)
        return false;
    const auto agora = a.relogio->agora();
    // Exactly 10 s is not yet stuck. The first comparison discards a start later than the clock
    // reading.
    return agora > *desde && agora - *desde > LIMIAR_RECEPCAO_PRESA;
}

}  // namespace

struct LinhasRecepcao::Estado {
    explicit Estado(std::size_t l) : limite(l) {}
    const std::size_t limite;
    mutable std::mutex m;
    // A std::list, because each thread keeps an iterator to its own entry, which must survive
    // other insertions and removals.
    std::list<std::shared_ptr<AndamentoRecepcao>> vivas;

    // The caller must hold `m`, which is not recursive. A null entry counts as running but not as
    // stuck.
    std::size_t presas() const {
        return static_cast<std::size_t>(std::count_if(
            vivas.begin(), vivas.end(), [](const auto& a) { return a && presa(*a); }));
    }
};

LinhasRecepcao::LinhasRecepcao(std::size_t limite) : e_(std::make_shared<Estado>(limite)) {}

bool LinhasRecepcao::iniciar(std::shared_ptr<AndamentoRecepcao> andamento,
                             std::function<void()> tarefa) {
    std::list<std::shared_ptr<AndamentoRecepcao>>::iterator lugar;
    {
        std::lock_guard g(e_->m);
        // Only stuck threads count: with a limit of 4, three stuck and ten moving still admit
        // another. The check and the insertion share one lock, so two callers cannot both take the
        // last place.
        if (e_->presas() >= e_->limite)
            return false;
        lugar = e_->vivas.insert(e_->vivas.end(), std::move(andamento));
    }
    try {
        // The thread holds its own reference to the state, which therefore outlives this object if
        // need be.
        iniciar_thread("telvix-recepcao", [e = e_, lugar, tarefa = std::move(tarefa)] {
            struct Saida {
                Estado& e;
                std::list<std::shared_ptr<AndamentoRecepcao>>::iterator lugar;
                ~Saida() {
                    std::lock_guard g(e.m);
                    e.vivas.erase(lugar);
                }
            } saida{*e, lugar};
            tarefa();
        }).detach();
    } catch (const std::system_error& erro) {
        log::warn(ALVO, "não foi possível iniciar a recepção", {log::exibir("erro", erro.what())});
        // The thread never ran, so its exit guard cannot remove the entry.
        std::lock_guard g(e_->m);
        e_->vivas.erase(lugar);
        return false;
    }
    return true;
}

std::size_t LinhasRecepcao::vivas() const {
    std::lock_guard g(e_->m);
    return e_->vivas.size();
}

std::size_t LinhasRecepcao::presas() const {
    std::lock_guard g(e_->m);
    return e_->presas();
}

LinhasRecepcao& linhas_recepcao() {
    // Never destroyed: threads left on a stuck disk may still end while the process exits.
    static auto* const linhas = new LinhasRecepcao();
    return *linhas;
}

}  // namespace telvix::app
