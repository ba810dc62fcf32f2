#pragma once
// A video stream of the test's own on the desktop session's PipeWire (pipewire-0 in
// XDG_RUNTIME_DIR), standing in for a desktop's screen cast where the test must decide what it
// sends and when: pictures of one colour, each one sent when asked for, and a new size when told.
#include <cstdint>
#include <memory>

namespace telvix::teste {

class FontePipewire {
  public:
    // A stream of `largura` x `altura` pictures of colour `cor` (0xRRGGBB); nothing when the
    // media server cannot be reached.
    static std::unique_ptr<FontePipewire> abrir(std::uint32_t largura, std::uint32_t altura,
                                                std::uint32_t cor);
    ~FontePipewire();

    // The stream's node, for a consumer to connect to.
    std::uint32_t no() const;
    // Sends one picture now (of the size in force).
    void enviar();
    // From now on the pictures have this size (the consumer is told the new format first).
    void redimensionar(std::uint32_t largura, std::uint32_t altura);

    // A new connection to the session's media server: a socket the caller owns, or -1.
    static int conectar();

    struct Estado;

  private:
    FontePipewire();
    std::unique_ptr<Estado> e_;
};

}  // namespace telvix::teste
