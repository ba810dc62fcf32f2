#pragma once
// Stand-in for the registry value `Installed` under Software\Orbalin\Telvix: a marker file,
// machine-wide first (/etc/telvix/installed), then per user
// (telvix/installed in pasta_configuracao(): $XDG_CONFIG_HOME, else ~/.config). Only its
// existence counts: any content, any file type, even empty.
#include <filesystem>
#include <span>
#include <vector>

namespace telvix::plataforma {

// The marker paths in the order they are consulted (machine, then user).
std::vector<std::filesystem::path> marcadores_installed();

// True when the first marker that exists is found; the later ones are not consulted.
bool algum_marcador_presente(std::span<const std::filesystem::path> marcadores);

// algum_marcador_presente(marcadores_installed()).
bool valor_installed_presente();

}  // namespace telvix::plataforma
