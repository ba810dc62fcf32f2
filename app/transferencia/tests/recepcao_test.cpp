// Receiving a transfer into a real temporary folder: what gets published, under which name,
// and that a failed transfer leaves nothing behind.
#include "transferencia/recepcao.hpp"
#include "../../../components/telvix-plataforma/tests/apoio/renomear_sem_flags.hpp"
#include "lib/identificadores.hpp"

#include <telvix/core/uuid.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

#include <sys/stat.h>

using namespace telvix::app;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A temporary folder that lives as long as the object. Declare it before the transfers and checks
// that use its path, because the destructor removes the whole tree.
class Pasta {
  public:
    // The random UUID keeps tests that run at the same time out of each other's folders.
    Pasta()
        : caminho_(fs::temp_directory_path() /
                   ("telvix-recepcao-" + telvix::texto_uuid(novo_uuid_v4()))) {
        fs::create_directories(caminho_);
    }
    ~Pasta() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the process. Symbolic links inside are removed as links, so their
        // targets survive.
        fs::remove_all(caminho_, ec);
    }
    const fs::path& caminho() const { return caminho_; }

  private:
    fs::path caminho_;
};

// Returns an owning copy, because a Chunk carries its data through the queue after the literal's
// view has been used.
std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Every entry under `pasta`, relative, "/"-separated.
std::set<std::string> conteudo(const fs::path& pasta) {
    // Being sorted, the set makes comparisons independent of directory order. Folders are listed
    // as well as files, so even an empty leftover area makes a comparison fail.
    std::set<std::string> r;
    for (auto& e : fs::recursive_directory_iterator(pasta))
        r.insert(fs::relative(e.path(), pasta).generic_string());
    return r;
}

// What one run reported through its two callbacks: the final result and the events in the order
// they were emitted.
struct Saida {
    ResultadoTransferencia resultado;
    std::vector<std::pair<std::string, json>> eventos;
};

// Plays the part of accepting a transfer: the manifest goes through the real parser, and its
// checked fields are copied into the task's input. The manifest has to be valid, because the
// fields are read right after the check.
TransferenciaAceita aceitar(const json& manifesto, const fs::path& destino) {
    auto m = ler_manifesto_transferencia(bytes(manifesto.dump()));
    // EXPECT is used because a gtest ASSERT can't be placed in a function that returns a value.
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().texto());
    TransferenciaAceita t;
    t.id = m->id;
    t.raiz = m->raiz;
    t.solto = m->solto;
    t.itens = m->itens;
    t.destino = destino;
    // The area is a direct child of the destination, which the task requires, as
    // AreaTemporariaForaDoDestinoERecusada shows. The fresh UUID lets the same manifest be
    // accepted twice in one folder.
    t.area_temporaria =
        destino / (std::string(PREFIXO_AREA_TEMPORARIA) + telvix::texto_uuid(novo_uuid_v4()));
    return t;
}

// Queues the frames, then drops the sender (the queue ends after them), and runs the task.
Saida receber(TransferenciaAceita t, std::vector<QuadroArquivo> quadros) {
    // Nothing reads the queue until the task starts below, so a test's whole frame list has to fit
    // in this capacity.
    auto [tx, rx] = telvix::criar_fila<QuadroArquivo>(CAPACIDADE_FILA_ARQUIVO_HOST);
    for (auto& q : quadros)
        EXPECT_TRUE(tx.try_send(std::move(q)).has_value());
    // This is the only sender. If it stayed alive, a list without Commit or Cancelar would leave
    // the task waiting for a frame instead of seeing the queue close.
    tx = {};
    Saida s;
    // The callbacks write into a local by reference, which works because the call returns only
    // after the transfer has ended.
    receber_transferencia(
        std::move(t), std::move(rx),
        [&](std::string_view e, const json& c) { s.eventos.emplace_back(std::string(e), c); },
        [&](ResultadoTransferencia r) { s.resultado = std::move(r); });
    return s;
}

// The id is always "t-1", the value the tests expect back in the result.
json manifesto(std::string raiz, json itens, bool solto = false) {
    return {{"v", 2}, {"id", "t-1"}, {"raiz", raiz}, {"solto", solto}, {"itens", itens}};
}

// The frames for the file at position i of the manifest. The text must be as long as the declared
// size for the item to be accepted. Empty text sends no chunk, so a file of zero bytes is just a
// start and an end.
std::vector<QuadroArquivo> arquivo(std::uint64_t i, std::string_view texto) {
    std::vector<QuadroArquivo> q{NovoItem{i}};
    if (!texto.empty())
        q.push_back(Chunk{bytes(texto)});
    q.push_back(FimItem{});
    return q;
}

// Elements of an initializer_list are const, so the frames are copied, not moved.
std::vector<QuadroArquivo> juntar(std::initializer_list<std::vector<QuadroArquivo>> partes) {
    std::vector<QuadroArquivo> r;
    for (auto& p : partes)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

}  // namespace

TEST(Recepcao, PublicaArvoreComPastaVaziaEArquivoDeZeroBytes) {
    Pasta d;
    auto t = aceitar(manifesto("Envio", json::array({{{"p", "docs/a.txt"}, {"s", 5}},
                                                     {{"p", "vazia"}, {"s", nullptr}},
                                                     {{"p", "zero.bin"}, {"s", 0}}})),
                     d.caminho());
    // Indices are positions in the manifest. The folder "vazia" holds position 1 and is not sent,
    // so the second file is 2. The empty chunk adds nothing: 2 + 0 + 3 gives the declared 5 bytes.
    std::vector<QuadroArquivo> q{
        NovoItem{0}, Chunk{bytes("ab")}, Chunk{bytes("")}, Chunk{bytes("cde")},
        FimItem{},   NovoItem{2},        FimItem{},        Commit{}};
    auto s = receber(std::move(t), std::move(q));
    ASSERT_TRUE(s.resultado.ok) << s.resultado.motivo;
    EXPECT_EQ(s.resultado.id, "t-1");
    // Only files are counted: 2 out of the 3 entries.
    EXPECT_EQ(s.resultado.itens, 2u);
    EXPECT_EQ(s.resultado.tamanho, 5u);
    EXPECT_EQ(s.resultado.caminho, d.caminho() / "Envio");
    // The exact listing shows two things at once: the empty folder was created without a frame
    // naming it, and the temporary area is gone.
    EXPECT_EQ(conteudo(d.caminho()),
              (std::set<std::string>{"Envio", "Envio/docs", "Envio/docs/a.txt", "Envio/vazia",
                                     "Envio/zero.bin"}));
    EXPECT_EQ(ler(d.caminho() / "Envio/docs/a.txt"), "abcde");
    EXPECT_EQ(fs::file_size(d.caminho() / "Envio/zero.bin"), 0u);
    ASSERT_EQ(s.eventos.size(), 1u);
    EXPECT_EQ(s.eventos[0].first, "telvix:arquivo-recebido");
    EXPECT_EQ(s.eventos[0].second, (json{{"nome", "Envio"},
                                         {"itens", 2},
                                         {"tamanho", 5},
                                         {"caminho", (d.caminho() / "Envio").string()}}));
}

TEST(Recepcao, PastaSemItensPublicaSoARaizECriaODestinoQueFaltava) {
    Pasta d;
    // Three missing levels, so creating only the last folder would not be enough.
    const auto destino = d.caminho() / "ainda/nao/existe";
    // With no files expected, a lone Commit completes the transfer.
    auto s = receber(aceitar(manifesto("Vazia", json::array()), destino), {Commit{}});
    ASSERT_TRUE(s.resultado.ok) << s.resultado.motivo;
    EXPECT_EQ(conteudo(destino), std::set<std::string>{"Vazia"});
    EXPECT_EQ(s.eventos[0].second["itens"], 0);
    EXPECT_EQ(s.eventos[0].second["tamanho"], 0);
}

TEST(Recepcao, NomesLivresParaArquivoSoltoEPastaRepetidos) {
    Pasta d;
    const json solto = manifesto("a.txt", json::array({{{"p", "a.txt"}, {"s", 1}}}), true);
    const json pasta = manifesto("Envio", json::array({{{"p", "x"}, {"s", 1}}}));
    std::vector<std::string> publicados;
    // The order matters: the first of each pair takes the plain name and the second has to find
    // the next free one. A file gets the number before its extension, a folder at the end.
    for (const json* m : {&solto, &solto, &pasta, &pasta}) {
        auto s = receber(aceitar(*m, d.caminho()), juntar({arquivo(0, "1"), {Commit{}}}));
        ASSERT_TRUE(s.resultado.ok) << s.resultado.motivo;
        publicados.push_back(s.resultado.caminho->filename().string());
    }
    EXPECT_EQ(publicados, (std::vector<std::string>{"a.txt", "a (1).txt", "Envio", "Envio (1)"}));
    // Nothing but what was published: the temporary areas are gone.
    EXPECT_EQ(conteudo(d.caminho()),
              (std::set<std::string>{"a.txt", "a (1).txt", "Envio", "Envio/x", "Envio (1)",
                                     "Envio (1)/x"}));
}

TEST(Recepcao, ArvorePublicadaTemAsPermissoesDasPastasDoUsuario) {
    using P = fs::perms;
    const P rx = P::group_read | P::group_exec;
    // A umask and the modes that folders and files should have under it.
    struct Caso {
        mode_t mascara;
        P pasta;
        P do_arquivo;
    };
    // Folders start from 0777 and files from 0666, less the mask: 022 gives 0755 and 0644, 027
    // gives 0750 and 0640.
    for (auto [mascara, pasta, do_arquivo] :
         {Caso{022, P::owner_all | rx | P::others_read | P::others_exec,
               P::owner_read | P::owner_write | P::group_read | P::others_read},
          Caso{027, P::owner_all | rx, P::owner_read | P::owner_write | P::group_read}}) {
        // The umask belongs to the whole process. It is put back before the first ASSERT, since a
        // failing ASSERT returns at once and would leave the changed mask to later tests.
        const mode_t antes = ::umask(mascara);
        Pasta d;
        auto s = receber(
            aceitar(manifesto("Envio", json::array({{{"p", "sub/a.txt"}, {"s", 1}}})), d.caminho()),
            juntar({arquivo(0, "x"), {Commit{}}}));
        ::umask(antes);
        ASSERT_TRUE(s.resultado.ok) << s.resultado.motivo;
        EXPECT_EQ(fs::status(d.caminho() / "Envio").permissions(), pasta);
        // The inner folder is checked apart from the root because both are created during the
        // transfer and either could keep a different mode.
        EXPECT_EQ(fs::status(d.caminho() / "Envio/sub").permissions(), pasta);
        EXPECT_EQ(fs::status(d.caminho() / "Envio/sub/a.txt").permissions(), do_arquivo);
    }
}

// Expects the same four names as NomesLivresParaArquivoSoltoEPastaRepetidos, so publishing without
// the exclusive move must still step around names already taken.
TEST(Recepcao, PublicaEmSistemaDeArquivosQueRecusaRenomearExclusivo) {
    // As in a home folder on NFS or a FUSE mount: the move's no-replace flag is refused.
    telvix::teste::RenomearSemFlags recusa;
    Pasta d;
    const json solto = manifesto("a.txt", json::array({{{"p", "a.txt"}, {"s", 2}}}), true);
    const json pasta = manifesto("Envio", json::array({{{"p", "x"}, {"s", 2}}}));
    std::vector<std::string> publicados;
    for (const json* m : {&solto, &solto, &pasta, &pasta}) {
        auto s = receber(aceitar(*m, d.caminho()), juntar({arquivo(0, "ok"), {Commit{}}}));
        ASSERT_TRUE(s.resultado.ok) << s.resultado.motivo;
        ASSERT_EQ(s.eventos.size(), 1u);
        EXPECT_EQ(s.eventos[0].first, "telvix:arquivo-recebido");
        publicados.push_back(s.resultado.caminho->filename().string());
    }
    EXPECT_EQ(publicados, (std::vector<std::string>{"a.txt", "a (1).txt", "Envio", "Envio (1)"}));
    EXPECT_EQ(conteudo(d.caminho()),
              (std::set<std::string>{"a.txt", "a (1).txt", "Envio", "Envio/x", "Envio (1)",
                                     "Envio (1)/x"}));
    // Reads the files back to show that each name holds the data, not just an entry left there to
    // reserve it.
    for (const char* f : {"a.txt", "a (1).txt", "Envio/x", "Envio (1)/x"})
        EXPECT_EQ(ler(d.caminho() / f), "ok") << f;
}

// The manifest asks for "solto", but the parser drops the flag for a path with more than one part.
// The file therefore lands under the root "R" with its folder kept.
TEST(Recepcao, SoltoComCaminhoCompostoPublicaDentroDaRaiz) {
    Pasta d;
    auto s = receber(
        aceitar(manifesto("R", json::array({{{"p", "a/b.txt"}, {"s", 1}}}), true), d.caminho()),
        juntar({arquivo(0, "x"), {Commit{}}}));
    ASSERT_TRUE(s.resultado.ok) << s.resultado.motivo;
    EXPECT_EQ(conteudo(d.caminho()), (std::set<std::string>{"R", "R/a", "R/a/b.txt"}));
}

TEST(Recepcao, LinkPlantadoNoNomeDeDestinoNaoESeguido) {
    Pasta d;
    // Stands for a place outside the destination that the planted links point to. It must come out
    // of the test unchanged.
    Pasta fora;
    const auto alvo_arquivo = fora.caminho() / "segredo";
    std::ofstream(alvo_arquivo) << "original";
    fs::create_symlink(alvo_arquivo, d.caminho() / "a.txt");
    fs::create_directory_symlink(fora.caminho(), d.caminho() / "Envio");
    // A check that follows links, such as fs::exists, would report this name as free. The entry
    // itself has to count as taken.
    fs::create_symlink(d.caminho() / "nao-existe", d.caminho() / "b.txt");  // dangling

    const json solto = manifesto("a.txt", json::array({{{"p", "a.txt"}, {"s", 3}}}), true);
    // "novo" has 4 bytes against a declared size of 3, so the transfer fails. The failed attempt
    // must not write through the link either.
    auto s = receber(aceitar(solto, d.caminho()), juntar({arquivo(0, "novo"), {}}));
    EXPECT_EQ(s.resultado.motivo, "excedeu_tamanho");
    // "nov" fits the 3 bytes. The name a.txt is held by the link, so the file becomes "a (1).txt".
    s = receber(aceitar(solto, d.caminho()), juntar({arquivo(0, "nov"), {Commit{}}}));
    ASSERT_TRUE(s.resultado.ok) << s.resultado.motivo;
    EXPECT_EQ(s.resultado.caminho, d.caminho() / "a (1).txt");

    s = receber(
        aceitar(manifesto("b.txt", json::array({{{"p", "b.txt"}, {"s", 1}}}), true), d.caminho()),
        juntar({arquivo(0, "b"), {Commit{}}}));
    EXPECT_EQ(s.resultado.caminho, d.caminho() / "b (1).txt");

    // The item has the same name as the outside file, so publishing through the linked folder
    // would replace that file's content.
    s = receber(
        aceitar(manifesto("Envio", json::array({{{"p", "segredo"}, {"s", 1}}})), d.caminho()),
        juntar({arquivo(0, "z"), {Commit{}}}));
    EXPECT_EQ(s.resultado.caminho, d.caminho() / "Envio (1)");

    EXPECT_EQ(ler(alvo_arquivo), "original");
    EXPECT_EQ(conteudo(fora.caminho()), std::set<std::string>{"segredo"});
    // The links are still links, so the transfers neither replaced nor removed them.
    EXPECT_TRUE(fs::is_symlink(d.caminho() / "a.txt"));
    EXPECT_TRUE(fs::is_symlink(d.caminho() / "b.txt"));
    EXPECT_EQ(ler(d.caminho() / "a (1).txt"), "nov");
}

TEST(Recepcao, FalhasNaoDeixamNadaEAvisamOCancelamento) {
    const json um_arquivo = manifesto("R", json::array({{{"p", "a"}, {"s", 2}}}));
    // Position 0 is a folder, 1 a file of 2 bytes inside it and 2 an empty file. The cases below
    // use these indices.
    const json dois = manifesto(
        "R", json::array(
                 {{{"p", "p"}, {"s", nullptr}}, {{"p", "p/a"}, {"s", 2}}, {{"p", "b"}, {"s", 0}}}));
    // One failing run: the frames to send, the reason expected and the bytes already counted when
    // it failed. The manifest is held by reference, so both manifests must outlive the table.
    struct Caso {
        const char* nome;
        const json& manifesto;
        std::vector<QuadroArquivo> quadros;
        const char* motivo;
        std::uint64_t tamanho;
    };
    // The expected size counts only accepted bytes. In the first case "ab" fills the 2 declared
    // bytes and "c" would make 3, so the count stays at 2. Lists that stop without Commit or
    // Cancelar end by the queue closing, unless an earlier frame has already failed. The Commit
    // behind Cancelar must have no effect.
    const std::vector<Caso> casos{
        {"excedeu por um byte",
         um_arquivo,
         {NovoItem{0}, Chunk{bytes("ab")}, Chunk{bytes("c")}},
         "excedeu_tamanho",
         2},
        {"fim antes do tamanho",
         um_arquivo,
         {NovoItem{0}, Chunk{bytes("a")}, FimItem{}},
         "item_incompleto",
         1},
        {"commit antes dos itens", um_arquivo, {Commit{}}, "faltou_item", 0},
        {"fila fechada no meio do arquivo",
         um_arquivo,
         {NovoItem{0}, Chunk{bytes("a")}},
         "conexao_perdida",
         1},
        {"commit com item aberto", um_arquivo, {NovoItem{0}, Commit{}}, "item_sem_fim", 0},
        {"item repetido", dois, {NovoItem{2}, FimItem{}, NovoItem{2}}, "item_repetido", 0},
        {"novo item com outro aberto", dois, {NovoItem{1}, NovoItem{2}}, "item_sem_fim", 0},
        {"indice fora", dois, {NovoItem{3}}, "indice_invalido", 0},
        {"indice ilegivel",
         dois,
         {NovoItem{std::numeric_limits<std::uint64_t>::max()}},
         "indice_invalido",
         0},
        {"pasta como arquivo", dois, {NovoItem{0}}, "item_nao_e_arquivo", 0},
        {"chunk sem item", dois, {Chunk{bytes("a")}}, "chunk_sem_item", 0},
        {"fim sem item", dois, {FimItem{}}, "fim_sem_item", 0},
        {"cancelado", dois, {NovoItem{1}, Chunk{bytes("a")}, Cancelar{}, Commit{}}, "cancelado", 1},
        {"faltou um dos arquivos", dois, {NovoItem{2}, FimItem{}, Commit{}}, "faltou_item", 0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A new folder for each case, so leftovers from one can't be blamed on another.
        Pasta d;
        auto s = receber(aceitar(c.manifesto, d.caminho()), c.quadros);
        EXPECT_FALSE(s.resultado.ok);
        EXPECT_EQ(s.resultado.motivo, c.motivo);
        EXPECT_EQ(s.resultado.id, "t-1");
        // Stays 0 even where a file had been received in full, as in the last case, because
        // nothing was published.
        EXPECT_EQ(s.resultado.itens, 0u);
        EXPECT_EQ(s.resultado.tamanho, c.tamanho);
        EXPECT_FALSE(s.resultado.caminho);
        // The area lies inside this folder, so an empty listing proves that it was removed too.
        EXPECT_TRUE(conteudo(d.caminho()).empty());
        ASSERT_EQ(s.eventos.size(), 1u);
        EXPECT_EQ(s.eventos[0].first, "telvix:arquivo-cancelado");
        EXPECT_TRUE(s.eventos[0].second.is_null());
    }
}

TEST(Recepcao, AreaTemporariaForaDoDestinoERecusada) {
    Pasta d;
    auto t = aceitar(manifesto("R", json::array()), d.caminho());
    // The name keeps its valid form and only the parent changes, so the refusal comes from the
    // location.
    t.area_temporaria = d.caminho() / "sub" / t.area_temporaria.filename();
    auto s = receber(std::move(t), {Commit{}});
    EXPECT_EQ(s.resultado.motivo, "temp_indisponivel");
    // Not even "sub" was created, so the refusal comes before anything is written.
    EXPECT_TRUE(conteudo(d.caminho()).empty());

    // A destination written with a final separator is the same folder.
    auto barra = aceitar(manifesto("R", json::array()), d.caminho());
    // Appending an empty path adds a final separator. The area's parent then differs in spelling
    // from the destination, and a plain comparison of the two would refuse it.
    barra.destino = d.caminho() / "";
    s = receber(std::move(barra), {Commit{}});
    EXPECT_TRUE(s.resultado.ok) << s.resultado.motivo;
    EXPECT_EQ(conteudo(d.caminho()), std::set<std::string>{"R"});
}

TEST(Recepcao, EscolhaDeNomeLivre) {
    struct Caso {
        std::string nome;
        bool arquivo;
        std::set<std::string> existentes;
        std::optional<std::string> esperado;
    };
    // The number goes before the last dot of a file name, so "arquivo.tar.gz" becomes "arquivo.tar
    // (1).gz". A leading dot doesn't start an extension, and a folder's dots are ignored: "v1.2"
    // becomes "v1.2 (1)".
    const std::vector<Caso> casos{
        {"relatorio.pdf", true, {}, "relatorio.pdf"},
        {"relatorio.pdf", true, {"relatorio.pdf"}, "relatorio (1).pdf"},
        {"relatorio.pdf", true, {"relatorio.pdf", "relatorio (1).pdf"}, "relatorio (2).pdf"},
        {"arquivo.tar.gz", true, {"arquivo.tar.gz"}, "arquivo.tar (1).gz"},
        {".config", true, {".config"}, ".config (1)"},
        {"LEIAME", true, {"LEIAME"}, "LEIAME (1)"},
        {"Envio", false, {"Envio"}, "Envio (1)"},
        {"v1.2", false, {"v1.2"}, "v1.2 (1)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(escolher_nome_livre(
                      c.nome, c.arquivo,
                      [&](std::string_view n) { return c.existentes.count(std::string(n)) > 0; }),
                  c.esperado);
    }
    // With every name taken the search must end by itself: it gives up after 10000 queries and
    // returns no name.
    int consultas = 0;
    EXPECT_EQ(escolher_nome_livre("x.txt", true,
                                  [&](std::string_view) {
                                      ++consultas;
                                      return true;
                                  }),
              std::nullopt);
    EXPECT_EQ(consultas, 10000);
}

// The task's progress as the session sees it: the bytes on disk, a notice after every step of
// them, and the task busy only while it handles a frame.
TEST(Recepcao, AndamentoContaOsBytesGravadosEAvisaACadaPasso) {
    Pasta d;
    // Two full steps plus a remainder too small for a third, so exactly two notices are expected.
    const std::uint64_t n = 2 * PASSO_AVISO_GRAVADOS + 12345;
    auto t =
        aceitar(manifesto("a.bin", json::array({{{"p", "a.bin"}, {"s", n}}}), true), d.caminho());
    telvix::RelogioFalso relogio;
    auto andamento = std::make_shared<AndamentoRecepcao>("t-1", &relogio);
    std::vector<std::uint64_t> avisos;
    // Captures the shared pointer by reference. A copy stored inside the object it points to would
    // keep that object alive for good.
    andamento->avisar = [&] { avisos.push_back(andamento->gravados.load()); };
    std::vector<QuadroArquivo> q{NovoItem{0}};
    // Chunks of 16384 bytes, the last one cut to what is left so that the sum is exactly n.
    for (std::uint64_t feito = 0; feito < n; feito += 16384)
        q.push_back(Chunk{std::vector<std::uint8_t>(std::min<std::uint64_t>(16384, n - feito), 7)});
    q.push_back(FimItem{});
    q.push_back(Commit{});
    // Sized from the frame list, because everything is queued before the task starts to read.
    auto [tx, rx] = telvix::criar_fila<QuadroArquivo>(q.size());
    for (auto& x : q)
        ASSERT_TRUE(tx.try_send(std::move(x)).has_value());
    tx = {};
    std::vector<std::string> eventos;
    ResultadoTransferencia r;
    receber_transferencia(
        std::move(t), std::move(rx),
        [&](std::string_view e, const json&) { eventos.emplace_back(e); },
        [&](ResultadoTransferencia x) { r = std::move(x); }, andamento);
    EXPECT_TRUE(r.ok) << r.motivo;
    // The notices arrive with the counter at exactly one and two steps. The last 12345 bytes are
    // counted but give no notice.
    EXPECT_EQ(avisos, (std::vector<std::uint64_t>{PASSO_AVISO_GRAVADOS, 2 * PASSO_AVISO_GRAVADOS}));
    EXPECT_EQ(andamento->gravados.load(), n);
    EXPECT_FALSE(andamento->ocupada());
    EXPECT_EQ(eventos, std::vector<std::string>{"telvix:arquivo-recebido"});
    EXPECT_EQ(fs::file_size(d.caminho() / "a.bin"), n);
}

// The session gave up while the task was held by the disk: once the disk returns the task
// stops at its next frame, publishes nothing, removes its area and tells the page nothing (the
// session already did), even with the commit queued behind.
TEST(Recepcao, TransferenciaAbandonadaPelaSessaoNaoPublicaNemAvisaDeNovo) {
    Pasta d;
    auto t =
        aceitar(manifesto("a.txt", json::array({{{"p", "a.txt"}, {"s", 3}}}), true), d.caminho());
    telvix::RelogioFalso relogio;
    auto andamento = std::make_shared<AndamentoRecepcao>("t-1", &relogio);
    auto [tx, rx] = telvix::criar_fila<QuadroArquivo>(8);
    ASSERT_TRUE(tx.try_send(QuadroArquivo{NovoItem{0}}).has_value());
    // Gives up before the task runs, with the first frame already waiting, so the task finds the
    // transfer abandoned when it starts.
    ASSERT_TRUE(andamento->abandonar());
    EXPECT_FALSE(andamento->abandonar());  // once only
    // The start frame is already in the queue, so only the chunk and the end frame are added. A
    // second start would be an error of its own.
    for (auto q : arquivo(0, "abc")) {
        if (!std::holds_alternative<NovoItem>(q)) {
            ASSERT_TRUE(tx.try_send(std::move(q)).has_value());
        }
    }
    ASSERT_TRUE(tx.try_send(QuadroArquivo{Commit{}}).has_value());
    std::vector<std::string> eventos;
    ResultadoTransferencia r;
    // The sender is still alive here, so the queue doesn't close. The task has to stop because of
    // the abandonment, not because the frames ran out.
    receber_transferencia(
        std::move(t), std::move(rx),
        [&](std::string_view e, const json&) { eventos.emplace_back(e); },
        [&](ResultadoTransferencia x) { r = std::move(x); }, andamento);
    EXPECT_FALSE(r.ok);
    // The result callback still runs and gives the reason, although the page gets no event.
    EXPECT_EQ(r.motivo, "conexao_perdida");
    EXPECT_TRUE(eventos.empty());
    EXPECT_TRUE(fs::is_empty(d.caminho()));
    // Once the session has abandoned the transfer the task can no longer claim the outcome, so the
    // two can't both settle it.
    EXPECT_FALSE(andamento->decidir());
}
