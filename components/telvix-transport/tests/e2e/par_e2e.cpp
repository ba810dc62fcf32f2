// The host side of the end-to-end transport test. Speaks JSON lines: commands and signalling
// on stdin, signalling, events and log lines on stdout.
//
//   par_e2e [--relay] [--turn URL --usuario U --senha S] [--contar-input]
//
// It answers the viewer's offer with a real transport session, reports what arrives on the
// session's queues, sends on every channel when asked, and streams H.264 once connected.
// The first key frame is withheld so that the viewer has to ask for one (PLI); frames flow
// decodably only after the request reached the key-frame flag.
#include "codificador_teste.hpp"
#include "linhas_json.hpp"

#include <boost/asio/steady_timer.hpp>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace telvix;
using namespace telvix::transport;
using e2e::emitir;
using e2e::json;

namespace {

// Remembers every channel the viewer opened, so the test can send on each of them.
class ConexaoEspia final : public ConexaoPar {
  public:
    // Takes over the stack's connection and forwards each call to it, so the session talks to this
    // object as it would to the real one. Only the channel observer is changed on the way.
    explicit ConexaoEspia(std::shared_ptr<ConexaoPar> real) : real_(std::move(real)) {}
    void instalar(ObservadoresConexao o) override {
        // The session's own observer is moved out first and called from the replacement, so the
        // session still learns of each channel. The replacement captures this, so the wrapper has
        // to live as long as the real connection can report channels.
        auto original = std::move(o.ao_canal);
        o.ao_canal = [this, original](std::shared_ptr<CanalDados> c) {
            {
                // The lock covers only the push and is released before the original observer runs.
                // That observer could otherwise deadlock by reaching canais(), since the mutex is
                // not recursive.
                std::lock_guard g(m_);
                canais_.push_back(c);
            }
            original(c);
        };
        real_->instalar(std::move(o));
    }
    asio::awaitable<std::expected<void, ErroWebrtc>> definir_oferta_remota(std::string s) override {
        return real_->definir_oferta_remota(std::move(s));
    }
    asio::awaitable<std::expected<std::string, ErroWebrtc>> criar_resposta() override {
        return real_->criar_resposta();
    }
    asio::awaitable<std::expected<void, ErroWebrtc>> definir_resposta_local(
        std::string s) override {
        return real_->definir_resposta_local(std::move(s));
    }
    std::expected<void, ErroWebrtc> adicionar_candidato(const IceCandidate& c) override {
        return real_->adicionar_candidato(c);
    }
    asio::awaitable<void> fechar() override { return real_->fechar(); }

    // Returns a copy, so the caller can send on the channels without holding the lock while new
    // ones arrive.
    std::vector<std::shared_ptr<CanalDados>> canais() {
        std::lock_guard g(m_);
        return canais_;
    }

  private:
    std::shared_ptr<ConexaoPar> real_;
    std::mutex m_;
    std::vector<std::shared_ptr<CanalDados>> canais_;
};

struct Estado {
    std::shared_ptr<SessaoTransporte> sessao;
    // Not owned: pilha_espiada sets it, and the stack's shared_ptr keeps the object alive. Null
    // until a stack has been built.
    ConexaoEspia* espia = nullptr;
    // The same flag object is handed to the session's configuration in main. Replacing this
    // pointer later would cut laco_video off from the viewer's requests.
    std::shared_ptr<std::atomic<bool>> pedido_keyframe = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> conectado{false};
    std::atomic<bool> video_iniciado{false};
    std::atomic<bool> encerrar{false};
    bool contar_input = false;  // count input items instead of reporting each one
    std::atomic<std::uint64_t> inputs{0};
};

// Lists at most max leading bytes as numbers, so a 70000-byte block is reported by its size and 16
// values. Shorter input is listed whole, and empty input gives an empty array.
json bytes_json(const std::vector<std::uint8_t>& b, std::size_t max = 16) {
    json a = json::array();
    for (std::size_t i = 0; i < b.size() && i < max; ++i)
        a.push_back(b[i]);
    return a;
}

// Runs until recv yields no value. It is what sets conectado, which laco_video waits for before it
// encodes anything.
asio::awaitable<void> ler_estado(Estado& e) {
    while (auto c = co_await e.sessao->fila_estado_sessao.recv()) {
        emitir({{"tipo", "estado"}, {"codigo", int(*c)}});
        if (*c == EstadoConexaoTransporte::Conectado)
            e.conectado = true;
    }
}

asio::awaitable<void> ler_controle(Estado& e) {
    while (auto t = co_await e.sessao->fila_controle_sessao.recv()) {
        emitir({{"tipo", "controle"}, {"texto", *t}});
        // echo, so the viewer can time the control channel
        if (t->rfind("eco:", 0) == 0)
            co_await e.sessao->enviar_texto_controle(*t);
    }
}

asio::awaitable<void> ler_input(Estado& e) {
    while (auto i = co_await e.sessao->fila_input_sessao.recv()) {
        // Counted in both modes, so the "contadores" command reports the total even when the
        // single events are switched off.
        ++e.inputs;
        if (!e.contar_input)
            emitir({{"tipo", "input"},
                    {"tamanho", i->dados.size()},
                    {"inicio", bytes_json(i->dados)}});
    }
}

asio::awaitable<void> ler_arquivo(Estado& e) {
    while (auto b = co_await e.sessao->fila_arquivo_sessao.recv())
        emitir({{"tipo", "arquivo"}, {"tamanho", b->size()}, {"inicio", bytes_json(*b)}});
}

// Streams once connected: the first (key) frame is withheld; every request on the flag
// makes the next frame a key frame.
asio::awaitable<void> laco_video(Estado& e) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer t(ex);
    // Polls every 20 ms, and also leaves the wait when the test is closed before a connection
    // exists.
    while (!e.conectado && !e.encerrar) {
        t.expires_after(std::chrono::milliseconds(20));
        co_await t.async_wait(asio::use_awaitable);
    }
    CodificadorTeste cod(320, 240, 30);
    if (!cod.pronto()) {
        emitir({{"tipo", "erro"}, {"texto", "codificador H.264 indisponível"}});
        co_return;
    }
    e.pedido_keyframe->store(false);  // the request raised by the connection itself
    emitir({{"tipo", "video_iniciado"}});
    bool primeiro = true;
    // Deadlines are absolute and advance by 33 ms from the previous deadline, not from the
    // present: start+33, start+66, start+99. Time spent encoding and sending therefore adds no
    // drift, and after a slow frame the waits return at once until the schedule is caught up.
    auto proximo = std::chrono::steady_clock::now();
    while (!e.encerrar) {
        // Reading and clearing in one step means a request that arrives while this frame is being
        // encoded stays set for the next one.
        const bool pedido = e.pedido_keyframe->exchange(false);
        if (pedido)
            emitir({{"tipo", "keyframe_pedido"}});
        bool chave = false;
        auto au = std::make_shared<const std::vector<std::uint8_t>>(cod.codificar(pedido, &chave));
        // The frame is encoded and then dropped, so the encoder has moved on and the following
        // frames refer to a picture the viewer never received. That gap is what makes the viewer
        // ask.
        if (primeiro) {
            primeiro = false;  // withheld
        } else {
            auto r = co_await e.sessao->send_video(au, std::chrono::nanoseconds(33'333'333));
            if (!r)
                emitir({{"tipo", "erro"}, {"texto", r.error().exibicao()}});
            if (chave)
                emitir({{"tipo", "keyframe_enviado"}});
        }
        proximo += std::chrono::milliseconds(33);
        t.expires_at(proximo);
        co_await t.async_wait(asio::use_awaitable);
    }
}

// Signalling gets the first look at each command. A true result means it was consumed there, and
// the test's own commands are compared only after a false one.
asio::awaitable<void> tratar(Estado& e, json cmd) {
    auto sinalizacao = e2e::tratar_sinalizacao(e.sessao, cmd);
    if (co_await std::move(sinalizacao))
        co_return;
    const std::string tipo = cmd.value("tipo", "");
    if (tipo == "enviar_canais") {
        json rel = json::object();
        for (auto& c : e.espia->canais()) {
            const auto rotulo = c->rotulo();
            const bool t = c->enviar_texto("ola " + rotulo).has_value();
            // The last byte is the label's length, which ties the payload to its channel: "input"
            // is sent 1, 2, 3, 5 and "file" 1, 2, 3, 4.
            const std::vector<std::uint8_t> bin{1, 2, 3, std::uint8_t(rotulo.size())};
            const bool b = c->enviar_binario(bin).has_value();
            // Results are keyed by label, so of two channels with the same label the later one's
            // result remains.
            rel[rotulo] = {{"texto", t}, {"binario", b}};
        }
        emitir({{"tipo", "enviado"}, {"canais", rel}});
    } else if (tipo == "enviar_controle") {
        const bool ok = co_await e.sessao->enviar_texto_controle(cmd.value("texto", ""));
        emitir({{"tipo", "controle_enviado"}, {"ok", ok}});
    } else if (tipo == "controle_grande") {
        const std::size_t n = cmd.value("bytes", std::size_t(70'000));
        const bool ok = co_await e.sessao->enviar_texto_controle(std::string(n, 'x'));
        emitir({{"tipo", "controle_grande"}, {"ok", ok}, {"bytes", n}});
    } else if (tipo == "contadores") {
        emitir({{"tipo", "contadores"},
                {"input_descartados", e.sessao->input_descartados->load()},
                {"pointer_descartados", e.sessao->pointer_descartados->load()},
                {"profundidade_maxima", e.sessao->profundidade_maxima_input->load()},
                {"inputs", e.inputs.load()}});
    } else if (tipo == "fechar") {
        // Raised before the close is awaited, so the video loop ends at its next check instead of
        // streaming on. The "fechado" event goes out only after fechar has completed.
        e.encerrar = true;
        co_await e.sessao->fechar();
        emitir({{"tipo", "fechado"}});
    }
}

// Builds the platform's stack and slips the spy in place of its connection. On failure the error
// is passed on untouched and espia stays null. The configuration is taken by value so that the
// coroutine frame holds it across the suspension.
asio::awaitable<ResultadoTransporte<PilhaConstruida>> pilha_espiada(Estado& e, ConfigPilha c) {
    auto p = co_await construir_pilha_plataforma(std::move(c));
    if (p) {
        auto espia = std::make_shared<ConexaoEspia>(std::move(p->conexao));
        e.espia = espia.get();
        p->conexao = espia;
    }
    co_return p;
}

// The references must stay valid while the coroutine and the loops it spawns run; main owns all
// three objects. Each path sets the promise exactly once, because main blocks on it and a second
// set_value would throw.
asio::awaitable<void> iniciar(Runtime& rt, Estado& e, ConfigTransporte config,
                              std::promise<bool>& criado) {
    FabricaPilha fabrica = [&e](ConfigPilha c) { return pilha_espiada(e, std::move(c)); };
    auto s = co_await criar_sessao_transporte(std::move(config), fabrica);
    if (!s) {
        emitir({{"tipo", "erro"}, {"texto", s.error().exibicao()}});
        criado.set_value(false);
        co_return;
    }
    e.sessao = *s;
    // Each queue gets its own coroutine, so one that waits on an empty queue does not hold up the
    // others.
    rt.gerar("ice", e2e::emitir_candidatos(e.sessao));
    rt.gerar("estado", ler_estado(e));
    rt.gerar("controle", ler_controle(e));
    rt.gerar("input", ler_input(e));
    rt.gerar("arquivo", ler_arquivo(e));
    rt.gerar("video", laco_video(e));
    // Set last, so that once main wakes with true, sessao is already assigned and commands can use
    // it.
    criado.set_value(true);
}

}  // namespace

int main(int argc, char** argv) {
    ConfigTransporte config;
    std::string turn, usuario, senha;
    bool contar_input = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that takes a value matches only when another argument follows, so a trailing
        // --turn is ignored, as are unknown arguments.
        if (a == "--relay")
            config.forcar_relay = true;
        else if (a == "--turn" && i + 1 < argc)
            turn = argv[++i];
        else if (a == "--usuario" && i + 1 < argc)
            usuario = argv[++i];
        else if (a == "--senha" && i + 1 < argc)
            senha = argv[++i];
        else if (a == "--contar-input")
            contar_input = true;
    }
    // The user name and password take effect only together with a TURN URL.
    if (!turn.empty())
        config.ice_servers.push_back(ServidorIce{{turn}, usuario, senha});

    e2e::emitir_log();

    // Declared before the runtime and so destroyed after it, since the spawned coroutines hold
    // references to it.
    Estado e;
    e.contar_input = contar_input;
    // Must happen before config is moved into iniciar, or the session would not share the flag
    // that laco_video reads.
    config.pedido_keyframe = e.pedido_keyframe;
    Runtime rt(2, 1);
    std::promise<bool> criado;
    rt.gerar("par_e2e", iniciar(rt, e, std::move(config), criado));
    if (!criado.get_future().get())
        return 1;
    emitir({{"tipo", "pronto"}});

    e2e::servir_comandos(rt, [&e](json cmd) { return tratar(e, std::move(cmd)); });
    // The runtime stops before the session is released, because its coroutines reach the session
    // through e.
    rt.parar();
    e.sessao.reset();
    return 0;
}
