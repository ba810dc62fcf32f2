#pragma once
// The process's one multi-thread runtime, which carries every task of the program. It is
// created at its first use and lives as long as the process: tasks still running at exit are
// abandoned, never joined.
#include <telvix/core/runtime.hpp>

namespace telvix {

Runtime& runtime_compartilhado();

}  // namespace telvix
