/*
 * Sorts the viewer's data channels by label and turns their messages into posts that never wait.
 * ao_abrir_canal_dados installs one handler per known label; the handler holds its own copies of
 * the senders and counters, reports viewer activity first, then applies the channel's size,
 * encoding or load rule. Input and pointer messages share one queue and one peak-depth counter but
 * count their losses apart.
 */
#include "canais.hpp"

#include "utf8.hpp"

#include <telvix/core/log.hpp>

namespace telvix::transport {

namespace {

constexpr std::string_view ALVO = "telvix_transport::session";

bool eh_ping(std::span<const std::uint8_t> d) {
    // Five bytes starting with 7 make a ping: {7,0,0,0,0} is one, a six-byte message starting with
    // 7 is not.
    return d.size() == 5 && d[0] == 7;
}

// Raises the peak without a lock. A failed exchange reloads `atual`, so with a peak of 5 and a
// reading of 9 the loop retries until 9 is stored or another thread has stored 9 or more.
void elevar_maximo(std::atomic<std::uint64_t>& maximo, std::uint64_t valor) {
    auto atual = maximo.load(std::memory_order_relaxed);
    while (valor > atual &&
           !maximo.compare_exchange_weak(atual, valor, std::memory_order_relaxed)) {
    }
}

// Depth right after a post; the queue may have moved meanwhile, which only makes it a
// slightly stale reading, as any lock-free reading would be.
void registrar_profundidade(Remetente<ItemInput>& fila, std::atomic<std::uint64_t>& maximo) {
    elevar_maximo(maximo, fila.tamanho());
}

}  // namespace

void ao_mensagem_controle(std::span<const std::uint8_t> dados, Remetente<std::string>& fila) {
    if (dados.size() > LIMITE_MENSAGEM_CONTROLE) {
        log::warn(ALVO, "controle acima do limite; descartado",
                  {log::campo("bytes", dados.size())});
        return;
    }
    // Checked after the size, so an oversized message is not scanned. Invalid UTF-8 is dropped
    // without a log, as is text that meets a full queue.
    if (!utf8_valido(dados))
        return;
    (void)fila.try_send(std::string(dados.begin(), dados.end()));
}

void ao_mensagem_input(std::span<const std::uint8_t> dados, Remetente<ItemInput>& fila,
                       std::atomic<std::uint64_t>& profundidade_maxima,
                       std::atomic<std::uint64_t>& descartados, Relogio& relogio) {
    const bool ping = eh_ping(dados);
    // Stamped on arrival, before queueing, so time spent waiting in the queue does not alter it.
    ItemInput item{relogio.agora(), Bytes(dados.begin(), dados.end())};
    if (fila.try_send(std::move(item))) {
        registrar_profundidade(fila, profundidade_maxima);
        return;
    }
    // A full queue means the host session is behind, not that the connection failed: the
    // loss is counted (pings excepted) and nothing else is reported.
    if (!ping)
        descartados.fetch_add(1, std::memory_order_relaxed);
}

void ao_mensagem_pointer(std::span<const std::uint8_t> dados, Remetente<ItemInput>& fila,
                         std::atomic<std::uint64_t>& descartados,
                         std::atomic<std::uint64_t>& profundidade_maxima, Relogio& relogio) {
    // With LIMIAR_POINTER at 8, a pointer message is posted while 0 to 7 items wait and shed from
    // 8 on, which leaves the other places of the shared queue to "input" messages.
    if (fila.tamanho() >= LIMIAR_POINTER) {
        descartados.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    ItemInput item{relogio.agora(), Bytes(dados.begin(), dados.end())};
    if (fila.try_send(std::move(item))) {
        registrar_profundidade(fila, profundidade_maxima);
        return;
    }
    descartados.fetch_add(1, std::memory_order_relaxed);
}

void ao_mensagem_arquivo(std::span<const std::uint8_t> dados, EncaminhadorArquivo& destino) {
    if (dados.size() > LIMITE_MENSAGEM_ARQUIVO) {
        log::warn(ALVO, "mensagem de arquivo acima do limite; descartada",
                  {log::campo("bytes", dados.size())});
        return;
    }
    destino.entregar(Bytes(dados.begin(), dados.end()));
}

void ao_abrir_canal_dados(const std::shared_ptr<CanalDados>& canal, const DestinosCanais& d) {
    const std::string rotulo = canal->rotulo();
    Relogio* relogio = d.relogio ? d.relogio : &RelogioReal::instancia();
    auto atividade = d.atividade ? d.atividade : [] {};
    if (rotulo == "control") {
        // Stored before the handler is installed, so a reply prompted by the first control message
        // already finds the channel.
        d.slot_controle->guardar(canal);
        canal->ao_mensagem(
            [fila = d.controle, atividade](std::span<const std::uint8_t> m, bool) mutable {
                atividade();
                ao_mensagem_controle(m, fila);
            });
    } else if (rotulo == "input") {
        canal->ao_mensagem([fila = d.input, maximo = d.profundidade_maxima_input,
                            descartados = d.input_descartados, relogio,
                            atividade](std::span<const std::uint8_t> m, bool) mutable {
            atividade();
            ao_mensagem_input(m, fila, *maximo, *descartados, *relogio);
        });
    } else if (rotulo == "pointer") {
        canal->ao_mensagem([fila = d.input, maximo = d.profundidade_maxima_input,
                            descartados = d.pointer_descartados, relogio,
                            atividade](std::span<const std::uint8_t> m, bool) mutable {
            atividade();
            ao_mensagem_pointer(m, fila, *descartados, *maximo, *relogio);
        });
    } else if (rotulo == "file") {
        // The handler's capture owns the forwarder. A running forwarding task holds its own
        // reference too, so frames already held are still posted after the channel is gone.
        auto destino = std::make_shared<EncaminhadorArquivo>(d.arquivo, d.executor);
        canal->ao_mensagem([destino, atividade](std::span<const std::uint8_t> m, bool) {
            atividade();
            ao_mensagem_arquivo(m, *destino);
        });
    } else {
        log::warn(ALVO, "data channel desconhecido ignorado", {log::campo("label", rotulo)});
    }
}

}  // namespace telvix::transport
