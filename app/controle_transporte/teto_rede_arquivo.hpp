#pragma once
// The stored ceiling in "rede-teto.txt" of the per-machine data folder.
#include "controle_transporte/teto_rede.hpp"

#include <telvix/core/relogio.hpp>

namespace telvix::app {

class TetoRedeArquivo final : public ArmazemTetoRede {
  public:
    // `relogio` gives the time written and the age of what is read.
    explicit TetoRedeArquivo(const Relogio& relogio = RelogioReal::instancia())
        : relogio_(relogio) {}
    std::optional<std::uint8_t> ler_teto_rede() override;
    void gravar_teto_rede(std::uint8_t nivel) override;

  private:
    const Relogio& relogio_;
};

}  // namespace telvix::app
