/*
 * Runs one capture thread for the process and fans its encoded packets out to every joined
 * session. Joining finds or starts the pipeline under the slot lock, then registers a packet queue
 * and a participant entry under the same id. Packets flow from the engine through a queue of 8 to
 * a coroutine that fills the member queues, while settings flow back to the engine through the
 * shared cells of ControlesPipeline. The slot keeps only a weak reference, so the memberships own
 * the pipeline and the release of the last one runs the destructor that stops the thread.
 */
#include "pipeline_compartilhado/pipeline_compartilhado.hpp"

#include "pipeline/laco_dxgi.hpp"
#include "pipeline/metricas_pipeline.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <future>
#include <thread>

namespace telvix::pipeline {

struct DestinoPacotes {
    Remetente<PacoteVideo> envio;
    std::uint64_t id = 0;
    // True for a newcomer and again after a lost packet: a delta frame cannot be decoded without
    // the frames before it, so the member gets nothing until a key frame.
    bool aguarda_keyframe = true;
};

struct Participante {
    std::uint64_t id = 0;
    std::string rotulo;
};

// Held by its own shared_ptr so that the fan-out coroutine can go on using the list after the
// pipeline object is gone. The mutex covers the list for joins, leaves and the fan-out, and is
// released before the coroutine suspends.
struct Destinos {
    std::mutex m;
    std::vector<DestinoPacotes> lista;
};

class PipelineCompartilhado {
  public:
    std::shared_ptr<ControlesPipeline> controles;
    std::shared_ptr<Destinos> destinos = std::make_shared<Destinos>();
    std::shared_ptr<AvisoParticipantes> aviso = std::make_shared<AvisoParticipantes>();
    mutable std::mutex m_participantes;
    // Kept in order of arrival: joins append and leaves erase in place, so the front entry is the
    // image owner. Ownership follows this order, not the value of the ids.
    std::vector<Participante> participantes;
    std::atomic<std::uint64_t> proximo_id{1};
    EnviarTelemetria telemetria;
    std::chrono::milliseconds limite_parada{5000};
    std::thread thread_captura;
    // Becomes ready when the capture thread has done its work. std::thread has no join with a time
    // limit, so waits go through this future, and the slot keeps a copy that outlives the
    // pipeline.
    std::shared_future<void> fim_thread;

    // Ownership is worked out from the list at each call and not stored, so it passes to the next
    // member the moment the front one is erased.
    bool dono(std::uint64_t id) const {
        std::lock_guard g(m_participantes);
        return !participantes.empty() && participantes.front().id == id;
    }

    // The last member left: stop the thread and wait for it, within a limit. The thread holds
    // its own references, so one that does not stop in time can safely finish on its own.
    ~PipelineCompartilhado() {
        // Must come before the wait below, or a healthy thread would keep running for the whole
        // limit.
        controles->parar = true;
        // Not joinable when the creation of the thread failed in iniciar_pipeline; there is then
        // nothing to wait for.
        if (thread_captura.joinable()) {
            if (fim_thread.wait_for(limite_parada) == std::future_status::ready) {
                thread_captura.join();
            } else {
                log::warn(kAlvoCompartilhado,
                          "thread de captura não terminou a tempo; segue até parar sozinha",
                          {log::campo("limite_ms", limite_parada.count())});
                // A std::thread destroyed while still joinable ends the process, so the late
                // thread has to be detached.
                thread_captura.detach();
            }
        }
        aviso->fechar();
    }
};

namespace {

// The process's one slot: the current pipeline, and the ends of the capture threads of the
// pipelines before it that may still be stopping.
struct SlotPipeline {
    // Empties as soon as the last member lets go, even while the destructor still waits for the
    // thread. A session that joins in that interval therefore starts a new pipeline.
    std::weak_ptr<PipelineCompartilhado> atual;
    // The running pipeline's own future is in here too, added right after its start, which is how
    // parar_capturas finds it.
    std::vector<std::shared_future<void>> threads_anteriores;
};
// Guards g_slot_pipeline, both the weak reference and the list of futures.
std::mutex g_pipeline_atual;
SlotPipeline g_slot_pipeline;

// A wait of zero only polls the state and does not block.
bool terminou(const std::shared_future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A pipeline taken down a moment ago may still be stopping its capture thread. The new one
// waits for it here, on its own thread, so that two captures and encoders never run at once
// and no runtime worker waits. A thread that does not end within the limit is left to
// finish on its own; a stop request ends the wait.
void aguardar_threads_anteriores(const std::vector<std::shared_future<void>>& anteriores,
                                 const ControlesPipeline& controles,
                                 std::chrono::milliseconds limite) {
    // One deadline for the whole list: with a limit of 5 s, two stuck threads still delay the new
    // capture by 5 s, not 10.
    const auto fim = std::chrono::steady_clock::now() + limite;
    for (const auto& f : anteriores) {
        // The short wait lets the loop look at the stop request about every 20 ms instead of
        // sleeping through the limit.
        while (f.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (controles.parar.load())
                return;
            if (std::chrono::steady_clock::now() >= fim) {
                log::warn(kAlvoCompartilhado,
                          "thread de captura anterior não terminou a tempo; a nova segue",
                          {log::campo("limite_ms", limite.count())});
                return;
            }
        }
    }
}

// Hands every packet to every member. One member: wait for room, so back-pressure reaches the
// capture. Several: a member whose queue is full loses packets until the next key frame, and
// a key frame is asked for at most once a second.
asio::awaitable<void> distribuir_pipeline_compartilhado(
    Receptor<PacoteVideo> rx, std::shared_ptr<Destinos> destinos,
    std::shared_ptr<std::atomic<bool>> pedido_keyframe, std::function<Instante()> agora) {
    // Empty until the first request, so that one goes out without waiting for a second to pass.
    std::optional<Instante> ultimo_pedido;
    while (auto pacote = co_await rx.recv()) {
        bool alguem_espera = false;
        // A copy of the lone member's sender, taken under the lock so that the wait for room can
        // happen after it is released.
        std::optional<Remetente<PacoteVideo>> unico;
        {
            std::lock_guard g(destinos->m);
            auto& lista = destinos->lista;
            // Members that closed their end are dropped before the count is taken, so a dead one
            // does not push the remaining one into the lossy branch.
            std::erase_if(lista, [](const DestinoPacotes& d) { return d.envio.is_closed(); });
            if (lista.size() == 1) {
                DestinoPacotes& d = lista.front();
                if (d.aguarda_keyframe && !pacote->chave) {
                    alguem_espera = true;
                } else {
                    d.aguarda_keyframe = false;
                    unico = d.envio;
                }
            } else {
                // Also runs with an empty list, in which case the packet is simply dropped.
                for (DestinoPacotes& d : lista) {
                    if (d.aguarda_keyframe && !pacote->chave) {
                        alguem_espera = true;
                        continue;
                    }
                    // Each member needs a packet of its own because try_send takes it by move; the
                    // original stays intact for the next member.
                    PacoteVideo copia = *pacote;
                    // A key frame that meets a full queue counts as lost too: the member keeps
                    // waiting and the next key frame is its next chance.
                    if (d.envio.try_send(std::move(copia))) {
                        d.aguarda_keyframe = false;
                    } else {
                        d.aguarda_keyframe = true;
                        alguem_espera = true;
                    }
                }
            }
        }
        // The lock is free here, so members can join or leave while this waits. As long as it
        // waits nothing is read from rx, and the capture's queue of 8 fills up behind it.
        if (unico)
            co_await unico->send(std::move(*pacote));
        if (alguem_espera) {
            const Instante agora_ = agora();
            // With a request at 0 s, a loss at 0.4 s asks for nothing and one at 1.0 s asks again.
            // A skipped request needs no memory, because a member still waiting sets alguem_espera
            // with every later delta packet.
            if (!ultimo_pedido || agora_ - *ultimo_pedido >= std::chrono::seconds(1)) {
                ultimo_pedido = agora_;
                pedido_keyframe->store(true);
            }
        }
    }
    // Declared before the lock so that it is destroyed after it: the senders are released, which
    // ends the members' queues, with the mutex already free.
    std::vector<DestinoPacotes> fim;
    std::lock_guard g(destinos->m);
    fim.swap(destinos->lista);
}

// Called with the slot lock held, so it must not wait for the earlier threads; it only hands their
// futures to the new thread.
Resultado<std::shared_ptr<PipelineCompartilhado>> iniciar_pipeline(
    const AmbientePipeline& amb, const PedidoPipeline& pedido,
    std::vector<std::shared_future<void>> anteriores) {
    auto [tx, rx] = criar_fila<PacoteVideo>(8);
    auto p = std::make_shared<PipelineCompartilhado>();
    p->controles = std::make_shared<ControlesPipeline>(pedido);
    p->telemetria = amb.servicos.telemetria;
    p->limite_parada = amb.limite_parada;

    CanaisMotor canais{pedido, std::move(tx), p->controles,
                       std::make_shared<std::atomic<bool>>(false)};
    auto fim = std::make_shared<std::promise<void>>();
    // The future has to be taken before the lambda below, which moves the promise away.
    p->fim_thread = fim->get_future().share();
    try {
        p->thread_captura =
            iniciar_thread("telvix-capture",
                           [canais = std::move(canais), servicos = amb.servicos,
                            motor = amb.motor ? amb.motor : MotorPipeline(executar_pipeline_dxgi),
                            fim = std::move(fim), anteriores = std::move(anteriores),
                            limite = amb.limite_parada]() mutable {
                               aguardar_threads_anteriores(anteriores, *canais.controles, limite);
                               // The earlier futures are of no more use and need not be kept for
                               // the whole life of the capture.
                               anteriores.clear();
                               executar_thread_captura(std::move(canais), servicos, motor);
                               // Has to stay the last step: the destructor, parar_capturas and the
                               // next pipeline all read it as the end of this capture.
                               fim->set_value();
                           });
    } catch (const std::system_error& e) {
        p->controles->parar = true;  // nothing else was started
        return std::unexpected(
            Erro::com_codigo("não foi possível criar a thread de captura", e.code().value()));
    }
    // Spawned only once the thread exists, so a failed start leaves no task behind. The coroutine
    // gets its own references to what it uses and none to the pipeline, which would otherwise
    // never see its last release.
    asio::co_spawn(amb.executor,
                   distribuir_pipeline_compartilhado(
                       std::move(rx), p->destinos, p->controles->pedido_keyframe,
                       amb.servicos.agora ? amb.servicos.agora
                                          : [] { return std::chrono::steady_clock::now(); }),
                   [](std::exception_ptr e) {
                       // A null exception_ptr means that the coroutine ended normally.
                       if (!e)
                           return;
                       try {
                           std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                           registrar_panico("distribuir_pipeline_compartilhado", ex.what());
                       } catch (...) {
                           registrar_panico("distribuir_pipeline_compartilhado",
                                            "exceção desconhecida");
                       }
                   });
    return p;
}

// The floor wins over the ceiling, and 30 is the top in any case. With a floor of 5, a request of
// 20 gives 12 under a ceiling of 12, and 5 under a ceiling of 3, since that ceiling is first
// raised to the floor.
std::uint32_t limitar_fps(std::uint32_t pedido, std::uint32_t piso, std::uint32_t teto_fps) {
    if (pedido < piso)
        return piso;
    return std::min({pedido, std::max(teto_fps, piso), 30u});
}

}  // namespace

Resultado<InscricaoPipeline> inscrever_no_pipeline(const AmbientePipeline& ambiente,
                                                   PedidoPipeline pedido, std::string rotulo) {
    std::shared_ptr<PipelineCompartilhado> p;
    bool criou = false;
    {
        // Covers both the lookup and the start, so that two sessions arriving together cannot each
        // create a pipeline.
        std::lock_guard g(g_pipeline_atual);
        p = g_slot_pipeline.atual.lock();
        if (!p) {
            auto& anteriores = g_slot_pipeline.threads_anteriores;
            // Ended threads are pruned at each start, which keeps the list from growing over the
            // life of the process.
            std::erase_if(anteriores, terminou);
            auto novo = iniciar_pipeline(ambiente, pedido, anteriores);
            if (!novo)
                return std::unexpected(novo.error());
            p = std::move(*novo);
            g_slot_pipeline.atual = p;
            // Added only after iniciar_pipeline took its copy of the list; otherwise the new
            // thread would wait for its own end until the limit ran out.
            anteriores.push_back(p->fim_thread);
            criou = true;
        }
    }
    // Ids are unique within one pipeline and start at 1 again in the next.
    const std::uint64_t id = p->proximo_id.fetch_add(1);
    auto [tx, rx] = criar_fila<PacoteVideo>(8);
    {
        std::lock_guard g(p->destinos->m);
        // The engine may already be sending by now, and packets handed out before this point reach
        // nobody. Starting in the waiting state makes the member ask for a key frame instead of
        // beginning in mid-stream.
        p->destinos->lista.push_back({std::move(tx), id, true});
    }
    {
        std::lock_guard g(p->m_participantes);
        p->participantes.push_back({id, std::move(rotulo)});
    }
    p->aviso->incrementar();
    // Set directly, outside the fan-out's limit of one request per second, so a newcomer does not
    // depend on when the last loss was.
    if (!criou)
        p->controles->pedido_keyframe->store(true);
    return InscricaoPipeline(std::move(p), id, std::move(rx), criou);
}

bool pipeline_compartilhado_ativo() {
    std::lock_guard g(g_pipeline_atual);
    return g_slot_pipeline.atual.lock() != nullptr;
}

bool parar_capturas(std::chrono::milliseconds limite) {
    std::shared_ptr<PipelineCompartilhado> atual;
    std::vector<std::shared_future<void>> threads;
    {
        std::lock_guard g(g_pipeline_atual);
        atual = g_slot_pipeline.atual.lock();
        if (atual)
            atual->controles->parar = true;
        // Copied so that the waits below run without the slot lock and do not hold up sessions
        // that join or ask for the state.
        threads = g_slot_pipeline.threads_anteriores;
    }
    atual.reset();  // the members that still hold it see their video end
    // A single deadline shared by all threads; one that has already ended still reports ready
    // after it has passed.
    const auto fim = std::chrono::steady_clock::now() + limite;
    for (const auto& f : threads) {
        if (f.wait_until(fim) != std::future_status::ready) {
            log::warn(kAlvoCompartilhado, "thread de captura não parou antes da saída",
                      {log::campo("limite_ms", limite.count())});
            return false;
        }
    }
    return true;
}

InscricaoPipeline::InscricaoPipeline(std::shared_ptr<PipelineCompartilhado> p, std::uint64_t id,
                                     Receptor<PacoteVideo> receptor, bool criou)
    : p_(std::move(p)), id_(id), receptor_(std::move(receptor)), criou_pipeline_(criou) {}

// Moving leaves o.p_ null, and that is what makes the destructor of the moved-from object leave
// nothing.
InscricaoPipeline::InscricaoPipeline(InscricaoPipeline&& o) noexcept
    : p_(std::move(o.p_)),
      id_(o.id_),
      receptor_(std::move(o.receptor_)),
      criou_pipeline_(o.criou_pipeline_) {}

InscricaoPipeline::~InscricaoPipeline() {
    sair_do_pipeline();
}

// The packets stop first, then the participant entry goes, then the others are told, and the
// pipeline reference is released last because every earlier step uses it.
void InscricaoPipeline::sair_do_pipeline() {
    if (!p_)
        return;
    {
        std::vector<DestinoPacotes> removidos;  // their senders go after the lock
        std::lock_guard g(p_->destinos->m);
        auto& lista = p_->destinos->lista;
        for (auto it = lista.begin(); it != lista.end();) {
            if (it->id == id_) {
                removidos.push_back(std::move(*it));
                it = lista.erase(it);
            } else {
                ++it;
            }
        }
    }
    bool dono_saiu = false;
    {
        std::lock_guard g(p_->m_participantes);
        auto& lista = p_->participantes;
        // Read before the erase, since afterwards the front is already the successor.
        const bool era_primeiro = !lista.empty() && lista.front().id == id_;
        std::erase_if(lista, [this](const Participante& x) { return x.id == id_; });
        // False when the list is now empty: the last member to leave has no successor to announce.
        dono_saiu = era_primeiro && !lista.empty();
    }
    if (dono_saiu)
        log::info(kAlvoCompartilhado, "dono da imagem saiu; o atendente seguinte assume");
    // Raised after the list has changed, so whoever reacts to it reads the new participants and
    // owner.
    p_->aviso->incrementar();
    receptor_ = Receptor<PacoteVideo>();
    p_.reset();  // the last member's release takes the pipeline down
}

// The reference lives only as long as the pipeline, and p_ must not be null: a moved-from
// membership cannot be asked.
ControlesPipeline& InscricaoPipeline::controles() const {
    return *p_->controles;
}

std::shared_ptr<std::atomic<bool>> InscricaoPipeline::pedido_keyframe() const {
    return p_->controles->pedido_keyframe;
}

std::shared_ptr<AvisoParticipantes> InscricaoPipeline::aviso_participantes() const {
    return p_->aviso;
}

// Returns copies made under the lock, so the caller can keep them while members come and go.
std::vector<std::string> InscricaoPipeline::listar_participantes() const {
    std::lock_guard g(p_->m_participantes);
    std::vector<std::string> r;
    for (const auto& x : p_->participantes)
        r.push_back(x.rotulo);
    return r;
}

bool InscricaoPipeline::dono_da_imagem() const {
    return p_->dono(id_);
}

void InscricaoPipeline::solicitar_troca_monitor(std::uint64_t indice) {
    if (!p_->dono(id_))
        return;
    // A cell and not a queue: a second request replaces one that has not been picked up yet.
    p_->controles->monitor_solicitado = indice;
}

std::optional<std::uint64_t> InscricaoPipeline::tomar_monitor_recusado() {
    // Checked before the exchange, so that another member's call does not use up the refusal meant
    // for the owner.
    if (!p_->dono(id_))
        return std::nullopt;
    // The value -1 stands for no refusal. Exchanging it in reports each refusal once: after a
    // refusal of monitor 2, the first call gives 2 and the next gives nothing.
    const std::int64_t antigo = p_->controles->monitor_recusado.exchange(-1);
    if (antigo == -1)
        return std::nullopt;
    return static_cast<std::uint64_t>(antigo);
}

namespace {

// The floors of a frame-rate and bitrate request: the agent's own settings, and the quality
// controller's (which may go lower).
struct PisosTaxa {
    std::uint32_t fps;
    std::uint32_t bitrate;
    std::string_view origem;
};
// A request of 5 fps and 100 bit/s becomes 8 fps and 700,000 bit/s with the manual floors, and 5
// fps and 200,000 bit/s with the controller's.
constexpr PisosTaxa kPisosManual{8, 700'000, "manual_ou_transitorio"};
constexpr PisosTaxa kPisosControlador{5, 200'000, "controlador"};

// Clamps a request between its floors and the ceilings, puts it in force and reports it.
TaxaAplicada gravar_taxa(ControlesPipeline& c, const PisosTaxa& pisos, std::uint32_t fps,
                         std::uint32_t bitrate, const EnviarTelemetria& telemetria) {
    const std::uint32_t fps_alvo = limitar_fps(fps, pisos.fps, c.teto_fps.load());
    const std::uint32_t bitrate_alvo = std::clamp<std::uint32_t>(bitrate, pisos.bitrate, 8'000'000);
    c.fps = fps_alvo;
    c.bitrate_bps = bitrate_alvo;
    // Reports both the requested and the clamped values, so a request that was cut back can be
    // recognised in the telemetry.
    registrar_config_solicitada(c, pisos.origem, fps, fps_alvo, bitrate, bitrate_alvo, telemetria);
    return {fps_alvo, bitrate_alvo};
}

}  // namespace

TaxaAplicada InscricaoPipeline::aplicar_config_manual(std::uint32_t fps, std::uint32_t bitrate) {
    ControlesPipeline& c = *p_->controles;
    // Another member's request is dropped without telemetry; the answer is what the owner last put
    // in force.
    if (!p_->dono(id_))
        return {c.fps.load(), c.bitrate_bps.load()};
    return gravar_taxa(c, kPisosManual, fps, bitrate, p_->telemetria);
}

TaxaAplicada InscricaoPipeline::aplicar_taxa_controlador(std::uint32_t fps, std::uint32_t bitrate) {
    ControlesPipeline& c = *p_->controles;
    if (!p_->dono(id_))
        return {c.fps.load(), c.bitrate_bps.load()};
    return gravar_taxa(c, kPisosControlador, fps, bitrate, p_->telemetria);
}

namespace {
void aplicar_regra_altura(ControlesPipeline& c, std::uint32_t altura) {
    const std::uint32_t maxima = c.estado_motor.altura_maxima.load();
    // A maximum of 0 means no limit, and the request is stored as it is. With a maximum of 720,
    // requests of 0 and 1080 both give 720, while 480 stays 480.
    c.altura_alvo = (maxima != 0 && (altura == 0 || altura > maxima)) ? maxima : altura;
    c.limites_impostos = false;
}
}  // namespace

TaxaAplicada InscricaoPipeline::pedir_config_controlador(std::uint32_t fps, std::uint32_t bitrate,
                                                         std::uint32_t altura) {
    ControlesPipeline& c = *p_->controles;
    if (!p_->dono(id_))
        return {c.fps.load(), c.bitrate_bps.load()};
    // Rate and height change under one hold of the lock, so code that takes the same lock does not
    // see one without the other.
    std::lock_guard g(c.trava_config);
    // Sends its event before the height is written, so altura_alvo in that event is still the
    // previous height.
    const TaxaAplicada aplicada = gravar_taxa(c, kPisosControlador, fps, bitrate, p_->telemetria);
    aplicar_regra_altura(c, altura);
    return aplicada;
}

void InscricaoPipeline::definir_altura_alvo(std::uint32_t altura) {
    if (!p_->dono(id_))
        return;
    aplicar_regra_altura(*p_->controles, altura);
}

std::uint32_t InscricaoPipeline::definir_perfil_latencia(std::uint32_t perfil) {
    ControlesPipeline& c = *p_->controles;
    if (!p_->dono(id_))
        return c.perfil_latencia.load();
    // Keeps the profile between 1 and 7: 0 becomes 1 and 9 becomes 7.
    const std::uint32_t p = perfil == 0 ? 1 : std::min<std::uint32_t>(perfil, 7);
    c.perfil_latencia = p;
    // The count starts afresh, so discards made under the previous profile do not weigh on the new
    // one.
    c.descartes_pre_encode = 0;
    return p;
}

void registrar_config_solicitada(ControlesPipeline& c, std::string_view origem,
                                 std::uint32_t fps_pedido, std::uint32_t fps_alvo,
                                 std::uint32_t bitrate_pedido, std::uint32_t bitrate_alvo,
                                 const EnviarTelemetria& telemetria) {
    // An empty telemetry function is allowed and simply means that nothing is reported.
    if (!telemetria)
        return;
    telemetria("encoder_config_solicitada", c.estado_motor.sessao_id,
               {{"origem", origem},
                {"motor", nome_motor(c.estado_motor.motor.load())},
                {"fps_pedido", fps_pedido},
                {"fps_alvo", fps_alvo},
                {"bitrate_pedido_kbps", bitrate_pedido / 1000},
                {"bitrate_alvo_kbps", bitrate_alvo / 1000},
                {"altura_alvo", c.altura_alvo.load()}});
}

}  // namespace telvix::pipeline
