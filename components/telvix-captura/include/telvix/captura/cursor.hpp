#pragma once
// The pointer's position on the desktop, read on demand.
#include <cstdint>
#include <memory>
#include <optional>

namespace telvix::captura {

struct PontoCursor {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

class LeitorCursor {
  public:
    // Connects to the display lazily, on the first read.
    LeitorCursor();
    ~LeitorCursor();
    LeitorCursor(const LeitorCursor&) = delete;
    LeitorCursor& operator=(const LeitorCursor&) = delete;

    // Desktop coordinates; none when the display cannot be reached or the pointer is on
    // another screen. A lost display is reconnected on a later read.
    std::optional<PontoCursor> ler();

  private:
    struct Interno;
    std::unique_ptr<Interno> interno_;
};

}  // namespace telvix::captura
