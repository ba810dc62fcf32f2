// File reception in the host session: frames of the "file" channel reach a real receive task
// writing into a temporary folder; refusals, aborts and the agent's choice of folder answer on
// the control channel. Blocking tasks are run by the test when it chooses.
#include "host/recepcao_arquivos.hpp"
#include "lib/identificadores.hpp"
#include "transferencia/quadros.hpp"

#include <telvix/core/uuid.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

using namespace telvix;
using namespace telvix::app;
using nlohmann::json;
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

class Pasta {
  public:
    Pasta()
        : caminho_(fs::temp_directory_path() /
                   ("telvix-recepcao-host-" + texto_uuid(novo_uuid_v4()))) {
        fs::create_directories(caminho_);
    }
    ~Pasta() {
        std::error_code ec;
        fs::remove_all(caminho_, ec);
    }
    const fs::path& caminho() const { return caminho_; }

  private:
    fs::path caminho_;
};

transport::Bytes quadro(Opcode op, std::string_view payload = {}) {
    return montar_quadro(op, payload);
}

transport::Bytes manifesto(const json& m) {
    return quadro(Opcode::Manifesto, m.dump());
}

transport::Bytes novo_item(std::uint64_t i) {
    return quadro(Opcode::NovoItem, json{{"i", i}}.dump());
}

json um_arquivo(std::string id, std::uint64_t tamanho, json extra = json::object()) {
    json m{{"v", 2},
           {"id", id},
           {"raiz", "Envio"},
           {"itens", json::array({{{"p", "a.bin"}, {"s", tamanho}}})}};
    m.update(extra);
    return m;
}

class Cenario {
  public:
    Cenario() {
        auto [tx, rx] = criar_fila<ConclusaoSessao>(1024);
        conclusoes_ = std::move(rx);
        AmbienteRecepcaoArquivos a;
        a.relogio = &relogio;
        a.enviar_controle = [this](std::string t) -> asio::awaitable<bool> {
            std::lock_guard g(m_);
            controle_.push_back(json::parse(t));
            co_return true;
        };
        a.telemetria = [this](std::string_view e, json d) {
            std::lock_guard g(m_);
            telemetria_.push_back({{"evento", e}, {"detalhes", d}});
        };
        a.emitir = [this](std::string_view e, const json& c) {
            std::lock_guard g(m_);
            eventos_.push_back({{"evento", e}, {"carga", c}});
        };
        a.conclusoes = std::move(tx);
        a.bloqueante = [this](std::string, std::function<void()> f) { adiar(std::move(f)); };
        a.iniciar_recepcao = [this](std::shared_ptr<AndamentoRecepcao> andamento,
                                    std::function<void()> f) {
            if (recusar_recepcao)
                return false;
            {
                std::lock_guard g(m_);
                andamentos_.push_back(std::move(andamento));
            }
            adiar(std::move(f));
            return true;
        };
        a.destino_atual = [this] { return destino; };
        a.escolher_pasta_envio = [this](plataforma::RetanguloTela r,
                                        std::optional<fs::path> inicial) {
            std::lock_guard g(m_);
            retangulos_.push_back(r);
            iniciais_.push_back(inicial);
            return resposta_seletor;
        };
        a.pasta_gravavel = [this](const fs::path&) { return gravavel; };
        a.retangulo_monitor = [] { return plataforma::RetanguloTela{0, 0, 1920, 1080}; };
        recepcao = std::make_shared<RecepcaoArquivos>(std::move(a));
        destino = pasta.caminho();
    }

    void adiar(std::function<void()> f) {
        if (tarefas_imediatas) {
            f();  // a thread that starts the task before the caller goes on
            return;
        }
        std::lock_guard g(m_);
        tarefas_.push_back(std::move(f));
    }

    // Runs `corpo` on the test's io_context until it ends.
    void rodar(std::function<asio::awaitable<void>()> corpo) {
        std::exception_ptr erro;
        asio::co_spawn(io, corpo(), [&](std::exception_ptr e) { erro = e; });
        io.run();
        io.restart();
        if (erro)
            std::rethrow_exception(erro);
    }

    // Runs the blocking tasks started so far, here.
    void executar_tarefas() {
        std::vector<std::function<void()>> t;
        {
            std::lock_guard g(m_);
            t.swap(tarefas_);
        }
        for (auto& f : t)
            f();
    }
    std::size_t tarefas_pendentes() {
        std::lock_guard g(m_);
        return tarefas_.size();
    }
    std::function<void()> tomar_tarefa() {
        std::lock_guard g(m_);
        auto f = std::move(tarefas_.front());
        tarefas_.erase(tarefas_.begin());
        return f;
    }

    // Hands the outcomes of finished tasks to the session, as its loop does.
    asio::awaitable<void> concluir() {
        while (auto c = conclusoes_.try_recv())
            co_await (*c)();
    }
    // Both of the above: the tasks started so far run to their end.
    asio::awaitable<void> terminar_tarefas() {
        executar_tarefas();
        co_await concluir();
    }

    std::vector<json> controle() {
        std::lock_guard g(m_);
        return controle_;
    }
    std::vector<json> telemetria() {
        std::lock_guard g(m_);
        return telemetria_;
    }
    std::vector<json> eventos() {
        std::lock_guard g(m_);
        return eventos_;
    }
    // What the session sees of each receive task started so far.
    std::shared_ptr<AndamentoRecepcao> andamento(std::size_t i) {
        std::lock_guard g(m_);
        return andamentos_.at(i);
    }
    std::vector<std::optional<fs::path>> iniciais() {
        std::lock_guard g(m_);
        return iniciais_;
    }

    Pasta pasta;
    asio::io_context io;
    RelogioFalso relogio;
    std::optional<fs::path> destino;
    plataforma::ResultadoSeletor resposta_seletor = std::optional<fs::path>{};
    bool gravavel = true;
    bool tarefas_imediatas = false;
    bool recusar_recepcao = false;
    std::shared_ptr<RecepcaoArquivos> recepcao;

  private:
    std::mutex m_;
    Receptor<ConclusaoSessao> conclusoes_;
    std::vector<json> controle_, telemetria_, eventos_;
    std::vector<std::function<void()>> tarefas_;
    std::vector<std::shared_ptr<AndamentoRecepcao>> andamentos_;
    std::vector<plataforma::RetanguloTela> retangulos_;
    std::vector<std::optional<fs::path>> iniciais_;
};

// Starts the transfer of `m` and fills the session's file queue up to its last free place.
asio::awaitable<void> encher_fila(std::shared_ptr<RecepcaoArquivos> r, transport::Bytes m) {
    co_await r->quadro_arquivo(m);
    co_await r->quadro_arquivo(novo_item(0));
    for (std::size_t i = 0; i + 1 < CAPACIDADE_FILA_ARQUIVO_HOST; ++i)
        co_await r->quadro_arquivo(quadro(Opcode::Chunk, "x"));
}

// The manifest `m` and its one file of `n` one-byte chunks, up to its end of item.
asio::awaitable<void> enviar_item_inteiro(RecepcaoArquivos& r, transport::Bytes m, std::size_t n) {
    co_await r.quadro_arquivo(m);
    co_await r.quadro_arquivo(novo_item(0));
    for (std::size_t i = 0; i < n; ++i)
        co_await r.quadro_arquivo(quadro(Opcode::Chunk, "x"));
    co_await r.quadro_arquivo(quadro(Opcode::FimItem));
}

// One frame as the session's file channel hands it over: handled at once, then the wait for
// room that it may have left behind, before the channel's next frame.
asio::awaitable<void> entregar(RecepcaoArquivos& r, transport::Bytes q) {
    auto espera = co_await r.quadro_arquivo(std::move(q));
    if (espera)
        co_await espera();
}

// Runs a wait for room from a task of its own; `entregue` turns true once it ended.
void esperar_em_paralelo(Cenario& c, EsperaArquivo espera, bool& entregue) {
    asio::co_spawn(
        c.io,
        [espera = std::move(espera), &entregue]() -> asio::awaitable<void> {
            co_await espera();
            entregue = true;
        },
        asio::detached);
}

json recusa(std::string_view motivo) {
    return {{"t", "arquivo_resultado"}, {"id", ""}, {"ok", false}, {"motivo", motivo}};
}

json resultado(std::string_view id, bool ok, std::string_view motivo, std::uint64_t itens,
               std::uint64_t tamanho, std::string caminho) {
    return {{"t", "arquivo_resultado"}, {"id", id},       {"ok", ok},
            {"motivo", motivo},         {"itens", itens}, {"tamanho", tamanho},
            {"caminho", caminho}};
}

}  // namespace

TEST(RecepcaoArquivos, TransferenciaCompletaPublicaEResponde) {
    Cenario c;
    // (Built outside the coroutine: g++ 12 mishandles brace lists inside one.)
    const json m{{"v", 2},
                 {"id", "t1"},
                 {"raiz", "Envio"},
                 {"itens", json::array({{{"p", "d"}, {"s", nullptr}},
                                        {{"p", "d/a.txt"}, {"s", 3}},
                                        {{"p", "b.txt"}, {"s", 0}}})}};
    const std::vector<transport::Bytes> ignorados{quadro(Opcode::Chunk, "x"), transport::Bytes{},
                                                  transport::Bytes{0}, transport::Bytes{7, 1}};
    c.rodar([&]() -> asio::awaitable<void> {
        auto& r = *c.recepcao;
        // Frames before any manifest, and unknown or empty frames, change nothing.
        for (const auto& q : ignorados)
            co_await r.quadro_arquivo(q);
        EXPECT_EQ(c.tarefas_pendentes(), 0u);
        co_await r.quadro_arquivo(manifesto(m));
        EXPECT_TRUE(r.transferencia_ativa());
        co_await r.quadro_arquivo(novo_item(1));
        co_await r.quadro_arquivo(quadro(Opcode::Chunk, "ab"));
        co_await r.quadro_arquivo(quadro(Opcode::Chunk, "c"));
        co_await r.quadro_arquivo(quadro(Opcode::FimItem));
        co_await r.quadro_arquivo(novo_item(2));
        co_await r.quadro_arquivo(quadro(Opcode::FimItem));
        co_await r.quadro_arquivo(quadro(Opcode::Commit));
        EXPECT_FALSE(r.transferencia_ativa());
        co_await r.quadro_arquivo(quadro(Opcode::Chunk, "depois"));  // ignored
        co_await c.terminar_tarefas();
    });
    const auto publicado = c.pasta.caminho() / "Envio";
    std::ifstream f(publicado / "d" / "a.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "abc");
    EXPECT_EQ(c.controle(), std::vector<json>{resultado("t1", true, "", 2, 3, publicado.string())});
    EXPECT_EQ(c.telemetria(),
              std::vector<json>({{{"evento", "transferencia_host_concluida"},
                                  {"detalhes", {{"tamanho", 3}, {"itens", 2}, {"motivo", ""}}}}}));
    const auto ev = c.eventos();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], (json{{"evento", "telvix:arquivo-inicio"},
                           {"carga", {{"nome", "Envio"}, {"tamanho", 3}, {"itens", 3}}}}));
    EXPECT_EQ(ev[1]["evento"], "telvix:arquivo-recebido");
}

TEST(RecepcaoArquivos, ManifestoNovoEncerraOAnteriorMesmoQuandoRecusado) {
    Cenario c;
    const auto velho = manifesto(um_arquivo("velho", 2));
    const auto recusado = manifesto(json{{"v", 2.0}, {"id", "x"}});
    c.rodar([&]() -> asio::awaitable<void> {
        auto& r = *c.recepcao;
        co_await r.quadro_arquivo(velho);
        co_await r.quadro_arquivo(novo_item(0));
        co_await r.quadro_arquivo(quadro(Opcode::Chunk, "a"));
        co_await r.quadro_arquivo(recusado);
        EXPECT_FALSE(r.transferencia_ativa());
        co_await r.quadro_arquivo(quadro(Opcode::Chunk, "b"));  // no active transfer
        co_await c.terminar_tarefas();
    });
    EXPECT_EQ(c.controle(),
              (std::vector<json>{recusa("versao_incompativel"),
                                 resultado("velho", false, "conexao_perdida", 0, 1, "")}));
    EXPECT_TRUE(fs::is_empty(c.pasta.caminho()));
    EXPECT_EQ(c.telemetria().at(0)["evento"], "transferencia_host_falhou");
}

TEST(RecepcaoArquivos, SemPastaDeDestinoRecusaSemTocarNoDisco) {
    Cenario c;
    c.destino.reset();
    const auto m = manifesto(um_arquivo("t", 1));
    c.rodar([&]() -> asio::awaitable<void> {
        co_await c.recepcao->quadro_arquivo(m);
        EXPECT_FALSE(c.recepcao->transferencia_ativa());
    });
    EXPECT_EQ(c.controle(), std::vector<json>{recusa("destino_indisponivel")});
    EXPECT_EQ(c.tarefas_pendentes(), 0u);
}

// A disk slower than the link: a frame that finds the queue full is handled at once and left
// as a wait for room, which ends when the task makes room; the transfer goes on.
TEST(RecepcaoArquivos, FilaCheiaEsperaPeloDiscoSemAbortar) {
    Cenario c;
    const std::size_t n = CAPACIDADE_FILA_ARQUIVO_HOST + 10;
    std::thread disco;
    const auto m = manifesto(um_arquivo("lento", n));
    c.rodar([&]() -> asio::awaitable<void> {
        auto& r = *c.recepcao;
        co_await encher_fila(c.recepcao, m);
        auto espera = co_await r.quadro_arquivo(quadro(Opcode::Chunk, "x"));
        EXPECT_TRUE(espera);
        if (!espera)
            co_return;
        bool entregue = false;
        esperar_em_paralelo(c, std::move(espera), entregue);
        co_await asio::post(c.io, asio::use_awaitable);
        EXPECT_FALSE(entregue);
        EXPECT_TRUE(r.transferencia_ativa());
        EXPECT_TRUE(c.controle().empty());
        // The disk catches up.
        disco = std::thread(c.tomar_tarefa());
        while (!entregue)
            co_await asio::post(c.io, asio::use_awaitable);
        for (std::size_t i = CAPACIDADE_FILA_ARQUIVO_HOST; i < n; ++i)
            co_await entregar(r, quadro(Opcode::Chunk, "x"));
        co_await entregar(r, quadro(Opcode::FimItem));
        co_await entregar(r, quadro(Opcode::Commit));
    });
    if (disco.joinable())
        disco.join();
    c.rodar([&]() -> asio::awaitable<void> { co_await c.concluir(); });
    EXPECT_EQ(c.controle(), std::vector<json>{resultado("lento", true, "", 1, n,
                                                        (c.pasta.caminho() / "Envio").string())});
}

const json inicio_preso = {{"evento", "telvix:arquivo-inicio"},
                           {"carga", {{"nome", "Envio"}, {"tamanho", 1000}, {"itens", 1}}}};
const json cancelado = {{"evento", "telvix:arquivo-cancelado"}, {"carga", nullptr}};

// A receive task that stops taking frames for the whole limit is given up: the sender and the
// client's page hear it at that moment, not when the disk returns; when it does, the task
// stops at once and tells the page nothing more.
TEST(RecepcaoArquivos, FilaParadaAlemDoLimiteAbortaComFilaCheia) {
    Cenario c;
    const auto m = manifesto(um_arquivo("preso", 1000));
    c.rodar([&]() -> asio::awaitable<void> {
        auto& r = *c.recepcao;
        co_await encher_fila(c.recepcao, m);
        bool fim = false;
        esperar_em_paralelo(c, co_await r.quadro_arquivo(quadro(Opcode::Chunk, "x")), fim);
        co_await asio::post(c.io, asio::use_awaitable);
        c.relogio.avancar(LIMITE_ESPERA_FILA_ARQUIVO - std::chrono::seconds(1));
        co_await asio::post(c.io, asio::use_awaitable);
        EXPECT_FALSE(fim);
        c.relogio.avancar(std::chrono::seconds(1));
        while (!fim)
            co_await asio::post(c.io, asio::use_awaitable);
        co_await c.concluir();
        EXPECT_FALSE(r.transferencia_ativa());
        EXPECT_EQ(c.controle(), std::vector<json>{recusa("fila_cheia")});
        EXPECT_EQ(c.eventos(), (std::vector<json>{inicio_preso, cancelado}));
        co_await c.terminar_tarefas();
    });
    EXPECT_EQ(c.controle(),
              (std::vector<json>{recusa("fila_cheia"),
                                 resultado("preso", false, "conexao_perdida", 0, 0, "")}));
    EXPECT_EQ(c.eventos(), (std::vector<json>{inicio_preso, cancelado}));
    EXPECT_TRUE(fs::is_empty(c.pasta.caminho()));
}

// The sender is told how much is on disk: after every step of bytes written, and once a
// second (the tick) while the task runs. Notices that pile up while the session is busy are
// one: the count it sends is the latest (here the whole file, written before the session ran).
TEST(RecepcaoArquivos, BytesGravadosChegamAoAtendenteACadaPassoEACadaTick) {
    Cenario c;
    const std::size_t fatia = 16384;
    const std::size_t n = 2 * PASSO_AVISO_GRAVADOS + 100;
    const auto m = manifesto(um_arquivo("contado", n));
    const std::string pedaco(fatia, 'z');
    const std::string resto(n % fatia, 'z');
    const json zero = {{"t", "arquivo_gravado"}, {"id", "contado"}, {"bytes", 0}};
    c.rodar([&]() -> asio::awaitable<void> {
        auto& r = *c.recepcao;
        co_await r.quadro_arquivo(m);
        co_await r.tick(c.relogio.agora());
        EXPECT_EQ(c.controle(), std::vector<json>{zero});
        co_await r.quadro_arquivo(novo_item(0));
        for (std::size_t i = 0; i < n / fatia; ++i)
            co_await r.quadro_arquivo(quadro(Opcode::Chunk, pedaco));
        co_await r.quadro_arquivo(quadro(Opcode::Chunk, resto));
        co_await r.quadro_arquivo(quadro(Opcode::FimItem));
        co_await r.quadro_arquivo(quadro(Opcode::Commit));
        co_await c.terminar_tarefas();
        co_await r.tick(c.relogio.agora());  // ended: nothing more to count
    });
    auto passo = [](std::uint64_t b) {
        return json{{"t", "arquivo_gravado"}, {"id", "contado"}, {"bytes", b}};
    };
    EXPECT_EQ(c.controle(), (std::vector<json>{zero, passo(n),
                                               resultado("contado", true, "", 1, n,
                                                         (c.pasta.caminho() / "Envio").string())}));
}

// A file whose every byte arrived while the disk was behind: the commit meets the queue full,
// waits for room like any other frame, and the transfer is published.
TEST(RecepcaoArquivos, CommitComAFilaCheiaEsperaPeloDiscoEPublica) {
    Cenario c;
    const std::size_t n = CAPACIDADE_FILA_ARQUIVO_HOST - 2;  // with its item's two frames: full
    std::thread disco;
    const auto m = manifesto(um_arquivo("cheio", n));
    c.rodar([&]() -> asio::awaitable<void> {
        auto& r = *c.recepcao;
        co_await enviar_item_inteiro(r, m, n);
        auto espera = co_await r.quadro_arquivo(quadro(Opcode::Commit));
        EXPECT_TRUE(espera);
        if (!espera)
            co_return;
        EXPECT_FALSE(r.transferencia_ativa());
        bool entregue = false;
        esperar_em_paralelo(c, std::move(espera), entregue);
        co_await asio::post(c.io, asio::use_awaitable);
        EXPECT_FALSE(entregue);
        disco = std::thread(c.tomar_tarefa());
        while (!entregue)
            co_await asio::post(c.io, asio::use_awaitable);
    });
    if (disco.joinable())
        disco.join();
    c.rodar([&]() -> asio::awaitable<void> { co_await c.concluir(); });
    const auto publicado = c.pasta.caminho() / "Envio";
    EXPECT_EQ(c.controle(),
              std::vector<json>{resultado("cheio", true, "", 1, n, publicado.string())});
    EXPECT_EQ(fs::file_size(publicado / "a.bin"), n);
}

// A commit that finds no room within the limit is lost; the task, left without it, publishes
// nothing.
TEST(RecepcaoArquivos, CommitSemVagaAteOLimiteSePerdeSemPublicar) {
    Cenario c;
    const std::size_t n = CAPACIDADE_FILA_ARQUIVO_HOST - 2;
    const auto m = manifesto(um_arquivo("parado", n));
    c.rodar([&]() -> asio::awaitable<void> {
        auto& r = *c.recepcao;
        co_await enviar_item_inteiro(r, m, n);
        bool fim = false;
        esperar_em_paralelo(c, co_await r.quadro_arquivo(quadro(Opcode::Commit)), fim);
        co_await asio::post(c.io, asio::use_awaitable);
        c.relogio.avancar(LIMITE_ESPERA_FILA_ARQUIVO);
        while (!fim)
            co_await asio::post(c.io, asio::use_awaitable);
        co_await c.concluir();
        EXPECT_EQ(c.eventos().back(), cancelado);
        co_await c.terminar_tarefas();
    });
    EXPECT_EQ(c.controle(),
              (std::vector<json>{recusa("commit_perdido"),
                                 resultado("parado", false, "conexao_perdida", 0, 0, "")}));
    EXPECT_EQ(c.eventos().size(), 2u);  // the start, then the one cancel
    EXPECT_TRUE(fs::is_empty(c.pasta.caminho()));
}

TEST(RecepcaoArquivos, PastaEscolhidaPeloAtendenteValeUmaVez) {
    Cenario c;
    Pasta escolhida;
    const auto recusado = [](std::string id, std::string motivo) {
        return json{{"t", "destino_resultado"}, {"id", id}, {"ok", false}, {"motivo", motivo}};
    };
    const auto t1 = manifesto(um_arquivo("t1", 0, {{"destino", "escolhido"}}));
    c.rodar([&]() -> asio::awaitable<void> {
        auto& r = *c.recepcao;
        co_await r.escolher_destino("tem espaço");
        co_await r.escolher_destino("t1");
        co_await r.escolher_destino("t2");  // the first dialog is still open
        EXPECT_EQ(c.tarefas_pendentes(), 1u);
        c.resposta_seletor = std::optional<fs::path>{escolhida.caminho()};
        co_await c.terminar_tarefas();

        // Claimed by the manifest with the same id, once.
        co_await r.quadro_arquivo(t1);
        EXPECT_TRUE(r.transferencia_ativa());
        co_await r.quadro_arquivo(novo_item(0));
        co_await r.quadro_arquivo(quadro(Opcode::FimItem));
        co_await r.quadro_arquivo(quadro(Opcode::Commit));
        co_await c.terminar_tarefas();
        co_await r.quadro_arquivo(t1);
        EXPECT_FALSE(r.transferencia_ativa());

        // The other outcomes of the dialog.
        c.gravavel = false;
        co_await r.escolher_destino("t3");
        co_await c.terminar_tarefas();
        c.resposta_seletor = std::optional<fs::path>{};
        co_await r.escolher_destino("t4");
        co_await c.terminar_tarefas();
        c.resposta_seletor = falha("seletor: quebrou");
        co_await r.escolher_destino("t5");
        co_await c.terminar_tarefas();
    });
    EXPECT_EQ(c.controle(),
              (std::vector<json>{
                  recusado("tem espaço", "id_invalido"),
                  recusado("t2", "ja_aberto"),
                  {{"t", "destino_resultado"},
                   {"id", "t1"},
                   {"ok", true},
                   {"pasta", escolhida.caminho().filename().string()}},
                  resultado("t1", true, "", 1, 0, (escolhida.caminho() / "Envio").string()),
                  recusa("destino_ausente"),
                  recusado("t3", "sem_permissao"),
                  recusado("t4", "cancelado"),
                  recusado("t5", "erro"),
              }));
    std::vector<std::string> destinos;
    for (const auto& t : c.telemetria())
        if (t["evento"] == "transferencia_destino")
            destinos.push_back(t["detalhes"]["destino"]);
    EXPECT_EQ(destinos,
              (std::vector<std::string>{"escolhido", "sem_permissao", "cancelado", "erro"}));
    // The dialog opens at the current destination.
    EXPECT_EQ(c.iniciais().at(0), c.pasta.caminho());
}

TEST(RecepcaoArquivos, QuintaPastaEscolhidaEsqueceAsAnteriores) {
    Cenario c;
    Pasta escolhida;
    c.resposta_seletor = std::optional<fs::path>{escolhida.caminho()};
    const auto a = manifesto(um_arquivo("a", 0, {{"destino", "escolhido"}}));
    const auto e = manifesto(um_arquivo("e", 0, {{"destino", "escolhido"}}));
    const std::vector<std::string> ids{"a", "b", "c", "d", "e"};
    c.rodar([&]() -> asio::awaitable<void> {
        auto& r = *c.recepcao;
        for (const auto& id : ids) {
            co_await r.escolher_destino(id);
            c.executar_tarefas();
            co_await c.concluir();
        }
        co_await r.quadro_arquivo(a);
        EXPECT_FALSE(r.transferencia_ativa());
        co_await r.quadro_arquivo(e);
        EXPECT_TRUE(r.transferencia_ativa());
        r.encerrar();
        EXPECT_FALSE(r.transferencia_ativa());
        c.executar_tarefas();
    });
    EXPECT_EQ(c.controle().at(5), recusa("destino_ausente"));
    EXPECT_TRUE(fs::is_empty(escolhida.caminho()));
}

// A task that fails at once (its temporary area cannot be made) may end before the session
// has gone on: the page still hears of the start first.
TEST(RecepcaoArquivos, InicioChegaAPaginaAntesDoCancelamentoImediato) {
    Cenario c;
    c.tarefas_imediatas = true;
    c.destino = c.pasta.caminho() / "um-arquivo";
    std::ofstream(*c.destino) << "não é pasta";
    const auto m = manifesto(um_arquivo("t", 1));
    c.rodar([&]() -> asio::awaitable<void> {
        co_await c.recepcao->quadro_arquivo(m);
        co_await c.concluir();
    });
    const auto ev = c.eventos();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0]["evento"], "telvix:arquivo-inicio");
    EXPECT_EQ(ev[1], (json{{"evento", "telvix:arquivo-cancelado"}, {"carga", nullptr}}));
    EXPECT_EQ(c.controle(),
              std::vector<json>{resultado("t", false, "temp_indisponivel", 0, 0, "")});
}

// The session ends while one transfer streams and another, already committed, waits for its
// task: the client's page hears of the first one's cancel at that moment and once; the
// committed one is still published.
TEST(RecepcaoArquivos, FimDaSessaoCancelaNaPaginaNaHoraEPublicaOQueJaTemCommit) {
    Cenario c;
    json a = um_arquivo("pronto", 3);
    a["raiz"] = "Pronto";
    const auto ma = manifesto(a);
    const auto mb = manifesto(um_arquivo("meio", 10));
    c.rodar([&]() -> asio::awaitable<void> {
        auto& r = *c.recepcao;
        co_await r.quadro_arquivo(ma);
        co_await r.quadro_arquivo(novo_item(0));
        co_await r.quadro_arquivo(quadro(Opcode::Chunk, "abc"));
        co_await r.quadro_arquivo(quadro(Opcode::FimItem));
        co_await r.quadro_arquivo(quadro(Opcode::Commit));
        co_await r.quadro_arquivo(mb);
        co_await r.quadro_arquivo(novo_item(0));
        co_await r.quadro_arquivo(quadro(Opcode::Chunk, "xyz"));
        r.encerrar();
        EXPECT_FALSE(r.transferencia_ativa());
        const auto ev = c.eventos();
        EXPECT_EQ(ev.size(), 3u);
        EXPECT_EQ(ev.back(), cancelado);
        c.executar_tarefas();
    });
    std::vector<std::string> nomes;
    for (const auto& e : c.eventos())
        nomes.push_back(e["evento"]);
    EXPECT_EQ(nomes,
              (std::vector<std::string>{"telvix:arquivo-inicio", "telvix:arquivo-inicio",
                                        "telvix:arquivo-cancelado", "telvix:arquivo-recebido"}));
    EXPECT_EQ(fs::file_size(c.pasta.caminho() / "Pronto" / "a.bin"), 3u);
    std::vector<std::string> sobras;
    for (const auto& e : fs::directory_iterator(c.pasta.caminho()))
        sobras.push_back(e.path().filename().string());
    EXPECT_EQ(sobras, std::vector<std::string>{"Pronto"});
}

namespace {

std::vector<json> sem_gravados(const std::vector<json>& mensagens) {
    std::vector<json> r;
    for (const auto& m : mensagens)
        if (m["t"] != "arquivo_gravado")
            r.push_back(m);
    return r;
}

}  // namespace

// The disk stops answering under a small transfer whose frames all fit in its queue: nothing
// ever waits for room, so only the once-a-second look at the task can give it up. Past the
// limit the sender and the client's page hear it, once; when the disk returns, the task
// publishes nothing and the page hears nothing more.
TEST(RecepcaoArquivos, PassoDoDiscoQueNaoVoltaEAbandonadoPeloTickNoLimite) {
    Cenario c;
    const auto m = manifesto(um_arquivo("parado", 3));
    std::promise<void> volta;
    std::thread disco;
    c.rodar([&]() -> asio::awaitable<void> {
        auto& r = *c.recepcao;
        co_await r.quadro_arquivo(m);
        co_await r.quadro_arquivo(novo_item(0));
        co_await r.quadro_arquivo(quadro(Opcode::Chunk, "abc"));
        co_await r.quadro_arquivo(quadro(Opcode::FimItem));
        co_await r.quadro_arquivo(quadro(Opcode::Commit));
        // The task's first step on the disk does not return.
        auto a = c.andamento(0);
        a->ocupado_desde.store(c.relogio.agora().time_since_epoch().count());
        disco = std::thread([a, tarefa = c.tomar_tarefa(), s = volta.get_future().share()] {
            s.wait();
            a->ocupado_desde.store(AndamentoRecepcao::LIVRE);
            tarefa();
        });
        for (auto s = std::chrono::seconds(0); s < LIMITE_ESPERA_FILA_ARQUIVO; ++s) {
            c.relogio.avancar(std::chrono::seconds(1));
            co_await r.tick(c.relogio.agora());
        }
        EXPECT_TRUE(sem_gravados(c.controle()).empty());
        EXPECT_EQ(c.eventos().size(), 1u);
        c.relogio.avancar(std::chrono::seconds(1));
        co_await r.tick(c.relogio.agora());
        EXPECT_EQ(sem_gravados(c.controle()), std::vector<json>{recusa("commit_perdido")});
        const json inicio = {{"evento", "telvix:arquivo-inicio"},
                             {"carga", {{"nome", "Envio"}, {"tamanho", 3}, {"itens", 1}}}};
        EXPECT_EQ(c.eventos(), (std::vector<json>{inicio, cancelado}));
        for (int i = 0; i < 3; ++i) {
            c.relogio.avancar(std::chrono::seconds(1));
            co_await r.tick(c.relogio.agora());
        }
        EXPECT_EQ(sem_gravados(c.controle()).size(), 1u);
    });
    volta.set_value();
    disco.join();
    c.rodar([&]() -> asio::awaitable<void> { co_await c.concluir(); });
    EXPECT_EQ(sem_gravados(c.controle()),
              (std::vector<json>{recusa("commit_perdido"),
                                 resultado("parado", false, "conexao_perdida", 0, 0, "")}));
    EXPECT_EQ(c.eventos().size(), 2u);
    EXPECT_TRUE(fs::is_empty(c.pasta.caminho()));
}

// Earlier transfers are still stuck on the client's disk: a new one is refused at once with
// the reason the agent's page shows as the disk not answering, the client's page hears it
// ended, and nothing of it reaches the disk. Once the disk lets go, transfers are taken again.
TEST(RecepcaoArquivos, DiscoSemRespostaRecusaATransferenciaNovaAteVoltar) {
    Cenario c;
    c.recusar_recepcao = true;
    const auto m = manifesto(um_arquivo("recusada", 3));
    c.rodar([&]() -> asio::awaitable<void> {
        auto& r = *c.recepcao;
        co_await r.quadro_arquivo(m);
        EXPECT_FALSE(r.transferencia_ativa());
        co_await r.quadro_arquivo(novo_item(0));
        co_await r.quadro_arquivo(quadro(Opcode::Chunk, "abc"));
        co_await r.tick(c.relogio.agora());
    });
    EXPECT_EQ(c.controle(), std::vector<json>{recusa("disco_sem_resposta")});
    EXPECT_EQ(c.eventos().back(), cancelado);
    EXPECT_EQ(c.tarefas_pendentes(), 0u);
    EXPECT_TRUE(fs::is_empty(c.pasta.caminho()));

    c.recusar_recepcao = false;
    const auto m2 = manifesto(um_arquivo("depois", 3));
    c.rodar([&]() -> asio::awaitable<void> {
        auto& r = *c.recepcao;
        co_await r.quadro_arquivo(m2);
        co_await r.quadro_arquivo(novo_item(0));
        co_await r.quadro_arquivo(quadro(Opcode::Chunk, "abc"));
        co_await r.quadro_arquivo(quadro(Opcode::FimItem));
        co_await r.quadro_arquivo(quadro(Opcode::Commit));
        co_await c.terminar_tarefas();
    });
    EXPECT_EQ(c.controle().back(),
              resultado("depois", true, "", 1, 3, (c.pasta.caminho() / "Envio").string()));
}
