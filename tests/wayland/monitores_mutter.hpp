#pragma once
// The monitors' settings of a headless mutter desktop (org.gnome.Mutter.DisplayConfig), changed
// as the person would in the desktop's display settings: place, scale and rotation.
#include <cstdint>
#include <vector>

namespace telvix::teste {

struct MonitorMutter {
    std::int32_t x = 0, y = 0;  // the desktop's (logical) coordinates
    double escala = 1.0;
    std::uint32_t rotacao = 0;  // 0 none, 1 a quarter turn, 2 half, 3 three quarters
};

// Sets mutter's monitors, in the order they were created (Meta-0, Meta-1, ...), each at its own
// current mode. A scale other than 1 first turns on mutter's scaled desktop (logical layout, the
// pictures of a monitor in its pixels), as fractional scaling does. False when mutter refused.
bool configurar_monitores(const std::vector<MonitorMutter>& monitores);

}  // namespace telvix::teste
