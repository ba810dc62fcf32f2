#pragma once
// The program's version ("1.6.3"), from the project's version in CMakeLists.txt.
#include <string_view>

namespace telvix::app {

// Defined in versao.cpp, alone in its object and its library, so that a build can stamp a
// second executable with another version by linking another definition.
extern const std::string_view VERSAO;

}  // namespace telvix::app
