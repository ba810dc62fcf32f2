/*
 * Hands the command line to principal and returns its exit code.
 */
#include "lib/executar_app.hpp"

int main(int argc, char** argv) { return telvix::app::principal(argc, argv); }
