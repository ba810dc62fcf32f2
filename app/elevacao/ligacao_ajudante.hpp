#pragma once
// The link to the elevated input helper, host side. The host creates a local pipe named after
// the session, starts the helper elevated, checks that the process that connects is that
// helper (same executable, elevated), proves the connection with a random challenge that the
// helper echoes, and then writes the session's records to it in order.
//
// The stream: "TLV1", version 1, 32 challenge bytes (host to helper); the 32 bytes echoed
// (helper to host); then records of kind (1 byte), payload length (u32 little-endian) and
// payload, host to helper only.
#include <telvix/core/erro.hpp>
#include <telvix/core/fila.hpp>
#include <telvix/core/relogio.hpp>
#include <telvix/input/injetor.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::plataforma {
struct CredenciaisPar;
}

namespace telvix::app {

enum class TipoRegistroAjudante : std::uint8_t {
    Input = 0,    // one binary input message, as received from the agent
    Monitor = 1,  // left, top, right, bottom: four i32 little-endian
    Trava = 2,    // 1 byte: not 0 blocks the input, 0 gives it back
    Pulso = 3,    // empty: the agent's heartbeat, while the helper holds the lock
};

struct RegistroAjudante {
    std::uint8_t tipo = 0;
    std::vector<std::uint8_t> dados;
};

inline constexpr std::size_t CAPACIDADE_REGISTROS_AJUDANTE = 256;
// The largest payload the helper reads; a longer announcement ends its stream.
inline constexpr std::uint32_t LIMITE_REGISTRO_AJUDANTE = 4096;
inline constexpr std::array<std::uint8_t, 5> CABECALHO_AJUDANTE{'T', 'L', 'V', '1', 1};
inline constexpr std::size_t TAMANHO_DESAFIO = 32;

using DesafioPipe = std::array<std::uint8_t, TAMANHO_DESAFIO>;

// Two random version-4 UUIDs, 16 bytes each.
DesafioPipe gerar_desafio_pipe();
// "\\.\pipe\telvix-input-" followed by the session id.
std::string nome_pipe_ajudante(std::string_view sessao_id);
RegistroAjudante registro_monitor(const input::RetanguloMonitor& r);
RegistroAjudante registro_trava(bool ligar);
// The 5-byte head of a record.
std::array<std::uint8_t, 5> cabecalho_registro(std::uint8_t tipo, std::uint32_t tamanho);

struct DependenciasLigacao {
    // Starts the helper for that pipe name (the blocking launch runs off the runtime's
    // workers) and gives its process id.
    std::function<boost::asio::awaitable<Resultado<std::uint32_t>>(std::string nome_pipe)> lancar;
    // Whether the connected process runs this executable.
    std::function<bool(std::uint32_t pid)> mesmo_executavel;
    // Whether the connected process is elevated, from what the system saw at connect time.
    std::function<bool(const plataforma::CredenciaisPar&)> elevado;
    Relogio* relogio = nullptr;  // the real clock when null
    Relogio::Duracao prazo_conexao = std::chrono::seconds(90);
    // The echo must come within this time, or a client that connects and stays silent would
    // hold the link (and the session's administrator state) forever.
    Relogio::Duracao prazo_desafio = std::chrono::seconds(10);
};

// A launch that blocks until the person has answered the authentication prompt (no time
// limit), made into `DependenciasLigacao::lancar`: it runs on a thread of `bloqueantes`, and
// the link's task resumes on its own executor once it returned.
using LancamentoBloqueante = std::function<Resultado<std::uint32_t>(std::string nome_pipe)>;
std::function<boost::asio::awaitable<Resultado<std::uint32_t>>(std::string nome_pipe)>
lancar_no_bloqueante(boost::asio::any_io_executor bloqueantes, LancamentoBloqueante lancar);

// The real launch (pkexec with the display's variables, run on `bloqueantes`), the real checks
// and the real clock.
DependenciasLigacao dependencias_ligacao_reais(boost::asio::any_io_executor bloqueantes);

// Starts the link's task on `executor` and returns the sender of its record queue (256
// records). Exactly one outcome goes to `resultado`: true once the helper is connected,
// checked and has echoed the challenge (before any record is written), false for any failure
// before that.
Remetente<RegistroAjudante> iniciar_ajudante_elevado(boost::asio::any_io_executor executor,
                                                     std::string sessao_id,
                                                     input::RetanguloMonitor monitor,
                                                     Remetente<bool> resultado,
                                                     DependenciasLigacao deps);

// Queues a lock record, waiting at most 1 s for room. False when it was not queued.
boost::asio::awaitable<bool> enviar_trava_ajudante(Remetente<RegistroAjudante>& link, bool ligar,
                                                   Relogio& relogio);
// Queues a heartbeat for the helper's lock without waiting. False when it was not queued.
bool enviar_pulso_ajudante(Remetente<RegistroAjudante>& link);

enum class EnvioAjudante {
    Enfileirado,
    Descartado,      // a pointer move met a full queue and was dropped; the link is fine
    NaoEncaminhado,  // clipboard text and special actions stay with the host, never the helper
    Recusado,        // the link is closed, or no room came within 1 s
};

// Queues one input message for the helper. Pointer moves (both kinds) never wait; every other
// message waits at most 1 s for room.
boost::asio::awaitable<EnvioAjudante> enviar_input_ajudante(Remetente<RegistroAjudante>& link,
                                                            std::vector<std::uint8_t> dados,
                                                            Relogio& relogio);

}  // namespace telvix::app
