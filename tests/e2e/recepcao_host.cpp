// The client's side of the end-to-end file-transfer test: answers the viewer's offer with a
// real transport session and hands every message of its "file" channel to the session's file
// reception, which writes into the folder given on the command line. Speaks JSON lines like
// the transport test's host (linhas_json.hpp); its own lines on stdout are the control texts
// sent to the viewer and the page events.
//
//   telvix_recepcao_e2e --destino PASTA
//
// {"tipo":"bruto","bytes":N} on stdin makes the next N bytes of "file" messages be only
// counted, not received ({"tipo":"bruto_completo"} when they all arrived): the channel's own
// throughput, for the benchmark's comparison.
#include "host/recepcao_arquivos.hpp"
#include "linhas_json.hpp"
#include "transferencia/linhas_recepcao.hpp"

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <iostream>

using namespace telvix;
using namespace telvix::app;
using namespace telvix::transport;
using e2e::emitir;
using e2e::json;

namespace {

struct Estado {
    std::shared_ptr<SessaoTransporte> sessao;
    std::shared_ptr<RecepcaoArquivos> recepcao;
    Receptor<ConclusaoSessao> conclusoes;
    std::atomic<std::uint64_t> bruto_restante{0};
};

asio::awaitable<void> ler_estado(Estado& e) {
    while (auto c = co_await e.sessao->fila_estado_sessao.recv())
        emitir({{"tipo", "estado"}, {"codigo", int(*c)}});
}

asio::awaitable<void> ler_controle(Estado& e) {
    while (auto t = co_await e.sessao->fila_controle_sessao.recv()) {
        auto m = ler_mensagem_controle(*t);
        if (!m)
            continue;
        if (auto* d = std::get_if<MensagemControle::EscolherDestino>(&m->valor))
            co_await e.recepcao->escolher_destino(d->id);
    }
}

// File frames and the receive tasks' outcomes run on one strand, as the session's loop
// serves them.
asio::awaitable<void> ler_arquivo(Estado& e) {
    while (auto b = co_await e.sessao->fila_arquivo_sessao.recv()) {
        if (const auto restante = e.bruto_restante.load(); restante > 0) {
            const std::uint64_t n = std::min<std::uint64_t>(restante, b->size());
            if (e.bruto_restante.fetch_sub(n) == n)
                emitir({{"tipo", "bruto_completo"}});
            continue;
        }
        // A frame that waits for the disk holds back this channel only, as in the session.
        auto espera = co_await e.recepcao->quadro_arquivo(std::move(*b));
        if (espera)
            co_await espera();
    }
}

asio::awaitable<void> ler_conclusoes(Estado& e) {
    while (auto c = co_await e.conclusoes.recv())
        co_await (*c)();
}

asio::awaitable<void> tratar(Estado& e, json cmd) {
    auto sinalizacao = e2e::tratar_sinalizacao(e.sessao, cmd);
    if (co_await std::move(sinalizacao))
        co_return;
    const std::string tipo = cmd.value("tipo", "");
    if (tipo == "bruto") {
        e.bruto_restante = cmd.value("bytes", std::uint64_t{0});
        emitir({{"tipo", "bruto_pronto"}});
    } else if (tipo == "fechar") {
        if (e.recepcao)
            e.recepcao->encerrar();
        co_await e.sessao->fechar();
        emitir({{"tipo", "fechado"}});
    }
}

asio::awaitable<void> iniciar(Runtime& rt, Estado& e, std::filesystem::path destino,
                              std::promise<bool>& criado) {
    auto s = co_await criar_sessao_transporte(ConfigTransporte{});
    if (!s) {
        emitir({{"tipo", "erro"}, {"texto", s.error().exibicao()}});
        criado.set_value(false);
        co_return;
    }
    e.sessao = *s;
    auto [tx, rx] = criar_fila<ConclusaoSessao>(1024);
    e.conclusoes = std::move(rx);

    AmbienteRecepcaoArquivos a;
    a.relogio = &RelogioReal::instancia();
    auto sessao = e.sessao;
    a.enviar_controle = [sessao](std::string t) -> asio::awaitable<bool> {
        emitir({{"tipo", "controle_enviado"}, {"texto", t}});
        co_return co_await sessao->enviar_texto_controle(std::move(t));
    };
    a.telemetria = [](std::string_view ev, json d) {
        emitir({{"tipo", "telemetria"}, {"evento", ev}, {"detalhes", d}});
    };
    a.emitir = [](std::string_view ev, const json& carga) {
        emitir({{"tipo", "evento"}, {"nome", ev}, {"carga", carga}});
    };
    a.conclusoes = std::move(tx);
    a.bloqueante = [&rt](std::string nome, std::function<void()> f) {
        rt.bloqueante(std::move(nome), std::move(f));
    };
    a.iniciar_recepcao = [](std::shared_ptr<AndamentoRecepcao> andamento,
                            std::function<void()> tarefa) {
        return linhas_recepcao().iniciar(std::move(andamento), std::move(tarefa));
    };
    a.destino_atual = [destino] { return std::optional(destino); };
    a.pasta_gravavel = [](const std::filesystem::path&) { return true; };
    e.recepcao = std::make_shared<RecepcaoArquivos>(std::move(a));

    auto laco = asio::make_strand(rt.executor());
    rt.gerar("ice", e2e::emitir_candidatos(e.sessao));
    rt.gerar("estado", ler_estado(e));
    asio::co_spawn(laco, ler_controle(e), asio::detached);
    asio::co_spawn(laco, ler_arquivo(e), asio::detached);
    asio::co_spawn(laco, ler_conclusoes(e), asio::detached);
    criado.set_value(true);
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path destino;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--destino" && i + 1 < argc)
            destino = argv[++i];
    }
    if (destino.empty()) {
        std::cerr << "uso: telvix_recepcao_e2e --destino PASTA\n";
        return 2;
    }
    e2e::emitir_log();

    Estado e;
    Runtime rt(2, 2);
    std::promise<bool> criado;
    rt.gerar("recepcao_e2e", iniciar(rt, e, destino, criado));
    if (!criado.get_future().get())
        return 1;
    emitir({{"tipo", "pronto"}});

    e2e::servir_comandos(rt, [&e](json cmd) { return tratar(e, std::move(cmd)); });
    rt.parar();
    e.recepcao.reset();
    e.sessao.reset();
    return 0;
}
