#pragma once
// The capture-and-encode engine: captures one monitor, encodes at the paced rate, repeats the
// last image while the screen is still, follows the owner's settings (height, bitrate, frame
// rate, monitor, latency profile), and recovers from capture and encoder failures.
#include "pipeline/servicos_motor.hpp"

namespace telvix::pipeline {

// Runs until the pipeline is taken down (`parar`), the packet queue closes, or a failure ends
// it. Called once per pipeline, on its thread.
ResultadoMotor executar_pipeline_dxgi(CanaisMotor& canais, const ServicosMotor& servicos);

}  // namespace telvix::pipeline
