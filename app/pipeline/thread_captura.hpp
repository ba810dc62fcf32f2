#pragma once
// The body of the thread "telvix-capture": runs the engine, keeps a panic inside the thread,
// reports how the engine ended, and releases what the thread held.
#include "pipeline/servicos_motor.hpp"

#include <functional>

namespace telvix::pipeline {

using MotorPipeline = std::function<ResultadoMotor(CanaisMotor&, const ServicosMotor&)>;

// Returns when the engine has ended and its end was reported. Releasing the packet sender at
// the end makes the pipeline's queue end once the fan-out has drained it.
void executar_thread_captura(CanaisMotor canais, const ServicosMotor& servicos,
                             const MotorPipeline& motor);

}  // namespace telvix::pipeline
