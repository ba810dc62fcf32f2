#pragma once
// The machine's stable identifier: kept in "machine-id" of the per-machine data folder, so that
// it stays the same across restarts and for every user; migrated there from the per-user data
// folder, which is also the last resort when the machine's folder cannot be written.
#include <string>

namespace telvix::app {

// The identifier's text. Never fails: when it cannot be stored anywhere, a new identifier is
// returned (it will change at the next call), with a warning and a telemetry event.
std::string obter_machine_id();

}  // namespace telvix::app
