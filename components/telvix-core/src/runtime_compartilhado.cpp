#include <telvix/core/runtime_compartilhado.hpp>

namespace telvix {

Runtime& runtime_compartilhado() {
    // Never destroyed: joining the workers from a static destructor would race the exit of
    // the rest of the process.
    static Runtime* const runtime = new Runtime();
    return *runtime;
}

}  // namespace telvix
