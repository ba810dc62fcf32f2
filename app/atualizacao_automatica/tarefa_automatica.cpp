/*
 * Decides when an available update is installed without being asked for.
 * `executar_tarefa_atualizacao` waits out the initial delay and then repeats `passada`, which
 * refreshes the known version when due, applies the reasons to hold back, runs `contar` if the
 * window is visible and ends in `instalar`. One `EstadoTarefa` in the coroutine's frame carries
 * versions, failures and postponements from pass to pass and is lost at exit. Everything outside,
 * time included, is reached through `AmbienteTarefa`.
 */
#include "atualizacao_automatica/tarefa_automatica.hpp"

#include "lib/eventos.hpp"
#include "update/versao.hpp"

#include <telvix/core/log.hpp>

namespace telvix::app {

namespace {

namespace asio = boost::asio;
constexpr std::string_view ALVO = "telvix_app_lib::atualizacao_automatica";
using Instante = Relogio::Instante;
using Duracao = Relogio::Duracao;

// Holds back only the version it names, for `espera` counted from `instante`; another version is
// not affected.
struct FalhaRecente {
    std::string versao;
    Instante instante;
    Duracao espera;
};

// `contador` outlives the expiry of `adiada_ate`, so postponements of one version add up until a
// different target replaces the whole record.
struct Adiamento {
    std::string versao;
    unsigned contador = 0;
    std::optional<Instante> adiada_ate;
};

// An empty `ultima_verificacao` makes the first pass fetch at once.
struct EstadoTarefa {
    std::optional<Instante> ultima_verificacao;
    std::optional<std::string> versao_disponivel;
    std::optional<FalhaRecente> falha_recente;
    Adiamento adiamento;
};

// Time passed since `desde`; a clock that runs backwards counts as none.
Duracao passado(Instante agora, Instante desde) {
    return agora > desde ? agora - desde : Duracao::zero();
}

std::optional<RespostaAtualizacao> tomar_resposta(EstadoAtualizacao& e) {
    std::optional<RespostaAtualizacao> r;
    // Copying and clearing happen in the same `executar` call, so an answer is acted on once.
    e.resposta.executar([&](auto& v) {
        r = v;
        v.reset();
    });
    return r;
}

enum class Desfecho { Pausa, Instalar };

// The countdown in the page; gives whether to install now.
asio::awaitable<Desfecho> contar(AmbienteTarefa& amb, EstadoTarefa& st, std::string alvo) {
    Relogio& relogio = *amb.relogio;
    // An answer left over from an earlier countdown must go before the page is told of the new
    // one, or it would decide this one at the first tick.
    amb.estado->resposta.executar([](auto& v) { v.reset(); });
    amb.emitir(evento::ATUALIZACAO_AUTOMATICA,
               nlohmann::json{{"versao", alvo}, {"segundos", CONTAGEM.count()}});
    const auto prazo = relogio.agora() + CONTAGEM;
    for (;;) {
        // The deadline is tested before sleeping, so an answer that arrives during the last half
        // second is still read. A countdown begun at 180 s sleeps until 240 s, looks for an answer
        // and only then installs.
        if (relogio.agora() >= prazo)
            co_return Desfecho::Instalar;
        co_await relogio.dormir(INTERVALO_RESPOSTA);
        auto resposta = tomar_resposta(*amb.estado);
        if (resposta == RespostaAtualizacao::Agora)
            co_return Desfecho::Instalar;
        if (resposta == RespostaAtualizacao::Adiar) {
            st.adiamento.contador += 1;
            st.adiamento.adiada_ate = relogio.agora() + ADIAMENTO;
            amb.telemetria("atualizacao_adiada",
                           nlohmann::json{{"para", alvo}, {"vez", st.adiamento.contador}});
            co_return Desfecho::Pausa;
        }
        // Being interrupted by service is not a postponement: `contador` and `adiada_ate` stay as
        // they are, and a later pass may start a fresh countdown.
        if (amb.sem_atendimento()) {
            amb.emitir(evento::ATUALIZACAO_AUTOMATICA_CANCELADA, nullptr);
            co_return Desfecho::Pausa;
        }
    }
}

// Installs; true when the application is ending.
asio::awaitable<bool> instalar(AmbienteTarefa& amb, EstadoTarefa& st, std::string alvo) {
    log::info(ALVO, "atualização automática: instalando",
              {log::campo("de", amb.versao_atual), log::campo("para", alvo)});
    // `amb.instalar` is given no version; `alvo` serves the log and the failure record.
    auto r = co_await amb.instalar();
    if (r)
        co_return true;
    const auto agora = amb.relogio->agora();
    switch (r.error().tipo) {
        // No failure is recorded here, so the next pass, a minute later, may try again.
        case TipoErroAtualizacao::Ocupado:
            log::info(ALVO, "atualização automática adiada: ocupado",
                      {log::campo("motivo", r.error().mensagem)});
            break;
        case TipoErroAtualizacao::Rede:
            log::warn(ALVO, "atualização automática: rede",
                      {log::campo("erro", r.error().mensagem), log::campo("para", alvo)});
            st.falha_recente = FalhaRecente{alvo, agora, ESPERA_APOS_REDE};
            break;
        case TipoErroAtualizacao::Falha:
            log::warn(ALVO, "atualização automática falhou",
                      {log::campo("erro", r.error().mensagem), log::campo("para", alvo)});
            st.falha_recente = FalhaRecente{alvo, agora, ESPERA_APOS_FALHA};
            amb.emitir(evento::ATUALIZACAO_AUTOMATICA_FALHOU,
                       nlohmann::json{{"mensagem", r.error().mensagem}});
            break;
    }
    co_return false;
}

// One pass; true when the application is ending.
asio::awaitable<bool> passada(AmbienteTarefa& amb, EstadoTarefa& st) {
    Relogio& relogio = *amb.relogio;
    const auto agora = relogio.agora();
    if (!st.ultima_verificacao || passado(agora, *st.ultima_verificacao) >= INTERVALO_MANIFESTO) {
        // Noted before the fetch, so a failed one also waits the full 1800 s. The failure leaves
        // `versao_disponivel` alone, while an answer with nothing newer clears it.
        st.ultima_verificacao = agora;
        auto m = co_await amb.consultar();
        if (!m) {
            log::debug(ALVO, "atualização automática: manifesto indisponível",
                       {log::campo("erro", m.error().texto())});
        } else if (versao_maior(m->versao, amb.versao_atual)) {
            st.versao_disponivel = m->versao;
        } else {
            st.versao_disponivel.reset();
        }
    }
    if (!st.versao_disponivel)
        co_return false;
    const std::string alvo = *st.versao_disponivel;
    // A new target starts with a clean record: after three postponements of 1.6.4, version 1.6.5
    // may count down again.
    if (st.adiamento.versao != alvo)
        st.adiamento = Adiamento{alvo, 0, std::nullopt};

    // The time is read again because the fetch above may have taken a while.
    const auto agora2 = relogio.agora();
    const bool ocupado = amb.sem_atendimento().has_value();
    const bool visivel = amb.janela_visivel();
    const bool adiada = st.adiamento.adiada_ate && agora2 < *st.adiamento.adiada_ate;
    const bool falhou = st.falha_recente && st.falha_recente->versao == alvo &&
                        passado(agora2, st.falha_recente->instante) < st.falha_recente->espera;
    if (ocupado || adiada || falhou)
        co_return false;
    if (visivel) {
        // After three postponements the page is not asked again for this version; it installs only
        // in a pass that finds the window hidden.
        if (st.adiamento.contador >= MAXIMO_ADIAMENTOS)
            co_return false;
        if (co_await contar(amb, st, alvo) == Desfecho::Pausa)
            co_return false;
    }
    co_return co_await instalar(amb, st, alvo);
}

}  // namespace

asio::awaitable<void> executar_tarefa_atualizacao(AmbienteTarefa& amb,
                                                  std::optional<std::string> pendente) {
    Relogio& relogio = *amb.relogio;
    // The cap holds even if the supplied function draws too much, so the first pass comes 180 to
    // 480 s after the start.
    const unsigned sorteio = std::min(amb.sortear_segundos(), ESPERA_INICIAL_SORTEIO_MAXIMO);
    co_await relogio.dormir(ESPERA_INICIAL_MINIMA + std::chrono::seconds(sorteio));
    EstadoTarefa st;
    // The version from the mark is treated as having failed just now, so its day runs from the end
    // of the initial wait.
    if (pendente)
        st.falha_recente = FalhaRecente{*pendente, relogio.agora(), ESPERA_APOS_FALHA};
    for (;;) {
        if (co_await passada(amb, st))
            co_return;
        co_await relogio.dormir(PAUSA_ENTRE_PASSADAS);
    }
}

}  // namespace telvix::app
