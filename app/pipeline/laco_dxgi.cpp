/*
 * Runs the pipeline on the DXGI capture, in one loop, until it is stopped, fails for good or hands
 * over to the fallback engine. A turn reads the control cells, applies a new height or monitor,
 * then either sends a held change or waits for the next capture event. Changes are noted first and
 * copied when a frame is due; still screens get repeats and key frames from idle turns. Failures
 * drop the codec or capture, which a later turn builds again, and counters decide when to give up.
 * Steps that end the loop store its result first.
 */
#include "pipeline/laco_dxgi.hpp"

#include "pipeline/codec_dxgi.hpp"
#include "pipeline/metricas_pipeline.hpp"
#include "pipeline/ritmo_keyframe.hpp"
#include "pipeline/teto_sw.hpp"

#include <telvix/core/log.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace telvix::pipeline {

namespace {

using namespace std::chrono_literals;

// How one turn ends.
enum class Desfecho { Segue, Termina };

// The rules of a latency profile for still screens.
struct RegrasPerfil {
    bool refresh;  // a key-frame refresh after 500 ms of stillness
    bool boost;    // forced key frames of idle turns get a higher bitrate
    Duracao repetir;
    bool em_voo;  // skip frames while the previous one is still held anywhere
};

// Example: profile 4 repeats a still frame after 100 ms and refreshes with a boosted key frame,
// while profile 7 repeats as often but neither refreshes nor boosts. Numbers without a case take
// the default. The in-flight flag must agree with tomar_em_voo, which tests for 5 and 7 by itself.
RegrasPerfil regras(std::uint32_t perfil) {
    switch (perfil) {
        case 2:
            return {false, true, 1s, false};
        case 3:
            return {true, false, 1s, false};
        case 4:
            return {true, true, 100ms, false};
        case 5:
            return {true, true, 1s, true};
        case 7:
            return {false, false, 100ms, true};
        default:
            return {true, true, 1s, false};
    }
}

std::uint64_t ms_de(Duracao d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

nlohmann::json texto_ou_nulo(const std::optional<std::string>& s) {
    return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

// A codec failure that retrying cannot mend: no encoder at all, or a device without the video
// interfaces.
bool falha_deterministica(const ErroPipeline& e) {
    const auto* enc = e.encoder();
    if (!enc)
        return false;
    if (enc->tipo == encode::ErroEncoder::Tipo::NenhumEncoder)
        return true;
    return enc->tipo == encode::ErroEncoder::Tipo::Sistema &&
           (enc->contexto() == "cast ID3D11VideoContext" ||
            enc->contexto() == "cast ID3D11VideoDevice");
}

// The system status of a failed call, as "0x" and eight upper-case hex digits; null when the
// error carries no failed call.
nlohmann::json status_do_erro(const ErroPipeline& e) {
    const FalhaSistema* f = nullptr;
    if (const auto* c = e.captura(); c && c->tipo == captura::ErroCaptura::Tipo::Sistema)
        f = &c->falha;
    if (const auto* enc = e.encoder(); enc && enc->tipo == encode::ErroEncoder::Tipo::Sistema)
        f = &enc->falha;
    if (!f)
        return nullptr;
    char texto[16];
    // The cast to unsigned makes a negative code print as its eight-digit bit pattern, for example
    // -1 as 0xFFFFFFFF.
    std::snprintf(texto, sizeof texto, "0x%08X", static_cast<std::uint32_t>(f->fonte.codigo));
    return texto;
}

class LacoDxgi {
  public:
    LacoDxgi(CanaisMotor& canais, const ServicosMotor& servicos)
        : k_(canais), c_(*canais.controles), s_(servicos) {}

    ResultadoMotor executar() {
        // The GPU has already been found unusable, so the fallback starts without opening the
        // capture. Without a fallback engine DXGI is tried anyway.
        if (s_.achados->gpu_reprovada.load() && s_.motor_reserva)
            return s_.motor_reserva(k_, s_, "gpu_reprovado");
        auto aberta = s_.abrir_duplicacao(k_.pedido.monitor);
        if (!aberta) {
            const ErroPipeline erro(aberta.error());
            const auto cls = classificar_erro_pipeline(erro);
            return entregar_a_reserva(
                cls.contexto.value_or(cls.categoria_erro), erro,
                "DXGI indisponível na abertura; usando captura GDI por software",
                {log::exibir("erro", erro.texto())});
        }
        dup_ = std::move(*aberta);
        c_.estado_motor.motor = kMotorDxgi;
        telemetria("motor_captura", {{"motor", "dxgi"}});

        const Instante inicio = s_.agora();
        monitor_capturado_ = monitor_valido_ = k_.pedido.monitor;
        altura_vigente_ = c_.altura_alvo.load();
        bitrate_codec_ = k_.pedido.bitrate_bps;
        limite_fps_ = k_.pedido.fps == 0 ? 1 : k_.pedido.fps;
        prazo_codificacao_ = inicio_pipeline_ = inicio;
        prazo_ritmo_ = inicio + 5s;

        for (;;) {
            if (c_.parar.load())
                return parar_e_drenar();
            Retrato r;
            {
                std::lock_guard g(c_.trava_config);
                r = {c_.altura_alvo.load(), c_.bitrate_bps.load(), c_.fps.load()};
            }
            if (r.altura != altura_vigente_ && reconfigurar_altura(r) == Desfecho::Termina)
                return std::move(*resultado_);
            // A refused switch writes the current monitor back into the cell, so this comparison
            // does not try it again in the next turn.
            const std::uint64_t solicitado = c_.monitor_solicitado.load();
            if (solicitado != monitor_capturado_)
                trocar_monitor(solicitado);

            // A change that was held back goes out at the pacing deadline (at once when a key
            // frame is wanted): nothing else would wake the loop for it.
            if (alteracao_devida()) {
                if (turno_quadro(r) == Desfecho::Termina)
                    return std::move(*resultado_);
                continue;
            }
            auto evento = dup_->proximo_evento(espera());
            if (!evento) {
                if (recuperar_captura(evento.error()) == Desfecho::Termina)
                    return std::move(*resultado_);
                continue;
            }
            falhas_captura_ = 0;
            if (s_.agora() >= prazo_ritmo_)
                relatar_ritmo(r);
            Desfecho d = Desfecho::Segue;
            if (!*evento) {
                // The wait ran out: at the deadline of a held change, the next turn sends it.
                if (!alteracao_pendente_)
                    d = turno_ocioso();
            } else if (std::holds_alternative<captura::ImagemAlterada>(**evento)) {
                chegada();
                if (alteracao_devida())
                    d = turno_quadro(r);
            } else if (auto* n = std::get_if<captura::Redimensionado>(&**evento)) {
                log::info(kAlvoPipeline, "reset da captura: recriando conversor+encoder",
                          {log::campo("width", n->largura), log::campo("height", n->altura)});
                // Converter and encoder are built for one source size. The kept frame has the old
                // size and the held change goes with it; the next copied frame gives turno_quadro
                // the size for a new codec.
                codec_.reset();
                ultimo_quadro_.reset();
                alteracao_pendente_ = false;
            }
            if (d == Desfecho::Termina)
                return std::move(*resultado_);
        }
    }

  private:
    struct Retrato {
        std::uint32_t altura = 0, bitrate = 0, fps = 0;
    };

    void telemetria(std::string_view evento, nlohmann::json detalhes) const {
        if (s_.telemetria)
            s_.telemetria(evento, k_.pedido.sessao_id, std::move(detalhes));
    }
    void pedir_keyframe() { c_.pedido_keyframe->store(true); }
    // A key frame is wanted and the link, at the bitrate in force, has had time for the last.
    // A request that comes sooner stays raised until then.
    bool keyframe_devido() const {
        return c_.pedido_keyframe->load() &&
               ritmo_keyframe_.livre(s_.agora(), c_.bitrate_bps.load());
    }
    // Takes the request by clearing it, so the caller that gets true owes a key frame and must
    // raise the request again if it cannot send one.
    bool tomar_pedido_keyframe() {
        return keyframe_devido() && c_.pedido_keyframe->exchange(false);
    }
    // Caps the rate at the pipeline's own ceiling and turns 0 into 1, so that marcar_prazo does
    // not divide by zero. With a ceiling of 12, a wanted 30 gives 12.
    std::uint32_t fps_efetivo(std::uint32_t fps) const {
        return fps == 0 ? 1 : std::min(fps, limite_fps_);
    }
    // Sets the deadline one frame interval after t: 33,333,333 ns at 30 frames a second. The rate
    // is read afresh from the cell, so a change of it shows from the next deadline on.
    void marcar_prazo(Instante t) {
        prazo_codificacao_ =
            t + std::chrono::nanoseconds(1'000'000'000 / fps_efetivo(c_.fps.load()));
    }

    Desfecho terminar(ResultadoMotor r) {
        resultado_ = std::move(r);
        return Desfecho::Termina;
    }

    // Hands the rest of the pipeline's life to the fallback engine; without one, the failure
    // that caused it ends the pipeline.
    ResultadoMotor entregar_a_reserva(std::string_view motivo, const ErroPipeline& causa,
                                      std::string_view aviso,
                                      std::initializer_list<log::Campo> campos) {
        if (!s_.motor_reserva)
            return std::unexpected(causa);
        log::warn(kAlvoPipeline, aviso, campos);
        // Capture and codec are released before the fallback runs, because that call lasts for the
        // rest of the pipeline and they would otherwise stay alive throughout it.
        codec_.reset();
        ultimo_quadro_.reset();
        dup_.reset();
        return s_.motor_reserva(k_, s_, motivo);
    }

    void instalar(CodecDxgi codec, std::uint32_t bitrate, std::uint32_t fps) {
        // Reported before the move below, which empties codec. The bitrate kept afterwards is the
        // one the encoder was built with; the encoding step gets it by reference.
        relatar_encoder_inicializado(c_.estado_motor, codec.hardware() ? kMotorDxgi : kMotorDxgiSw,
                                     codec.encoder->nome(), codec.encoder->controle_dinamico(),
                                     bitrate, fps, codec.saida.largura, codec.saida.altura,
                                     s_.telemetria);
        codec_ = std::move(codec);
        bitrate_codec_ = bitrate;
    }

    // How long the capture may wait for its next event: until the deadline of a held change,
    // at most 100 ms.
    Duracao espera() const {
        if (!alteracao_pendente_)
            return 100ms;
        // Example: a deadline 12 ms away gives a wait of 12 ms. One that has passed since the last
        // check gives zero, not a negative wait.
        return std::clamp<Duracao>(prazo_codificacao_ - s_.agora(), Duracao::zero(), 100ms);
    }

    // A held change is sent when the pacing deadline has come, or at once when a key frame is
    // wanted (unless it already found the previous frame in flight: then at the deadline).
    bool alteracao_devida() const {
        // The in-flight flag keeps a key-frame request from bypassing the deadline turn after
        // turn: while the previous frame is held, the loop would otherwise retry without waiting.
        return alteracao_pendente_ &&
               (s_.agora() >= prazo_codificacao_ || (keyframe_devido() && !aguarda_em_voo_));
    }

    // A change of the image was noticed. Nothing is copied yet: the image is taken when a frame
    // is due, so changes that come faster than the frame rate cost nothing.
    void chegada() {
        ++quadros_capturados_;
        ultima_chegada_ = s_.agora();
        if (!alteracao_pendente_)
            primeira_chegada_ = *ultima_chegada_;
        refresh_feito_ = false;
        alteracao_pendente_ = true;
    }

    // A held change is due: copy the image and encode it.
    Desfecho turno_quadro(const Retrato& r) {
        // The request is taken before the copy, so the ways out below that leave the loop running
        // without a frame raise it again, or the wanted key frame would be lost. tomar_em_voo does
        // this by itself.
        const bool k = tomar_pedido_keyframe();
        std::shared_ptr<GuardaEmVoo> guarda;
        if (!tomar_em_voo(k, guarda)) {
            // Still busy: the change stays held and is tried again one frame later.
            marcar_prazo(s_.agora());
            aguarda_em_voo_ = true;
            ++adiamentos_em_voo_;
            return Desfecho::Segue;
        }
        aguarda_em_voo_ = false;
        const Instante decisao = s_.agora();
        auto copia = dup_->capturar_quadro();
        if (!copia) {
            if (k)
                pedir_keyframe();
            return recuperar_captura(copia.error());
        }
        falhas_captura_ = 0;
        // Cleared only now that the copy has succeeded, since that image contains the changes held
        // so far.
        alteracao_pendente_ = false;
        if (!*copia) {
            // Nothing of this monitor changed after all.
            if (k)
                pedir_keyframe();
            return Desfecho::Segue;
        }
        captura::Quadro& q = **copia;
        // The codec is built from a copied frame, whose size is then known. altura_vigente_ is
        // used rather than the turn's height: after a refused height the snapshot still carries
        // the refused one.
        if (!codec_) {
            const std::uint32_t n = fps_efetivo(r.fps);
            auto codec = criar_conversor_e_encoder(s_, q.largura, q.altura, r.bitrate, n,
                                                   altura_vigente_, !hw_config_recusada_);
            if (!codec) {
                if (k)
                    pedir_keyframe();
                return falha_codec(codec.error(), q.largura, q.altura);
            }
            log::info(
                kAlvoPipeline, "encoder inicializado",
                {log::campo("encoder", codec->encoder->nome()),
                 log::campo("w", codec->saida.largura), log::campo("h", codec->saida.altura)});
            instalar(std::move(*codec), r.bitrate, n);
            // Hardware that works at 720 after a larger height was refused sets the known limit.
            // The exchange returns the old value, so limites_impostos is raised here just the
            // first time the limit goes from 0 to 720.
            if (codec_->hardware() && altura_segura_aplicada_ && altura_vigente_ == 720 &&
                c_.estado_motor.altura_maxima.exchange(720) == 0)
                c_.limites_impostos = true;
            if (!codec_->hardware() && !adaptado_sw_)
                adaptar_sw();
        }
        ultimo_quadro_ = std::move(q);
        const Instante t = s_.agora();
        auto res = codificar(k, false, 0, t, std::move(guarda), false);
        if (!res)
            return falha_codificacao(res.error(), false);
        // True means that the packet queue is closed, so nobody is left to encode for: the loop
        // ends with a result that is no error.
        if (*res)
            return terminar({});
        if (monitor_capturado_ != monitor_valido_)
            confirmar_troca();
        if (s_.rastrear_video)
            rastrear({primeira_chegada_, decisao, t, s_.agora(), adiamentos_em_voo_, k});
        adiamentos_em_voo_ = 0;
        // Measured from the instant before encoding, so the encoding time is part of the frame
        // interval and does not add to it. At 30 frames a second and 10 ms of encoding, about 23
        // ms remain to wait.
        marcar_prazo(t);
        ++quadros_codificados_;
        refresh_feito_ = false;
        falhas_codec_ = 0;
        return Desfecho::Segue;
    }

    Desfecho turno_ocioso() {
        const Instante t = s_.agora();
        const RegrasPerfil p = regras(c_.perfil_latencia.load());
        bool armado = false;
        // A refresh needs 500 ms of stillness, 2 s since the last refresh and 4 s since a monitor
        // switch. Example: with the last change at 10.0 s and the last refresh at 9.0 s, the
        // stillness suffices at 10.5 s but the refresh waits until 11.0 s. The request goes
        // through the shared cell, so key-frame pacing may still hold it back.
        if (p.refresh && ultima_chegada_ && !refresh_feito_ && t - *ultima_chegada_ >= 500ms &&
            (!ultimo_refresh_ || t - *ultimo_refresh_ >= 2s) &&
            (!instante_troca_ || t - *instante_troca_ >= 4s)) {
            armado = true;
            pedir_keyframe();
        }
        if (!codec_ || !ultimo_quadro_)
            return Desfecho::Segue;
        const bool k = tomar_pedido_keyframe();
        // Two reasons to send without a change: a key frame is due, or the last sample is at least
        // the profile's interval old. The second needs a first change to have been seen.
        const bool repetir =
            k || (ultima_chegada_ && ultima_amostra_ && t - *ultima_amostra_ >= p.repetir);
        if (!repetir)
            return Desfecho::Segue;
        std::shared_ptr<GuardaEmVoo> guarda;
        if (p.em_voo && !tomar_em_voo(k, guarda))
            return Desfecho::Segue;
        bool boost = false;
        std::uint32_t bitrate_boost = 0;
        if (p.boost && k) {
            const std::uint32_t b = c_.bitrate_bps.load();
            // Doubling is capped before it can overflow: from 2^31 on, the largest 32-bit value is
            // used.
            const std::uint32_t dobro =
                b >= (1u << 31) ? std::numeric_limits<std::uint32_t>::max() : 2 * b;
            const std::uint32_t teto = armado ? 10'000'000 : 5'000'000;
            boost = true;
            // Example with 3,000,000: the double is 6,000,000, which a refresh may use under its
            // cap of 10,000,000, while another key frame gets 5,000,000. With 8,000,000 and the
            // lower cap, the outer maximum keeps 8,000,000, so a boost does not fall below the
            // bitrate in force.
            bitrate_boost = std::max(b, std::min(dobro, teto));
        }
        // A repeat shows the kept copy again. For a key frame, and once a second, the screen is
        // copied afresh instead: a change that the capture never reported does not outlive it.
        bool repeticao = true;
        if (k || conversao_inteira_devida(*codec_, false, t)) {
            auto copia = dup_->capturar_quadro_inteiro();
            if (!copia) {
                if (k)
                    pedir_keyframe();
                return recuperar_captura(copia.error());
            }
            falhas_captura_ = 0;
            // The copy is used when it has the size the codec was built for. If there is none, or
            // its size differs, the kept frame is encoded as a repeat and the codec stays as it
            // is.
            if (*copia && (*copia)->largura == codec_->largura_origem &&
                (*copia)->altura == codec_->altura_origem) {
                ultimo_quadro_ = std::move(**copia);
                repeticao = false;
            }
        }
        auto res = codificar(k, boost, bitrate_boost, t, std::move(guarda), repeticao);
        if (!res)
            return falha_codificacao(res.error(), true);
        if (*res)
            return terminar({});
        if (s_.rastrear_video)
            rastrear({std::nullopt, t, t, s_.agora(), 0, k});
        marcar_prazo(t);
        ++quadros_codificados_;
        falhas_codec_ = 0;
        if (armado) {
            refresh_feito_ = true;
            ultimo_refresh_ = t;
            log::info(kAlvoPipeline, "refresh de qualidade após ociosidade enviado",
                      {log::campo("boost_kbps", 10000)});
        }
        return Desfecho::Segue;
    }

    // The instants of one encoded frame, for the video trace.
    struct RastroQuadro {
        std::optional<Instante> alteracao;  // the change first noticed; none for a repeat
        Instante decisao, copiado, codificado;
        std::uint32_t adiamentos;  // turns the change waited for a frame in flight
        bool chave;
    };

    void rastrear(const RastroQuadro& r) const {
        // Both clocks are read once and used for the conversions below, so the instants of one
        // frame share the same reference. A repeat has no change instant and logs 0.
        const auto sistema = std::chrono::system_clock::now();
        const Instante agora = s_.agora();
        auto us = [&](Instante i) { return microssegundos_sistema(i, agora, sistema); };
        log::info(kAlvoPipeline, "rastro de vídeo: quadro codificado",
                  {log::campo("alteracao_us", r.alteracao ? us(*r.alteracao) : 0),
                   log::campo("decisao_us", us(r.decisao)), log::campo("copia_us", us(r.copiado)),
                   log::campo("codificado_us", us(r.codificado)),
                   log::campo("adiamentos_em_voo", r.adiamentos), log::campo("chave", r.chave)});
    }

    // Latency profiles 5 and 7 encode only when no earlier frame is still held anywhere.
    // False when the frame is skipped (a consumed key-frame request is put back).
    bool tomar_em_voo(bool k, std::shared_ptr<GuardaEmVoo>& guarda) {
        const std::uint32_t perfil = c_.perfil_latencia.load();
        if (perfil != 5 && perfil != 7)
            return true;
        bool livre = false;
        // Testing and claiming the flag are one atomic step. On success the guard is tied to the
        // flag and goes with the frame into encoding; on failure the skip is counted and the
        // caller sends nothing.
        if (!k_.quadro_em_voo->compare_exchange_strong(livre, true)) {
            c_.descartes_pre_encode.fetch_add(1);
            if (k)
                pedir_keyframe();
            return false;
        }
        guarda = std::make_shared<GuardaEmVoo>(k_.quadro_em_voo);
        return true;
    }

    std::expected<bool, ErroPipeline> codificar(bool k, bool boost, std::uint32_t bitrate_boost,
                                                Instante t, std::shared_ptr<GuardaEmVoo> guarda,
                                                bool repeticao) {
        // bitrate_codec_ and ultima_amostra_ go in by reference, so what the encoding step changes
        // in them is seen by later turns.
        ParametrosCodificacao p;
        p.forcar_keyframe = k;
        p.repeticao = repeticao;
        p.boost = boost;
        p.bitrate_boost = bitrate_boost;
        p.inicio_pipeline = inicio_pipeline_;
        p.t = t;
        p.guarda = std::move(guarda);
        p.ritmo_keyframe = &ritmo_keyframe_;
        return codificar_quadro_dxgi(codec_ ? &*codec_ : nullptr,
                                     ultimo_quadro_ ? &*ultimo_quadro_ : nullptr, k_.envio, c_, p,
                                     bitrate_codec_, ultima_amostra_, s_);
    }

    // Builds the codec for the new height from the kept frame's size. A refusal goes back to the
    // old height; if that cannot be built either, the pipeline is handed to the fallback engine.
    Desfecho reconfigurar_altura(const Retrato& r) {
        const Instante t0 = s_.agora();
        const std::uint32_t h = altura_vigente_, h2 = r.altura;
        // Without a frame the source size is unknown, so the height is merely adopted and
        // turno_quadro builds the codec with the next copy.
        if (!ultimo_quadro_) {
            telemetria("codec_reconfig_adiado",
                       {{"altura_origem", h}, {"altura_destino", h2}, {"motivo", "sem_frame"}});
            codec_.reset();
            pedir_keyframe();
            altura_vigente_ = h2;
            return Desfecho::Segue;
        }
        const std::uint32_t n = fps_efetivo(r.fps);
        telemetria("codec_reconfig_inicio", {{"altura_origem", h},
                                             {"altura_destino", h2},
                                             {"bitrate_alvo_kbps", r.bitrate / 1000},
                                             {"fps_alvo", n}});
        // The old codec goes before the new one is built, so the two do not exist at once; the
        // price is that a refusal has to build the old one again.
        codec_.reset();
        const std::uint32_t w0 = ultimo_quadro_->largura, h0 = ultimo_quadro_->altura;
        auto novo = criar_conversor_e_encoder(s_, w0, h0, r.bitrate, n, h2, !hw_config_recusada_);
        if (novo) {
            const TamanhoSaida saida = novo->saida;
            instalar(std::move(*novo), r.bitrate, n);
            // If no change is held, an idle turn can send this key frame from the kept frame. The
            // deadline set to now lets a held change go at once.
            pedir_keyframe();
            prazo_codificacao_ = s_.agora();
            const std::uint64_t d = ms_de(s_.agora() - t0);
            if (d > 1000 && !c_.reconfig_cara.exchange(true))
                telemetria("reconfig_cara_detectada",
                           {{"duracao_ms", d}, {"altura_origem", h}, {"altura_destino", h2}});
            log::info(kAlvoPipeline, "codec DXGI recriado para escala",
                      {log::campo("altura_origem", h), log::campo("altura_alvo", h2),
                       log::campo("w", saida.largura), log::campo("h", saida.altura),
                       log::campo("duracao_ms", d)});
            telemetria("codec_reconfig_fim", {{"altura_origem", h},
                                              {"altura_destino", h2},
                                              {"largura_saida", saida.largura},
                                              {"altura_saida", saida.altura},
                                              {"duracao_ms", ms_de(s_.agora() - t0)}});
            altura_vigente_ = h2;
            return Desfecho::Segue;
        }
        // Puts the old height back into the cell; otherwise the next turn would see a difference
        // again and repeat the failing rebuild.
        c_.altura_alvo = h;
        auto anterior =
            criar_conversor_e_encoder(s_, w0, h0, r.bitrate, n, h, !hw_config_recusada_);
        const bool restaurado = anterior.has_value();
        std::optional<ErroPipeline> erro_restauro;
        if (restaurado) {
            instalar(std::move(*anterior), r.bitrate, n);
            pedir_keyframe();
            prazo_codificacao_ = s_.agora();
        } else {
            erro_restauro = anterior.error();
            log::error(kAlvoPipeline, "falha ao restaurar codec DXGI anterior",
                       {log::exibir("erro", anterior.error().texto()), log::campo("altura", h)});
        }
        log::warn(kAlvoPipeline, "falha ao recriar codec DXGI; mantendo configuração anterior",
                  {log::exibir("erro", novo.error().texto()), log::campo("altura_origem", h),
                   log::campo("altura_destino", h2)});
        const auto cls = classificar_erro_pipeline(novo.error());
        telemetria("codec_reconfig_falhou", {{"altura_origem", h},
                                             {"altura_destino", h2},
                                             {"etapa", cls.etapa},
                                             {"categoria", cls.categoria_erro},
                                             {"contexto", texto_ou_nulo(cls.contexto)},
                                             {"restaurado", restaurado},
                                             {"duracao_ms", ms_de(s_.agora() - t0)}});
        if (restaurado)
            return Desfecho::Segue;
        return terminar(entregar_a_reserva("reconfig_escala", *erro_restauro,
                                           "reconfiguração e restauração DXGI falharam; usando GDI",
                                           {}));
    }

    void trocar_monitor(std::uint64_t m) {
        const std::uint64_t c = monitor_capturado_;
        // The new monitor is opened before the old capture is let go, so a refusal leaves the
        // running capture, codec and frame untouched. After a success monitor_valido_ stays on the
        // old monitor until confirmar_troca.
        auto nova = s_.abrir_duplicacao(m);
        if (!nova) {
            log::warn(kAlvoPipeline, "falha ao trocar monitor; mantém o atual",
                      {log::exibir("erro", nova.error().texto()), log::campo("monitor", m)});
            c_.monitor_solicitado = c;
            c_.monitor_recusado = static_cast<std::int64_t>(m);
            return;
        }
        log::info(kAlvoPipeline, "trocando monitor", {log::campo("de", c), log::campo("para", m)});
        instante_troca_ = s_.agora();
        dup_ = std::move(*nova);
        // The held change belonged to the old monitor, as do the codec's size, its kept NV12 and
        // the last frame; used after the switch they would show the wrong screen.
        alteracao_pendente_ = false;
        monitor_capturado_ = m;
        codec_.reset();
        ultimo_quadro_.reset();
        pedir_keyframe();
        falhas_captura_ = 0;
        falhas_codec_ = 0;
    }

    void confirmar_troca() {
        c_.monitor_atual = monitor_capturado_;
        nlohmann::json duracao = nullptr;
        if (instante_troca_)
            duracao = std::min<std::uint64_t>(ms_de(s_.agora() - *instante_troca_),
                                              std::numeric_limits<std::uint32_t>::max());
        telemetria("monitor_troca_confirmada",
                   {{"monitor", monitor_capturado_},
                    {"duracao_ms", duracao},
                    {"keyframe_bytes", c_.estado_motor.keyframe_bytes.load()},
                    {"refresh_adiado_ms", 4000}});
        monitor_valido_ = monitor_capturado_;
    }

    // Reopens the last confirmed monitor after the candidate of a switch failed. True when it
    // did.
    bool confirmar_ou_reverter_monitor() {
        // A failed opening changes nothing, and the caller goes on with the candidate. On success
        // the caller has to drop the codec and the last frame, since they may come from the
        // candidate.
        auto valida = s_.abrir_duplicacao(monitor_valido_);
        if (!valida) {
            log::warn(kAlvoPipeline, "não foi possível reabrir o monitor confirmado",
                      {log::campo("monitor", monitor_valido_)});
            return false;
        }
        const std::uint64_t candidato = monitor_capturado_;
        log::warn(kAlvoPipeline, "revertendo monitor candidato",
                  {log::campo("de", candidato), log::campo("para", monitor_valido_)});
        dup_ = std::move(*valida);
        alteracao_pendente_ = false;
        monitor_capturado_ = monitor_valido_;
        // The wish is rewritten too; left on the candidate, it would make the next turn switch
        // there again.
        c_.monitor_solicitado = monitor_valido_;
        c_.monitor_atual = monitor_valido_;
        c_.monitor_recusado = static_cast<std::int64_t>(candidato);
        telemetria("monitor_revertido",
                   {{"monitor_falhou", candidato}, {"monitor_restaurado", monitor_valido_}});
        return true;
    }

    // Answers a failed wait or copy. In order: end if sharing was stopped, go back from an
    // unconfirmed monitor, give up after too many failures, else reopen the same monitor.
    Desfecho recuperar_captura(const captura::ErroCaptura& e) {
        if (e.causa == captura::ErroCaptura::Causa::CompartilhamentoEncerrado) {
            // The person stopped sharing at the desktop: reopening would ask them again.
            log::warn(kAlvoPipeline, "o cliente parou o compartilhamento da tela; encerrando",
                      {log::exibir("erro", e.texto())});
            c_.compartilhamento_encerrado = true;
            return terminar(std::unexpected(ErroPipeline(e)));
        }
        ++falhas_captura_;
        telemetria("monitor_poll_falhou",
                   {{"monitor", monitor_capturado_}, {"tentativa", falhas_captura_}});
        if (monitor_capturado_ != monitor_valido_ && confirmar_ou_reverter_monitor()) {
            codec_.reset();
            ultimo_quadro_.reset();
            falhas_captura_ = 0;
            pedir_keyframe();
            falhas_codec_ = 0;
            return Desfecho::Segue;
        }
        // The 51st failure in a row ends the pipeline with the error, without the fallback engine.
        // Reopening does not reset the count; a successful wait or copy does, so a capture that
        // opens but keeps failing still reaches the limit.
        if (falhas_captura_ > 50) {
            log::error(kAlvoPipeline, "captura falhou repetidamente; encerrando",
                       {log::exibir("erro", e.texto())});
            return terminar(std::unexpected(ErroPipeline(e)));
        }
        log::warn(kAlvoPipeline, "erro na captura; recuperando",
                  {log::exibir("erro", e.texto()), log::campo("monitor", monitor_capturado_),
                   log::campo("falhas", falhas_captura_)});
        auto reaberta = s_.abrir_duplicacao(monitor_capturado_);
        // Capture, codec and frame stay as they are, and the next turn tries them again. The pause
        // keeps a monitor that cannot be opened from spinning the loop: 50 such failures take at
        // least 2.5 s.
        if (!reaberta) {
            s_.dormir(50ms);
            return Desfecho::Segue;
        }
        dup_ = std::move(*reaberta);
        alteracao_pendente_ = false;
        codec_.reset();
        ultimo_quadro_.reset();
        pedir_keyframe();
        return Desfecho::Segue;
    }

    // Common end of the retries in falha_codec; the pause keeps quick refusals from spinning the
    // loop.
    void limpar_apos_falha_codec() {
        codec_.reset();
        ultimo_quadro_.reset();
        pedir_keyframe();
        s_.dormir(100ms);
    }

    nlohmann::json adaptador() const {
        std::optional<std::string> d;
        if (s_.localizar_saida)
            d = s_.localizar_saida(monitor_capturado_);
        return texto_ou_nulo(d);
    }

    // The first software codec of this pipeline: the machine has no usable hardware encoder,
    // so the owner's settings are brought within what the software encoder can keep up with.
    void adaptar_sw() {
        // With 12 as the ceiling, an owner's 30 stays in the fps cell but is paced as 12, about 83
        // ms between frames.
        c_.teto_fps = 12;
        // No chosen height means the full captured one: it becomes 720, and where that differs
        // from altura_vigente_ the next turn rebuilds the codec through reconfigurar_altura. A
        // chosen height is kept. The other branch covers a 720 that came from the safe-height step
        // of falha_codec.
        if (c_.altura_alvo.load() == 0) {
            c_.altura_alvo = 720;
            c_.limites_impostos = true;
        } else if (altura_segura_aplicada_ && hw_config_recusada_ && altura_vigente_ == 720) {
            c_.limites_impostos = true;
        }
        telemetria("motor_captura_fallback", {{"de", "dxgi"},
                                              {"para", "dxgi_sw"},
                                              {"motivo", motivo_sw_},
                                              {"adaptador", adaptador()},
                                              {"largura", codec_->saida.largura},
                                              {"altura", codec_->saida.altura}});
        adaptado_sw_ = true;
        limite_fps_ = 12;
        teto_sw_ = EstadoTetoSw{};
    }

    // At each report while the software encoder runs: the ceiling follows its measured cost,
    // and the encoder takes the new frame rate in place, or is rebuilt for it.
    void ajustar_teto_sw(const Retrato& r) {
        const auto mudanca = avaliar_janela_teto_sw(teto_sw_, codec_->tempos_codificacao);
        if (!mudanca)
            return;
        const std::uint32_t novo = mudanca->novo;
        c_.teto_fps = novo;
        // The owner's frame rate follows only while it still equals the ceiling in force.
        std::uint32_t esperado = limite_fps_;
        // With a ceiling of 12 going to 10, a rate of 12 becomes 10 and a chosen 8 stays 8.
        // limite_fps_ must still hold the old ceiling here, which is why it is updated last.
        c_.fps.compare_exchange_strong(esperado, novo);
        log::info(kAlvoPipeline, "dxgi_sw: teto de fps reajustado",
                  {log::campo("p95_ms", mudanca->p95_ms), log::campo("de", limite_fps_),
                   log::campo("para", novo)});
        telemetria("motor_sw_teto_ajustado",
                   {{"p95_ms", mudanca->p95_ms}, {"de", limite_fps_}, {"para", novo}});
        const std::uint32_t fps = c_.fps.load();
        const std::uint32_t n = fps == 0 ? 1 : std::min(fps, novo);
        // An encoder that takes the new rate in place keeps its stream: a rebuild would start
        // with a key frame, the costliest frame on a narrow link.
        if (auto no_lugar = codec_->encoder->mudar_fps(n); no_lugar && *no_lugar) {
            limite_fps_ = novo;
            return;
        }
        auto e =
            s_.criar_encoder_software({codec_->saida.largura, codec_->saida.altura, r.bitrate, n});
        if (e) {
            // The output size is unchanged, so the converter stays and just the encoder is
            // replaced. Clearing the flag below keeps the next frame from being encoded out of the
            // kept NV12 or converted by areas on top of it.
            codec_->encoder = std::move(*e);
            codec_->nv12_do_ultimo = false;
            relatar_encoder_inicializado(c_.estado_motor, kMotorDxgiSw, codec_->encoder->nome(),
                                         codec_->encoder->controle_dinamico(), r.bitrate, n,
                                         codec_->saida.largura, codec_->saida.altura,
                                         s_.telemetria);
            bitrate_codec_ = r.bitrate;
            pedir_keyframe();
            prazo_codificacao_ = s_.agora();
        } else {
            log::warn(kAlvoPipeline, "dxgi_sw: não recriou o encoder com o fps novo",
                      {log::exibir("erro", e.error().texto())});
        }
        // Taken over even when the rebuild failed: the old encoder goes on, and the loop's pacing
        // alone keeps to the new ceiling.
        limite_fps_ = novo;
    }

    // A codec that could not be built for a frame of largura x altura. The answers, in order:
    // revert an unconfirmed monitor switch, a safe height, the software encoder, one more try,
    // and then the fallback engine.
    Desfecho falha_codec(const ErroPipeline& e, std::uint32_t largura, std::uint32_t altura) {
        log::warn(kAlvoPipeline, "falha ao iniciar codec",
                  {log::exibir("erro", e.texto()), log::campo("monitor", monitor_capturado_)});
        const std::uint32_t tentativa = falhas_codec_ == std::numeric_limits<std::uint32_t>::max()
                                            ? falhas_codec_
                                            : falhas_codec_ + 1;
        const auto cls = classificar_erro_pipeline(e);
        const bool deterministico = falha_deterministica(e);
        telemetria("monitor_codec_falhou", {{"monitor", monitor_capturado_},
                                            {"largura", largura},
                                            {"altura", altura},
                                            {"tentativa", tentativa},
                                            {"etapa", cls.etapa},
                                            {"categoria", cls.categoria_erro},
                                            {"contexto", texto_ou_nulo(cls.contexto)},
                                            {"hresult", status_do_erro(e)},
                                            {"adaptador", adaptador()},
                                            {"deterministico", deterministico}});
        if (monitor_capturado_ != monitor_valido_) {
            const bool revertido = confirmar_ou_reverter_monitor();
            // Reset even when the old monitor could not be reopened; the steps below then go on
            // with the candidate.
            falhas_codec_ = 0;
            if (revertido) {
                limpar_apos_falha_codec();
                return Desfecho::Segue;
            }
        }
        // Tried once in a pipeline, since the flag is not cleared. Example: a 1080-line screen
        // sent at full height falls to 720; one of 720 lines or fewer skips this step. The cell
        // and altura_vigente_ are set together, so the loop sees no change of height to carry out.
        if (!deterministico && !altura_segura_aplicada_ && altura_vigente_ != 720 && altura > 720) {
            c_.altura_alvo = 720;
            telemetria("codec_tentando_altura_segura",
                       {{"de", altura}, {"para", 720}, {"contexto", texto_ou_nulo(cls.contexto)}});
            falhas_codec_ = 0;
            altura_vigente_ = 720;
            altura_segura_aplicada_ = true;
            log::warn(kAlvoPipeline,
                      "codec rejeitou o formato; tentando altura alinhada antes de cair para "
                      "software",
                      {log::campo("de", altura), log::campo("para", 720)});
            limpar_apos_falha_codec();
            return Desfecho::Segue;
        }
        // From here on criar_conversor_e_encoder is told not to prefer hardware, for the rest of
        // the pipeline. motivo_sw_ tells adaptar_sw the reason when the first software codec is
        // installed.
        if (!deterministico && !hw_config_recusada_ && e.encoder()) {
            falhas_codec_ = 0;
            hw_config_recusada_ = true;
            motivo_sw_ = "hw_config_falhou";
            log::warn(kAlvoPipeline,
                      "encoder de hardware recusou a configuração; tentando o motor por software",
                      {log::campo("monitor", monitor_capturado_)});
            limpar_apos_falha_codec();
            return Desfecho::Segue;
        }
        if (!deterministico) {
            // With the steps above used up, a count of 0 makes this attempt 1, which is retried;
            // the 1 stored here makes the next failure attempt 2, which falls through to the
            // fallback. An encoded frame in between sets the count back to 0.
            falhas_codec_ = 1;
            if (tentativa == 1) {
                limpar_apos_falha_codec();
                return Desfecho::Segue;
            }
        }
        // Later pipelines that share the finding skip DXGI. It is recorded when there is a
        // fallback to send them to.
        if (deterministico && s_.motor_reserva)
            s_.achados->gpu_reprovada.store(true);
        return terminar(entregar_a_reserva("codec_init", e,
                                           "codec GPU falhou; caindo para captura GDI por software",
                                           {log::campo("monitor", monitor_capturado_),
                                            log::campo("deterministico", deterministico)}));
    }

    // An encode failed: the codec is rebuilt with the next frame, up to 10 failures in a row.
    Desfecho falha_codificacao(const ErroPipeline& e, bool ocioso) {
        log::warn(kAlvoPipeline, "erro ao codificar; recriando codec",
                  {log::exibir("erro", e.texto())});
        codec_.reset();
        // The request covers the new encoder's start as well as a request that the failed frame
        // had already taken.
        pedir_keyframe();
        if (falhas_codec_ < std::numeric_limits<std::uint32_t>::max())
            ++falhas_codec_;
        if (!ocioso && monitor_capturado_ != monitor_valido_ && confirmar_ou_reverter_monitor()) {
            ultimo_quadro_.reset();
            falhas_codec_ = 0;
            s_.dormir(100ms);
            return Desfecho::Segue;
        }
        // The 11th failure in a row hands over. With 100 ms after each of the ten before it, at
        // least a second passes first.
        if (falhas_codec_ > 10) {
            return terminar(entregar_a_reserva(
                "encode", e,
                ocioso
                    ? "encode GPU (ocioso) esgotou tentativas; caindo para captura GDI por software"
                    : "encode GPU esgotou tentativas; caindo para captura GDI por software",
                {}));
        }
        s_.dormir(100ms);
        return Desfecho::Segue;
    }

    // Counts are divided by the nominal 5 s in whole numbers: 149 frames show as 29. The software
    // ceiling is adjusted at the pace of this report.
    void relatar_ritmo(const Retrato& r) {
        log::info(kAlvoPipeline, "pipeline: ritmo",
                  {log::campo("fps_capturado", quadros_capturados_ / 5),
                   log::campo("fps_codificado", quadros_codificados_ / 5)});
        prazo_ritmo_ = s_.agora() + 5s;
        quadros_codificados_ = 0;
        if (codec_ && !codec_->hardware())
            ajustar_teto_sw(r);
        quadros_capturados_ = 0;
    }

    // The pipeline is being taken down: what the encoder still holds is drained (with a time
    // limit, so the last member's leave never hangs on it) and discarded.
    ResultadoMotor parar_e_drenar() {
        // Packets taken out here are thrown away, not queued. The drain's result is ignored
        // because the codec is destroyed next either way.
        if (codec_ && codec_->encoder) {
            (void)codec_->encoder->drenar(std::chrono::milliseconds(1000));
            while (codec_->encoder->tirar_pacote()) {
            }
        }
        codec_.reset();
        ultimo_quadro_.reset();
        dup_.reset();
        return {};
    }

    CanaisMotor& k_;
    ControlesPipeline& c_;
    const ServicosMotor& s_;
    std::optional<ResultadoMotor> resultado_;

    std::unique_ptr<captura::DuplicacaoDxgi> dup_;
    // Differs from monitor_valido_ between a switch and the new monitor's first encoded frame.
    std::uint64_t monitor_capturado_ = 0;
    std::uint64_t monitor_valido_ = 0;
    std::optional<CodecDxgi> codec_;
    std::optional<captura::Quadro> ultimo_quadro_;
    bool alteracao_pendente_ = false;      // a change noticed and not yet copied
    bool aguarda_em_voo_ = false;          // the held change found the previous frame in flight
    Instante primeira_chegada_{};          // when the held change was first noticed
    std::uint32_t adiamentos_em_voo_ = 0;  // retries of the held change behind a busy frame
    // The height the codec is built for, 0 for the source's own; a different altura_alvo starts a
    // rebuild.
    std::uint32_t altura_vigente_ = 0;
    std::uint32_t bitrate_codec_ = 0;
    std::uint32_t limite_fps_ = 1;
    Instante prazo_codificacao_{};
    // Not reset when a codec is rebuilt, so sample times keep counting from one origin.
    Instante inicio_pipeline_{};
    std::optional<Instante> ultima_chegada_;
    std::optional<Instante> ultima_amostra_;
    // True at first, so no refresh is due before the first change.
    bool refresh_feito_ = true;
    std::optional<Instante> ultimo_refresh_;
    std::optional<Instante> instante_troca_;
    std::uint32_t falhas_captura_ = 0;
    // Failures to build a codec and failures to encode share this count; an encoded frame clears
    // it.
    std::uint32_t falhas_codec_ = 0;
    std::uint32_t quadros_capturados_ = 0;
    std::uint32_t quadros_codificados_ = 0;
    Instante prazo_ritmo_{};
    bool hw_config_recusada_ = false;
    bool altura_segura_aplicada_ = false;
    bool adaptado_sw_ = false;
    // Reported by adaptar_sw; falha_codec replaces it when the hardware configuration was refused.
    std::string motivo_sw_ = "sem_encoder_hw";
    EstadoTetoSw teto_sw_;
    RitmoKeyframe ritmo_keyframe_;
};

}  // namespace

// Blocks until the pipeline ends. The loop object is a temporary of this call, so its codec, frame
// and capture are gone when the function returns.
ResultadoMotor executar_pipeline_dxgi(CanaisMotor& canais, const ServicosMotor& servicos) {
    return LacoDxgi(canais, servicos).executar();
}

}  // namespace telvix::pipeline
