#pragma once
namespace telvix::app {
// Process entry: records the arguments, runs executar_app and maps its end to an exit code.
int principal(int argc, char** argv);
void executar_app();
}  // namespace telvix::app
