#pragma once
// Clipboard text sent by the agent ("clip"): written to the client's clipboard on a blocking
// thread and, when asked, pasted at once with Ctrl+V. The writes of one session run one after
// another in arrival order, so an older text never lands after a newer one; a write with paste
// waits for the writes queued before it.
#include "host/controle_vocabulario.hpp"
#include "host/ganchos_sessao.hpp"

#include <telvix/core/input_proto.hpp>

#include <boost/asio/awaitable.hpp>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace telvix::app {

// Ctrl down, V down, V up, Ctrl up (left Ctrl, none extended).
std::array<input_proto::MensagemInput, 4> sequencia_colar();

struct AmbienteClipboardAgente {
    // Writes the text to the clipboard; true on success. Called on a blocking thread.
    std::function<bool(const std::string& texto)> gravar;
    // Runs `f` on a blocking thread of the runtime.
    std::function<void(std::string nome, std::function<void()> f)> bloqueante;
    // Injects the paste sequence through the session's current input route.
    std::function<boost::asio::awaitable<void>()> colar;
    EnviarTelemetria telemetria;  // the session's id is added by the caller
    Remetente<ConclusaoSessao> conclusoes;
};

class ClipboardAgente : public std::enable_shared_from_this<ClipboardAgente> {
  public:
    explicit ClipboardAgente(AmbienteClipboardAgente ambiente);

    // One "clip" message. Without paste it returns at once (the write goes on in the
    // background); with paste it returns after the write and the paste.
    boost::asio::awaitable<void> tratar_clip(const MensagemControle::Clip& clip);

  private:
    struct Escrita {
        std::string texto;
        std::function<void(bool gravou)> feito;  // on the blocking thread
    };
    void enfileirar(Escrita escrita);
    void escrever_pendentes();
    void relatar(std::size_t tamanho, bool colar, bool gravou);

    AmbienteClipboardAgente amb_;
    std::mutex m_;
    std::deque<Escrita> pendentes_;
    bool escrevendo_ = false;
};

}  // namespace telvix::app
