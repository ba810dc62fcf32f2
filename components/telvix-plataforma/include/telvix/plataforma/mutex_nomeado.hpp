#pragma once
// The design's named mutex ("Local\telvix-principal", "Local\telvix-atender-1"...).
#include <string_view>

namespace telvix::plataforma {

// Creates or opens the named mutex and tries to own it without waiting.
// True: this process owns it now and keeps it for the rest of its life (the system releases
// it when the process ends; the handle is never closed and is not inherited by children).
// A name this process already owns gives true again, as a mutex re-entered by its owner.
// False: another process owns it, or it could not be created or opened.
// Linux: an exclusive flock on "<name>.lock" in pasta_objetos_nomeados().
bool adquirir_mutex_nomeado(std::string_view nome);

}  // namespace telvix::plataforma
