#pragma once
// A test program whose file system refuses the flags of renameat2 (EINVAL), as NFS and many
// FUSE mounts do, while a `RenomearSemFlags` lives. This definition of renameat2 takes the
// place of the C library's for every call made in the program; outside that scope it goes
// straight to the system call. Include it in one source file of a test program only.
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace telvix::teste {

inline std::atomic<bool> g_renomear_sem_flags{false};

struct RenomearSemFlags {
    RenomearSemFlags() { g_renomear_sem_flags = true; }
    ~RenomearSemFlags() { g_renomear_sem_flags = false; }
    RenomearSemFlags(const RenomearSemFlags&) = delete;
    RenomearSemFlags& operator=(const RenomearSemFlags&) = delete;
};

}  // namespace telvix::teste

extern "C" int renameat2(int pasta_velha, const char* velho, int pasta_nova, const char* novo,
                         unsigned int flags) noexcept {
    if (flags != 0 && telvix::teste::g_renomear_sem_flags) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, pasta_velha, velho, pasta_nova, novo, flags));
}
