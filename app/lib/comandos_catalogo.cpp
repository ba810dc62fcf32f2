// The catalogue of the 36 commands: name, thread, arguments and body.
#include "lib/comandos.hpp"
#include "lib/comandos_atendimento.hpp"
#include "lib/comandos_controle_remoto.hpp"
#include "lib/comandos_inline.hpp"
#include "lib/comandos_janela.hpp"
#include "lib/comandos_pasta.hpp"
#include "update/comandos_atualizacao.hpp"

#include <array>

namespace telvix::app {

namespace {

using enum ExecucaoComando;
using enum TipoArgumento;

// The rows of CATALOGO hold spans over these lists, not copies, so a list must live as long as the
// catalogue; at namespace scope they do. This empty one gives commands without arguments a span of
// length zero.
constexpr std::array<ArgumentoComando, 0> NENHUM{};
// Shared by aprovar and recusar, whose bodies both ask for texto("sessionId"). Key and type are
// tied to the bodies only by this spelling, so a change here needs the same change there.
constexpr std::array ARG_SESSION_ID{ArgumentoComando{"sessionId", Texto}};
// Texto rather than Objeto, because comando_enviar_controle passes the string on to the sessions
// as it came, without parsing it.
constexpr std::array ARG_JSON{ArgumentoComando{"json", Texto}};
// sessionId: the session whose request the page showed (optional).
constexpr std::array ARG_PERMITIR{ArgumentoComando{"permitir", Booleano},
                                  ArgumentoComando{"sessionId", TextoOpcional}};
constexpr std::array ARG_MSG{ArgumentoComando{"msg", Texto}};
constexpr std::array ARG_ATIVAR{ArgumentoComando{"ativar", Booleano}};
constexpr std::array ARG_CAMINHO{ArgumentoComando{"caminho", Texto}};
// The key here is sessaoId, not the sessionId of the lists above; the two are separate names on
// the page's side too.
constexpr std::array ARG_TELEMETRIA{ArgumentoComando{"evento", Texto},
                                    ArgumentoComando{"sessaoId", TextoOpcional},
                                    ArgumentoComando{"detalhes", Objeto}};
// Optional: abrir_janela_extra treats an absent password and an empty one alike and opens the
// window without one.
constexpr std::array ARG_SENHA{ArgumentoComando{"senha", TextoOpcional}};
constexpr std::array ARG_TOTAL{ArgumentoComando{"total", Inteiro}};
constexpr std::array ARG_ATIVA{ArgumentoComando{"ativa", Booleano}};
constexpr std::array ARG_TEXTO{ArgumentoComando{"texto", Texto}};
constexpr std::array ARG_RESPOSTA{ArgumentoComando{"resposta", Texto}};
// ativar, ativa and ativo are three distinct keys, for tela_cheia, captura_teclas_ativa and
// definir_autostart.
constexpr std::array ARG_ATIVO{ArgumentoComando{"ativo", Booleano}};

// Sets the thread and the matching body pointer together, so a row cannot name one kind and carry
// the other. The parameter type also makes the compiler reject a coroutine body here.
Comando ui(std::string_view nome, std::span<const ArgumentoComando> args, CorpoUi corpo) {
    return Comando{nome, Ui, args, corpo, nullptr};
}
// The counterpart for coroutines. A CorpoTarefa takes its ChamadaComando by value, so the
// arguments stay alive in the coroutine frame across suspensions, whereas a UI body only borrows
// them.
Comando tarefa(std::string_view nome, std::span<const ArgumentoComando> args, CorpoTarefa corpo) {
    return Comando{nome, Tarefa, args, nullptr, corpo};
}
// The size is written out: one row too many fails to compile, but one too few compiles and leaves
// a last entry with an empty name and two null bodies. Change the number together with the rows.
const std::array<Comando, 36> CATALOGO{
    tarefa("aprovar", ARG_SESSION_ID, comando_aprovar),
    ui("recusar", ARG_SESSION_ID, comando_recusar),
    ui("encerrar_atendimento", NENHUM, comando_encerrar_atendimento),
    tarefa("enviar_controle", ARG_JSON, comando_enviar_controle),
    tarefa("responder_admin", ARG_PERMITIR, comando_responder_admin),
    tarefa("liberar_trava", NENHUM, comando_liberar_trava),
    tarefa("permitir_controle_remoto", NENHUM, comando_permitir_controle_remoto),
    tarefa("escolher_pasta_cliente", NENHUM, comando_escolher_pasta_cliente),
    tarefa("instalar_atualizacao", NENHUM, comando_instalar_atualizacao),
    tarefa("verificar_atualizacao", NENHUM, comando_verificar_atualizacao),
    ui("modo_instalado", NENHUM, comando_modo_instalado),
    ui("servidor_url", NENHUM, comando_servidor_url),
    ui("log_viewer", ARG_MSG, comando_log_viewer),
    ui("ler_clipboard", NENHUM, comando_ler_clipboard),
    ui("tela_cheia", ARG_ATIVAR, comando_tela_cheia),
    ui("janela_minimizar", NENHUM, comando_janela_minimizar),
    ui("janela_maximizar", NENHUM, comando_janela_maximizar),
    ui("janela_fechar", NENHUM, comando_janela_fechar),
    ui("abrir_arquivo", ARG_CAMINHO, comando_abrir_arquivo),
    ui("abrir_pagina_download", NENHUM, comando_abrir_pagina_download),
    ui("telemetria_evento", ARG_TELEMETRIA, comando_telemetria_evento),
    ui("versao_app", NENHUM, comando_versao_app),
    ui("codigo_atual", NENHUM, comando_codigo_atual),
    ui("modo_atender_apenas", NENHUM, comando_modo_atender_apenas),
    ui("nome_atendente", NENHUM, comando_nome_atendente),
    ui("senha_inicial", NENHUM, comando_senha_inicial),
    ui("nova_janela_atendimento", ARG_SENHA, comando_nova_janela_atendimento),
    ui("definir_sessoes_viewer", ARG_TOTAL, comando_definir_sessoes_viewer),
    ui("captura_teclas_ativa", ARG_ATIVA, comando_captura_teclas_ativa),
    ui("gravar_clipboard", ARG_TEXTO, comando_gravar_clipboard),
    ui("pasta_transferencia_atual", NENHUM, comando_pasta_transferencia_atual),
    ui("definir_destino_transferencia", ARG_CAMINHO, comando_definir_destino_transferencia),
    ui("responder_atualizacao_automatica", ARG_RESPOSTA, comando_responder_atualizacao_automatica),
    ui("autostart_ativo", NENHUM, comando_autostart_ativo),
    ui("definir_autostart", ARG_ATIVO, comando_definir_autostart),
    ui("autostart_gerenciado", NENHUM, comando_autostart_gerenciado),
};

}  // namespace

// The span points at the static array, so callers may keep it, and pointers to its rows, without
// copying.
std::span<const Comando> catalogo_comandos() {
    return CATALOGO;
}

}  // namespace telvix::app
