#pragma once
// System-key capture of this process: the platform's watcher hands over the grabbed keys, the
// decision keeps or lets them go, and each kept key reaches every page as
// "telvix:tecla_sistema". Started by the first switch-on and never stopped.
#include "captura_teclas/decisao_teclas.hpp"

#include <telvix/input/vigia_teclas_sistema.hpp>

#include <atomic>
#include <functional>
#include <mutex>

namespace telvix::app {

inline constexpr std::string_view EVENTO_TECLA_SISTEMA = "telvix:tecla_sistema";

// The virtual key that the rules look at, from the key's set-1 code; 0 for keys they do not
// name.
std::uint32_t vk_de_scancode(std::uint16_t sc, bool ext);

class CapturaTeclas {
  public:
    using Emitir = std::function<void(const TeclaSistema&)>;
    explicit CapturaTeclas(Emitir emitir) : emitir_(std::move(emitir)) {}

    // One key from the watcher (its thread), seen while a window of this process had the focus.
    void tecla(const input::TeclaVigiada& t, const input::ModificadoresFisicos& m);
    // Switching on releases what is still diverted and starts afresh; switching off stops
    // diverting and releases what is still diverted.
    void definir(bool ativa);
    bool ligada() const { return ligada_.load(); }

  private:
    void soltar_desviadas();

    Emitir emitir_;
    std::atomic<bool> ligada_{false};
    std::mutex m_;
    TeclasDesviadas estado_;
};

// The command's body: starts the machinery (with the watcher on the display) on the first
// switch-on, then switches it. `emitir` sends one record to the pages.
void captura_teclas_ativa(bool ativa, const CapturaTeclas::Emitir& emitir);

}  // namespace telvix::app
