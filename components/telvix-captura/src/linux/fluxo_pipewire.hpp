#pragma once
// One PipeWire video stream of the desktop's screen cast, received on a thread loop of its
// own. The newest picture is kept until it is taken (older ones go back to the desktop at once);
// a picture taken is copied out of the desktop's shared memory into a texture of the pool and its
// buffer goes back at once. Cursor and damage metadata are collected as they come.
#include <telvix/captura/duplicacao.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace telvix::captura::wayland {

struct EstadoFluxo;

// What the stream reported since the last look.
struct NovidadesFluxo {
    bool encerrado = false;  // the desktop stopped the stream (or the connection broke)
    std::optional<std::pair<std::uint32_t, std::uint32_t>> tamanho;  // new picture size
    std::optional<FormaCursor> forma;
    std::optional<PosicaoCursor> posicao;  // stream coordinates
    bool imagem = false;                   // a new picture is waiting
};

struct ImagemFluxo {
    TexturaDoPool textura;
    std::vector<Retangulo> sujos;  // empty: the desktop said nothing, take it as changed whole
    bool dano_informado = false;   // the desktop sends damage metadata
    std::uint32_t largura = 0, altura = 0;
    std::uint64_t impressao = 0;  // of the picture's pixels: equal pictures have equal ones
};

class FluxoPipewire {
  public:
    // Connects to the desktop's media server through `fd` (taken over) and to node `no`.
    static ResultadoCaptura<std::unique_ptr<FluxoPipewire>> abrir(int fd, std::uint32_t no);
    ~FluxoPipewire();
    FluxoPipewire(const FluxoPipewire&) = delete;
    FluxoPipewire& operator=(const FluxoPipewire&) = delete;

    // Waits at most `espera` for news (returns at once when some are pending).
    NovidadesFluxo esperar(std::chrono::nanoseconds espera);
    // The newest picture, copied; none when no new one came since the last.
    std::optional<ImagemFluxo> tomar(const std::shared_ptr<PoolTexturas>& pool);

    // Asks the desktop for a picture now: pauses the stream and starts it again, which makes
    // the desktop paint afresh. For a first picture that never came (mutter may paint before
    // the stream is ready to take it, and a still screen paints nothing after that).
    void pedir_quadro();

  private:
    FluxoPipewire();
    std::shared_ptr<EstadoFluxo> e_;
};

}  // namespace telvix::captura::wayland
