#pragma once
// The system's update pass (`--atualizar-sistema`): what the package's system timer runs as
// root, since a user's session never is. One pass: settle the update mark, look at the signed
// manifest and, when it names a newer version that has not just failed, install its package
// in mode Automatica, but only while no copy of the program is open on this machine (an open
// copy may be serving someone; it shows the update banner instead). Every window copy holds
// a shared lock on a machine-wide file (copias_abertas.hpp) that the pass tries to take.
// Reports on the standard streams, which the journal keeps.
namespace telvix::app {

// The exit code: 0 when the program is current, nothing was due, the update host could not be
// reached (no network), a copy is open or the update was installed; 1 when the pass failed.
int executar_atualizacao_sistema();

}  // namespace telvix::app
