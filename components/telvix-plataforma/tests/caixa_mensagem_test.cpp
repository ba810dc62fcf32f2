/*
 * Checks when a screen counts as available, and that a message goes to standard error when none
 * does. The tests change the process environment and leave it changed.
 */
#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/caixa_mensagem.hpp>

#include <gtest/gtest.h>

using namespace telvix::plataforma;

TEST(CaixaMensagem, SemTelaOTextoVaiParaAErroPadrao) {
    remover_variavel_ambiente("DISPLAY");
    remover_variavel_ambiente("WAYLAND_DISPLAY");
    EXPECT_FALSE(tela_disponivel());
    ::testing::internal::CaptureStderr();
    mostrar_caixa_mensagem("Telvix", "linha 1\nlinha 2", IconeCaixa::Informacao);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Telvix: linha 1\nlinha 2\n");
}

TEST(CaixaMensagem, PlataformaInvisivelContaComoSemTela) {
    definir_variavel_ambiente("DISPLAY", ":0");
    // DISPLAY is set, so the answer has to come from the platform name.
    definir_variavel_ambiente("QT_QPA_PLATFORM", "offscreen");
    EXPECT_FALSE(tela_disponivel());
}

TEST(CaixaMensagem, DisplayQueNaoAbreContaComoSemTela) {
    // Clears the "offscreen" set above, which would hide the failure to open the display.
    remover_variavel_ambiente("QT_QPA_PLATFORM");
    definir_variavel_ambiente("DISPLAY", ":4321");
    EXPECT_FALSE(tela_disponivel());
}
