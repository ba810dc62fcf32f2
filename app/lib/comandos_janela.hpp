#pragma once
// Synchronous commands through which the page works its window and reaches a few native
// services: installed mode, server address, the log, the clipboard, the file manager, the
// download page and telemetry.
#include "lib/comandos.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::app {

RespostaComando comando_modo_instalado(ChamadaComando& c);
RespostaComando comando_servidor_url(ChamadaComando& c);
RespostaComando comando_log_viewer(ChamadaComando& c);
RespostaComando comando_ler_clipboard(ChamadaComando& c);
RespostaComando comando_gravar_clipboard(ChamadaComando& c);
RespostaComando comando_tela_cheia(ChamadaComando& c);
RespostaComando comando_janela_minimizar(ChamadaComando& c);
RespostaComando comando_janela_maximizar(ChamadaComando& c);
RespostaComando comando_janela_fechar(ChamadaComando& c);
RespostaComando comando_abrir_arquivo(ChamadaComando& c);
RespostaComando comando_abrir_pagina_download(ChamadaComando& c);
RespostaComando comando_telemetria_evento(ChamadaComando& c);

// Longest page log line written as it came; longer ones are cut (at a character boundary).
inline constexpr std::size_t TAMANHO_MAXIMO_LINHA_VIEWER = 4096;

// A page log line made safe for the log file: control characters removed (C0, DEL, C1, and
// the line and paragraph separators), invalid UTF-8 replaced, cut to the bound above.
std::string linha_viewer_segura(std::string_view texto);

// The item to show when `caminho` exists and lies inside one of `pastas` (the folder itself
// or below it, links resolved); the error text of abrir_arquivo otherwise.
Resultado<std::filesystem::path> item_recebido(std::string_view caminho,
                                               const std::vector<std::filesystem::path>& pastas);

// A page telemetry event after the allow-list and the size and session-id rules; none when
// it must be dropped.
struct EventoTelemetriaPagina {
    std::string evento;
    std::optional<std::string> sessao_id;
    std::map<std::string, nlohmann::json> detalhes;  // ordered by member name
};
std::optional<EventoTelemetriaPagina> filtrar_telemetria_pagina(
    const std::string& evento, const std::optional<std::string>& sessao_id,
    const nlohmann::json& detalhes);

// Hands an allowed page event to the telemetry sender (comandos_telemetria.cpp).
void enviar_telemetria_pagina(const EventoTelemetriaPagina& evento);

}  // namespace telvix::app
