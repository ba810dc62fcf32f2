#pragma once
// One encoded frame as it travels from the pipeline thread to every member's video sender.
#include <telvix/core/relogio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace telvix::pipeline {

using Instante = Relogio::Instante;
using Duracao = Relogio::Duracao;

// Marks a frame as in flight: created after the pipeline turned its flag from false to true,
// shared by every copy of the frame's packets; the last one released turns the flag false.
class GuardaEmVoo {
  public:
    explicit GuardaEmVoo(std::shared_ptr<std::atomic<bool>> quadro_em_voo)
        : quadro_em_voo_(std::move(quadro_em_voo)) {}
    GuardaEmVoo(const GuardaEmVoo&) = delete;
    GuardaEmVoo& operator=(const GuardaEmVoo&) = delete;
    ~GuardaEmVoo() { quadro_em_voo_->store(false); }

  private:
    std::shared_ptr<std::atomic<bool>> quadro_em_voo_;
};

struct PacoteVideo {
    // The access unit (Annex B) exactly as the encoder produced it; shared, never changed.
    std::shared_ptr<const std::vector<std::uint8_t>> dados;
    // Time since the previous encoded frame's decision; 1 ms for the first.
    std::chrono::nanoseconds duracao{1'000'000};
    Instante instante_captura{};                 // when the pipeline decided to encode the frame
    Instante instante_codificado{};              // when the packet left the encoder
    std::shared_ptr<GuardaEmVoo> guarda_em_voo;  // latency profiles 5 and 7 only
    bool chave = false;                          // an IDR access unit
};

}  // namespace telvix::pipeline
