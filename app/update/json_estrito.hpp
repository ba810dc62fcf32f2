#pragma once
// Reading the small JSON documents of the updates (manifest, mark): one value, only white
// space around it, and no key repeated inside any object.
#include <telvix/core/erro.hpp>

#include <nlohmann/json.hpp>

#include <string_view>

namespace telvix::app {

Resultado<nlohmann::json> ler_json_estrito(std::string_view texto);

}  // namespace telvix::app
