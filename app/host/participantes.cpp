// Participants and monitor choice: what a host session tells its agent about the shared
// pipeline's participants, the monitor list and switches.
#include "host/controle_mensagens.hpp"
#include "host/sessao_host_estado.hpp"
#include "lib/eventos.hpp"

#include <telvix/core/log.hpp>

namespace telvix::app {

namespace asio = boost::asio;

namespace {
std::string nome_tela(std::uint64_t numero) {
    return "Tela " + std::to_string(numero);
}
}  // namespace

// A slot is a position in monitores_sessao_, while indice is the capture's own number, and the two
// can differ. With indices 0 and 2, slot_de(2) gives 1 and slot_de(1) gives none.
std::optional<std::size_t> SessaoHost::slot_de(std::uint64_t indice) const {
    for (std::size_t p = 0; p < monitores_sessao_.size(); ++p)
        if (monitores_sessao_[p].indice == indice)
            return p;
    return std::nullopt;
}

// Falls back to slot 0 when the active monitor is not in the list, even if the list is empty.
std::uint64_t SessaoHost::slot_do_ativo() const {
    return slot_de(monitor_ativo_).value_or(0);
}

// The local event goes out on every call; `enviar` decides only whether the agent is told too.
asio::awaitable<void> SessaoHost::emitir_participantes(bool enviar) {
    auto lista = inscricao_.listar_participantes();
    emitir(evento::ATENDIMENTO_PARTICIPANTES, nlohmann::json(lista));
    if (enviar)
        (void)co_await enviar_controle(mensagem_participantes(lista, inscricao_.dono_da_imagem()));
}

asio::awaitable<void> SessaoHost::tratar_pronto() {
    pronto_recebido_ = true;
    co_await emitir_participantes(true);
    const bool elevado = amb_.processo_elevado && amb_.processo_elevado();
    (void)co_await enviar_controle(mensagem_capacidades(elevado));
    co_await aviso_controle_->no_pronto();
    std::vector<MonitorAnunciado> itens;
    for (std::size_t p = 0; p < monitores_sessao_.size(); ++p)
        itens.push_back(MonitorAnunciado{p, monitores_sessao_[p].indice, nome_tela(p + 1)});
    // The ready event depends on the monitor list having been sent, not on the earlier messages.
    if (co_await enviar_controle(mensagem_monitores(itens, slot_do_ativo())))
        emitir(evento::CONTROLE_PRONTO);
    co_await imagem_->decidir_imagem_config();
}

asio::awaitable<void> SessaoHost::tratar_monitor(std::uint64_t i) {
    // `i` is a slot, not a capture index; one out of range gets no answer.
    if (i >= monitores_sessao_.size())
        co_return;
    const captura::MonitorCaptura pedido = monitores_sessao_[i];
    auto& c = inscricao_.controles();
    // Compared with the requested monitor, not the active one, so repeating a switch still under
    // way starts nothing new. The answer still carries the active slot.
    if (pedido.indice == c.monitor_solicitado.load()) {
        telemetria("monitor_troca_ignorada",
                   {{"ativo", monitor_ativo_}, {"destino", pedido.indice}});
        (void)co_await enviar_controle(mensagem_monitor_atual(slot_do_ativo()));
        co_return;
    }
    std::vector<captura::MonitorCaptura> frescos;
    auto lidos = co_await ler_monitores(amb_);
    // A failed read leaves `frescos` empty, so the lookup below fails and the agent gets the error
    // text.
    if (lidos)
        frescos = filtrar_monitores_anexados(std::move(*lidos));
    auto achar = [&](const std::string& nome) -> const captura::MonitorCaptura* {
        for (const auto& f : frescos)
            if (f.nome == nome)
                return &f;
        return nullptr;
    };
    // Entries are refreshed in place, matched by name, so the slots already announced to the agent
    // keep their meaning. A vanished monitor keeps its old data, and a new one is not added.
    for (auto& m : monitores_sessao_)
        if (const auto* f = achar(m.nome))
            m = *f;
    const auto* achado = achar(pedido.nome);
    if (!achado) {
        const std::string erro = "A Tela " + std::to_string(i + 1) + " não está mais disponível.";
        (void)co_await enviar_controle(mensagem_monitor_atual(slot_do_ativo(), erro));
        co_return;
    }
    monitores_sessao_[i] = *achado;
    telemetria("monitor_troca_solicitada",
               {{"destino", achado->indice}, {"origem", monitor_ativo_}});
    // This only asks for the switch; monitor_ativo_ changes in acompanhar_monitor, once
    // monitor_atual does.
    inscricao_.solicitar_troca_monitor(achado->indice);
}

asio::awaitable<void> SessaoHost::acompanhar_monitor() {
    if (auto recusado = inscricao_.tomar_monitor_recusado()) {
        const auto slot = slot_de(*recusado);
        // Screen numbers start at 1. With indices 0 and 2, a refused 2 is in slot 1 and reads
        // "Tela 2"; if it were not in the list, it would read "Tela 3".
        const std::uint64_t numero = slot ? *slot + 1 : *recusado + 1;
        const std::string erro = "Não foi possível abrir a Tela " + std::to_string(numero) + ".";
        (void)co_await enviar_controle(mensagem_monitor_atual(slot_do_ativo(), erro));
    }
    const std::uint64_t m = inscricao_.controles().monitor_atual.load();
    if (m == monitor_ativo_)
        co_return;
    // Stored before the lookup, so an unmapped monitor is warned about once per change, not on
    // every call.
    monitor_ativo_ = m;
    const auto p = slot_de(m);
    if (!p) {
        log::warn(kAlvoLogHost, "monitor ativo não existe no mapa da sessão",
                  {log::campo("monitor", m)});
        co_return;
    }
    const auto r = monitores_sessao_[*p].retangulo;
    retangulo_->gravar(r);
    co_await ganchos_->monitor_trocado(r);
    keyframe_pendente_->store(true);
    inscricao_.pedido_keyframe()->store(true);
    (void)co_await enviar_controle(mensagem_monitor_atual(*p));
}

}  // namespace telvix::app
