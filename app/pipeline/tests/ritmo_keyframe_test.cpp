#include "pipeline/ritmo_keyframe.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace telvix::pipeline;
using namespace std::chrono_literals;

TEST(RitmoKeyframe, OProximoEsperaOEnlaceCarregarODobroDoUltimo) {
    struct Caso {
        const char* nome;
        std::uint32_t bytes;
        std::uint32_t bitrate;
        Duracao depois;
        bool livre;
    };
    const std::vector<Caso> casos = {
        // 45000 bytes at 360 kbps: 1 s on the link, 2 s between key frames
        {"estreito, cedo", 45'000, 360'000, 1999ms, false},
        {"estreito, na hora", 45'000, 360'000, 2000ms, true},
        // the same key frame at 3 Mbps: 240 ms
        {"largo, cedo", 45'000, 3'000'000, 239ms, false},
        {"largo, na hora", 45'000, 3'000'000, 240ms, true},
        // never longer than 4 s, whatever the size or the bitrate
        {"enorme", 200'000, 300'000, 4000ms, true},
        {"enorme, cedo", 200'000, 300'000, 3999ms, false},
        {"sem bitrate", 1'000, 0, 4000ms, true},
        {"sem bitrate, cedo", 1'000, 0, 3s, false},
    };
    const Instante t0 = Instante{} + 1000s;
    for (const Caso& c : casos) {
        RitmoKeyframe r;
        EXPECT_TRUE(r.livre(t0, c.bitrate)) << c.nome << ": nothing before the first";
        r.registrar(t0, c.bytes);
        EXPECT_FALSE(r.livre(t0, c.bitrate)) << c.nome;
        EXPECT_EQ(r.livre(t0 + c.depois, c.bitrate), c.livre) << c.nome;
    }
    // a clock that went back never blocks
    RitmoKeyframe r;
    r.registrar(t0, 45'000);
    EXPECT_TRUE(r.livre(t0 - 1s, 360'000));
}
