#include <telvix/input/injetor.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

namespace ip = telvix::input_proto;
using namespace telvix::input;

namespace {

// Records every call; injects `aceitar` records of each call (all when unset).
struct SaidaFalsa : SaidaInput {
    DesktopVirtual desktop{0, 0, 1920, 1080};
    std::optional<std::uint32_t> aceitar;
    std::vector<std::vector<EventoInput>> chamadas;
    DesktopVirtual desktop_virtual() override { return desktop; }
    std::uint32_t enviar(std::span<const EventoInput> eventos) override {
        chamadas.emplace_back(eventos.begin(), eventos.end());
        return aceitar ? *aceitar : static_cast<std::uint32_t>(eventos.size());
    }
};

constexpr std::uint32_t kMove = 0xC001;

EventoInput mov(std::int32_t x, std::int32_t y) {
    return EventoMouse{x, y, 0, kMove};
}
EventoInput tecla(std::uint16_t sc, std::uint32_t flags) {
    return EventoTeclado{sc, flags};
}
EventoInput mouse(std::uint32_t flags, std::int32_t dados = 0) {
    return EventoMouse{0, 0, dados, flags};
}

}  // namespace

TEST(InjetorInput, MovimentosNormalizadosSobreOMonitor) {
    struct Caso {
        std::optional<RetanguloMonitor> monitor;
        DesktopVirtual desktop;
        std::uint16_t x, y;
        std::int32_t nx, ny;
    };
    const Caso casos[] = {
        {RetanguloMonitor{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 0, 0, 0, 0},
        {RetanguloMonitor{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 65535, 65535, 65535, 65535},
        // the middle of the range is the first pixel of the right half, 960
        {RetanguloMonitor{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 32768, 0, 32784, 0},
        // second monitor: pixels 1920 and 3839
        {RetanguloMonitor{1920, 0, 3840, 1080}, {0, 0, 3840, 1080}, 0, 0, 32776, 0},
        {RetanguloMonitor{1920, 0, 3840, 1080}, {0, 0, 3840, 1080}, 65535, 0, 65535, 0},
        // monitor left of the primary: pixel -1920 and -1
        {RetanguloMonitor{-1920, 0, 0, 1080}, {-1920, 0, 5760, 1080}, 0, 0, 0, 0},
        {RetanguloMonitor{-1920, 0, 0, 1080}, {-1920, 0, 5760, 1080}, 65535, 0, 21837, 0},
        // a one-pixel monitor puts everything on its first column and row
        {RetanguloMonitor{100, 50, 101, 51}, {0, 0, 1001, 1001}, 65535, 65535, 6553, 3276},
        // a desktop narrower than 3 pixels divides by 1: right of the origin is the far edge
        {RetanguloMonitor{0, 0, 2, 2}, {0, 0, 2, 2}, 65535, 0, 65535, 0},
        {RetanguloMonitor{0, 0, 2, 2}, {0, 0, 2, 2}, 0, 0, 0, 0},
        // without a monitor the position passes unchanged
        {std::nullopt, {0, 0, 1920, 1080}, 1000, 2000, 1000, 2000},
    };
    for (const auto& c : casos) {
        auto saida = std::make_shared<SaidaFalsa>();
        saida->desktop = c.desktop;
        InjetorInput inj(saida, c.monitor);
        ASSERT_TRUE(inj.injetar(ip::MouseMove{c.x, c.y}));
        ASSERT_TRUE(inj.injetar(ip::PointerMove{99, c.x, c.y}));
        ASSERT_EQ(saida->chamadas.size(), 2u);
        EXPECT_EQ(saida->chamadas[0], std::vector{mov(c.nx, c.ny)}) << c.x << "," << c.y;
        EXPECT_EQ(saida->chamadas[1], saida->chamadas[0]);
    }
}

namespace {

// A virtual desktop 65536 pixels wide and tall: its absolute positions are its pixels counted
// from its origin, so the tests below read the chosen pixel straight from the position.
constexpr std::int32_t kOrigem = -30000;
constexpr DesktopVirtual kDesktopUnitario{kOrigem, kOrigem, 65536, 65536};

std::pair<std::int64_t, std::int64_t> pixel_de(std::uint16_t x, std::uint16_t y,
                                               const RetanguloMonitor& m) {
    const auto [nx, ny] = normalizar_posicao(x, y, m, kDesktopUnitario);
    return {std::int64_t{nx} + kOrigem, std::int64_t{ny} + kOrigem};
}

std::int64_t pixel_x(std::uint16_t x, const RetanguloMonitor& m) {
    return pixel_de(x, 0, m).first;
}

}  // namespace

TEST(InjetorInput, CentroDeCadaPixelDaTabelaCaiNessePixel) {
    std::ifstream f(TELVIX_VETORES_PONTEIRO);
    const auto casos = nlohmann::json::parse(f).at("casos");
    ASSERT_FALSE(casos.empty());
    for (const auto& c : casos) {
        const int largura = c.at("largura");
        const int pixel = c.at("pixel");
        const auto valor = c.at("valor").get<std::uint16_t>();
        // as the only monitor, and as a second monitor right of another as wide
        for (const int esquerda : {0, largura}) {
            const RetanguloMonitor m{esquerda, 10, esquerda + largura, 10 + largura};
            const auto [px, py] = pixel_de(valor, valor, m);
            EXPECT_EQ(px, esquerda + pixel) << largura << " " << pixel;
            EXPECT_EQ(py, 10 + pixel) << largura << " " << pixel;
        }
    }
}

TEST(InjetorInput, FaixaInteiraCobreCadaPixelEmFatiasIguais) {
    for (const int largura : {1280, 1366, 1920, 3840, 7680, 1, 2, 3}) {
        for (const int esquerda : {0, 1920, -largura}) {
            const RetanguloMonitor m{esquerda, 0, esquerda + largura, 1};
            std::vector<int> fatia(static_cast<std::size_t>(largura), 0);
            std::int64_t anterior = esquerda;
            for (std::uint32_t v = 0; v <= 65535; ++v) {
                const std::int64_t px = pixel_x(static_cast<std::uint16_t>(v), m);
                ASSERT_GE(px, anterior) << largura << " " << v;
                ASSERT_LE(px, anterior + 1) << largura << " " << v;
                ASSERT_LT(px, esquerda + largura) << largura << " " << v;
                ++fatia[static_cast<std::size_t>(px - esquerda)];
                anterior = px;
            }
            EXPECT_EQ(pixel_x(0, m), esquerda);
            EXPECT_EQ(pixel_x(65535, m), esquerda + largura - 1);
            // every pixel is reached, each by a slice of the same size give or take one
            const auto [menor, maior] = std::minmax_element(fatia.begin(), fatia.end());
            EXPECT_GE(*menor, 65536 / largura) << largura;
            EXPECT_LE(*maior, 65536 / largura + 1) << largura;
        }
    }
}

TEST(InjetorInput, CentroDeQualquerPixelMostradoEmEscalaCaiNoPixelDoMonitor) {
    // The page sends ceil(f × 65536) for the point f (0..1) of the shown picture; the centre of
    // a shown pixel lands on the monitor's pixel under that same point, and where that centre
    // is a corner of monitor pixels (an even ratio), on the pixel after the corner.
    struct Caso {
        int monitor, mostrada;
    };
    for (const auto [monitor, mostrada] :
         {Caso{1920, 1280}, Caso{3840, 1280}, Caso{2560, 1280}, Caso{3840, 1920}, Caso{1920, 1152},
          Caso{1280, 1280}, Caso{7680, 2560}, Caso{7680, 1280}, Caso{1280, 3840}}) {
        const RetanguloMonitor m{0, 0, monitor, 1};
        for (int i = 0; i < mostrada; ++i) {
            const std::int64_t num = (2 * std::int64_t{i} + 1) * 65536;
            const auto valor =
                static_cast<std::uint16_t>((num + 2 * mostrada - 1) / (2 * mostrada));
            const std::int64_t esperado = (2 * std::int64_t{i} + 1) * monitor / (2 * mostrada);
            ASSERT_EQ(pixel_x(valor, m), esperado) << monitor << "@" << mostrada << " " << i;
        }
    }
}

TEST(InjetorInput, BotoesRodaETeclasComSeusFlags) {
    struct Caso {
        ip::MensagemInput m;
        std::vector<EventoInput> esperado;
    };
    const Caso casos[] = {
        {ip::MouseButton{0, true}, {mouse(0x0002)}},
        {ip::MouseButton{0, false}, {mouse(0x0004)}},
        {ip::MouseButton{1, true}, {mouse(0x0008)}},
        {ip::MouseButton{1, false}, {mouse(0x0010)}},
        {ip::MouseButton{2, true}, {mouse(0x0020)}},
        {ip::MouseButton{2, false}, {mouse(0x0040)}},
        {ip::MouseButton{3, true}, {mouse(0x0080, 1)}},
        {ip::MouseButton{3, false}, {mouse(0x0100, 1)}},
        {ip::MouseButton{4, true}, {mouse(0x0080, 2)}},
        {ip::MouseButton{4, false}, {mouse(0x0100, 2)}},
        {ip::MouseWheel{-120, 120}, {mouse(0x0800, -120), mouse(0x1000, 120)}},
        {ip::MouseWheel{240, 0}, {mouse(0x0800, 240)}},
        {ip::MouseWheel{0, -30}, {mouse(0x1000, -30)}},
        {ip::Key{0x1E, true, false}, {tecla(0x1E, 0x0008)}},
        {ip::Key{0x1E, false, false}, {tecla(0x1E, 0x000A)}},
        {ip::Key{0x48, true, true}, {tecla(0x48, 0x0009)}},
        {ip::Key{0x48, false, true}, {tecla(0x48, 0x000B)}},
    };
    for (const auto& c : casos) {
        auto saida = std::make_shared<SaidaFalsa>();
        InjetorInput inj(saida, RetanguloMonitor{0, 0, 1920, 1080});
        ASSERT_TRUE(inj.injetar(c.m)) << ip::nome_mensagem(c.m);
        ASSERT_EQ(saida->chamadas.size(), 1u);
        EXPECT_EQ(saida->chamadas[0], c.esperado) << ip::nome_mensagem(c.m);
    }
}

TEST(InjetorInput, MensagensSemInjecaoNaoChamamASaida) {
    auto saida = std::make_shared<SaidaFalsa>();
    saida->aceitar = 0;  // anything sent would fail
    InjetorInput inj(saida, std::nullopt);
    EXPECT_TRUE(inj.injetar(ip::MouseWheel{0, 0}));
    EXPECT_TRUE(inj.injetar(ip::InputPing{7}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(inj.injetar(ip::ClipboardText{"x"}));
        EXPECT_TRUE(inj.injetar(ip::SpecialAction{}));
    }
    EXPECT_TRUE(saida->chamadas.empty());
}

TEST(InjetorInput, ContabilidadeDoQueFicouPressionado) {
    auto saida = std::make_shared<SaidaFalsa>();
    InjetorInput inj(saida, std::nullopt);
    ASSERT_TRUE(inj.injetar(ip::Key{0x1E, true, false}));
    ASSERT_TRUE(inj.injetar(ip::Key{0x1E, true, false}));  // repeat keeps one entry
    ASSERT_TRUE(inj.injetar(ip::Key{0x1D, true, true}));   // right Ctrl differs from left
    ASSERT_TRUE(inj.injetar(ip::Key{0x1D, true, false}));
    ASSERT_TRUE(inj.injetar(ip::Key{0x1D, false, true}));
    ASSERT_TRUE(inj.injetar(ip::MouseButton{2, false}));  // release of what is not held
    EXPECT_EQ(saida->chamadas.size(), 6u);
    EXPECT_EQ(inj.teclas(), (std::vector<TeclaPressionada>{{0x1E, false}, {0x1D, false}}));
    EXPECT_TRUE(inj.botoes().empty());

    saida->chamadas.clear();
    ASSERT_TRUE(inj.liberar_tudo());
    EXPECT_EQ(saida->chamadas,
              (std::vector<std::vector<EventoInput>>{{tecla(0x1E, 0x000A), tecla(0x1D, 0x000A)}}));
    EXPECT_TRUE(inj.teclas().empty());
    saida->chamadas.clear();
    ASSERT_TRUE(inj.liberar_tudo());  // nothing held: nothing sent
    EXPECT_TRUE(saida->chamadas.empty());
}

TEST(InjetorInput, LiberarTudoNaOrdemEmQueFoiPressionado) {
    auto saida = std::make_shared<SaidaFalsa>();
    InjetorInput inj(saida, std::nullopt);
    ASSERT_TRUE(inj.injetar(ip::Key{0x1E, true, false}));  // A
    ASSERT_TRUE(inj.injetar(ip::Key{0x2A, true, false}));  // Shift
    ASSERT_TRUE(inj.injetar(ip::MouseButton{0, true}));
    ASSERT_TRUE(inj.injetar(ip::MouseButton{1, true}));
    ASSERT_TRUE(inj.injetar(ip::MouseButton{0, true}));
    saida->chamadas.clear();
    ASSERT_TRUE(inj.liberar_tudo());
    EXPECT_EQ(saida->chamadas,
              (std::vector<std::vector<EventoInput>>{
                  {tecla(0x1E, 0x000A), tecla(0x2A, 0x000A), mouse(0x0004), mouse(0x0010)}}));
}

TEST(InjetorInput, RecusaNaoMudaAsListasEODropLiberaOQueSobrou) {
    auto saida = std::make_shared<SaidaFalsa>();
    {
        InjetorInput inj(saida, std::nullopt);
        saida->aceitar = 0;
        auto r = inj.injetar(ip::Key{0x1E, true, false});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (ErroInjecao{1, 0}));
        EXPECT_EQ(r.error().texto(), "SendInput injetou 0/1 eventos");
        EXPECT_TRUE(inj.teclas().empty());  // a refused press records nothing

        saida->aceitar.reset();
        ASSERT_TRUE(inj.injetar(ip::Key{0x1E, true, false}));
        ASSERT_TRUE(inj.injetar(ip::MouseButton{0, true}));
        saida->aceitar = 0;
        ASSERT_FALSE(inj.injetar(ip::Key{0x1E, false, false}));  // refused release keeps it
        saida->aceitar = 1;
        auto lib = inj.liberar_tudo();
        ASSERT_FALSE(lib);
        EXPECT_EQ(lib.error(), (ErroInjecao{2, 1}));
        EXPECT_EQ(inj.teclas().size(), 1u);
        EXPECT_EQ(inj.botoes().size(), 1u);

        // a moved injector hands its lists on; the moved-from one releases nothing
        InjetorInput outro(std::move(inj));
        saida->aceitar.reset();
        saida->chamadas.clear();
    }
    EXPECT_EQ(saida->chamadas,
              (std::vector<std::vector<EventoInput>>{{tecla(0x1E, 0x000A), mouse(0x0004)}}));
}
