#pragma once
// Small synchronous commands: version, machine code, extra-window mode, agent name, inherited
// password, extra agent windows, tab count and the answer to the automatic-update countdown.
#include "lib/comandos.hpp"

#include <telvix/core/mutex_envenenavel.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telvix::app {

RespostaComando comando_versao_app(ChamadaComando& c);
RespostaComando comando_codigo_atual(ChamadaComando& c);
RespostaComando comando_modo_atender_apenas(ChamadaComando& c);
RespostaComando comando_nome_atendente(ChamadaComando& c);
RespostaComando comando_senha_inicial(ChamadaComando& c);
RespostaComando comando_nova_janela_atendimento(ChamadaComando& c);
RespostaComando comando_definir_sessoes_viewer(ChamadaComando& c);
RespostaComando comando_responder_atualizacao_automatica(ChamadaComando& c);
RespostaComando comando_autostart_ativo(ChamadaComando& c);
RespostaComando comando_definir_autostart(ChamadaComando& c);
RespostaComando comando_autostart_gerenciado(ChamadaComando& c);
RespostaComando comando_captura_teclas_ativa(ChamadaComando& c);

// The agent's label: the user name with Unicode white space trimmed; none when unset, not
// valid text or blank. Reads USERNAME and, where the system names it USER, that.
std::optional<std::string> nome_atendente();

// Removes Unicode white space at both ends of UTF-8 text.
std::string aparar_espacos(std::string_view texto);

// ---- extra agent windows ----------------------------------------------------------------

inline constexpr std::size_t TAMANHO_MAXIMO_SENHA_JANELA = 128;
inline constexpr std::chrono::seconds PAUSA_ENTRE_JANELAS{2};

using InstanteMonotonico = std::chrono::steady_clock::time_point;

// The instant of the last accepted launch of an extra agent window in this process.
inline MutexEnvenenavel<std::optional<InstanteMonotonico>> ULTIMA_JANELA_EXTRA;

// Starts `executavel --atender`, handing `senha` (when given) to the child; the system's
// error text on failure.
using LancadorJanelaExtra = std::function<Resultado<void>(const std::filesystem::path& executavel,
                                                          const std::optional<std::string>& senha)>;

struct DependenciasJanelaExtra {
    std::function<InstanteMonotonico()> agora;
    std::function<Resultado<std::filesystem::path>()> executavel;
    LancadorJanelaExtra lancar;
    MutexEnvenenavel<std::optional<InstanteMonotonico>>* ultima = nullptr;
};

// The body of nova_janela_atendimento with its clock, executable and launcher given.
Resultado<void> abrir_janela_extra(const std::optional<std::string>& senha,
                                   const DependenciasJanelaExtra& dep);

// The real launcher: the child gets the password through an inherited pipe whose descriptor
// number it finds in TELVIX_DESTRAVA_FD, never through the environment.
Resultado<void> lancar_janela_extra(const std::filesystem::path& executavel,
                                    const std::optional<std::string>& senha);

// In an extra agent window: reads the password its parent handed over through the inherited
// descriptor named by TELVIX_DESTRAVA_FD, with the rules of TELVIX_DESTRAVA (1 to 128 bytes of
// valid text, replacing what was kept), closes the descriptor and removes the variable.
void consumir_destrava_herdada();

}  // namespace telvix::app
