#pragma once
// The parts of a host session that other modules provide: the input path, exclusive control
// and administrator access, file reception and clipboard text. The control loop hands them
// the items of their sources one at a time and calls them on its 1 s tick and at the end.
// Every call runs on the session's control loop; while one awaits, the loop serves nothing
// else. The defaults drop what they are given.
#include "host/controle_vocabulario.hpp"
#include "host/cursor.hpp"
#include "host/envio_video.hpp"
#include "metricas/ligacoes_sessao.hpp"

#include <telvix/captura/monitor.hpp>
#include <telvix/core/fila.hpp>
#include <telvix/core/relogio.hpp>
#include <telvix/core/uuid.hpp>
#include <telvix/transport/eventos.hpp>
#include <telvix/transport/sessao_transporte.hpp>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace telvix::app {

// The outcome of a blocking task (elevated helper start, folder dialog, file reception),
// handed back to the control loop: it runs there, in the order the outcomes arrived.
using ConclusaoSessao = std::function<boost::asio::awaitable<void>()>;

// What is left of a "file" frame whose transfer had no room for it: the wait for that room.
// The file channel's own task runs it before it takes the next frame, so only that channel is
// held back while the disk catches up (the transport keeps buffering it); the loop goes on.
// Null when nothing is left.
using EsperaArquivo = std::function<boost::asio::awaitable<void>()>;

// What the hooks may use of their session.
struct ContextoSessao {
    Uuid session_id{};
    Relogio* relogio = nullptr;
    std::shared_ptr<transport::SessaoTransporte> transporte;
    EnviarControle enviar_controle;
    EnviarTelemetria telemetria;  // the session's id is added
    // "telvix:<nome>" to every window of the client's page; null payload for none.
    std::function<void(std::string_view evento, const nlohmann::json& carga)> emitir;
    // The captured monitor (the session moves it on every switch).
    std::shared_ptr<const RetanguloCompartilhado> retangulo_monitor;
    std::shared_ptr<SlotMarcador> marcador_input;
    std::shared_ptr<AcumuladorSessao> acumulador;
    // Blocking tasks post their outcomes here; never closed while the session runs.
    Remetente<ConclusaoSessao> conclusoes;
    // Called with the arrival instant of the agent's pointer, button, wheel or key input, for
    // the quality controller's "no recent input" rule.
    std::function<void(Relogio::Instante)> registrar_input;
};

class GanchosSessao {
  public:
    virtual ~GanchosSessao() = default;
    // One message of the "input" or "pointer" channel.
    virtual boost::asio::awaitable<void> input(transport::ItemInput item) {
        (void)item;
        co_return;
    }
    // "clip" (after its text went to the page), "pulso", "exclusivo", "solicitar_admin",
    // "escolher_destino".
    virtual boost::asio::awaitable<void> controle(const MensagemControle& mensagem) {
        (void)mensagem;
        co_return;
    }
    // One whole message of the "file" channel; never waits for the disk.
    virtual boost::asio::awaitable<EsperaArquivo> quadro_arquivo(transport::Bytes quadro) {
        (void)quadro;
        co_return EsperaArquivo{};
    }
    virtual boost::asio::awaitable<void> responder_admin(bool permitir) {
        (void)permitir;
        co_return;
    }
    virtual boost::asio::awaitable<void> liberar_trava() { co_return; }
    // Every 1 s tick, after the session's own duties.
    virtual boost::asio::awaitable<void> tick(Relogio::Instante agora) {
        (void)agora;
        co_return;
    }
    // The captured monitor changed to `r` (the session's own injector follows it).
    virtual boost::asio::awaitable<void> monitor_trocado(const captura::Retangulo& r) {
        (void)r;
        co_return;
    }
    // The agent can no longer be heard (its link went silent, disconnected or failed): every
    // key and button held for it goes up now, whoever injects it; the session goes on.
    virtual boost::asio::awaitable<void> soltar_input() { co_return; }
    // End phase, before the video and cursor tasks stop: drop an active transfer, stop the
    // lock (emitting telvix:trava_fim), release held keys and buttons.
    virtual void encerrar() {}
};

using CriarGanchosSessao = std::function<std::shared_ptr<GanchosSessao>(ContextoSessao contexto)>;

}  // namespace telvix::app
