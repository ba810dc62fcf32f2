// A disk that stalls, for the end-to-end tests: a FUSE file system that mirrors a backing
// folder and holds every write while a control file exists, as a hard disk, a USB stick or a
// network share does when it falls behind. Mounted by the test, as root:
//
//   disco_lento <pasta de apoio> <arquivo de controle> <ponto de montagem> [opções do FUSE]
//
// Writes wait (in steps of 20 ms) for as long as <arquivo de controle> exists; everything else
// passes straight to the backing folder. The count of writes waiting right now is kept in
// "<arquivo de controle>.esperando", so the test knows the disk really holds someone back.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The mount's state, set once in main and reached through the file system's private data.
struct Disco {
    std::string apoio;
    std::string controle;
    std::atomic<int> esperando{0};
    std::mutex m_contagem;
};

Disco& disco() {
    return *static_cast<Disco*>(fuse_get_context()->private_data);
}

std::string real(const char* caminho) {
    return disco().apoio + caminho;
}

int erro(int r) {
    return r < 0 ? -errno : r;
}

void gravar_contagem(Disco& d) {
    std::lock_guard g(d.m_contagem);
    const std::string tmp = d.controle + ".esperando.tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
        std::fprintf(f, "%d\n", d.esperando.load());
        std::fclose(f);
        std::rename(tmp.c_str(), (d.controle + ".esperando").c_str());
    }
}

void esperar_liberacao() {
    Disco& d = disco();
    if (access(d.controle.c_str(), F_OK) != 0)
        return;
    ++d.esperando;
    gravar_contagem(d);
    while (access(d.controle.c_str(), F_OK) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --d.esperando;
    gravar_contagem(d);
}

int fs_getattr(const char* p, struct stat* st, fuse_file_info* fi) {
    if (fi)
        return erro(fstat(static_cast<int>(fi->fh), st));
    return erro(lstat(real(p).c_str(), st));
}

int fs_access(const char* p, int modo) {
    return erro(access(real(p).c_str(), modo));
}

int fs_readdir(const char* p, void* buf, fuse_fill_dir_t encher, off_t, fuse_file_info*,
               fuse_readdir_flags) {
    DIR* d = opendir(real(p).c_str());
    if (!d)
        return -errno;
    while (dirent* e = readdir(d)) {
        struct stat st {};
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        if (encher(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)))
            break;
    }
    closedir(d);
    return 0;
}

int fs_mkdir(const char* p, mode_t modo) {
    return erro(mkdir(real(p).c_str(), modo));
}
int fs_rmdir(const char* p) {
    return erro(rmdir(real(p).c_str()));
}
int fs_unlink(const char* p) {
    return erro(unlink(real(p).c_str()));
}
int fs_rename(const char* de, const char* para, unsigned int flags) {
    return erro(renameat2(AT_FDCWD, real(de).c_str(), AT_FDCWD, real(para).c_str(), flags));
}
int fs_chmod(const char* p, mode_t modo, fuse_file_info* fi) {
    if (fi)
        return erro(fchmod(static_cast<int>(fi->fh), modo));
    return erro(chmod(real(p).c_str(), modo));
}
int fs_truncate(const char* p, off_t n, fuse_file_info* fi) {
    if (fi)
        return erro(ftruncate(static_cast<int>(fi->fh), n));
    return erro(truncate(real(p).c_str(), n));
}
int fs_utimens(const char* p, const timespec tv[2], fuse_file_info* fi) {
    if (fi)
        return erro(futimens(static_cast<int>(fi->fh), tv));
    return erro(utimensat(AT_FDCWD, real(p).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int fs_create(const char* p, mode_t modo, fuse_file_info* fi) {
    const int fd = open(real(p).c_str(), fi->flags, modo);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}
int fs_open(const char* p, fuse_file_info* fi) {
    const int fd = open(real(p).c_str(), fi->flags);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}
int fs_read(const char*, char* buf, size_t n, off_t o, fuse_file_info* fi) {
    return erro(static_cast<int>(pread(static_cast<int>(fi->fh), buf, n, o)));
}
int fs_write(const char*, const char* buf, size_t n, off_t o, fuse_file_info* fi) {
    esperar_liberacao();
    return erro(static_cast<int>(pwrite(static_cast<int>(fi->fh), buf, n, o)));
}
int fs_statfs(const char* p, struct statvfs* st) {
    return erro(statvfs(real(p).c_str(), st));
}
int fs_flush(const char*, fuse_file_info*) {
    return 0;
}
int fs_release(const char*, fuse_file_info* fi) {
    close(static_cast<int>(fi->fh));
    return 0;
}
int fs_fsync(const char*, int dados, fuse_file_info* fi) {
    const int fd = static_cast<int>(fi->fh);
    return erro(dados ? fdatasync(fd) : fsync(fd));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "uso: %s <pasta de apoio> <arquivo de controle> <ponto de montagem> "
                     "[opções do FUSE]\n",
                     argv[0]);
        return 2;
    }
    char* apoio = realpath(argv[1], nullptr);
    if (!apoio) {
        std::perror("pasta de apoio");
        return 2;
    }
    Disco d;
    d.apoio = apoio;
    std::free(apoio);
    d.controle = argv[2];
    gravar_contagem(d);

    fuse_operations ops{};
    ops.getattr = fs_getattr;
    ops.access = fs_access;
    ops.readdir = fs_readdir;
    ops.mkdir = fs_mkdir;
    ops.rmdir = fs_rmdir;
    ops.unlink = fs_unlink;
    ops.rename = fs_rename;
    ops.chmod = fs_chmod;
    ops.truncate = fs_truncate;
    ops.utimens = fs_utimens;
    ops.create = fs_create;
    ops.open = fs_open;
    ops.read = fs_read;
    ops.write = fs_write;
    ops.statfs = fs_statfs;
    ops.flush = fs_flush;
    ops.release = fs_release;
    ops.fsync = fs_fsync;

    // fuse_main: the mount point, in the foreground, then the caller's options.
    std::vector<char*> args{argv[0], argv[3], const_cast<char*>("-f")};
    for (int i = 4; i < argc; ++i)
        args.push_back(argv[i]);
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, &d);
}
