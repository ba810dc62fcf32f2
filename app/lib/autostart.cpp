/*
 * Reads and switches start-up with the user's session on top of the platform layer, and turns its
 * failures into Portuguese messages. Management by the installation takes precedence: it counts as
 * on, and it blocks changes before the user's entry is touched.
 */
#include "lib/autostart.hpp"

#include <telvix/plataforma/autostart.hpp>

#include <string>
#include <vector>

namespace telvix::app {

namespace pl = telvix::plataforma;

namespace {
std::string codigo(const FonteErro& f) {
    // Negative codes are shown as 0, so -5 gives "0" while 5 gives "5".
    return std::to_string(static_cast<std::uint64_t>(f.codigo < 0 ? 0 : f.codigo));
}
}  // namespace

bool autostart_gerenciado() {
    return pl::inicio_gerenciado_pela_instalacao();
}

bool autostart_ativo() {
    return autostart_gerenciado() || pl::entrada_inicio_existe();
}

Resultado<bool> definir_autostart(bool ativo) {
    if (autostart_gerenciado())
        return falha(
            "o início automático é configurado pela instalação e não pode ser alterado aqui");
    if (ativo) {
        static const std::vector<std::string> argumentos{"--background"};
        auto r = pl::gravar_entrada_inicio(argumentos);
        if (!r) {
            const auto& f = r.error();
            // The message depends on the step that failed: only the executable step carries the
            // platform's own text, and the write step shows just the numeric code.
            switch (f.etapa) {
                case pl::FalhaInicio::Etapa::Abrir:
                    return falha("não foi possível abrir a pasta de início automático");
                case pl::FalhaInicio::Etapa::Executavel:
                    return falha("não foi possível localizar o executável: " + f.fonte.mensagem);
                case pl::FalhaInicio::Etapa::Gravar:
                case pl::FalhaInicio::Etapa::Remover:
                    return falha("não foi possível configurar a inicialização (" + codigo(f.fonte) +
                                 ")");
            }
        }
        // The state is read again instead of assuming that the write took effect.
        return autostart_ativo();
    }
    auto r = pl::remover_entrada_inicio();
    if (!r)
        return falha("não foi possível remover a inicialização (" + codigo(r.error().fonte) + ")");
    return autostart_ativo();
}

}  // namespace telvix::app
