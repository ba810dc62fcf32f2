#pragma once
// The tests' native Wayland window (telvix_janela_wayland, named by TELVIX_JANELA_WAYLAND),
// started for as long as the object lives, with the lines it reports.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvix::teste {

class JanelaWayland {
  public:
    // Starts the window painted `cor` (#rrggbb) and waits until it is shown. Nothing when it
    // could not start. `marcas`: small marks it paints later ("MS,X,Y,L,A,#rrggbb", see
    // janela_wayland.cpp).
    static std::unique_ptr<JanelaWayland> abrir(const std::string& cor,
                                                const std::vector<std::string>& marcas = {});
    ~JanelaWayland();
    bool pronta() const { return pronta_; }
    // The next line it reports ("botao desce 272 10 20", see janela_wayland.cpp), within
    // `espera`.
    std::optional<std::string> linha(std::chrono::milliseconds espera);

  private:
    JanelaWayland() = default;
    int pid_ = -1;
    int fd_ = -1;
    bool pronta_ = false;
    std::string pendente_;
};

}  // namespace telvix::teste
