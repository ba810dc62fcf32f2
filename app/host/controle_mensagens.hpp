#pragma once
// Messages that the host session sends to the agent on the `control` channel: compact JSON,
// members in ascending byte order of their keys, "t" naming the type. The image and latency
// replies live beside the image configuration (imagem_config_mensagens.hpp, metricas).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::app {

// The one message written as a fixed text: the pointer left the captured monitor.
inline constexpr std::string_view MENSAGEM_CURSOR_OCULTO = R"({"t":"cursor","v":false})";

// One monitor as the agent sees it: its slot in the session's list, its global index, its name.
struct MonitorAnunciado {
    std::uint64_t slot = 0;
    std::uint64_t index = 0;
    std::string nome;
};

// Participant labels, image owner first.
std::string mensagem_participantes(const std::vector<std::string>& lista,
                                   bool voce_controla_imagem);
std::string mensagem_capacidades(bool elevado);
std::string mensagem_monitores(const std::vector<MonitorAnunciado>& itens, std::uint64_t atual);
// `erro` only when a switch failed.
std::string mensagem_monitor_atual(std::uint64_t i,
                                   std::optional<std::string_view> erro = std::nullopt);
// x, y normalised to 0..65535 over the captured monitor.
std::string mensagem_cursor(std::uint16_t x, std::uint16_t y);
std::string mensagem_input_frame_marker(std::uint64_t seq);
std::string mensagem_input_ack(std::uint32_t seq);
std::string mensagem_input_bloqueado();
// Whether the agent's input can act on the client's desktop: false with motivo
// "nao_permitido_no_desktop" when the person shared the screen with control left off at the
// desktop's own dialog (the session goes on, view only); true when the person allows it later.
std::string mensagem_controle_remoto(bool permitido);

std::string mensagem_exclusivo(bool on);
// motivo: "admin_ativo" or "windows_recusou".
std::string mensagem_exclusivo_recusado(std::string_view motivo);
// motivo: "cliente_liberou", "injecao_bloqueada", "pulso_ausente", "ctrl_alt_del" or
// "sessao_grafica_perdida".
std::string mensagem_exclusivo_caiu(std::string_view motivo);
std::string mensagem_admin_uac();
std::string mensagem_admin_ativo();
std::string mensagem_admin_recusado();

// Answer to "escolher_destino": the chosen folder's last component, never its full path.
std::string mensagem_destino_escolhido(std::string_view id, std::string_view pasta);
// motivo: "cancelado", "sem_permissao", "erro", "id_invalido" or "ja_aberto".
std::string mensagem_destino_recusado(std::string_view id, std::string_view motivo);

// Flow control of the "file" channel. The host announces in "capacidades" the window
// ("janela_arquivo", bytes): a page that sees it keeps at most that many bytes of file data
// sent and not yet written to the client's disk. The host reports what is written with
// "arquivo_gravado" {id, bytes}: the transfer's bytes of file data on disk so far, after every
// PASSO_AVISO_GRAVADOS written and once a second while the transfer's task runs (so a page
// also knows the client is still at work while the disk is slow). A page that does not know
// the key ignores both and paces itself on its channel's buffer alone.
std::string mensagem_arquivo_gravado(std::string_view id, std::uint64_t bytes);

// A transfer refused or aborted by the host session itself: empty id, ok false.
std::string mensagem_arquivo_recusado(std::string_view motivo);
// The final answer once the receive task has ended (motivo empty on success, caminho empty
// when nothing was published).
std::string mensagem_arquivo_resultado(std::string_view id, bool ok, std::string_view motivo,
                                       std::uint64_t itens, std::uint64_t tamanho,
                                       std::string_view caminho);

}  // namespace telvix::app
