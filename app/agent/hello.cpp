/*
 * Gathers what the machine says about itself into one message, with a fallback where a source may
 * give nothing. montar_hello takes the name from nome_para_hello and the identifier from
 * obter_machine_id.
 */
#include "agent/hello.hpp"

#include "lib/identificadores.hpp"
#include "lib/inicio.hpp"
#include "lib/texto_espacos.hpp"
#include "telemetry/evento_telemetria.hpp"
#include "telemetry/machine_id.hpp"

#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/nome_maquina.hpp>

namespace telvix::app {

std::string nome_para_hello() {
    for (auto variavel : {"COMPUTERNAME", "HOSTNAME"}) {
        auto v = plataforma::ler_variavel_ambiente(variavel);
        if (v.tem_valor())
            return v.valor;
    }
    return plataforma::nome_maquina().value_or("desconhecido");
}

AgentToServer montar_hello() {
    AgentToServer::Hello hello;
    hello.versao = VERSAO_PROTOCOLO_SINALIZACAO;
    hello.hostname = nome_para_hello();
    hello.os_version = std::string(nome_sistema());
    hello.agent_version = std::string(VERSAO);
    auto id = ler_uuid(aparar_espacos(obter_machine_id()));
    // An identifier that does not parse as a UUID is replaced by a new one for this hello.
    hello.machine_id = id ? *id : novo_uuid_v4();
    return AgentToServer{std::move(hello)};
}

}  // namespace telvix::app
