#pragma once
// The hello with which every signalling session introduces the machine to the server.
#include <telvix/core/sinalizacao/mensagens.hpp>

#include <string>

namespace telvix::app {

// The machine's name for the hello: $COMPUTERNAME, then $HOSTNAME (a variable set to the empty
// text counts, and gives an empty name; one that is not valid text does not), then the name the
// system gives, then "desconhecido". Used unchanged.
std::string nome_para_hello();

// Builds the hello: protocol version 3, the machine's name, the system, the application
// version and the machine identifier (read, migrated or created again at every call). Never
// fails.
AgentToServer montar_hello();

}  // namespace telvix::app
