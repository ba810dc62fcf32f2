#pragma once
// D-Bus calls that must take effect in the order they are made (the input of a remote-desktop
// session), sent one at a time: the next leaves when the previous one has been answered. The
// desktop portal handles each incoming call on a thread of its own and hands it on to the
// desktop from there, so calls left in flight together can reach the desktop in any order
// (a button released before it is pressed, a key typed before its Shift).
//
// Calls are queued from any thread and go out from the thread that runs `contexto`, which
// must keep running until `esvaziar` says everything was answered.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace telvix::captura::wayland {

class ChamadasEmOrdem {
  public:
    // Calls go to `destino`, `caminho`, `interface` on `conexao`; the answers are handled on
    // `contexto` (neither is owned; both outlive this object).
    ChamadasEmOrdem(GDBusConnection* conexao, GMainContext* contexto, std::string destino,
                    std::string caminho, std::string interface);
    ~ChamadasEmOrdem();
    ChamadasEmOrdem(const ChamadasEmOrdem&) = delete;
    ChamadasEmOrdem& operator=(const ChamadasEmOrdem&) = delete;

    // Queues `metodo` with `params` (taken: a floating reference is sunk). With `substitui`, a
    // call of the same method still waiting at the end of the queue takes the new parameters
    // instead (an absolute pointer move: while the desktop is slow, only the newest position
    // is worth sending). False, and nothing queued, once abandoned or while `kMaximo` calls
    // wait (the desktop stopped answering).
    bool chamar(const char* metodo, GVariant* params, bool substitui = false);
    static constexpr std::size_t kMaximo = 4096;
    // Waits until every call queued so far was answered, at most `prazo`; false when some
    // were still pending.
    bool esvaziar(std::chrono::milliseconds prazo);
    // Gives up on what is still queued or in flight (its answers are not waited for).
    void abandonar();

  private:
    struct Chamada {
        std::string metodo;
        GVariant* params = nullptr;
    };
    static gboolean ao_agendar(gpointer dados);
    static void ao_responder(GObject* origem, GAsyncResult* res, gpointer dados);
    // On the context's thread: sends the next queued call, or notes that none is in flight.
    void proxima();

    GDBusConnection* conexao_;
    GMainContext* contexto_;
    std::string destino_, caminho_, interface_;
    GCancellable* cancelar_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Chamada> fila_;
    bool em_voo_ = false;  // a call was sent (or is about to be) and not yet answered
    bool abandonada_ = false;
    std::uint64_t falhas_ = 0;
};

}  // namespace telvix::captura::wayland
