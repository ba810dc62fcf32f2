/*
 * Runs the fallback video loop on the caller's thread, from opening the screen copy to queueing
 * encoded packets. MotorGdi::executar opens the copy first and the encoder second, because the
 * encoder takes its size from the copy. Each turn handles a stop request, a failed copy, a monitor
 * switch and the periodic report, in that order, before turno_copia copies and hashes the screen
 * and decides whether to encode. Key-frame requests pass through one shared flag, which several
 * steps set and turno_copia consumes.
 */
#include "pipeline/motor_gdi.hpp"

#include "pipeline/codec_dxgi.hpp"
#include "pipeline/metricas_pipeline.hpp"

#include <telvix/core/log.hpp>
#include <telvix/encode/escala_bgra.hpp>
#include <telvix/encode/nv12_cpu.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

namespace telvix::pipeline {

using namespace std::chrono_literals;

// A 20-byte span is hashed as two words and four single bytes; an empty one returns the starting
// value. turno_copia takes equal hashes to mean an unchanged picture.
std::uint64_t hash_quadro(std::span<const std::uint8_t> bytes) {
    constexpr std::uint64_t kMultiplicador = 0x100000001b3;
    std::uint64_t h = 0xcbf29ce484222325;
    const std::size_t palavras = bytes.size() / 8;
    for (std::size_t i = 0; i < palavras; ++i) {
        std::uint64_t w = 0;
        // Goes from the highest byte down so that bytes[i * 8] ends in the low bits, whatever the
        // machine's byte order.
        for (int b = 7; b >= 0; --b)
            w = (w << 8) | bytes[i * 8 + static_cast<std::size_t>(b)];
        h = (h ^ w) * kMultiplicador;
    }
    for (std::size_t i = palavras * 8; i < bytes.size(); ++i)
        h = (h ^ bytes[i]) * kMultiplicador;
    return h;
}

namespace {

// What a latency profile changes in turno_copia: a quality refresh for an idle picture, extra
// bitrate for a key frame of an unchanged one, one frame in flight at a time, and the longest gap
// between encodes.
struct RegrasPerfilGdi {
    bool refresh;
    bool boost;
    bool em_voo;
    Duracao pulsacao;
};

RegrasPerfilGdi regras_gdi(std::uint32_t perfil) {
    switch (perfil) {
        case 2:
            return {false, true, false, 1s};
        case 3:
            return {true, false, false, 1s};
        case 4:
            return {true, true, false, 100ms};
        case 5:
            return {true, true, true, 1s};
        case 7:
            return {false, false, true, 100ms};
        default:
            return {true, true, false, 1s};
    }
}

// Compares before adding, because the sum itself would wrap: 4,294,967,295 plus 1 stays at the
// maximum.
std::uint32_t somar_saturado(std::uint32_t a, std::uint32_t b) {
    return a > std::numeric_limits<std::uint32_t>::max() - b
               ? std::numeric_limits<std::uint32_t>::max()
               : a + b;
}

// The unit of the encoder's timestamps and durations. Rounds down, so 250 ns gives 2; a negative
// duration gives 0.
std::int64_t unidades_100ns(Duracao d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return ns > 0 ? ns / 100 : 0;
}

std::uint64_t microssegundos(Duracao d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

// One open screen copy and what makes its pixels the size that is encoded: the copy is made at
// the monitor's own size and reduced here when a smaller height is wanted.
struct CopiaTela {
    std::unique_ptr<captura::CapturaGdi> captura;
    captura::TamanhoTela tamanho;  // of the pixels handed out
    std::optional<encode::EscalaBgra> escala;
    // Backs the span that capturar returns when scaling, so the next capturar call overwrites
    // those pixels.
    std::vector<std::uint8_t> reduzida;

    captura::ResultadoCaptura<std::span<const std::uint8_t>> capturar() {
        auto bytes = captura->capturar_gdi();
        if (!bytes || !escala)
            return bytes;
        if (!escala->escalar(*bytes, reduzida))
            return std::unexpected(
                captura::ErroCaptura::sistema("StretchBlt", 0, "cópia incompleta"));
        return std::span<const std::uint8_t>(reduzida);
    }
    std::uint64_t monitor() const { return captura->monitor().indice; }
};

class MotorGdi {
  public:
    MotorGdi(CanaisMotor& canais, const ServicosMotor& servicos, std::string_view motivo)
        : k_(canais), c_(*canais.controles), s_(servicos), motivo_(motivo) {}

    ResultadoMotor executar() {
        telemetria("motor_captura_fallback",
                   {{"de", "dxgi"}, {"para", "gdi"}, {"motivo", motivo_}});
        c_.teto_fps = 10;
        // A request for 0 fps becomes 1 and one for 30 becomes 10; fps_efetivo can later go lower,
        // not higher.
        teto_ = k_.pedido.fps == 0 ? 1 : std::min<std::uint32_t>(k_.pedido.fps, 10);
        if (c_.altura_alvo.load() == 0) {
            c_.altura_alvo = 540;
            c_.limites_impostos = true;
        }
        altura_vigente_ = c_.altura_alvo.load();

        // The picture shown stays the one the agent's input is mapped to; only when that
        // monitor cannot be copied does the engine take the primary one and say so.
        auto copia = abrir_com_reserva(altura_vigente_, c_.monitor_atual.load());
        if (!copia)
            return std::unexpected(ErroPipeline(copia.error()));
        copia_ = std::move(*copia);
        anunciar_monitor();
        if (auto r = criar_encoder(); !r)
            return encerrar(std::unexpected(r.error()));
        const TamanhoSaida tam = tamanho_par();
        relatar_encoder_inicializado(c_.estado_motor, kMotorGdi, encoder_->nome(),
                                     encoder_->controle_dinamico(), bitrate_aplicado_, teto_,
                                     tam.largura, tam.altura, s_.telemetria);
        telemetria(
            "motor_captura",
            {{"motor", "gdi"}, {"largura", tam.largura}, {"altura", tam.altura}, {"fps", teto_}});
        log::info(kAlvoPipeline, "captura GDI por software inicializada",
                  {log::campo("encoder", encoder_->nome()), log::campo("w", tam.largura),
                   log::campo("h", tam.altura), log::campo("fps", teto_)});
        // Time zero for the encoder's timestamps. prazo_ starts here too, so the first picture is
        // due at once.
        inicio_ = s_.agora();
        proximo_relatorio_ = inicio_ + 5s;
        prazo_ = inicio_;

        for (;;) {
            if (c_.parar.load()) {
                if (encoder_) {
                    (void)encoder_->drenar(1000ms);
                    while (encoder_->tirar_pacote()) {
                    }
                }
                return encerrar({});
            }
            // turno_copia only raises this flag. Rebuilding here, after the stop test, means a
            // stop requested during its back-off sleep is honoured first.
            if (copia_falhou_) {
                copia_falhou_ = false;
                if (auto r = recriar_copia(); !r)
                    return encerrar(std::unexpected(r.error()));
            }
            const std::uint64_t solicitado = c_.monitor_solicitado.load();
            if (solicitado != copia_.monitor()) {
                if (auto r = trocar_monitor(solicitado); !r)
                    return encerrar(std::unexpected(r.error()));
            }
            const Instante t = s_.agora();
            if (t >= proximo_relatorio_) {
                auto r = relatorio_e_reconfiguracao(t);
                if (!r)
                    return encerrar(std::unexpected(r.error()));
                // A rebuild takes time and leaves t out of date, so the turn restarts with a fresh
                // instant.
                if (*r)
                    continue;
            }
            auto turno = turno_copia(t);
            if (!turno)
                return encerrar(std::unexpected(turno.error()));
            if (*turno == Fim::Termina)
                return encerrar({});
            if (*turno == Fim::SemEspera)
                continue;
            // The period counts from the start of the turn: at 10 fps, 30 ms of work leaves 70 ms
            // of sleep, and work beyond 100 ms leaves none.
            const Instante prazo = t + periodo();
            if (const Instante agora = s_.agora(); prazo > agora)
                s_.dormir(prazo - agora);
        }
    }

  private:
    // Segue sleeps out the rest of the period, SemEspera starts over at once because the turn has
    // already slept, and Termina ends the engine without an error.
    enum class Fim { Segue, SemEspera, Termina };

    void telemetria(std::string_view evento, nlohmann::json detalhes) const {
        if (s_.telemetria)
            s_.telemetria(evento, k_.pedido.sessao_id, std::move(detalhes));
    }

    ResultadoMotor encerrar(ResultadoMotor r) {
        encoder_.reset();
        nv12_ = {};
        copia_ = {};
        return r;
    }

    // Read anew on each call, so a changed setting takes effect on the next turn. Turning 0 into 1
    // keeps periodo from dividing by zero.
    std::uint32_t fps_efetivo() const {
        const std::uint32_t fps = c_.fps.load();
        return fps == 0 ? 1 : std::min(fps, teto_);
    }
    Duracao periodo() const { return std::chrono::nanoseconds(1'000'000'000 / fps_efetivo()); }

    // NV12 stores colour at half the width and height, so the encoded sides must be even. Clearing
    // the lowest bit turns 961x541 into 960x540.
    TamanhoSaida tamanho_par() const {
        const auto par = [](std::int32_t v) {
            return static_cast<std::uint32_t>(std::max(v, 0)) & ~std::uint32_t{1};
        };
        return {par(copia_.tamanho.largura), par(copia_.tamanho.altura)};
    }

    captura::ResultadoCaptura<CopiaTela> abrir(std::uint32_t altura,
                                               std::optional<std::uint64_t> monitor) {
        auto aberta = s_.abrir_captura_gdi(monitor);
        if (!aberta)
            return std::unexpected(aberta.error());
        CopiaTela c;
        c.captura = std::move(*aberta);
        const captura::TamanhoTela origem = c.captura->origem();
        const auto pedida = static_cast<std::int32_t>(
            std::min<std::uint32_t>(altura, std::numeric_limits<std::int32_t>::max()));
        c.tamanho = captura::tamanho_copia_gdi(origem, pedida);
        // The scaler is built for these two sizes, so a new height or screen size goes through
        // abrir again.
        if (c.tamanho != origem)
            c.escala.emplace(static_cast<std::size_t>(std::max(origem.largura, 1)),
                             static_cast<std::size_t>(std::max(origem.altura, 1)),
                             static_cast<std::size_t>(c.tamanho.largura),
                             static_cast<std::size_t>(c.tamanho.altura));
        return c;
    }

    // The monitor asked for, or the primary one when that one cannot be opened.
    captura::ResultadoCaptura<CopiaTela> abrir_com_reserva(std::uint32_t altura,
                                                           std::uint64_t monitor) {
        auto c = abrir(altura, monitor);
        if (c)
            return c;
        log::warn(kAlvoPipeline, "monitor indisponível para a captura GDI; usando o principal",
                  {log::exibir("erro", c.error().texto()), log::campo("monitor", monitor)});
        // If this fails too, the caller gets the primary monitor's error; the first error is only
        // in the log.
        return abrir(altura, std::nullopt);
    }

    // Makes the sessions follow the monitor that is copied, so input lands where the agent
    // looks.
    void anunciar_monitor() {
        const std::uint64_t m = copia_.monitor();
        // Without this write the loop would take the old value for a new request and try to
        // switch.
        c_.monitor_solicitado = m;
        c_.monitor_atual = m;
    }

    // Needs copia_ in place for the size. The old encoder and bitrate_aplicado_ are replaced only
    // on success; the rate given is the ceiling teto_.
    ResultadoMotor criar_encoder() {
        const TamanhoSaida tam = tamanho_par();
        const std::uint32_t bitrate = c_.bitrate_bps.load();
        auto e = s_.criar_encoder_software({tam.largura, tam.altura, bitrate, teto_});
        if (!e)
            return std::unexpected(ErroPipeline(e.error()));
        encoder_ = std::move(*e);
        bitrate_aplicado_ = bitrate;
        return {};
    }

    ResultadoMotor recriar_encoder_e_relatar() {
        if (auto r = criar_encoder(); !r)
            return r;
        const TamanhoSaida tam = tamanho_par();
        relatar_encoder_inicializado(c_.estado_motor, kMotorGdi, encoder_->nome(),
                                     encoder_->controle_dinamico(), bitrate_aplicado_, teto_,
                                     tam.largura, tam.altura, s_.telemetria);
        return {};
    }

    // Puts a new copy in place; the encoder follows when the encoded size changed. Either way
    // the next frame is a key frame and counts as changed.
    ResultadoMotor instalar_copia(CopiaTela nova, bool sempre_novo_encoder) {
        // Read before the move, while copia_ is still the old copy. Going from one 960x540 copy to
        // another keeps the encoder unless a new one is demanded.
        const TamanhoSaida antes = tamanho_par();
        copia_ = std::move(nova);
        if (sempre_novo_encoder || tamanho_par() != antes) {
            encoder_.reset();
            if (auto r = recriar_encoder_e_relatar(); !r)
                return r;
        }
        c_.pedido_keyframe->store(true);
        tem_hash_ = false;
        return {};
    }

    ResultadoMotor recriar_copia() {
        // Takes up the newest height now, so the next report does not find a difference and
        // rebuild again.
        altura_vigente_ = c_.altura_alvo.load();
        auto nova = abrir_com_reserva(altura_vigente_, copia_.monitor());
        if (!nova)
            return std::unexpected(ErroPipeline(nova.error()));
        if (auto r = instalar_copia(std::move(*nova), false); !r)
            return r;
        anunciar_monitor();
        return {};
    }

    // A session asked for another monitor: it is copied from now on, or the request is refused
    // and the sessions keep the one they see.
    ResultadoMotor trocar_monitor(std::uint64_t m) {
        const std::uint64_t atual = copia_.monitor();
        // Opened before the current copy is touched and without the primary as reserve, so a
        // failure leaves everything running.
        auto nova = abrir(altura_vigente_, m);
        if (!nova) {
            log::warn(kAlvoPipeline, "falha ao trocar monitor (gdi); mantém o atual",
                      {log::exibir("erro", nova.error().texto()), log::campo("monitor", m)});
            // Withdraws the request; left in place, it would be tried again on every turn.
            c_.monitor_solicitado = atual;
            c_.monitor_recusado = static_cast<std::int64_t>(
                std::min<std::uint64_t>(m, std::numeric_limits<std::int64_t>::max()));
            return {};
        }
        log::info(kAlvoPipeline, "trocando monitor (gdi)",
                  {log::campo("de", atual), log::campo("para", m)});
        if (auto r = instalar_copia(std::move(*nova), false); !r)
            return r;
        // Leaves monitor_solicitado alone, so a request that arrives during the switch is still
        // seen on the next turn.
        c_.monitor_atual = copia_.monitor();
        return {};
    }

    // At every report instant: the cost report, and a new copy and encoder when the screen
    // size or the wanted height changed. True when the turn starts over.
    std::expected<bool, ErroPipeline> relatorio_e_reconfiguracao(Instante t) {
        proximo_relatorio_ = t + 5s;
        // Sent and skipped turns together are the divisor, so encode_us is spread over both: 10
        // frames of 20 ms among 50 turns show as 4,000. fps_enviado rounds down, so 47 sent frames
        // show as 9.
        const std::uint32_t quadros = somar_saturado(enviados_, pulados_);
        if (quadros > 0) {
            const auto media = [&](Duracao d) { return microssegundos(d) / quadros; };
            log::info(
                kAlvoPipeline, "pipeline GDI: ritmo e custo por etapa (média/quadro)",
                {log::campo("fps_enviado", enviados_ / 5), log::campo("descartados", pulados_),
                 log::campo("bitblt_us", media(soma_copia_)),
                 log::campo("hash_us", media(soma_hash_)),
                 log::campo("conv_us", media(soma_conversao_)),
                 log::campo("encode_us", media(soma_codificacao_))});
        }
        pulados_ = 0;
        const std::uint32_t altura = c_.altura_alvo.load();
        const auto tela = copia_.captura->tamanho_atual();
        // A size that cannot be read counts as unchanged. The comparison uses the monitor's own
        // size, not the reduced one.
        const bool tela_mudou = tela && *tela != copia_.captura->origem();
        if (tela_mudou || altura != altura_vigente_) {
            log::info(kAlvoPipeline, "resolução/preset mudou; recriando captura/encoder GDI",
                      {log::exibir("origem", "(" + std::to_string(tela ? tela->largura : 0) + ", " +
                                                 std::to_string(tela ? tela->altura : 0) + ")"),
                       log::campo("altura_alvo", altura)});
            altura_vigente_ = altura;
            // Stays on the same monitor with no reserve, so a failure ends the engine. The encoder
            // is replaced even at an equal size.
            auto nova = abrir(altura, copia_.monitor());
            if (!nova)
                return std::unexpected(ErroPipeline(nova.error()));
            if (auto r = instalar_copia(std::move(*nova), true); !r)
                return std::unexpected(r.error());
            zerar_janela();
            refresh_feito_ = false;
            ultima_mudanca_ = t;
            return true;
        }
        soma_copia_ = soma_hash_ = soma_conversao_ = soma_codificacao_ = Duracao::zero();
        enviados_ = 0;
        return false;
    }

    void zerar_janela() {
        soma_copia_ = soma_hash_ = soma_conversao_ = soma_codificacao_ = Duracao::zero();
        enviados_ = pulados_ = 0;
    }

    // `t` is the instant on which this turn's decisions rest; the other clock readings only
    // measure what each step costs.
    std::expected<Fim, ErroPipeline> turno_copia(Instante t) {
        const Instante c0 = s_.agora();
        auto bytes = copia_.capturar();
        if (!bytes) {
            falhas_copia_ = somar_saturado(falhas_copia_, 1);
            if (falhas_copia_ == 1) {
                const std::string erro = bytes.error().texto();
                log::warn(kAlvoPipeline, "BitBlt falhou; recriando captura GDI",
                          {log::exibir("erro", erro)});
                telemetria("captura_gdi_falhou", {{"erro", erro}});
            }
            // Failures in a row wait 50, 100, 200, 400 and 800 ms, then 1000 ms each. The limit of
            // 5 also bounds the shift.
            const std::uint32_t expoente = std::min<std::uint32_t>(falhas_copia_ - 1, 5);
            s_.dormir(std::min<Duracao>(50ms * (1u << expoente), 1000ms));
            copia_falhou_ = true;
            return Fim::SemEspera;
        }
        soma_copia_ += s_.agora() - c0;
        if (falhas_copia_ > 0) {
            telemetria("captura_gdi_recuperada", {{"falhas", falhas_copia_}});
            falhas_copia_ = 0;
        }

        const Instante h0 = s_.agora();
        const std::uint64_t hash = hash_quadro(*bytes);
        soma_hash_ += s_.agora() - h0;
        const bool mudou = !tem_hash_ || hash != hash_anterior_;
        if (mudou) {
            ultima_mudanca_ = t;
            refresh_feito_ = false;
        }
        hash_anterior_ = hash;
        tem_hash_ = true;

        const RegrasPerfilGdi p = regras_gdi(c_.perfil_latencia.load());
        bool refresh = false;
        // A refresh needs 500 ms without change, none done since that change, and 2 s since the
        // last one. It raises the ordinary key-frame request, which the exchange below takes in
        // the same turn.
        if (p.refresh && ultima_mudanca_ && !refresh_feito_ && t - *ultima_mudanca_ >= 500ms &&
            (!ultimo_refresh_ || t - *ultimo_refresh_ >= 2s)) {
            c_.pedido_keyframe->store(true);
            refresh = true;
        }
        // Reads and clears in one step, so a request made later by another thread survives. A
        // request taken here passes the skip test below, changed picture or not; an exit after
        // that must put it back.
        const bool k = c_.pedido_keyframe->exchange(false);
        const bool pulsacao =
            ultima_mudanca_ && ultima_codificacao_ && t - *ultima_codificacao_ >= p.pulsacao;
        const bool devido = t >= prazo_;
        // The pulse or a key-frame request is enough to encode an unchanged picture. A changed one
        // goes out once prazo_ has passed, or earlier on request.
        if (!(pulsacao || (k && !mudou) || (mudou && (devido || k)))) {
            pulados_ = somar_saturado(pulados_, 1);
            return Fim::Segue;
        }
        const std::uint32_t bitrate = c_.bitrate_bps.load();
        std::uint32_t alvo = bitrate;
        // At 3 Mbit/s a refresh is raised to 6 and another key frame to 5. The outer max keeps a
        // bitrate of 8 from falling to the cap of 5, and the 2^31 test keeps the doubling from
        // wrapping.
        const bool boost = p.boost && !mudou && k;
        if (boost) {
            const std::uint32_t dobro =
                bitrate >= (1u << 31) ? std::numeric_limits<std::uint32_t>::max() : 2 * bitrate;
            alvo =
                std::max(bitrate, std::min<std::uint32_t>(dobro, refresh ? 10'000'000 : 5'000'000));
        }
        std::shared_ptr<GuardaEmVoo> guarda;
        if (p.em_voo) {
            bool livre = false;
            // Fails while an earlier frame's guard is alive. The key-frame request was already
            // taken, so it is put back for a later turn.
            if (!k_.quadro_em_voo->compare_exchange_strong(livre, true)) {
                c_.descartes_pre_encode.fetch_add(1);
                if (k)
                    c_.pedido_keyframe->store(true);
                pulados_ = somar_saturado(pulados_, 1);
                return Fim::Segue;
            }
            // Packets carry copies of this guard. If the encoder yields none, the last reference
            // goes when codificar returns, and the flag clears then.
            guarda = std::make_shared<GuardaEmVoo>(k_.quadro_em_voo);
        }
        return codificar(*bytes, t, k, boost, alvo, refresh, std::move(guarda));
    }

    // Bitrate and key-frame request must reach the encoder before the picture they are meant for.
    std::expected<Fim, ErroPipeline> codificar(std::span<const std::uint8_t> bgra, Instante t,
                                               bool k, bool boost, std::uint32_t alvo, bool refresh,
                                               std::shared_ptr<GuardaEmVoo> guarda) {
        const Instante v0 = s_.agora();
        encode::bgra_para_nv12_cpu(bgra, static_cast<std::size_t>(copia_.tamanho.largura),
                                   static_cast<std::size_t>(copia_.tamanho.altura), nv12_);
        const Instante v1 = s_.agora();
        soma_conversao_ += v1 - v0;

        // After a boosted frame, the next one without a boost differs here and brings the encoder
        // back to the normal bitrate.
        if (alvo != bitrate_aplicado_) {
            auto r = encoder_->set_bitrate(alvo);
            std::optional<encode::ErroEncoder> erro;
            if (!r) {
                erro = r.error();
                log::warn(kAlvoPipeline,
                          "set_bitrate (gdi) falhou; encoder manteve o alvo anterior",
                          {log::exibir("erro", r.error().texto()), log::campo("alvo", alvo)});
            }
            relatar_config_encoder(c_.estado_motor, alvo, boost, erro, s_.telemetria);
            // Recorded even after a refusal, so the same target is not asked for again on the next
            // frame.
            bitrate_aplicado_ = alvo;
        }
        std::optional<encode::ErroEncoder> falha;
        bool fila_fechada = false;
        if (k) {
            if (auto r = encoder_->force_keyframe(); !r)
                falha = r.error();
        }
        if (!falha) {
            // Zero for the first frame, which then gets a sample duration of one unit and a packet
            // duration of 1 ms. A gap of 100 ms gives 1,000,000 units.
            const auto desde = ultima_codificacao_ && t > *ultima_codificacao_
                                   ? t - *ultima_codificacao_
                                   : Duracao::zero();
            const std::int64_t duracao_amostra = std::max<std::int64_t>(unidades_100ns(desde), 1);
            auto r = encoder_->codificar_nv12_memoria(nv12_, unidades_100ns(t - inicio_),
                                                      duracao_amostra);
            ultima_codificacao_ = t;
            if (!r) {
                falha = r.error();
            } else {
                const auto duracao =
                    desde == Duracao::zero()
                        ? std::chrono::nanoseconds(1'000'000)
                        : std::chrono::duration_cast<std::chrono::nanoseconds>(desde);
                fila_fechada = enviar_pacotes(t, duracao, alvo, guarda);
            }
            // Counted from v1, so encode_us includes the bitrate change and any wait for room in
            // the packet queue.
            soma_codificacao_ += s_.agora() - v1;
        }
        if (falha)
            return falha_codificacao(*falha);
        if (fila_fechada)
            return Fim::Termina;
        enviados_ = somar_saturado(enviados_, 1);
        prazo_ = t + periodo();
        if (refresh) {
            // Set only after the encode succeeded, so a refresh that was skipped or failed can be
            // tried again.
            refresh_feito_ = true;
            ultimo_refresh_ = t;
            log::info(kAlvoPipeline, "refresh de qualidade (gdi) após ociosidade enviado",
                      {log::campo("boost_kbps", 10000)});
        }
        falhas_codificacao_ = 0;
        return Fim::Segue;
    }

    // Sends what the encoder holds, oldest first. True when the queue was found closed.
    bool enviar_pacotes(Instante t, std::chrono::nanoseconds duracao, std::uint32_t alvo,
                        const std::shared_ptr<GuardaEmVoo>& guarda) {
        // One picture need not yield exactly one packet. With none, the turn still counts as a
        // success.
        while (auto pacote = encoder_->tirar_pacote()) {
            if (pacote->chave) {
                c_.estado_motor.keyframe_bytes = static_cast<std::uint32_t>(std::min<std::size_t>(
                    pacote->dados.size(), std::numeric_limits<std::uint32_t>::max()));
                log::info(kAlvoPipeline, "keyframe codificado (gdi)",
                          {log::campo("bytes", pacote->dados.size()),
                           log::campo("alvo_kbps", alvo / 1000)});
            }
            PacoteVideo v;
            v.dados = std::make_shared<const std::vector<std::uint8_t>>(std::move(pacote->dados));
            v.duracao = duracao;
            v.instante_captura = t;
            v.instante_codificado = s_.agora();
            v.guarda_em_voo = guarda;
            v.chave = pacote->chave;
            // A stop request drops the frame instead of waiting, so taking the pipeline down
            // never waits on a member that stopped reading.
            for (;;) {
                auto r = k_.envio.send_bloqueante_por(v, std::chrono::milliseconds(100));
                if (r)
                    break;
                if (r.error() == ErroEnvio::Fechada)
                    return true;
                // False keeps the caller from taking this for a closed queue; executar then sees
                // the stop and drains what is left.
                if (c_.parar.load())
                    return false;
            }
        }
        return false;
    }

    std::expected<Fim, ErroPipeline> falha_codificacao(const encode::ErroEncoder& e) {
        log::warn(kAlvoPipeline, "erro ao codificar (gdi); recriando encoder",
                  {log::exibir("erro", e.texto())});
        // Counts failures in a row, as codificar zeroes it after a success. Ten are answered with
        // a new encoder; the eleventh ends the engine.
        falhas_codificacao_ = somar_saturado(falhas_codificacao_, 1);
        if (falhas_codificacao_ > 10)
            return std::unexpected(ErroPipeline(e));
        encoder_.reset();
        if (auto r = recriar_encoder_e_relatar(); !r)
            return std::unexpected(r.error());
        // The failed frame may have used up a request. Asking again also gets a still picture past
        // the skip test.
        c_.pedido_keyframe->store(true);
        s_.dormir(100ms);
        return Fim::SemEspera;
    }

    // References, not copies: what they point to must outlive the engine and stay in place.
    CanaisMotor& k_;
    ControlesPipeline& c_;
    const ServicosMotor& s_;
    std::string motivo_;

    std::uint32_t teto_ = 1;
    CopiaTela copia_;
    std::uint32_t altura_vigente_ = 0;
    std::unique_ptr<encode::Encoder> encoder_;
    std::uint32_t bitrate_aplicado_ = 0;
    std::vector<std::uint8_t> nv12_;
    Instante inicio_{};
    Instante prazo_{};
    Instante proximo_relatorio_{};
    std::uint64_t hash_anterior_ = 0;
    bool tem_hash_ = false;
    std::optional<Instante> ultima_mudanca_;
    std::optional<Instante> ultima_codificacao_;
    std::optional<Instante> ultimo_refresh_;
    // True once the present still picture has had its refresh; a change clears it.
    bool refresh_feito_ = false;
    bool copia_falhou_ = false;
    std::uint32_t falhas_copia_ = 0;
    std::uint32_t falhas_codificacao_ = 0;
    std::uint32_t enviados_ = 0;
    std::uint32_t pulados_ = 0;
    Duracao soma_copia_{}, soma_hash_{}, soma_conversao_{}, soma_codificacao_{};
};

}  // namespace

// The engine object lives for this call alone, and executar runs once on it.
ResultadoMotor executar_motor_gdi(CanaisMotor& canais, const ServicosMotor& servicos,
                                  std::string_view motivo) {
    return MotorGdi(canais, servicos, motivo).executar();
}

}  // namespace telvix::pipeline
