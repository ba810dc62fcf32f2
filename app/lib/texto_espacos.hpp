#pragma once
// White space at the ends of texts read from files and the environment.
#include <string_view>

namespace telvix::app {

// `texto` without the Unicode white space (ASCII blanks and line ends included) at both ends.
// `texto` is taken as UTF-8.
std::string_view aparar_espacos(std::string_view texto);

}  // namespace telvix::app
