#pragma once
// Waiting for the next copy of the image from a capture, skipping its other events.
#include <telvix/captura/duplicacao.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

// Calls until a frame arrives (other events are skipped), or gives up after `tentativas`.
inline std::optional<telvix::captura::Quadro> proximo_quadro_real(
    telvix::captura::DuplicacaoDxgi& d, int tentativas = 20) {
    using telvix::captura::Quadro;
    for (int i = 0; i < tentativas; ++i) {
        auto r = d.proximo_quadro(std::chrono::milliseconds(100));
        EXPECT_TRUE(r) << r.error().texto();
        if (!r)
            return std::nullopt;
        if (*r && std::holds_alternative<Quadro>(**r))
            return std::get<Quadro>(std::move(**r));
    }
    return std::nullopt;
}
