// The program's version, alone in its object: the build stamps it from the project's version,
// and a build can link a second executable with another one (see app/CMakeLists.txt).
#include "versao/versao.hpp"

namespace telvix::app {

const std::string_view VERSAO = TELVIX_VERSAO;

}  // namespace telvix::app
