#pragma once
// What happens to the viewer's data channels and their messages. Every handler here runs on
// the stack's thread and never waits.
#include "encaminhador_arquivo.hpp"

#include <telvix/core/fila.hpp>
#include <telvix/core/relogio.hpp>
#include <telvix/transport/eventos.hpp>
#include <telvix/transport/pilha_webrtc.hpp>
#include <telvix/transport/sessao_transporte.hpp>

#include <functional>
#include <memory>
#include <span>
#include <string>

namespace telvix::transport {

// What the channel handlers post to.
struct DestinosCanais {
    Remetente<std::string> controle;
    Remetente<ItemInput> input;
    Remetente<Bytes> arquivo;
    std::shared_ptr<SlotCanalControle> slot_controle;
    ContadorCompartilhado profundidade_maxima_input;
    ContadorCompartilhado input_descartados;
    ContadorCompartilhado pointer_descartados;
    Relogio* relogio = nullptr;
    asio::any_io_executor executor;
    std::function<void()> atividade;  // the viewer said something
};

// Per-label set-up of a channel that the viewer opened.
void ao_abrir_canal_dados(const std::shared_ptr<CanalDados>& canal, const DestinosCanais& d);

void ao_mensagem_controle(std::span<const std::uint8_t> dados, Remetente<std::string>& fila);
void ao_mensagem_input(std::span<const std::uint8_t> dados, Remetente<ItemInput>& fila,
                       std::atomic<std::uint64_t>& profundidade_maxima,
                       std::atomic<std::uint64_t>& descartados, Relogio& relogio);
void ao_mensagem_pointer(std::span<const std::uint8_t> dados, Remetente<ItemInput>& fila,
                         std::atomic<std::uint64_t>& descartados,
                         std::atomic<std::uint64_t>& profundidade_maxima, Relogio& relogio);
void ao_mensagem_arquivo(std::span<const std::uint8_t> dados, EncaminhadorArquivo& destino);

}  // namespace telvix::transport
