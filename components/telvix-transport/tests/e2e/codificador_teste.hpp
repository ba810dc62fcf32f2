#pragma once
// A small H.264 encoder for the end-to-end test: synthetic moving frames, constrained
// baseline, no periodic key frames (only the ones asked for).
#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CodificadorTeste {
  public:
    CodificadorTeste(int largura, int altura, int fps);
    ~CodificadorTeste();
    bool pronto() const { return ctx_ != nullptr; }
    // One access unit (Annex B); `chave` forces a key frame.
    std::vector<std::uint8_t> codificar(bool chave, bool* saiu_chave = nullptr);

  private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* quadro_ = nullptr;
    AVPacket* pacote_ = nullptr;
    std::int64_t n_ = 0;
};
