#include "pipeline/controles.hpp"

namespace telvix::pipeline {

std::atomic<bool>& gpu_reprovada() {
    static std::atomic<bool> v{false};
    return v;
}

std::atomic<bool>& encoder_hw_ausente() {
    static std::atomic<bool> v{false};
    return v;
}

}  // namespace telvix::pipeline
