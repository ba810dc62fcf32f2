// The folder commands through the bridge: reading and setting the folder for received files.
#include "desktop/tests/shell_fake.hpp"
#include "lib/comandos.hpp"
#include "lib/identificadores.hpp"

#include <telvix/core/uuid.hpp>

#include <gtest/gtest.h>

#include <filesystem>

using namespace telvix::app;
using teste::AplicacaoFalsa;
using teste::invocar;
using json = nlohmann::json;
namespace fs = std::filesystem;

TEST(ComandosPasta, DefinirValidaGuardaEAtualDevolve) {
    AplicacaoFalsa f;
    const auto pasta =
        fs::temp_directory_path() / ("telvix-cmd-pasta-" + telvix::texto_uuid(novo_uuid_v4()));
    EXPECT_EQ(invocar(f.app, "definir_destino_transferencia", json{{"caminho", "relativo"}}),
              (json{{"erro", "use um caminho completo, por exemplo C:\\Telvix"}}));
    EXPECT_EQ(invocar(f.app, "definir_destino_transferencia", json{{"caminho", " "}}),
              (json{{"erro", "informe uma pasta"}}));
    const auto definido =
        invocar(f.app, "definir_destino_transferencia", json{{"caminho", pasta.string()}});
    ASSERT_TRUE(fs::is_directory(pasta));  // created
    EXPECT_EQ(definido, (json{{"ok", fs::canonical(pasta).string()}}));
    EXPECT_EQ(invocar(f.app, "pasta_transferencia_atual", json::object()),
              (json{{"ok", fs::canonical(pasta).string()}}));
    fs::remove_all(pasta);
}
