#pragma once
// The fallback engine: plain screen copies, a hash to skip unchanged pictures, CPU conversion
// and the software encoder, at no more than 10 frames a second. It runs the rest of the
// pipeline's life once the regular engine has handed over to it.
#include "pipeline/servicos_motor.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace telvix::pipeline {

// Runs until the pipeline is taken down (`parar`), the packet queue closes, or a capture or
// encoder failure it cannot recover from ends it. `motivo` names why the pipeline fell back.
ResultadoMotor executar_motor_gdi(CanaisMotor& canais, const ServicosMotor& servicos,
                                  std::string_view motivo);

// 64-bit FNV-1a over 8-byte little-endian words, then the remaining bytes one at a time.
std::uint64_t hash_quadro(std::span<const std::uint8_t> bytes);

}  // namespace telvix::pipeline
