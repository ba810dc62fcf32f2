#include "lib/saida_app.hpp"

#include "lib/estado_app.hpp"
#include "pipeline_compartilhado/pipeline_compartilhado.hpp"

#include <telvix/core/log.hpp>

#include <algorithm>
#include <thread>

namespace telvix::app {

namespace {

constexpr const char* ALVO = "telvix_app_lib";

template <class Pronto>
bool esperar_ate(std::chrono::milliseconds limite, Pronto pronto) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (!pronto()) {
        if (std::chrono::steady_clock::now() >= fim)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

void encerrar_para_sair(EstadoApp& estado, const LimitesSaida& limites) {
    // Every host session is told to end, and watched until it has: a session closes its inbox
    // only after it queued its end for the server.
    std::vector<RemetenteHost> sessoes;
    {
        auto g = estado.hosts.hosts.travar();
        if (!g.envenenado())
            sessoes = tomar_hosts(*g);
    }
    std::erase_if(sessoes, [](const RemetenteHost& r) { return r.is_closed(); });
    if (!sessoes.empty()) {
        log::info(ALVO, "encerrando os atendimentos antes de sair",
                  {log::campo("sessoes", sessoes.size())});
        for (auto& r : sessoes)
            (void)r.try_send(MensagemHost{mensagem_host::Encerrar{}});
        const bool terminaram = esperar_ate(limites.sessoes, [&] {
            return std::all_of(sessoes.begin(), sessoes.end(),
                               [](const RemetenteHost& r) { return r.is_closed(); });
        });
        if (!terminaram)
            log::warn(ALVO, "atendimentos não terminaram antes da saída",
                      {log::campo("limite_ms", limites.sessoes.count())});
    }
    sessoes.clear();

    // The signalling session writes what is queued and then, with no sender left, closes its
    // queue: the server has everything the sessions told it.
    std::optional<RemetenteAgente::Vigia> servidor;
    {
        auto g = estado.hosts.agente.travar();
        if (!g.envenenado() && *g) {
            servidor = (*g)->vigia();
            g->reset();
        }
    }
    if (servidor && !esperar_ate(limites.servidor, [&] { return servidor->encerrada(); }))
        log::warn(ALVO, "mensagens ao servidor não saíram antes da saída",
                  {log::campo("limite_ms", limites.servidor.count())});

    // Whatever still holds the capture, it stops now.
    if (pipeline::parar_capturas(limites.captura))
        log::info(ALVO, "captura parada; saindo");
}

}  // namespace telvix::app
