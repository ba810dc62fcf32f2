/*
 * Adapts frame rate, bitrate and height to how the link behaves, one sample at a time. Bad samples
 * in a row raise `nivel`, which lowers quality, and longer runs of good ones bring it back one
 * level at a time. The level and the route flags are turned into limits computed from `base`, and
 * these are compared with `aplicado`, so the caller receives limits only when they change and must
 * then put them in force. Pauses after a change, and a ceiling learned from repeated failed
 * recoveries, keep the level from swinging back and forth.
 */
#include "controle_transporte/controle_transporte.hpp"

#include <algorithm>
#include <limits>

namespace telvix::app {

namespace {

// Taking the minimum with this leaves the base frame rate as it is.
constexpr std::uint32_t kSemTeto = std::numeric_limits<std::uint32_t>::max();

// The limits of one quality level; the level number is the row's index. The `estatico` fields
// replace their counterparts only when the route is relayed and the content is static.
struct LinhaNivel {
    std::uint32_t teto_fps;
    std::uint32_t teto_fps_estatico;  // relayed route with static content
    std::uint32_t teto_altura;        // only on a relayed route; 0 = none
    std::uint32_t percentual_bitrate;
    std::uint32_t piso_bitrate;
    std::uint32_t piso_fps;
    std::uint32_t piso_fps_estatico;
};

// Level 0 is the base itself and never reads this table.
constexpr std::array<LinhaNivel, kNivelMaximo + 1> kTabela{{
    {kSemTeto, kSemTeto, 0, 100, 0, 0, 0},
    {kSemTeto, kSemTeto, 0, 75, 700'000, 8, 8},
    {24, 24, 0, 55, 700'000, 8, 8},
    {18, 10, 720, 45, 700'000, 8, 4},
    {12, 6, 540, 35, 700'000, 8, 4},
    {5, 3, 540, 12, 300'000, 5, 3},
}};

// A height of 0 (native) is larger than any other.
bool altura_maior(std::uint32_t a, std::uint32_t b) {
    // Equality goes first so that native against native is not "larger". After that, 0 against 720
    // gives true and 720 against 0 gives false.
    if (a == b)
        return false;
    if (a == 0)
        return true;
    if (b == 0)
        return false;
    return a > b;
}

template <class T>
void incrementar_saturando(T& v) {
    // Stopping at the maximum matters in long sessions: if `amostras_desde_altura` started over
    // from 0, it would look like a recent height change and postpone the next one.
    if (v < std::numeric_limits<T>::max())
        ++v;
}

// Makes `alvo` the limits in force unless it changes nothing. A height change is postponed
// while heights are frozen or one changed less than 20 steps ago.
std::optional<LimitesNivel> aplicar_alvo(ControleTransporte& c, LimitesNivel alvo) {
    // Just the height is held back; the new frame rate and bitrate still go through. The level
    // keeps its value, so the end of passo_controle_transporte asks for the missing height again
    // on later samples.
    if (alvo.altura != c.aplicado.altura && (c.resolucao_cara || c.amostras_desde_altura <= 19)) {
        alvo.altura = c.aplicado.altura;
    }
    if (alvo == c.aplicado)
        return std::nullopt;
    if (alvo.altura != c.aplicado.altura)
        c.amostras_desde_altura = 0;
    c.aplicado = alvo;
    return alvo;
}

}  // namespace

std::string_view texto_motivo(MotivoControle motivo) {
    switch (motivo) {
        case MotivoControle::Inicial:
            return "inicial";
        case MotivoControle::DicaRede:
            return "dica_rede";
        case MotivoControle::Preferencia:
            return "preferencia";
        case MotivoControle::Rota:
            return "rota";
        case MotivoControle::ConteudoEstatico:
            return "conteudo_estatico";
        case MotivoControle::Pressao:
            return "pressao";
        case MotivoControle::RecuperacaoFalhou:
            return "recuperacao_falhou";
        case MotivoControle::TetoAprendido:
            return "teto_aprendido";
        case MotivoControle::Recuperacao:
            return "recuperacao";
        case MotivoControle::RecuperacaoResolucao:
            return "recuperacao_resolucao";
        case MotivoControle::AlturaAdiada:
            return "altura_adiada";
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler can warn
    // when a new one is not handled.
    return "inicial";
}

ControleTransporte novo_controle_transporte(LimitesNivel base) {
    ControleTransporte c;
    c.base = base;
    c.aplicado = base;
    return c;
}

ControleTransporte nivel_inicial_transporte(LimitesNivel base, std::uint8_t dica) {
    ControleTransporte c = novo_controle_transporte(base);
    c.nivel = std::min(dica, kNivelMaximo);
    c.aplicado = limites_nivel_qualidade(c, c.nivel);  // both flags are still false
    // This ceiling does not hold back a climb by itself: it is consulted only while
    // `bloqueio_subida_amostras` is above 0, and that starts at 0 here.
    c.teto_aprendido = c.nivel;
    c.bloqueio_subida_amostras = 0;
    c.motivo = MotivoControle::DicaRede;
    return c;
}

void redefinir_controle_transporte(ControleTransporte& controle, LimitesNivel em_vigor) {
    // These three survive the reset. Losing the first two would make the next sample look like a
    // route or content change, and passo_controle_transporte never sets `resolucao_cara` again.
    const bool rota = controle.rota;
    const bool estatico = controle.conteudo_estatico;
    const bool cara = controle.resolucao_cara;
    controle = novo_controle_transporte(em_vigor);
    controle.espera = 2;
    controle.motivo = MotivoControle::Preferencia;
    controle.rota = rota;
    controle.conteudo_estatico = estatico;
    controle.resolucao_cara = cara;
}

LimitesNivel limites_nivel_qualidade(const ControleTransporte& controle, std::uint8_t nivel) {
    const LimitesNivel& base = controle.base;
    if (nivel == 0)
        return base;
    const LinhaNivel& l = kTabela[std::min(nivel, kNivelMaximo)];
    const bool estatico = controle.rota && controle.conteudo_estatico;

    LimitesNivel r;
    const std::uint32_t teto_fps = estatico ? l.teto_fps_estatico : l.teto_fps;
    const std::uint32_t piso_fps = estatico ? l.piso_fps_estatico : l.piso_fps;
    // With a base of 30 fps, level 3 gives 18, or 10 when the route is relayed and the content
    // static.
    r.fps = std::max(std::min(base.fps, teto_fps), piso_fps);

    // A base below the level's floor (no configuration produces one) is never raised: the
    // level then keeps the base bitrate.
    const auto reduzido = static_cast<std::uint32_t>(static_cast<std::uint64_t>(base.bitrate) *
                                                     l.percentual_bitrate / 100);
    // The floor beats the percentage and the base beats the floor: 1,000,000 at level 3 comes to
    // 450,000 and is lifted to 700,000. The product above is taken in 64 bits because 60,000,000
    // times 75 does not fit in 32.
    r.bitrate = std::min(std::max(reduzido, l.piso_bitrate), base.bitrate);

    r.altura = base.altura;
    // On a relayed route at level 3, a native base (0) becomes 720, while a base of 480 stays 480.
    if (controle.rota && l.teto_altura != 0 && altura_maior(base.altura, l.teto_altura)) {
        r.altura = l.teto_altura;
    }
    return r;
}

bool video_congelado(const AmostraTransporte& a) {
    return !a.video_vivo && a.nada_decodificado &&
           a.quadros_enviados_delta >= kQuadrosEnviadosCongelado;
}

ClasseAmostra classificar_amostra(const AmostraTransporte& a) {
    if (video_congelado(a))
        return ClasseAmostra::Ruim;
    // A healthy direct link excuses a full buffer and nothing else: 200 ms of buffer with an RTT
    // of 20 ms and no loss is not bad, but a frame age of 180 ms still is when the sample is
    // active.
    const bool rede_boa = !a.rota && a.perdidos_delta == 0 && a.rtt_valido && a.rtt_ms < 31;
    const bool ruim = a.ativo && (a.frames_descartados_delta >= 3 || a.frame_age_ms >= 180 ||
                                  a.send_video_ms >= 80 || (a.buffer_ms >= 180 && !rede_boa));
    if (ruim)
        return ClasseAmostra::Ruim;
    const bool boa = a.send_video_ms < 40 && a.frame_age_ms < 100 &&
                     (a.buffer_ms < 80 || rede_boa) && a.frames_descartados_delta == 0;
    return boa ? ClasseAmostra::Boa : ClasseAmostra::Neutra;
}

std::optional<LimitesNivel> passo_controle_transporte(ControleTransporte& c,
                                                      const AmostraTransporte& a) {
    c.subida_bloqueada = false;
    incrementar_saturando(c.amostras_desde_altura);

    // Counts down on each sample, even those dropped below. When it runs out, the ceiling and the
    // failure counts go together, so recovery starts with a clean record.
    if (c.bloqueio_subida_amostras != 0) {
        --c.bloqueio_subida_amostras;
        if (c.bloqueio_subida_amostras == 0) {
            c.teto_aprendido.reset();
            c.falhas.fill(0);
        }
    }

    const bool rota_mudou = c.rota != a.rota;
    const bool estatico_mudou = c.conteudo_estatico != a.conteudo_estatico;
    c.rota = a.rota;
    c.conteudo_estatico = a.conteudo_estatico;
    // The flags choose other columns of the table, so the limits can change while the level does
    // not. If they come out equal, the sample goes on to be judged as usual.
    if (rota_mudou || estatico_mudou) {
        if (auto novos = aplicar_alvo(c, limites_nivel_qualidade(c, c.nivel))) {
            c.motivo = rota_mudou ? MotivoControle::Rota : MotivoControle::ConteudoEstatico;
            c.amostras_ruins = 0;
            c.amostras_boas = 0;
            c.espera = 2;
            c.recuperacao_pendente = false;
            return novos;
        }
    }

    // Video not live: the screen did not change, or the agent did not say what it decoded;
    // either way the sample says nothing about the link. A report that nothing was decoded
    // while frames went out is the worst the link can do, and is counted as pressure below.
    if (!a.video_vivo && !video_congelado(a)) {
        c.amostras_ruins = 0;
        c.amostras_boas = 0;
        c.recuperacao_pendente = false;
        return std::nullopt;
    }

    // Samples taken while a change settles are not counted, in either direction. Those without
    // live video returned above, so they do not use up the wait, but a frozen picture does.
    if (c.espera > 0) {
        --c.espera;
        c.amostras_ruins = 0;
        c.amostras_boas = 0;
        return std::nullopt;
    }

    switch (classificar_amostra(a)) {
        case ClasseAmostra::Boa:
            incrementar_saturando(c.amostras_boas);
            c.amostras_ruins = 0;
            break;
        case ClasseAmostra::Neutra:
            c.amostras_boas = 0;
            c.amostras_ruins = 0;
            break;
        case ClasseAmostra::Ruim:
            incrementar_saturando(c.amostras_ruins);
            // A frozen picture does not wait for a second sample (it already lasted a second)
            // and halves the image at once: two levels down.
            if (video_congelado(a) && c.amostras_ruins < 2)
                c.amostras_ruins = 2;
            c.amostras_boas = 0;
            if (c.amostras_ruins >= 2 && c.nivel < kNivelMaximo) {
                const std::uint8_t passo = video_congelado(a) ? 2 : 1;
                // `c.nivel + passo` is an int; the unary plus promotes kNivelMaximo to int as
                // well, so that std::min sees a single type.
                const auto novo =
                    static_cast<std::uint8_t>(std::min(c.nivel + passo, +kNivelMaximo));
                c.amostras_ruins = 0;
                c.espera = 2;
                c.motivo = MotivoControle::Pressao;
                // Pressure at the level just climbed to counts as a failed recovery. Climbing from
                // 3 to 2 and falling back by one sets `falhas[2]` to 1; the second time, 3 becomes
                // the ceiling and level 2 is barred for kBloqueioTetoAmostras samples.
                if (c.recuperacao_pendente && c.nivel_recuperado == c.nivel) {
                    incrementar_saturando(c.falhas[c.nivel]);
                    if (c.falhas[c.nivel] >= 2) {
                        c.teto_aprendido = novo;
                        c.bloqueio_subida_amostras = kBloqueioTetoAmostras;
                        c.falhas[c.nivel] = 0;
                        c.motivo = MotivoControle::TetoAprendido;
                    } else {
                        c.motivo = MotivoControle::RecuperacaoFalhou;
                    }
                }
                c.recuperacao_pendente = false;
                c.nivel = novo;
                return aplicar_alvo(c, limites_nivel_qualidade(c, c.nivel));
            }
            break;
    }

    if (c.nivel > 0) {
        const LimitesNivel atual = limites_nivel_qualidade(c, c.nivel);
        const LimitesNivel acima = limites_nivel_qualidade(c, c.nivel - 1);
        const bool sobe_altura = altura_maior(acima.altura, atual.altura);
        // Raising the height takes 120 good samples in a row instead of 20. With a 1080 base on a
        // relayed route, 5 to 4 stays at 540 and needs 20, while 4 to 3 goes to 720 and needs 120.
        if (c.amostras_boas >= (sobe_altura ? 120 : 20)) {
            // Cleared even when the ceiling blocks the climb, so the next attempt needs a full run
            // again.
            c.amostras_boas = 0;
            const std::uint8_t alvo = c.nivel - 1;
            if (c.teto_aprendido && alvo < *c.teto_aprendido && c.bloqueio_subida_amostras > 0) {
                c.subida_bloqueada = true;
            } else {
                c.espera = 5;
                c.recuperacao_pendente = true;
                c.nivel_recuperado = alvo;
                c.motivo = sobe_altura ? MotivoControle::RecuperacaoResolucao
                                       : MotivoControle::Recuperacao;
                c.nivel = alvo;
                return aplicar_alvo(c, limites_nivel_qualidade(c, c.nivel));
            }
        }
    }

    // Usually equal to what is in force, giving nothing. It differs when an earlier height change
    // was postponed and may now go through.
    auto novos = aplicar_alvo(c, limites_nivel_qualidade(c, c.nivel));
    if (novos)
        c.motivo = MotivoControle::AlturaAdiada;
    return novos;
}

}  // namespace telvix::app
