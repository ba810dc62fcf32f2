/*
 * Lets a test drive a session from both ends without a network or a real encoder. Input enters
 * through the channel's receber and the connection's estado, which call the handlers registered
 * earlier, so registration has to come first. Output piles up in mutex-guarded lists or atomic
 * counters that the test reads while other threads may still be writing. Since that work is
 * asynchronous, a test polls those readers with esperar_ate instead of checking them once.
 */
#pragma once
// Fakes for the host session's tests: a WebRTC stack that answers every offer, records what
// was written and lets the test play the viewer's channel and states; a capture engine that
// produces packets until told to stop; and an AmbienteHost wired to them.
#include "host/sessao_host.hpp"
#include "lib/eventos.hpp"

#include <telvix/core/relogio.hpp>
#include <telvix/transport/pilha_webrtc.hpp>
#include <telvix/transport/sessao_transporte.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telvix::app::teste {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using transport::ErroWebrtc;

// Blocks the calling thread, so it must not run on the thread whose progress the predicate is
// waiting for. The predicate may run many times and should have no side effects.
template <class F>
bool esperar_ate(F pred, std::chrono::milliseconds limite = 10s) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fim) {
        if (pred())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    // One last check covers a condition that became true during the final sleep, and gives a zero
    // limit one evaluation.
    return pred();
}

class CanalFalso final : public transport::CanalDados {
  public:
    explicit CanalFalso(std::string rotulo) : rotulo_(std::move(rotulo)) {}
    std::string rotulo() const override { return rotulo_; }
    // The channel reports itself open from construction on, so no test sees an opening or closing
    // phase through this method.
    transport::EstadoCanal estado() const override { return transport::EstadoCanal::Aberto; }
    std::expected<void, ErroWebrtc> enviar_texto(std::string_view t) override {
        std::lock_guard g(m);
        enviados.emplace_back(t);
        return {};
    }
    // Binary messages succeed but are dropped; textos, recebeu and contar_prefixo see text only.
    std::expected<void, ErroWebrtc> enviar_binario(std::span<const std::uint8_t>) override {
        return {};
    }
    void ao_mensagem(AoMensagem f) override {
        std::lock_guard g(m);
        handler = std::move(f);
    }
    void receber(std::string_view texto) {
        // The handler is copied under the lock and called after releasing it. A handler that
        // replies through enviar_texto locks the same non-recursive mutex, so calling it with the
        // lock held would deadlock.
        AoMensagem h;
        {
            std::lock_guard g(m);
            h = handler;
        }
        // The span points into the caller's text without a copy, so the bytes are valid only as
        // long as that text lives.
        h(std::span(reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()), true);
    }
    // Returns a snapshot, so callers can walk it without holding the lock while more texts arrive.
    std::vector<std::string> textos() {
        std::lock_guard g(m);
        return enviados;
    }
    // Needs an exact match of the whole message, unlike contar_prefixo, which compares only the
    // start.
    bool recebeu(std::string_view t) {
        for (auto& e : textos())
            if (e == t)
                return true;
        return false;
    }
    std::size_t contar_prefixo(std::string_view p) {
        std::size_t n = 0;
        for (auto& e : textos())
            n += e.starts_with(p);
        return n;
    }

  private:
    std::string rotulo_;
    std::mutex m;
    std::vector<std::string> enviados;
    AoMensagem handler;
};

class ConexaoFalsa final : public transport::ConexaoPar {
  public:
    void instalar(transport::ObservadoresConexao o) override {
        std::lock_guard g(m);
        obs = std::move(o);
    }
    asio::awaitable<std::expected<void, ErroWebrtc>> definir_oferta_remota(
        std::string sdp) override {
        // No co_await happens while this guard is held, so the mutex is released on the thread
        // that took it. Adding a suspension point here would break that.
        std::lock_guard g(m);
        // The text "ruim" is the switch for a failing offer. It returns before remota is set, so
        // candidates are still refused afterwards.
        if (sdp == "ruim")
            co_return std::unexpected(ErroWebrtc{"sdp inválido"});
        remota = true;
        co_return std::expected<void, ErroWebrtc>{};
    }
    asio::awaitable<std::expected<std::string, ErroWebrtc>> criar_resposta() override {
        co_return std::string("v=0 resposta");
    }
    asio::awaitable<std::expected<void, ErroWebrtc>> definir_resposta_local(std::string) override {
        co_return std::expected<void, ErroWebrtc>{};
    }
    std::expected<void, ErroWebrtc> adicionar_candidato(const IceCandidate& c) override {
        std::lock_guard g(m);
        // Enforces the order offer first, candidates second: an early candidate gets an error and
        // is not recorded, which exposes a session that forwards candidates too soon.
        if (!remota)
            return std::unexpected(ErroWebrtc{"sem descrição remota"});
        candidatos.push_back(c.candidate);
        return {};
    }
    asio::awaitable<void> fechar() override {
        std::lock_guard g(m);
        fechada = true;
        co_return;
    }
    transport::ObservadoresConexao observadores() {
        std::lock_guard g(m);
        return obs;
    }
    // Works on a copy of the observers with the mutex already released, so the callback may call
    // back into this connection, for example to close it.
    void estado(transport::EstadoPar e) { observadores().ao_estado(e); }
    std::vector<std::string> candidatos_vistos() {
        std::lock_guard g(m);
        return candidatos;
    }
    bool foi_fechada() {
        std::lock_guard g(m);
        return fechada;
    }

  private:
    std::mutex m;
    transport::ObservadoresConexao obs;
    bool remota = false;
    bool fechada = false;
    std::vector<std::string> candidatos;
};

class TrilhaFalsa final : public transport::TrilhaVideo {
  public:
    std::expected<void, ErroWebrtc> escrever_amostra(const transport::AmostraVideo& a) override {
        // Samples with null or empty data are accepted but not counted, so quadros tells how many
        // carried bytes.
        if (a.dados && !a.dados->empty())
            quadros.fetch_add(1);
        return {};
    }
    std::atomic<int> quadros{0};
};

// The capture engine: a packet every few milliseconds (a key frame every fourth) until the
// pipeline stops or `encerrar_motor` is set.
struct MotorFalso {
    // The flags are shared pointers so that the test and the running engine see the same values,
    // even through copies of this struct.
    std::shared_ptr<std::atomic<bool>> encerrar = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> produzidos = std::make_shared<std::atomic<int>>(0);
    // Set once the engine has returned.
    std::shared_ptr<std::atomic<bool>> terminou = std::make_shared<std::atomic<bool>>(false);
    pipeline::MotorPipeline motor() const {
        // Captures the pointers and not this, so the returned engine stays valid after the
        // MotorFalso is gone.
        return [fim = encerrar, n = produzidos, terminou = terminou](
                   pipeline::CanaisMotor& c,
                   const pipeline::ServicosMotor&) -> pipeline::ResultadoMotor {
            int i = 0;
            while (!c.controles->parar.load() && !fim->load()) {
                pipeline::PacoteVideo p;
                p.dados = std::make_shared<const std::vector<std::uint8_t>>(
                    std::vector<std::uint8_t>{0, 0, 0, 1, 0x65});
                // With i starting at 0, packets 0, 4, 8 and so on are key frames, so the very
                // first packet is one.
                p.chave = (i++ % 4) == 0;
                // Both instants are equal, which makes the apparent encoding time zero.
                p.instante_captura = p.instante_codificado = std::chrono::steady_clock::now();
                (void)c.envio.send_bloqueante_por(p, 20ms);
                // Counts packets made, not delivered: the result of the send above is ignored, so
                // a packet that timed out after 20 ms counts too.
                n->fetch_add(1);
                std::this_thread::sleep_for(5ms);
            }
            // The loop is over by now, so a test that sees this flag knows that no further packet
            // will be sent.
            terminou->store(true);
            return {};
        };
    }
};

struct Evento {
    std::string nome;
    nlohmann::json carga;
};

// Records everything a session does towards the page and telemetry.
struct Registro {
    // One mutex guards both lists; each reader below copies out what it needs before unlocking.
    std::mutex m;
    std::vector<Evento> eventos;
    std::vector<Evento> telemetria;
    void emitir(std::string_view n, const nlohmann::json& c) {
        std::lock_guard g(m);
        eventos.push_back({std::string(n), c});
    }
    void tele(std::string_view n, nlohmann::json d) {
        std::lock_guard g(m);
        telemetria.push_back({std::string(n), std::move(d)});
    }
    std::size_t contar(std::string_view n) {
        std::lock_guard g(m);
        std::size_t k = 0;
        for (auto& e : eventos)
            k += e.nome == n;
        return k;
    }
    // Gives the payload of the first record with this name; later ones with the same name are not
    // reported. Returns nullopt if there is none.
    std::optional<nlohmann::json> telemetria_de(std::string_view n) {
        std::lock_guard g(m);
        for (auto& e : telemetria)
            if (e.nome == n)
                return e.carga;
        return std::nullopt;
    }
    // Names keep their order of arrival and their repeats, so a test can check sequences.
    std::vector<std::string> nomes() {
        std::lock_guard g(m);
        std::vector<std::string> r;
        for (auto& e : eventos)
            r.push_back(e.nome);
        return r;
    }
};

// Reads as if nothing was ever stored, even after a write, so no ceiling carries over from one
// session to the next.
class TetoFalso final : public ArmazemTetoRede {
  public:
    std::optional<std::uint8_t> ler_teto_rede() override { return std::nullopt; }
    void gravar_teto_rede(std::uint8_t) override {}
};

inline captura::MonitorCaptura monitor(std::string nome, std::uint64_t indice, captura::Retangulo r,
                                       bool anexado = true) {
    captura::MonitorCaptura m;
    m.nome = std::move(nome);
    m.indice = indice;
    m.retangulo = r;
    m.anexado = anexado;
    return m;
}

}  // namespace telvix::app::teste
