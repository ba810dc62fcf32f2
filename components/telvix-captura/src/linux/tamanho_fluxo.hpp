#pragma once
// Monitors in the pixels of their pictures. A scaled desktop (HiDPI, fractional scaling) gives
// the portal its monitors in its own units and the streams' pictures in pixels: a monitor at
// scale 2 is 1280x720 for the portal and 2560x1440 in its pictures. The picture size is read
// from the formats the desktop offers for each stream, without starting it.
#include <telvix/captura/desktop_remoto.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace telvix::captura::wayland {

using TamanhoPixels = std::pair<std::uint32_t, std::uint32_t>;

// The picture size of each of `nos` that the desktop's media server (reached through `fd`,
// taken over) tells within `espera`; nodes it did not tell are left out.
std::map<std::uint32_t, TamanhoPixels> tamanhos_em_pixels(int fd,
                                                          const std::vector<std::uint32_t>& nos,
                                                          std::chrono::milliseconds espera);

// Each monitor moved into pixels: its size the size of its pictures, its place the desktop's
// scaled by the largest scale among them (so monitors side by side never overlap). Gives each
// node's scale (pixels per unit of the desktop); monitors of unknown size keep theirs, at 1.
std::map<std::uint32_t, double> monitores_em_pixels(
    std::vector<FluxoMonitor>& fluxos, const std::map<std::uint32_t, TamanhoPixels>& tamanhos);

}  // namespace telvix::captura::wayland
