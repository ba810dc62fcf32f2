#include "host/recepcao_arquivos.hpp"

#include "host/controle_mensagens.hpp"
#include "lib/identificadores.hpp"
#include "transferencia/caminhos.hpp"
#include "transferencia/manifesto.hpp"
#include "transferencia/quadros.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/uuid.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace telvix::app {

namespace {

namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view ALVO = "telvix_app_lib::host::recepcao_arquivos";

}  // namespace

RecepcaoArquivos::RecepcaoArquivos(AmbienteRecepcaoArquivos ambiente) : amb_(std::move(ambiente)) {}

void RecepcaoArquivos::encerrar() {
    ativa_ = {};
}

asio::awaitable<void> RecepcaoArquivos::quadro_arquivo(transport::Bytes bytes) {
    auto quadro = ler_quadro(bytes);
    if (!quadro)
        co_return;
    if (quadro->opcode == Opcode::Manifesto) {
        co_await manifesto(quadro->payload);
        co_return;
    }
    if (!ativa_)
        co_return;
    switch (quadro->opcode) {
        case Opcode::NovoItem: {
            QuadroArquivo q = NovoItem{ler_indice_novo_item(quadro->payload)};
            co_await oferecer(std::move(q), false);
            break;
        }
        case Opcode::Chunk: {
            QuadroArquivo q =
                Chunk{std::vector<std::uint8_t>(quadro->payload.begin(), quadro->payload.end())};
            co_await oferecer(std::move(q), false);
            break;
        }
        case Opcode::FimItem: {
            QuadroArquivo q = FimItem{};
            co_await oferecer(std::move(q), true);
            break;
        }
        case Opcode::Commit: {
            auto remetente = std::exchange(ativa_, {});
            if (!remetente.try_send(QuadroArquivo{Commit{}}))
                co_await abortar("commit_perdido");
            break;
        }
        case Opcode::Cancelar: {
            auto remetente = std::exchange(ativa_, {});
            if (!remetente.try_send(QuadroArquivo{Cancelar{}}))
                log::warn(ALVO, "cancelamento não enfileirou; o fechamento do canal limpa");
            break;
        }
        case Opcode::Manifesto:
            break;
    }
}

// A full queue means the disk is behind the link. Waiting for room holds the "file" channel,
// so the agent's page slows down instead of losing the transfer; only a queue that stays full
// for the whole limit, or a task that has ended, aborts it.
asio::awaitable<void> RecepcaoArquivos::oferecer(QuadroArquivo quadro, bool fim_de_item) {
    auto r = ativa_.try_send(std::move(quadro));
    if (r)
        co_return;
    bool entregue = false;
    if (r.error() == ErroEnvio::Cheia && amb_.relogio) {
        auto remetente = ativa_;
        auto envio = remetente.send_ate(std::move(quadro), *amb_.relogio, amb_.limite_espera_fila);
        entregue = (co_await std::move(envio)).has_value();
    }
    if (entregue)
        co_return;
    if (!fim_de_item)
        log::warn(ALVO, "transferência abortada (canal cheio/encerrado)");
    ativa_ = {};
    co_await abortar("fila_cheia");
}

asio::awaitable<void> RecepcaoArquivos::abortar(std::string_view motivo) {
    log::warn(ALVO, "transferência abortada no host (fila cheia)", {log::campo("motivo", motivo)});
    if (amb_.enviar_controle) {
        auto texto = mensagem_arquivo_recusado(motivo);
        co_await amb_.enviar_controle(std::move(texto));
    }
}

asio::awaitable<void> RecepcaoArquivos::manifesto(std::span<const std::uint8_t> payload) {
    ativa_ = {};  // the previous transfer ends with "conexao_perdida", even if this one is refused
    auto lido = ler_manifesto_transferencia(payload);
    if (!lido) {
        const std::string motivo = lido.error().texto();
        log::warn(ALVO, "manifesto recusado", {log::campo("motivo", motivo)});
        auto texto = mensagem_arquivo_recusado(motivo);
        co_await amb_.enviar_controle(std::move(texto));
        co_return;
    }
    std::optional<fs::path> destino;
    if (manifesto_pede_pasta_escolhida(payload)) {
        auto it = pastas_escolhidas_.find(lido->id);
        if (it == pastas_escolhidas_.end()) {
            log::warn(ALVO, "manifesto pede pasta escolhida que não existe");
            auto texto = mensagem_arquivo_recusado("destino_ausente");
            co_await amb_.enviar_controle(std::move(texto));
            co_return;
        }
        destino = std::move(it->second);
        pastas_escolhidas_.erase(it);
    } else {
        destino = amb_.destino_atual ? amb_.destino_atual() : std::nullopt;
        if (!destino) {
            // Without a known folder nothing is received (never into the working folder).
            log::warn(ALVO, "sem pasta de destino para arquivos recebidos; transferência recusada");
            auto texto = mensagem_arquivo_recusado("destino_indisponivel");
            co_await amb_.enviar_controle(std::move(texto));
            co_return;
        }
    }

    if (amb_.registrar_destino)
        amb_.registrar_destino(*destino);
    const nlohmann::json inicio{
        {"nome", lido->raiz}, {"tamanho", lido->tamanho_total()}, {"itens", lido->itens.size()}};
    TransferenciaAceita t;
    t.id = lido->id;
    t.raiz = lido->raiz;
    t.solto = lido->solto;
    t.itens = std::move(lido->itens);
    t.destino = *destino;
    t.area_temporaria =
        *destino / (std::string(PREFIXO_AREA_TEMPORARIA) + texto_uuid(novo_uuid_v4()));

    auto [tx, rx] = criar_fila<QuadroArquivo>(CAPACIDADE_FILA_ARQUIVO_HOST);
    std::weak_ptr<RecepcaoArquivos> fraco = weak_from_this();
    auto conclusoes = amb_.conclusoes;
    EntregarResultado entregar = [fraco, conclusoes](ResultadoTransferencia r) mutable {
        ConclusaoSessao c = [fraco, r = std::move(r)]() -> asio::awaitable<void> {
            if (auto eu = fraco.lock())
                co_await eu->concluir(r);
        };
        (void)conclusoes.try_send(std::move(c));
    };
    // std::function needs a copyable body; the queue's receiving end is not.
    auto tarefa = std::make_shared<std::pair<TransferenciaAceita, Receptor<QuadroArquivo>>>(
        std::move(t), std::move(rx));
    // The page hears of the start before the task can end: a task that fails at once emits
    // its "cancelado" on its own thread, and it must never arrive first.
    if (amb_.emitir)
        amb_.emitir("telvix:arquivo-inicio", inicio);
    amb_.bloqueante("receber_transferencia",
                    [tarefa, emitir = amb_.emitir, entregar = std::move(entregar)]() mutable {
                        receber_transferencia(std::move(tarefa->first), std::move(tarefa->second),
                                              std::move(emitir), std::move(entregar));
                    });
    ativa_ = std::move(tx);
}

asio::awaitable<void> RecepcaoArquivos::concluir(ResultadoTransferencia r) {
    if (amb_.telemetria)
        amb_.telemetria(r.ok ? "transferencia_host_concluida" : "transferencia_host_falhou",
                        {{"tamanho", r.tamanho}, {"itens", r.itens}, {"motivo", r.motivo}});
    const std::string caminho = r.caminho ? r.caminho->string() : std::string();
    auto texto = mensagem_arquivo_resultado(r.id, r.ok, r.motivo, r.itens, r.tamanho, caminho);
    co_await amb_.enviar_controle(std::move(texto));
}

asio::awaitable<void> RecepcaoArquivos::escolher_destino(std::string id) {
    if (!id_transferencia_valido(id)) {
        auto texto = mensagem_destino_recusado(id, "id_invalido");
        co_await amb_.enviar_controle(std::move(texto));
        co_return;
    }
    if (seletor_aberto_) {
        auto texto = mensagem_destino_recusado(id, "ja_aberto");
        co_await amb_.enviar_controle(std::move(texto));
        co_return;
    }
    seletor_aberto_ = true;
    const auto retangulo = (amb_.retangulo_monitor ? amb_.retangulo_monitor() : std::nullopt)
                               .value_or(plataforma::RetanguloTela{});
    auto inicial = amb_.destino_atual ? amb_.destino_atual() : std::nullopt;
    std::weak_ptr<RecepcaoArquivos> fraco = weak_from_this();
    amb_.bloqueante("escolher_pasta_envio", [fraco, conclusoes = amb_.conclusoes,
                                             escolher = amb_.escolher_pasta_envio, retangulo,
                                             inicial = std::move(inicial), id]() mutable {
        auto resultado = escolher ? escolher(retangulo, inicial)
                                  : plataforma::ResultadoSeletor(falha("seletor indisponível"));
        ConclusaoSessao c = [fraco, id = std::move(id),
                             resultado = std::move(resultado)]() -> asio::awaitable<void> {
            if (auto eu = fraco.lock())
                co_await eu->destino_escolhido(id, resultado);
        };
        (void)conclusoes.try_send(std::move(c));
    });
}

asio::awaitable<void> RecepcaoArquivos::destino_escolhido(std::string id,
                                                          plataforma::ResultadoSeletor resultado) {
    seletor_aberto_ = false;
    std::string texto;
    std::string_view destino;
    if (!resultado) {
        log::warn(ALVO, "seletor de pasta falhou",
                  {log::exibir("erro", resultado.error().texto())});
        texto = mensagem_destino_recusado(id, "erro");
        destino = "erro";
    } else if (!*resultado) {
        texto = mensagem_destino_recusado(id, "cancelado");
        destino = "cancelado";
    } else if (!amb_.pasta_gravavel || !amb_.pasta_gravavel(**resultado)) {
        texto = mensagem_destino_recusado(id, "sem_permissao");
        destino = "sem_permissao";
    } else {
        if (pastas_escolhidas_.size() >= LIMITE_PASTAS_ESCOLHIDAS)
            pastas_escolhidas_.clear();
        const fs::path pasta = **resultado;
        pastas_escolhidas_[id] = pasta;
        texto = mensagem_destino_escolhido(id, nome_do_arquivo(pasta));
        destino = "escolhido";
    }
    co_await amb_.enviar_controle(std::move(texto));
    if (amb_.telemetria)
        amb_.telemetria("transferencia_destino", {{"destino", destino}});
}

}  // namespace telvix::app
