/*
 * Connects to a local channel, checks who is at the other end, then injects input and locks local
 * input as the records it reads demand. Two coroutines work side by side on one EstadoAjudante:
 * ler_registros cuts the stream into records and passes them to tratar, while vigiar_pulso checks
 * once a second whether the lock may stay. The state has no mutex, so the two must not run in
 * parallel; they take turns at their co_await points. When the pair ends, the lock and whatever is
 * still pressed are released.
 */
#include "elevacao/ajudante_input.hpp"

#include "elevacao/ligacao_ajudante.hpp"

#include <telvix/core/input_proto.hpp>
#include <telvix/core/log.hpp>
#include <telvix/input/saida_sistema.hpp>
#include <telvix/plataforma/canal_local.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace telvix::app {

using namespace boost::asio::experimental::awaitable_operators;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kAlvo = "telvix_app_lib::elevacao";

// Little-endian: the bytes 01 02 00 00 give 513 and FF FF FF FF gives -1. The parts are widened to
// unsigned first so that the top byte can be shifted into bit 31.
std::int32_t ler_i32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

// Keeps what has to be undone later: the lock, and the keys and buttons injected as pressed. saida
// outlives a change of monitor, while injetor is replaced with each valid monitor record.
struct EstadoAjudante {
    DependenciasAjudante deps;
    Relogio* relogio = nullptr;
    std::shared_ptr<input::SaidaInput> saida;
    std::optional<input::InjetorInput> injetor;
    std::unique_ptr<input::BloqueioEntrada> bloqueio;
    bool trava_ativa = false;
    Relogio::Instante ultimo_pulso{};
    // ext is part of the key, because the same scancode with and without it stands for two
    // different keys.
    std::set<std::pair<std::uint16_t, bool>> teclas_pressionadas;
    std::vector<std::uint8_t> botoes_pressionados;

    // Sends a release for what is still recorded as pressed, so that no key or button stays stuck.
    // Failures are ignored and the records are cleared either way.
    void soltar_pressionados() {
        if (!injetor)
            return;
        for (const auto& [sc, ext] : teclas_pressionadas)
            (void)injetor->injetar(input_proto::Key{sc, false, ext});
        for (auto b : botoes_pressionados)
            (void)injetor->injetar(input_proto::MouseButton{b, false});
        teclas_pressionadas.clear();
        botoes_pressionados.clear();
    }

    void monitor(std::span<const std::uint8_t> d) {
        // Four 32-bit values; a record of another length is dropped and the current injector
        // stays.
        if (d.size() != 16)
            return;
        input::RetanguloMonitor r{ler_i32(&d[0]), ler_i32(&d[4]), ler_i32(&d[8]), ler_i32(&d[12])};
        injetor.reset();  // the old one releases what it holds
        // Created with the first valid monitor record and tried again by later ones while it is
        // still null. Until it exists there is no injector, and input records are ignored.
        if (!saida && deps.criar_saida)
            saida = deps.criar_saida();
        if (saida)
            injetor.emplace(saida, r);
    }

    void trava(std::span<const std::uint8_t> d) {
        if (d.size() != 1)
            return;
        const bool ligar = d[0] != 0;
        if (!bloqueio && deps.criar_bloqueio)
            bloqueio = deps.criar_bloqueio();
        // Remains the result when no lock object could be created, so the record ends as a refusal
        // and trava_ativa keeps its value.
        std::uint32_t erro = input::ERRO_BLOQUEIO_SEM_DISPLAY;
        if (bloqueio) {
            if (ligar) {
                erro = bloqueio->bloquear();
            } else {
                bloqueio->desbloquear();
                erro = 0;
            }
        }
        if (erro != 0) {
            log::warn(kAlvo, "helper: BlockInput recusado",
                      {log::campo("ligar", ligar), log::campo("erro_windows", erro)});
            return;
        }
        trava_ativa = ligar;
        // The heartbeat deadline counts from the moment of locking. With an older time left here,
        // the watcher could release the new lock at its next look.
        if (ligar)
            ultimo_pulso = relogio->agora();
        log::info(kAlvo, "helper: trava de entrada", {log::campo("ligar", ligar)});
    }

    void input(std::span<const std::uint8_t> d) {
        if (!injetor)
            return;
        auto msg = input_proto::decodificar_mensagem_input(d);
        if (!msg)
            return;
        // Presses and releases are recorded after a successful injection. A refused press is thus
        // not released later, and a refused release stays recorded, so soltar_pressionados tries
        // it again.
        if (!injetor->injetar(*msg)) {
            log::warn(kAlvo, "helper: falha ao injetar input (janela protegida/UIPI?)");
            return;
        }
        if (auto* k = std::get_if<input_proto::Key>(&*msg)) {
            if (k->down)
                teclas_pressionadas.insert({k->scancode, k->ext});
            else
                teclas_pressionadas.erase({k->scancode, k->ext});
        } else if (auto* b = std::get_if<input_proto::MouseButton>(&*msg)) {
            auto& v = botoes_pressionados;
            if (b->down) {
                // A repeated press is recorded once, so one release clears it.
                if (std::find(v.begin(), v.end(), b->button) == v.end())
                    v.push_back(b->button);
            } else {
                v.erase(std::remove(v.begin(), v.end(), b->button), v.end());
            }
        }
    }

    void tratar(std::uint8_t tipo, std::span<const std::uint8_t> d) {
        switch (static_cast<TipoRegistroAjudante>(tipo)) {
            case TipoRegistroAjudante::Input:
                input(d);
                break;
            case TipoRegistroAjudante::Monitor:
                monitor(d);
                break;
            case TipoRegistroAjudante::Trava:
                trava(d);
                break;
            // Input records do not count as a sign of life: the time moves with this record or
            // with a successful lock.
            case TipoRegistroAjudante::Pulso:
                ultimo_pulso = relogio->agora();
                break;
            // An unknown type is skipped whole, because the reader has already cut the record out
            // by its length.
            default:
                break;
        }
    }

    void liberar_ao_encerrar() {
        if (trava_ativa && bloqueio) {
            bloqueio->desbloquear();
            trava_ativa = false;
            log::info(kAlvo, "helper: trava de entrada liberada ao encerrar");
        }
        // Needs the injector, which is therefore dropped last.
        soltar_pressionados();
        injetor.reset();
    }
};

// Reads records until the stream ends, fails or announces more than the limit.
asio::awaitable<void> ler_registros(plataforma::CanalLocal& canal, EstadoAjudante& st) {
    // Bytes received but not yet handled. A read may bring part of a record or several, each being
    // a type byte, a four-byte length and the payload.
    std::vector<std::uint8_t> pendente;
    std::array<std::uint8_t, 8192> bloco{};
    for (;;) {
        std::size_t usado = 0;
        // With 12 bytes pending and a first payload of 3, one record uses 8; the remaining 4 are
        // less than a header and wait for the next read.
        while (pendente.size() - usado >= 5) {
            const std::uint8_t* p = pendente.data() + usado;
            const std::uint32_t tamanho = static_cast<std::uint32_t>(ler_i32(p + 1));
            // Checked before the payload has arrived, so the buffer does not grow towards an
            // excessive announced size. Read as unsigned, a length with the top bit set is a large
            // number and not a negative one.
            if (tamanho > LIMITE_REGISTRO_AJUDANTE)
                co_return;
            if (pendente.size() - usado < 5 + std::size_t{tamanho})
                break;
            // The span points into pendente and is valid until the erase below, so tratar must not
            // keep it.
            st.tratar(p[0], std::span<const std::uint8_t>(p + 5, tamanho));
            usado += 5 + tamanho;
        }
        // Done once after the loop, so the leftover bytes move a single time however many records
        // were handled.
        pendente.erase(pendente.begin(), pendente.begin() + static_cast<std::ptrdiff_t>(usado));
        std::span<std::uint8_t> destino(bloco);
        auto n = co_await canal.ler_algum(destino);
        if (!n)
            co_return;
        pendente.insert(pendente.end(), bloco.begin(),
                        bloco.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

// Gives the lock back when the host's heartbeat stops or the person at the machine presses
// Ctrl+Alt+Del; runs beside the reader until it ends.
asio::awaitable<void> vigiar_pulso(EstadoAjudante& st) {
    // Has no exit of its own; it is cancelled when the reader finishes.
    for (;;) {
        co_await st.relogio->dormir(std::chrono::seconds(1));
        // Brings devices added since the lock under it. A failure is logged and the lock stays on.
        if (st.trava_ativa && st.bloqueio)
            if (const std::uint32_t erro = st.bloqueio->incluir_novos(); erro != 0)
                log::warn(kAlvo, "helper: dispositivo novo ficou fora da trava",
                          {log::campo("erro_windows", erro)});
        if (st.trava_ativa && st.bloqueio && !st.bloqueio->desktop_entrada_acessivel()) {
            // Held keys go up while the lock still stands, so the person gets the keyboard back
            // with nothing of the host's pressed.
            st.soltar_pressionados();
            st.bloqueio->desbloquear();
            st.trava_ativa = false;
            log::info(kAlvo, "helper: área de trabalho segura (Ctrl+Alt+Del/UAC): trava encerrada");
            continue;
        }
        // Looked at once a second, so the release can come up to about a second late: with a limit
        // of 10 s, after roughly 10 to 11 s.
        if (st.trava_ativa && st.relogio->agora() - st.ultimo_pulso >= st.deps.prazo_pulso) {
            st.soltar_pressionados();
            if (st.bloqueio)
                st.bloqueio->desbloquear();
            st.trava_ativa = false;
            log::warn(kAlvo, "helper: trava liberada por falta de pulso do atendente");
        }
    }
}

}  // namespace

DependenciasAjudante dependencias_ajudante_reais() {
    DependenciasAjudante d;
    d.criar_saida = []() -> std::shared_ptr<input::SaidaInput> {
        auto s = input::criar_saida_sistema();
        // A failed creation becomes null, which monitor() treats as having no output yet.
        return s ? *s : nullptr;
    };
    d.criar_bloqueio = [] { return input::criar_bloqueio_sistema(); };
    d.mesmo_executavel = [](std::uint32_t pid) {
        return plataforma::processo_e_este_executavel(pid);
    };
    return d;
}

asio::awaitable<void> laco_ajudante_input(std::string nome_pipe,
                                          std::optional<std::uint32_t> host_pid) {
    co_await laco_ajudante_input(std::move(nome_pipe), host_pid, dependencias_ajudante_reais());
}

asio::awaitable<void> laco_ajudante_input(std::string nome_pipe,
                                          std::optional<std::uint32_t> host_pid,
                                          DependenciasAjudante deps) {
    auto ex = co_await asio::this_coro::executor;
    std::optional<plataforma::CanalLocal> canal;
    // Tries up to tentativas times, with a pause after each failure, which gives the host time to
    // open its end.
    for (int i = 0; i < deps.tentativas; ++i) {
        auto c = co_await plataforma::conectar_local(nome_pipe);
        if (c) {
            canal.emplace(std::move(*c));
            break;
        }
        asio::steady_timer pausa(ex, deps.pausa_tentativa);
        co_await pausa.async_wait(asio::use_awaitable);
    }
    if (!canal)
        co_return;
    // Without a pid there is nothing to compare the peer with, so the helper ends before a byte is
    // exchanged.
    if (!host_pid) {
        log::warn(kAlvo, "helper iniciado sem --host-pid válido; recusando");
        co_return;
    }
    auto par = canal->credenciais_par();
    // The peer must be the process that was named and also run this same executable, since a pid
    // alone can be reused by another program. A missing check function counts as a refusal.
    if (!par || par->pid != *host_pid || !deps.mesmo_executavel ||
        !deps.mesmo_executavel(par->pid)) {
        log::warn(kAlvo, "helper: servidor do pipe não é o host esperado; recusando");
        co_return;
    }
    std::array<std::uint8_t, 5> cabecalho{};
    auto lido = co_await canal->ler_exato(cabecalho);
    if (!lido || cabecalho != CABECALHO_AJUDANTE)
        co_return;
    DesafioPipe desafio{};
    lido = co_await canal->ler_exato(desafio);
    if (!lido)
        co_return;
    // The challenge goes back byte for byte, and records are read once this write has succeeded.
    std::span<const std::uint8_t> eco(desafio);
    lido = co_await canal->escrever(eco);
    if (!lido)
        co_return;

    EstadoAjudante st;
    // Taken from deps before the next line moves it away.
    st.relogio = deps.relogio ? deps.relogio : &RelogioReal::instancia();
    st.deps = std::move(deps);
    auto leitura = ler_registros(*canal, st);
    auto vigia = vigiar_pulso(st);
    // Both coroutines hold references to st, and the reader one to canal; these live in this
    // frame, which stays in place until the pair is done. When the reader returns, the watcher's
    // sleep is cancelled.
    co_await (std::move(leitura) || std::move(vigia));
    // Runs after both coroutines have stopped, so nothing locks or injects again while the state
    // is being released.
    st.liberar_ao_encerrar();
    canal->fechar();
}

}  // namespace telvix::app
