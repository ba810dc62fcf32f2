#pragma once
// The learned network ceiling kept between sessions in "rede-teto.txt" (per-machine data
// folder): the level a controller learned, with the time it was written. A session started
// within a day of that time begins at that level.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace telvix::app {

// Reading and writing of the stored ceiling. The host session owns one and hands it to its
// image configuration; tests use an in-memory one.
class ArmazemTetoRede {
  public:
    virtual ~ArmazemTetoRede() = default;
    // The stored level when the file parses and was written at most a day ago. A time stamp
    // in the future counts as expired. None otherwise; never fails.
    virtual std::optional<std::uint8_t> ler_teto_rede() = 0;
    // Stores the level with the current time. A failed write leaves the previous file and is
    // not reported.
    virtual void gravar_teto_rede(std::uint8_t nivel) = 0;
};

// A store made of two functions, for the local-data module's file operations:
//   ArmazemTetoRedeFuncoes armazem{[&r] { return ler_teto_rede(r); },
//                                  [&r](std::uint8_t n) { gravar_teto_rede(n, r); }};
class ArmazemTetoRedeFuncoes final : public ArmazemTetoRede {
  public:
    ArmazemTetoRedeFuncoes(std::function<std::optional<std::uint8_t>()> ler,
                           std::function<void(std::uint8_t)> gravar)
        : ler_(std::move(ler)), gravar_(std::move(gravar)) {}
    std::optional<std::uint8_t> ler_teto_rede() override { return ler_ ? ler_() : std::nullopt; }
    void gravar_teto_rede(std::uint8_t nivel) override {
        if (gravar_)
            gravar_(nivel);
    }

  private:
    std::function<std::optional<std::uint8_t>()> ler_;
    std::function<void(std::uint8_t)> gravar_;
};

}  // namespace telvix::app
