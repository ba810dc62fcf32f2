// Readers of the file channel: frames, the manifest, the new-item index, and the path rules.
// A path that passes the rules always joins inside its base folder.
#include "transferencia/caminhos.hpp"
#include "transferencia/manifesto.hpp"
#include "transferencia/quadros.hpp"

#include <telvix/core/log.hpp>

#include <cstdlib>

using namespace telvix::app;
namespace fs = std::filesystem;

namespace {

// Aborts instead of using assert, so the check also holds in builds with NDEBUG, and libFuzzer
// records the abort as a crash with its input.
void exigir(bool condicao) {
    if (!condicao) {
        std::abort();
    }
}

// Rejected text ends the check early; the requirements below bind only what
// sanear_caminho_relativo accepts.
void verificar_caminho(std::string_view texto) {
    auto caminho = sanear_caminho_relativo(texto);
    if (!caminho) {
        return;
    }
    exigir(!caminho->componentes.empty() &&
           caminho->componentes.size() <= LIMITE_COMPONENTES_CAMINHO);
    const fs::path base = "/destino/base";
    auto junto = juntar_caminho_seguro(base, caminho->caminho());
    exigir(junto.has_value());
    // Purely textual, so no folder has to exist. A result of /destino/base/a gives the relative
    // path "a", while /destino/x would give "../x" and abort.
    auto normal = junto->lexically_normal();
    auto relativo = normal.lexically_relative(base);
    exigir(!relativo.empty() && *relativo.begin() != "..");
    // Also rules out the base folder itself: its relative path "." passes the line above, but its
    // parent /destino fails here.
    exigir(normal.parent_path().string().starts_with(base.string()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    std::span<const std::uint8_t> bytes(dados, tamanho);
    // The whole input is tried as a path before it is read as a frame, so inputs that are no valid
    // frame still exercise the path rules.
    verificar_caminho({reinterpret_cast<const char*>(dados), tamanho});
    (void)nome_reservado({reinterpret_cast<const char*>(dados), tamanho});

    auto quadro = ler_quadro(bytes);
    if (!quadro) {
        return 0;
    }
    switch (quadro->opcode) {
        case Opcode::Manifesto: {
            (void)manifesto_pede_pasta_escolhida(quadro->payload);
            auto m = ler_manifesto_transferencia(quadro->payload);
            if (m) {
                exigir(id_transferencia_valido(m->id));
                exigir(m->itens.size() <= LIMITE_ITENS_TRANSFERENCIA);
                exigir(m->tamanho_total() <= LIMITE_BYTES_TRANSFERENCIA);
                for (const auto& item : m->itens) {
                    // Root and item are joined first and checked as one path, since the item lands
                    // under the root.
                    exigir(juntar_caminho_seguro("/d", fs::path(m->raiz) / item.caminho.caminho())
                               .has_value());
                }
            }
            break;
        }
        case Opcode::NovoItem:
            (void)ler_indice_novo_item(quadro->payload);
            break;
        default:
            break;
    }
    return 0;
}
