#pragma once
// Internal: the named-objects folder opened as a descriptor, for openat() without races.
#include <telvix/core/erro.hpp>

#include <sys/types.h>

#include <filesystem>

namespace telvix::plataforma::linux_ {

struct PastaObjetos {
    int fd = -1;     // O_DIRECTORY descriptor, closed by the destructor
    uid_t dono = 0;  // who must own the objects created inside
    std::filesystem::path caminho;
    PastaObjetos() = default;
    PastaObjetos(PastaObjetos&& o) noexcept;
    PastaObjetos& operator=(PastaObjetos&& o) noexcept;
    PastaObjetos(const PastaObjetos&) = delete;
    PastaObjetos& operator=(const PastaObjetos&) = delete;
    ~PastaObjetos();
};

Resultado<PastaObjetos> abrir_pasta_objetos();

// Gives a file created inside the folder to the folder's owner (an elevated process working
// in its session user's folder); nothing to do otherwise.
void ajustar_dono(int fd, const PastaObjetos& pasta);

}  // namespace telvix::plataforma::linux_
