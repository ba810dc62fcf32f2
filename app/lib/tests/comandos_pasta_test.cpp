// The folder commands through the bridge: reading and setting the folder for received files.
#include "lib/comandos_pasta.hpp"
#include "desktop/tests/shell_fake.hpp"
#include "lib/comandos.hpp"
#include "lib/identificadores.hpp"

#include <telvix/core/uuid.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

using namespace telvix::app;
using teste::AplicacaoFalsa;
using teste::invocar;
using json = nlohmann::json;
namespace fs = std::filesystem;

TEST(ComandosPasta, DefinirValidaGuardaEAtualDevolve) {
    AplicacaoFalsa f;
    // The random UUID gives a folder that doesn't exist yet, which is what lets the test prove
    // that the command creates it.
    const auto pasta =
        fs::temp_directory_path() / ("telvix-cmd-pasta-" + telvix::texto_uuid(novo_uuid_v4()));
    EXPECT_EQ(invocar(f.app, "definir_destino_transferencia", json{{"caminho", "relativo"}}),
              (json{{"erro", "use um caminho completo, por exemplo C:\\Telvix"}}));
    EXPECT_EQ(invocar(f.app, "definir_destino_transferencia", json{{"caminho", " "}}),
              (json{{"erro", "informe uma pasta"}}));
    const auto definido =
        invocar(f.app, "definir_destino_transferencia", json{{"caminho", pasta.string()}});
    ASSERT_TRUE(fs::is_directory(pasta));  // created
    // The reply is the canonical path, which can differ from the text sent when the temporary
    // folder is reached through a link. The query below must return that same form.
    EXPECT_EQ(definido, (json{{"ok", fs::canonical(pasta).string()}}));
    EXPECT_EQ(invocar(f.app, "pasta_transferencia_atual", json::object()),
              (json{{"ok", fs::canonical(pasta).string()}}));
    fs::remove_all(pasta);
}

TEST(ComandosPasta, RetanguloDaJanelaQuePedeODialogo) {
    using telvix::plataforma::GeometriaJanela;
    using telvix::plataforma::RetanguloTela;
    constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
    // Each pair turns position and size into left, top, right and bottom: x 100 with width 900
    // gives right 1000, and y 50 with height 760 gives bottom 810. Negative sizes count as zero,
    // so the third rectangle is empty at its origin. In the last row MAX - 10 + 100 would overflow
    // and stops at MAX.
    const std::vector<std::pair<GeometriaJanela, RetanguloTela>> casos{
        {{100, 50, 900, 760}, {100, 50, 1000, 810}},
        {{-1920, -20, 1920, 1080}, {-1920, -20, 0, 1060}},
        {{10, 20, -5, -1}, {10, 20, 10, 20}},
        {{MAX - 10, MAX - 1, 100, 1}, {MAX - 10, MAX - 1, MAX, MAX}},
    };
    for (const auto& [geometria, esperado] : casos)
        EXPECT_EQ(retangulo_da_janela(geometria), esperado) << geometria.x << "," << geometria.y;
    // When the geometry can't be read, the result is a default rectangle and not an error, so the
    // caller needs no failure path.
    EXPECT_EQ(retangulo_da_janela(telvix::falha("janela inexistente")), RetanguloTela{});
}
