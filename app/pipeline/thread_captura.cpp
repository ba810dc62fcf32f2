/*
 * Runs the engine it is given and reports an end by error or exception; a normal return sends no
 * event. Error results are classified into a stage and a category, while exceptions are caught
 * here because one leaving a thread's function would terminate the process. Each path then reaches
 * the release of the packet sender.
 */
#include "pipeline/thread_captura.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>

#include <exception>

namespace telvix::pipeline {

void executar_thread_captura(CanaisMotor canais, const ServicosMotor& servicos,
                             const MotorPipeline& motor) {
    const std::string sessao = canais.pedido.sessao_id;
    const std::uint64_t monitor_inicial = canais.pedido.monitor;
    // Reads the current monitor at the time of the report, so a switch during capture shows up
    // beside the monitor first requested.
    auto relatar = [&](std::string_view evento, nlohmann::json detalhes) {
        detalhes["monitor"] = canais.controles->monitor_atual.load();
        detalhes["monitor_inicial"] = monitor_inicial;
        if (servicos.telemetria)
            servicos.telemetria(evento, sessao, std::move(detalhes));
    };
    std::string panico;
    try {
        auto r = motor(canais, servicos);
        if (!r) {
            log::error(kAlvoPipeline, "pipeline captura/encode encerrou com erro",
                       {log::exibir("erro", r.error().texto())});
            const auto cls = classificar_erro_pipeline(r.error());
            nlohmann::json d = {{"resultado", "erro"},
                                {"etapa", cls.etapa},
                                {"categoria_erro", cls.categoria_erro}};
            if (cls.contexto)
                d["contexto"] = *cls.contexto;
            relatar("pipeline_encerrado", std::move(d));
        }
    } catch (const std::exception& e) {
        panico = e.what();
    } catch (...) {
        panico = "exceção desconhecida";
    }
    if (!panico.empty()) {
        registrar_panico("telvix-capture", panico);
        log::error(kAlvoPipeline, "panic isolado na thread de captura/encode");
        relatar("pipeline_panic", {{"etapa", "desconhecida"}, {"categoria_erro", "panic"}});
    }
    // Comes after the reports, so this sender does not end the queue before they have been made.
    canais.envio.reset();
}

}  // namespace telvix::pipeline
