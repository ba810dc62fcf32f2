#include "controle_transporte/controle_transporte.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace telvix::app;

namespace {

AmostraTransporte boa() {
    AmostraTransporte a;
    a.ativo = true;
    a.video_vivo = true;
    a.rtt_valido = true;
    a.rtt_ms = 10;
    a.buffer_ms = 20;
    return a;
}

AmostraTransporte ruim() {
    AmostraTransporte a = boa();
    a.frames_descartados_delta = 5;
    return a;
}

AmostraTransporte neutra() {
    AmostraTransporte a = boa();
    a.send_video_ms = 50;  // not bad (< 80), not good (>= 40)
    return a;
}

AmostraTransporte com_rota(AmostraTransporte a, bool rota, bool estatico) {
    a.rota = rota;
    a.conteudo_estatico = estatico;
    return a;
}

// Feeds `n` copies of a sample and returns the last step's result.
std::optional<LimitesNivel> alimentar(ControleTransporte& c, const AmostraTransporte& a, int n) {
    std::optional<LimitesNivel> r;
    for (int i = 0; i < n; ++i)
        r = passo_controle_transporte(c, a);
    return r;
}

// Lets the hold-off after a change run out; returns the steps it took.
int passar_espera(ControleTransporte& c, AmostraTransporte a = neutra()) {
    int n = 0;
    while (c.espera > 0) {
        EXPECT_FALSE(passo_controle_transporte(c, a));
        ++n;
    }
    return n;
}

struct CasoNivel {
    LimitesNivel base;
    std::uint8_t nivel;
    bool rota;
    bool estatico;
    LimitesNivel esperado;
};

TEST(LimitesNivelQualidade, TabelaDeNiveisTetosEPisos) {
    const std::vector<CasoNivel> casos = {
        // level 5 on a direct route, and relayed with static content
        {{30, 3'000'000, 0}, 5, false, false, {5, 360'000, 0}},
        {{30, 3'000'000, 0}, 5, true, true, {3, 360'000, 540}},
        {{30, 3'000'000, 0}, 5, true, false, {5, 360'000, 540}},
        // percent of the base, and the bitrate floor
        {{30, 8'000'000, 0}, 1, false, false, {30, 6'000'000, 0}},
        {{30, 1'000'000, 0}, 4, false, false, {12, 700'000, 0}},
        {{30, 3'000'000, 0}, 2, false, false, {24, 1'650'000, 0}},
        // level 0 is the base, whatever the flags
        {{30, 3'000'000, 1080}, 0, true, true, {30, 3'000'000, 1080}},
        // height caps only on a relayed route; native counts as larger than any cap
        {{30, 3'000'000, 1080}, 3, false, false, {18, 1'350'000, 1080}},
        {{30, 3'000'000, 1080}, 3, true, false, {18, 1'350'000, 720}},
        {{30, 3'000'000, 0}, 3, true, false, {18, 1'350'000, 720}},
        {{30, 3'000'000, 600}, 3, true, false, {18, 1'350'000, 600}},
        {{30, 3'000'000, 0}, 4, true, true, {6, 1'050'000, 540}},
        // frame-rate floors: 8 normally, 4 relayed and static at levels 3 and 4
        {{8, 3'000'000, 0}, 3, true, true, {8, 1'350'000, 720}},
        {{5, 3'000'000, 0}, 3, false, false, {8, 1'350'000, 0}},
        {{3, 3'000'000, 0}, 4, true, true, {4, 1'050'000, 540}},
        {{4, 3'000'000, 0}, 5, false, false, {5, 360'000, 0}},
        // a base below the floor is never raised
        {{30, 200'000, 0}, 5, false, false, {5, 200'000, 0}},
        // no overflow with the largest base
        {{30, 4'294'967'295u, 0}, 1, false, false, {30, 3'221'225'471u, 0}},
    };
    for (const auto& caso : casos) {
        ControleTransporte c = novo_controle_transporte(caso.base);
        c.rota = caso.rota;
        c.conteudo_estatico = caso.estatico;
        EXPECT_EQ(limites_nivel_qualidade(c, caso.nivel), caso.esperado)
            << "nivel " << int(caso.nivel) << " base " << caso.base.fps << "/" << caso.base.bitrate
            << "/" << caso.base.altura << " rota " << caso.rota << " estatico " << caso.estatico;
    }
}

TEST(ClassificarAmostra, RuimBoaOuNeutra) {
    struct Caso {
        AmostraTransporte a;
        ClasseAmostra esperada;
    };
    auto mod = [](auto f) {
        AmostraTransporte a = boa();
        f(a);
        return a;
    };
    const std::vector<Caso> casos = {
        {boa(), ClasseAmostra::Boa},
        {mod([](auto& a) { a.frames_descartados_delta = 3; }), ClasseAmostra::Ruim},
        {mod([](auto& a) { a.frames_descartados_delta = 2; }), ClasseAmostra::Neutra},
        {mod([](auto& a) { a.frame_age_ms = 180; }), ClasseAmostra::Ruim},
        {mod([](auto& a) { a.frame_age_ms = 100; }), ClasseAmostra::Neutra},
        {mod([](auto& a) { a.send_video_ms = 80; }), ClasseAmostra::Ruim},
        // a deep buffer counts only without a good direct path
        {mod([](auto& a) { a.buffer_ms = 500; }), ClasseAmostra::Boa},
        {mod([](auto& a) { a.buffer_ms = 500, a.rtt_ms = 31; }), ClasseAmostra::Ruim},
        {mod([](auto& a) { a.buffer_ms = 500, a.perdidos_delta = 1; }), ClasseAmostra::Ruim},
        {mod([](auto& a) { a.buffer_ms = 500, a.rota = true; }), ClasseAmostra::Ruim},
        {mod([](auto& a) { a.buffer_ms = 500, a.rtt_valido = false; }), ClasseAmostra::Ruim},
        {mod([](auto& a) { a.buffer_ms = 100, a.rtt_valido = false; }), ClasseAmostra::Neutra},
        // pressure needs an active agent; a good sample does not
        {mod([](auto& a) { a.frames_descartados_delta = 9, a.ativo = false; }),
         ClasseAmostra::Neutra},
        {mod([](auto& a) { a.ativo = false; }), ClasseAmostra::Boa},
    };
    for (std::size_t i = 0; i < casos.size(); ++i) {
        EXPECT_EQ(classificar_amostra(casos[i].a), casos[i].esperada) << "caso " << i;
    }
}

TEST(PassoControleTransporte, DuasAmostrasRuinsDescemUmNivel) {
    ControleTransporte c = novo_controle_transporte();
    EXPECT_EQ(texto_motivo(c.motivo), "inicial");
    EXPECT_FALSE(passo_controle_transporte(c, ruim()));
    auto r = passo_controle_transporte(c, ruim());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (LimitesNivel{30, 2'250'000, 0}));
    EXPECT_EQ(c.aplicado, *r);
    EXPECT_EQ(c.nivel, 1);
    EXPECT_EQ(texto_motivo(c.motivo), "pressao");
    EXPECT_EQ(c.espera, 2);
    EXPECT_EQ(c.amostras_ruins, 0);
}

TEST(PassoControleTransporte, SequenciasQueNaoDescem) {
    // a bad sample followed by a neutral one, or two bad ones around a good one
    for (const auto& meio : {neutra(), boa()}) {
        ControleTransporte c = novo_controle_transporte();
        EXPECT_FALSE(passo_controle_transporte(c, ruim()));
        EXPECT_FALSE(passo_controle_transporte(c, meio));
        EXPECT_FALSE(passo_controle_transporte(c, ruim()));
        EXPECT_EQ(c.nivel, 0);
        EXPECT_EQ(c.amostras_ruins, 1);
    }
    // during the hold-off a bad sample is ignored and leaves both counters at 0
    ControleTransporte c = novo_controle_transporte();
    alimentar(c, ruim(), 2);
    ASSERT_EQ(c.nivel, 1);
    EXPECT_FALSE(passo_controle_transporte(c, ruim()));
    EXPECT_FALSE(passo_controle_transporte(c, ruim()));
    EXPECT_EQ(c.espera, 0);
    EXPECT_EQ(c.amostras_ruins, 0);
    EXPECT_EQ(c.amostras_boas, 0);
    EXPECT_EQ(c.nivel, 1);
    // video not live suspends counting
    EXPECT_FALSE(passo_controle_transporte(c, ruim()));
    AmostraTransporte parado = ruim();
    parado.video_vivo = false;
    EXPECT_FALSE(passo_controle_transporte(c, parado));
    EXPECT_FALSE(passo_controle_transporte(c, ruim()));
    EXPECT_EQ(c.nivel, 1);
    EXPECT_EQ(c.amostras_ruins, 1);
}

// A picture that the agent reports it stopped decoding while the host keeps sending is the link
// at its worst: one such second halves the image (two levels down), whatever the agent's other
// measures say. A second with nothing decoded and nothing sent is a screen that did not change,
// and a video not live without the agent's report is no more than that: both only suspend the
// counting.
TEST(PassoControleTransporte, VideoCongeladoComQuadrosEnviadosDesce) {
    auto amostra = [](bool vivo, std::uint32_t enviados, bool ativo, bool relatado = true) {
        AmostraTransporte a = boa();
        a.video_vivo = vivo;
        a.nada_decodificado = !vivo && relatado;
        a.quadros_enviados_delta = enviados;
        a.ativo = ativo;
        return a;
    };
    const AmostraTransporte congelada = amostra(false, 8, true);
    const AmostraTransporte congelada_inativa = amostra(false, 8, false);
    const AmostraTransporte quase = amostra(false, 1, true);
    const AmostraTransporte parada = amostra(false, 0, true);
    const AmostraTransporte sem_relato = amostra(false, 8, false, false);
    struct Caso {
        const char* nome;
        std::vector<AmostraTransporte> amostras;
        std::uint8_t nivel;
        std::uint8_t amostras_ruins;
        MotivoControle motivo;
    };
    const std::vector<Caso> casos = {
        {"uma congelada desce dois níveis", {congelada}, 2, 0, MotivoControle::Pressao},
        {"congelada sem agente ativo também", {congelada_inativa}, 2, 0, MotivoControle::Pressao},
        {"ruim e congelada descem dois", {ruim(), congelada}, 2, 0, MotivoControle::Pressao},
        {"duas ruins descem um", {ruim(), ruim()}, 1, 0, MotivoControle::Pressao},
        {"um quadro enviado não basta", {quase, quase}, 0, 0, MotivoControle::Inicial},
        {"tela parada suspende", {parada, parada, parada}, 0, 0, MotivoControle::Inicial},
        {"tela parada depois de uma ruim", {ruim(), parada, ruim()}, 0, 1, MotivoControle::Inicial},
        {"sem o relato do agente suspende", std::vector<AmostraTransporte>(12, sem_relato), 0, 0,
         MotivoControle::Inicial},
        {"sem o relato depois de uma ruim",
         {ruim(), sem_relato, ruim()},
         0,
         1,
         MotivoControle::Inicial},
        // the hold-off after each change still applies: two levels every three samples
        {"congelamento longo", std::vector<AmostraTransporte>(4, congelada), 4, 0,
         MotivoControle::Pressao},
        {"até o nível 5 em 7 amostras", std::vector<AmostraTransporte>(7, congelada), 5, 0,
         MotivoControle::Pressao},
        {"e lá fica", std::vector<AmostraTransporte>(12, congelada), 5, 4, MotivoControle::Pressao},
    };
    for (const Caso& caso : casos) {
        ControleTransporte c = novo_controle_transporte();
        for (const AmostraTransporte& a : caso.amostras)
            passo_controle_transporte(c, a);
        EXPECT_EQ(c.nivel, caso.nivel) << caso.nome;
        EXPECT_EQ(c.amostras_ruins, caso.amostras_ruins) << caso.nome;
        EXPECT_EQ(c.motivo, caso.motivo) << caso.nome;
    }
    EXPECT_TRUE(video_congelado(congelada));
    EXPECT_FALSE(video_congelado(quase));
    EXPECT_FALSE(video_congelado(sem_relato));
    EXPECT_EQ(classificar_amostra(congelada_inativa), ClasseAmostra::Ruim);
    EXPECT_EQ(classificar_amostra(parada), ClasseAmostra::Boa);
}

TEST(PassoControleTransporte, NivelCincoNaoDesceMaisEContaAsRuins) {
    ControleTransporte c = nivel_inicial_transporte(kLimitesBaseInicial, 5);
    EXPECT_FALSE(alimentar(c, ruim(), 2));
    EXPECT_EQ(c.nivel, 5);
    EXPECT_EQ(c.amostras_ruins, 2);
    EXPECT_FALSE(passo_controle_transporte(c, ruim()));
    EXPECT_EQ(c.amostras_ruins, 3);
    EXPECT_EQ(c.aplicado, (LimitesNivel{5, 360'000, 0}));
}

TEST(PassoControleTransporte, RecuperaComVinteBoasOuCentoEVinteQuandoAAlturaSobe) {
    // without a height change: 20 good samples
    ControleTransporte c = nivel_inicial_transporte(kLimitesBaseInicial, 2);
    EXPECT_FALSE(alimentar(c, boa(), 19));
    auto r = passo_controle_transporte(c, boa());
    ASSERT_TRUE(r);
    EXPECT_EQ(c.nivel, 1);
    EXPECT_EQ(*r, (LimitesNivel{30, 2'250'000, 0}));
    EXPECT_EQ(texto_motivo(c.motivo), "recuperacao");
    EXPECT_EQ(c.espera, 5);
    EXPECT_TRUE(c.recuperacao_pendente);
    EXPECT_EQ(c.nivel_recuperado, 1);

    // relayed at level 3 (height 720): going to level 2 raises the height to native
    ControleTransporte d = nivel_inicial_transporte(kLimitesBaseInicial, 3);
    const AmostraTransporte relay = com_rota(boa(), true, false);
    ASSERT_TRUE(passo_controle_transporte(d, relay));
    ASSERT_EQ(d.aplicado.altura, 720u);
    passar_espera(d, relay);
    EXPECT_FALSE(alimentar(d, relay, 119));
    EXPECT_EQ(d.nivel, 3);
    r = passo_controle_transporte(d, relay);
    ASSERT_TRUE(r);
    EXPECT_EQ(d.nivel, 2);
    EXPECT_EQ(*r, (LimitesNivel{24, 1'650'000, 0}));
    EXPECT_EQ(texto_motivo(d.motivo), "recuperacao_resolucao");
}

TEST(PassoControleTransporte, DuasRecuperacoesFalhasAprendemOTetoQueBloqueiaPorCentoEOitenta) {
    ControleTransporte c = novo_controle_transporte();
    alimentar(c, ruim(), 2);
    passar_espera(c);
    alimentar(c, ruim(), 2);
    ASSERT_EQ(c.nivel, 2);

    // first recovery to level 1 fails
    passar_espera(c);
    ASSERT_TRUE(alimentar(c, boa(), 20));
    ASSERT_EQ(c.nivel, 1);
    passar_espera(c);
    ASSERT_TRUE(alimentar(c, ruim(), 2));
    EXPECT_EQ(c.nivel, 2);
    EXPECT_EQ(texto_motivo(c.motivo), "recuperacao_falhou");
    EXPECT_EQ(c.falhas[1], 1);
    EXPECT_FALSE(c.teto_aprendido);

    // the second one teaches the ceiling
    passar_espera(c);
    ASSERT_TRUE(alimentar(c, boa(), 20));
    ASSERT_EQ(c.nivel, 1);
    passar_espera(c);
    auto r = alimentar(c, ruim(), 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (LimitesNivel{24, 1'650'000, 0}));
    EXPECT_EQ(c.nivel, 2);
    EXPECT_EQ(texto_motivo(c.motivo), "teto_aprendido");
    EXPECT_EQ(c.teto_aprendido, 2);
    EXPECT_EQ(c.bloqueio_subida_amostras, 180);
    EXPECT_EQ(c.falhas[1], 0);
    int passos = 0;

    // 2 -> 1 is blocked and flagged
    passos += passar_espera(c);
    EXPECT_FALSE(alimentar(c, boa(), 19));
    passos += 19;
    EXPECT_FALSE(passo_controle_transporte(c, boa()));
    ++passos;
    EXPECT_TRUE(c.subida_bloqueada);
    EXPECT_EQ(c.nivel, 2);
    EXPECT_EQ(c.amostras_boas, 0);
    EXPECT_FALSE(passo_controle_transporte(c, boa()));
    ++passos;
    EXPECT_FALSE(c.subida_bloqueada);  // cleared by every step

    // 3 -> 2, up to the ceiling itself, is allowed
    passos += 2;
    ASSERT_TRUE(alimentar(c, ruim(), 2));
    ASSERT_EQ(c.nivel, 3);
    passos += passar_espera(c);
    passos += 20;
    ASSERT_TRUE(alimentar(c, boa(), 20));
    EXPECT_EQ(c.nivel, 2);
    EXPECT_EQ(texto_motivo(c.motivo), "recuperacao");

    // the block runs out 180 steps after it was learned: ceiling and failures forgotten
    c.falhas[4] = 1;
    while (passos < 179) {
        passo_controle_transporte(c, neutra());
        ++passos;
    }
    EXPECT_EQ(c.teto_aprendido, 2);
    EXPECT_EQ(c.bloqueio_subida_amostras, 1);
    passo_controle_transporte(c, neutra());
    EXPECT_FALSE(c.teto_aprendido);
    EXPECT_EQ(c.bloqueio_subida_amostras, 0);
    EXPECT_EQ(c.falhas[4], 0);
    ASSERT_TRUE(alimentar(c, boa(), 20));
    EXPECT_EQ(c.nivel, 1);
}

TEST(PassoControleTransporte, RotaEConteudoEstaticoComAlturaAdiada) {
    ControleTransporte c = nivel_inicial_transporte(kLimitesBaseInicial, 3);
    c.amostras_desde_altura = 0;  // the height changed a moment ago
    ASSERT_EQ(c.aplicado, (LimitesNivel{18, 1'350'000, 0}));

    // relayed route with static content: the frame rate falls at once, the height waits
    auto r = passo_controle_transporte(c, com_rota(boa(), true, true));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (LimitesNivel{10, 1'350'000, 0}));
    EXPECT_EQ(texto_motivo(c.motivo), "rota");
    EXPECT_EQ(c.espera, 2);

    // the height cap follows at the first step that reaches the same-level check with the
    // count at 20 or more
    int passos = 1;
    std::optional<LimitesNivel> adiada;
    while (!adiada && passos < 40) {
        adiada = passo_controle_transporte(c, com_rota(neutra(), true, true));
        ++passos;
    }
    ASSERT_TRUE(adiada);
    EXPECT_EQ(passos, 20);
    EXPECT_EQ(*adiada, (LimitesNivel{10, 1'350'000, 720}));
    EXPECT_EQ(texto_motivo(c.motivo), "altura_adiada");
    EXPECT_EQ(c.amostras_desde_altura, 0);

    // a relayed route alone, with only its height differing, changes nothing at that moment
    ControleTransporte d = nivel_inicial_transporte(kLimitesBaseInicial, 3);
    d.amostras_desde_altura = 0;
    EXPECT_FALSE(passo_controle_transporte(d, com_rota(boa(), true, false)));
    EXPECT_TRUE(d.rota);
    EXPECT_EQ(texto_motivo(d.motivo), "dica_rede");

    // static content changing alone on a relayed route gives "conteudo_estatico"
    ControleTransporte e = nivel_inicial_transporte(kLimitesBaseInicial, 4);
    e.rota = true;
    r = passo_controle_transporte(e, com_rota(boa(), true, true));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fps, 6u);
    EXPECT_EQ(texto_motivo(e.motivo), "conteudo_estatico");
}

TEST(PassoControleTransporte, ResolucaoCaraCongelaAAltura) {
    ControleTransporte c = novo_controle_transporte({30, 3'000'000, 1080});
    c.resolucao_cara = true;
    const AmostraTransporte relay = com_rota(ruim(), true, false);
    for (int i = 0; i < 400; ++i) {
        auto r = passo_controle_transporte(c, i % 50 < 10 ? relay : com_rota(boa(), true, false));
        if (r) {
            EXPECT_EQ(r->altura, 1080u);
        }
        EXPECT_EQ(c.aplicado.altura, 1080u);
    }
    EXPECT_GT(c.nivel, 2);  // it did move through levels with a height cap
}

TEST(NivelInicialTransporte, ComecaNaDicaSemBloquearSubidas) {
    ControleTransporte c = nivel_inicial_transporte(kLimitesBaseInicial, 7);
    EXPECT_EQ(c.nivel, 5);
    EXPECT_EQ(c.aplicado, (LimitesNivel{5, 360'000, 0}));
    EXPECT_EQ(c.base, kLimitesBaseInicial);
    EXPECT_EQ(c.teto_aprendido, 5);
    EXPECT_EQ(c.bloqueio_subida_amostras, 0);
    EXPECT_EQ(c.amostras_desde_altura, 20);
    EXPECT_EQ(texto_motivo(c.motivo), "dica_rede");
    // the hint only reports: recovery goes on at once
    ASSERT_TRUE(alimentar(c, boa(), 20));
    EXPECT_EQ(c.nivel, 4);
    EXPECT_EQ(c.teto_aprendido, 5);

    ControleTransporte z = nivel_inicial_transporte({30, 3'000'000, 1080}, 0);
    EXPECT_EQ(z.aplicado, (LimitesNivel{30, 3'000'000, 1080}));
}

TEST(RedefinirControleTransporte, ZeraOEstadoEGuardaAsFlags) {
    ControleTransporte c = novo_controle_transporte();
    c.rota = true;
    c.conteudo_estatico = true;
    c.resolucao_cara = true;
    c.nivel = 4;
    c.teto_aprendido = 3;
    c.bloqueio_subida_amostras = 50;
    c.falhas[2] = 1;
    c.recuperacao_pendente = true;
    c.amostras_boas = 7;
    c.subida_bloqueada = true;
    c.amostras_desde_altura = 3;
    redefinir_controle_transporte(c, {15, 1'500'000, 720});
    EXPECT_EQ(c.base, (LimitesNivel{15, 1'500'000, 720}));
    EXPECT_EQ(c.aplicado, c.base);
    EXPECT_EQ(c.nivel, 0);
    EXPECT_EQ(c.espera, 2);
    EXPECT_FALSE(c.teto_aprendido);
    EXPECT_EQ(c.bloqueio_subida_amostras, 0);
    EXPECT_EQ(c.falhas[2], 0);
    EXPECT_FALSE(c.recuperacao_pendente);
    EXPECT_EQ(c.amostras_boas, 0);
    EXPECT_FALSE(c.subida_bloqueada);
    EXPECT_EQ(c.amostras_desde_altura, 20);
    EXPECT_EQ(texto_motivo(c.motivo), "preferencia");
    EXPECT_TRUE(c.rota);
    EXPECT_TRUE(c.conteudo_estatico);
    EXPECT_TRUE(c.resolucao_cara);
}

}  // namespace
