#pragma once
// The session's pipeline subscription and metrics accumulator as the image configuration and
// the metrics window see them.
#include "host/envio_video.hpp"
#include "host/imagem_config_portas.hpp"
#include "metricas/janela_metricas.hpp"
#include "pipeline_compartilhado/pipeline_compartilhado.hpp"

#include <memory>
#include <string>

namespace telvix::app {

std::unique_ptr<PipelineImagem> pipeline_imagem_de(pipeline::InscricaoPipeline& inscricao);

std::unique_ptr<AcumuladorJanela> acumulador_janela_de(std::shared_ptr<AcumuladorSessao> acumulador,
                                                       pipeline::InscricaoPipeline& inscricao,
                                                       std::string sessao_id,
                                                       const Relogio& relogio,
                                                       pipeline::EnviarTelemetria telemetria);

}  // namespace telvix::app
