#include "host/recepcao_arquivos.hpp"

#include "host/controle_mensagens.hpp"
#include "lib/identificadores.hpp"
#include "transferencia/caminhos.hpp"
#include "transferencia/manifesto.hpp"
#include "transferencia/quadros.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/uuid.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

// g++ 12 takes the coroutine frames' own operator delete for a mismatched one once it inlines
// them (a false positive of -Wmismatched-new-delete with Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace telvix::app {

namespace {

namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view ALVO = "telvix_app_lib::host::recepcao_arquivos";

}  // namespace

RecepcaoArquivos::RecepcaoArquivos(AmbienteRecepcaoArquivos ambiente) : amb_(std::move(ambiente)) {}

void RecepcaoArquivos::encerrar() {
    // The transfer still streaming ends with the session. The client's page hears it now, not
    // when a stalled disk lets the task see its queue close; a transfer whose commit is
    // already queued goes on to its publication.
    if (andamento_ativa_ && andamento_ativa_->abandonar()) {
        ativa_.fechar();
        if (auto* registro = achar(andamento_ativa_)) {
            if (auto espera = registro->espera.lock())
                espera->fila.fechar();
        }
        if (amb_.emitir)
            amb_.emitir("telvix:arquivo-cancelado", nullptr);
    }
    soltar_ativa();
    em_curso_.clear();
}

void RecepcaoArquivos::soltar_ativa() {
    ativa_ = {};
    andamento_ativa_.reset();
}

RecepcaoArquivos::EmCurso* RecepcaoArquivos::achar(const Andamento& andamento) {
    for (auto& e : em_curso_)
        if (e.andamento == andamento)
            return &e;
    return nullptr;
}

asio::awaitable<EsperaArquivo> RecepcaoArquivos::quadro_arquivo(transport::Bytes bytes) {
    auto quadro = ler_quadro(bytes);
    if (!quadro)
        co_return EsperaArquivo{};
    if (quadro->opcode == Opcode::Manifesto) {
        co_await manifesto(quadro->payload);
        co_return EsperaArquivo{};
    }
    if (!ativa_)
        co_return EsperaArquivo{};
    switch (quadro->opcode) {
        case Opcode::NovoItem: {
            QuadroArquivo q = NovoItem{ler_indice_novo_item(quadro->payload)};
            auto oferta = oferecer(ativa_, andamento_ativa_, std::move(q), Perda::Quadro);
            co_return co_await std::move(oferta);
        }
        case Opcode::Chunk: {
            QuadroArquivo q =
                Chunk{std::vector<std::uint8_t>(quadro->payload.begin(), quadro->payload.end())};
            auto oferta = oferecer(ativa_, andamento_ativa_, std::move(q), Perda::Quadro);
            co_return co_await std::move(oferta);
        }
        case Opcode::FimItem: {
            QuadroArquivo q = FimItem{};
            auto oferta = oferecer(ativa_, andamento_ativa_, std::move(q), Perda::FimItem);
            co_return co_await std::move(oferta);
        }
        case Opcode::Commit: {
            // The transfer stops being active; the queue ends once the commit is in it.
            QuadroArquivo q = Commit{};
            auto fila = std::exchange(ativa_, {});
            auto andamento = std::exchange(andamento_ativa_, {});
            auto oferta =
                oferecer(std::move(fila), std::move(andamento), std::move(q), Perda::Commit);
            co_return co_await std::move(oferta);
        }
        case Opcode::Cancelar: {
            // Closing the queue has the same effect as the cancel: nothing waits for room.
            auto remetente = std::exchange(ativa_, {});
            andamento_ativa_.reset();
            if (!remetente.try_send(QuadroArquivo{Cancelar{}}))
                log::warn(ALVO, "cancelamento não enfileirou; o fechamento do canal limpa");
            break;
        }
        case Opcode::Manifesto:
            break;
    }
    co_return EsperaArquivo{};
}

// A full queue means the disk is behind the link: the frame waits for room outside the
// session's loop. A receive task that has ended takes nothing more, and the transfer is lost.
asio::awaitable<EsperaArquivo> RecepcaoArquivos::oferecer(Remetente<QuadroArquivo> fila,
                                                          Andamento andamento, QuadroArquivo quadro,
                                                          Perda perda) {
    auto r = fila.try_send(std::move(quadro));  // consumes only on success
    if (r)
        co_return EsperaArquivo{};
    if (r.error() == ErroEnvio::Cheia && amb_.relogio)
        co_return esperar_vaga(std::move(fila), std::move(andamento), std::move(quadro), perda);
    co_await perder(fila, andamento, perda);
    co_return EsperaArquivo{};
}

EsperaArquivo RecepcaoArquivos::esperar_vaga(Remetente<QuadroArquivo> fila, Andamento andamento,
                                             QuadroArquivo quadro, Perda perda) {
    auto e = std::make_shared<EsperaVaga>(EsperaVaga{std::move(fila), std::move(quadro)});
    // Giving the transfer up closes the queue, which ends this wait at once.
    if (auto* registro = achar(andamento))
        registro->espera = e;
    return [e, perda, andamento = std::move(andamento), relogio = amb_.relogio,
            limite = amb_.limite_espera_fila, conclusoes = amb_.conclusoes,
            fraco = weak_from_this()]() mutable -> asio::awaitable<void> {
        auto envio = e->fila.send_ate(std::move(e->quadro), *relogio, limite);
        if ((co_await std::move(envio)).has_value())
            co_return;
        // Told to the session's loop, which alone touches the transfer's state. The queue
        // stays open until then, so the loop sees which transfer it was.
        ConclusaoSessao c = [fraco, fila = std::move(e->fila), andamento = std::move(andamento),
                             perda]() -> asio::awaitable<void> {
            if (auto eu = fraco.lock())
                co_await eu->perder(fila, andamento, perda);
        };
        (void)conclusoes.try_send(std::move(c));
    };
}

asio::awaitable<void> RecepcaoArquivos::perder(const Remetente<QuadroArquivo>& fila,
                                               const Andamento& andamento, Perda perda) {
    if (perda == Perda::Commit) {
        if (!andamento) {
            co_await abortar("commit_perdido");
            co_return;
        }
        co_await desistir(andamento, "commit_perdido");
        co_return;
    }
    if (!ativa_.mesma_fila(fila))
        co_return;  // already given up (a new manifest, a cancel, the session's end)
    if (perda == Perda::Quadro)
        log::warn(ALVO, "transferência abortada (canal cheio/encerrado)");
    if (!andamento) {
        soltar_ativa();
        co_await abortar("fila_cheia");
        co_return;
    }
    co_await desistir(andamento, "fila_cheia");
    // A task that settled its outcome by itself answers on its own; the transfer is over.
    if (ativa_.mesma_fila(fila))
        soltar_ativa();
}

asio::awaitable<void> RecepcaoArquivos::desistir(const Andamento& andamento,
                                                 std::string_view motivo) {
    if (!andamento->abandonar())
        co_return;
    if (andamento_ativa_ == andamento) {
        ativa_.fechar();
        soltar_ativa();
    }
    if (auto* registro = achar(andamento)) {
        if (auto espera = registro->espera.lock())
            espera->fila.fechar();
    }
    // The client's page and the sender hear of it together, now, whatever the disk does next.
    if (amb_.emitir)
        amb_.emitir("telvix:arquivo-cancelado", nullptr);
    co_await abortar(motivo);
}

asio::awaitable<void> RecepcaoArquivos::abortar(std::string_view motivo) {
    log::warn(ALVO, "transferência abortada no host (fila cheia)", {log::campo("motivo", motivo)});
    if (amb_.enviar_controle) {
        auto texto = mensagem_arquivo_recusado(motivo);
        co_await amb_.enviar_controle(std::move(texto));
    }
}

asio::awaitable<void> RecepcaoArquivos::enviar_gravados(const Andamento& andamento) {
    if (!amb_.enviar_controle || andamento->abandonada() || !achar(andamento))
        co_return;
    auto texto = mensagem_arquivo_gravado(andamento->id, andamento->gravados.load());
    co_await amb_.enviar_controle(std::move(texto));
}

asio::awaitable<void> RecepcaoArquivos::tick(Relogio::Instante agora) {
    // A copy: giving up and sending both wait, and the list may change meanwhile.
    std::vector<Andamento> lista;
    for (const auto& e : em_curso_)
        lista.push_back(e.andamento);
    for (const auto& a : lista) {
        const auto desde = a->ocupada();
        if (desde && agora > *desde && agora - *desde > amb_.limite_espera_fila) {
            log::warn(ALVO, "disco parado além do limite; transferência abandonada",
                      {log::campo("id", a->id)});
            co_await desistir(a, a == andamento_ativa_ ? "fila_cheia" : "commit_perdido");
            continue;
        }
        co_await enviar_gravados(a);
    }
}

asio::awaitable<void> RecepcaoArquivos::manifesto(std::span<const std::uint8_t> payload) {
    soltar_ativa();  // the previous transfer ends with "conexao_perdida", even if refused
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
    auto andamento = std::make_shared<AndamentoRecepcao>(lido->id, amb_.relogio);
    // Every step of bytes on disk is told to the sender at once (a notice at most waits in
    // the session's queue; the tick repeats the count if one could not be queued).
    andamento->avisar = [fraco, conclusoes, a = std::weak_ptr(andamento)]() mutable {
        auto forte = a.lock();
        if (!forte || forte->aviso_pendente.exchange(true))
            return;
        ConclusaoSessao c = [fraco, forte]() -> asio::awaitable<void> {
            forte->aviso_pendente.store(false);
            if (auto eu = fraco.lock())
                co_await eu->enviar_gravados(forte);
        };
        if (!conclusoes.try_send(std::move(c)))
            forte->aviso_pendente.store(false);
    };
    EntregarResultado entregar = [fraco, conclusoes, andamento](ResultadoTransferencia r) mutable {
        ConclusaoSessao c = [fraco, andamento, r = std::move(r)]() -> asio::awaitable<void> {
            if (auto eu = fraco.lock()) {
                std::erase_if(eu->em_curso_,
                              [&](const EmCurso& e) { return e.andamento == andamento; });
                co_await eu->concluir(r);
            }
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
    auto corpo = [tarefa, emitir = amb_.emitir, entregar = std::move(entregar),
                  andamento]() mutable {
        receber_transferencia(std::move(tarefa->first), std::move(tarefa->second),
                              std::move(emitir), std::move(entregar), std::move(andamento));
    };
    if (!amb_.iniciar_recepcao || !amb_.iniciar_recepcao(andamento, std::move(corpo))) {
        // Earlier transfers are still stuck on this disk: this one is not taken, rather than
        // leave one more write hanging. Its queue closes with the refused task.
        log::warn(ALVO, "disco do cliente sem resposta; transferência recusada",
                  {log::campo("id", andamento->id)});
        if (amb_.emitir)
            amb_.emitir("telvix:arquivo-cancelado", nullptr);
        auto texto = mensagem_arquivo_recusado(MOTIVO_DISCO_SEM_RESPOSTA);
        co_await amb_.enviar_controle(std::move(texto));
        co_return;
    }
    em_curso_.push_back(EmCurso{andamento, {}});
    ativa_ = std::move(tx);
    andamento_ativa_ = std::move(andamento);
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
