#pragma once
// System-key capture of this process: every key that reaches a window of the shell passes the
// decision first, which keeps it from the page or lets it through, and each kept key reaches
// every page as "telvix:tecla_sistema". While capture is on, the shell holds the whole keyboard
// for its focused window, so the desktop's own shortcuts come here too. Started by the first
// switch-on and never stopped.
#include "captura_teclas/decisao_teclas.hpp"

#include <telvix/plataforma/shell.hpp>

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

    // One key that reached a window of this process (the shell's filter, on the UI thread).
    // True keeps it from the page.
    bool tecla(const plataforma::TeclaShell& t);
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

// The command's body: starts the machinery (the shell's key filter) on the first switch-on,
// then switches it, and the shell's hold on the keyboard with it. `emitir` sends one record to
// the pages.
void captura_teclas_ativa(bool ativa, plataforma::Shell& shell,
                          const CapturaTeclas::Emitir& emitir);

}  // namespace telvix::app
