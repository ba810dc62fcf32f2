/*
 * Creates the findings object at the first call, thread-safely, and keeps it.
 */
#include "pipeline/controles.hpp"

namespace telvix::pipeline {

const std::shared_ptr<AchadosMaquina>& achados_do_processo() {
    static const auto achados = std::make_shared<AchadosMaquina>();
    return achados;
}

}  // namespace telvix::pipeline
