/*
 * Binds the engine's services to the real capture, encoder, clock and sleep functions, and makes
 * the GDI engine the fallback that receives this same set of services.
 */
#include "pipeline/servicos_motor.hpp"

#include "pipeline/motor_gdi.hpp"

#include <thread>

namespace telvix::pipeline {

ServicosMotor ServicosMotor::reais(EnviarTelemetria telemetria) {
    ServicosMotor s;
    s.abrir_duplicacao = [](std::uint64_t indice) { return captura::abrir_duplicacao(indice); };
    s.criar_encoder_hardware = [](const encode::ConfigEncoder& c) {
        return encode::criar_encoder_hardware(c);
    };
    s.criar_encoder_software = [](const encode::ConfigEncoder& c) {
        return encode::criar_encoder_software(c);
    };
    s.abrir_captura_gdi = [](std::optional<std::uint64_t> monitor) {
        return captura::abrir_captura_gdi(monitor);
    };
    s.motor_reserva = executar_motor_gdi;
    s.localizar_saida = [](std::uint64_t indice) { return captura::localizar_saida(indice); };
    // A steady clock, so a change of the system time does not disturb deadlines, pulses or
    // measured costs.
    s.agora = [] { return std::chrono::steady_clock::now(); };
    s.dormir = [](Duracao d) { std::this_thread::sleep_for(d); };
    s.telemetria = std::move(telemetria);
    return s;
}

}  // namespace telvix::pipeline
