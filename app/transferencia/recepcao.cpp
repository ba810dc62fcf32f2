/*
 * Runs a transfer as one pass over a queue of frames and turns it into a result. The run first
 * opens the destination and creates the temporary area with its folders, then loops: an item start
 * opens a file, chunks append to it, an item end syncs and closes it, and a commit checks that no
 * file is missing and publishes. A failing step returns a reason code that ends the loop, after
 * which the area is removed. The shared progress object carries the byte count and decides whether
 * the task or the session settles the outcome.
 */
#include "transferencia/recepcao.hpp"

#include "transferencia/caminhos.hpp"

#include <telvix/core/log.hpp>
#include <telvix/plataforma/pasta_aberta.hpp>

#include <system_error>

namespace telvix::app {

namespace {

namespace fs = std::filesystem;
using plataforma::ArquivoNovo;
using plataforma::PastaAberta;

constexpr std::string_view ALVO = "telvix_app_lib::transferencia::recepcao";

// A failure: its reason code and, when the system gave one, the cause for the log.
struct Falha {
    // A view, so it must point to text that outlives the failure; callers pass string literals,
    // and the result gets its own copy.
    std::string_view motivo;
    std::string causa;
};

std::unexpected<Falha> falhou(std::string_view motivo, const FonteErro* causa = nullptr) {
    return std::unexpected(Falha{motivo, causa ? causa->exibir() : std::string()});
}

// What a step returns: its value, or the failure that ends the whole transfer.
template <class T>
using Passo = std::expected<T, Falha>;

// The file being filled between its NovoItem and FimItem frames. `escrito` stays at or below
// `declarado`, which the size check in chunk() relies on.
struct ItemAberto {
    ArquivoNovo arquivo;
    std::uint64_t declarado = 0;
    std::uint64_t escrito = 0;
    std::size_t indice = 0;
};

// Marks the task busy with one step (a frame, the preparation) while it lasts.
class Ocupada {
  public:
    // Without a progress object, or without a clock in it, the marker does nothing.
    explicit Ocupada(AndamentoRecepcao* a) : a_(a && a->relogio ? a : nullptr) {
        if (a_)
            a_->ocupado_desde.store(a_->relogio->agora().time_since_epoch().count());
    }
    // Runs on early error returns too, so a failed step does not leave the task looking busy.
    ~Ocupada() {
        if (a_)
            a_->ocupado_desde.store(AndamentoRecepcao::LIVRE);
    }
    // A copy would mark the task idle when it was destroyed, while the original step was still
    // running.
    Ocupada(const Ocupada&) = delete;
    Ocupada& operator=(const Ocupada&) = delete;

  private:
    AndamentoRecepcao* a_;
};

class Recepcao {
  public:
    // Counts only the files: folders are made during preparation and have no frames of their own,
    // so commit() must not wait for them.
    Recepcao(TransferenciaAceita t, AndamentoRecepcao* andamento)
        : t_(std::move(t)), feitos_(t_.itens.size(), false), andamento_(andamento) {
        for (const auto& item : t_.itens)
            arquivos_ += item.arquivo() ? 1 : 0;
    }

    ResultadoTransferencia executar(Receptor<QuadroArquivo>& fila) {
        ResultadoTransferencia r;
        r.id = t_.id;
        Passo<fs::path> fim = [&]() -> Passo<fs::path> {
            {
                // Scoped to the preparation alone; if it lasted into receber(), waiting for the
                // sender would count as a busy step.
                Ocupada o(andamento_);
                if (auto p = preparar(); !p)
                    return std::unexpected(p.error());
            }
            return receber(fila);
        }();
        if (aberto_)
            aberto_.reset();  // closes the file before its folder goes away
        if (fim) {
            r.ok = true;
            // Counts files, not manifest entries: a folder entry with two files in it gives 2.
            r.itens = arquivos_;
            r.caminho = *fim;
        } else {
            r.motivo = std::string(fim.error().motivo);
            log::warn(ALVO, "transferência não concluída",
                      {log::campo("id", t_.id), log::campo("motivo", r.motivo),
                       log::exibir("erro", fim.error().causa)});
            limpar();
        }
        r.tamanho = total_;
        return r;
    }

  private:
    // Opens the destination, creates the area in it and builds the folder tree before the first
    // frame is read.
    Passo<void> preparar() {
        std::error_code ec;
        // The area must be an entry of the destination itself: it is created and later
        // moved by its name there.
        nome_area_ = t_.area_temporaria.filename().string();
        // With destination /d, an area /d/.tx-1 rejoins to the same path and passes; /d/sub/.tx-1
        // rejoins to /d/.tx-1, differs, and is refused.
        if (nome_area_.empty() || nome_area_ == "." || nome_area_ == ".." ||
            (t_.destino / nome_area_).lexically_normal() != t_.area_temporaria.lexically_normal())
            return falhou("temp_indisponivel");
        fs::create_directories(t_.destino, ec);
        // Only `ec` tells of failure: create_directories also returns false when the folder
        // already exists.
        if (ec)
            return falhou("temp_indisponivel");
        auto destino = PastaAberta::abrir(t_.destino);
        if (!destino)
            return falhou("temp_indisponivel", &destino.error());
        destino_ = std::move(*destino);
        auto area = destino_.criar_subpasta_nova(nome_area_);
        if (!area)
            return falhou("temp_indisponivel", &area.error());
        area_ = std::move(*area);
        // Set only once the creation succeeded, so limpar() does not remove a folder this run did
        // not make.
        area_criada_ = true;

        for (const auto& item : t_.itens) {
            if (!juntar_caminho_seguro(t_.area_temporaria, item.caminho.caminho()))
                return falhou("caminho_escapou");
            const auto& c = item.caminho.componentes;
            // For a file a/b/c.txt the last component is left out and two folders are opened; for
            // a folder a/b both components are. This is how empty folders come to exist.
            const std::size_t pastas = item.arquivo() ? c.size() - 1 : c.size();
            if (auto p = abrir_pastas(c, pastas); !p)
                return std::unexpected(p.error());
        }
        return {};
    }

    // Opens (creating when missing) the first `n` components under the temporary area, never
    // through a link.
    Passo<PastaAberta> abrir_pastas(const std::vector<std::string>& componentes, std::size_t n) {
        // Walks from a duplicate so that `area_` stays open for later items. With `n` equal to 0
        // the area itself is returned.
        auto atual = area_.duplicar();
        if (!atual)
            return falhou("criar_diretorio", &atual.error());
        PastaAberta pasta = std::move(*atual);
        for (std::size_t i = 0; i < n; ++i) {
            auto prox = pasta.criar_subpasta(componentes[i]);
            if (!prox)
                return falhou("criar_diretorio", &prox.error());
            pasta = std::move(*prox);
        }
        return pasta;
    }

    // Handles frames until a commit or the first failure. A closed queue without a commit counts
    // as a lost connection, so a partial transfer is not published.
    Passo<fs::path> receber(Receptor<QuadroArquivo>& fila) {
        for (;;) {
            auto quadro = fila.recv_bloqueante();
            // Checked after the wait, so a frame that arrives once the session gave up is dropped
            // unhandled.
            if (!quadro || abandonada())
                return falhou("conexao_perdida");
            // Starts after the blocking receive, so only the handling of a frame counts as busy
            // time, the commit included.
            Ocupada o(andamento_);
            if (auto* q = std::get_if<NovoItem>(&*quadro)) {
                if (auto p = novo_item(q->indice); !p)
                    return std::unexpected(p.error());
            } else if (auto* c = std::get_if<Chunk>(&*quadro)) {
                if (auto p = chunk(c->bytes); !p)
                    return std::unexpected(p.error());
            } else if (std::holds_alternative<FimItem>(*quadro)) {
                if (auto p = fim_item(); !p)
                    return std::unexpected(p.error());
            } else if (std::holds_alternative<Commit>(*quadro)) {
                return commit();
            } else {
                return falhou("cancelado");
            }
        }
    }

    // Opens the file that the next chunks go to. Files may come in any order, but one at a time
    // and once each.
    Passo<void> novo_item(std::uint64_t indice) {
        if (aberto_)
            return falhou("item_sem_fim");
        // Compared in 64 bits before the narrowing cast, so a huge index cannot wrap into a valid
        // one.
        if (indice >= t_.itens.size())
            return falhou("indice_invalido");
        const auto i = static_cast<std::size_t>(indice);
        if (feitos_[i])
            return falhou("item_repetido");
        const auto& item = t_.itens[i];
        if (!item.arquivo())
            return falhou("item_nao_e_arquivo");
        if (!juntar_caminho_seguro(t_.area_temporaria, item.caminho.caminho()))
            return falhou("caminho_escapou");
        const auto& c = item.caminho.componentes;
        // Needs at least one component, since the subtraction is unsigned. A file at the top level
        // gives 0 folders and is created in the area itself.
        auto pasta = abrir_existentes(c, c.size() - 1);
        if (!pasta)
            return std::unexpected(pasta.error());
        auto arquivo = pasta->criar_arquivo(c.back());
        if (!arquivo)
            return falhou("criar_arquivo", &arquivo.error());
        aberto_ = ItemAberto{std::move(*arquivo), *item.tamanho, 0, i};
        return {};
    }

    // The parent folder of a file, as preparation created it.
    Passo<PastaAberta> abrir_existentes(const std::vector<std::string>& c, std::size_t n) {
        auto pasta = abrir_pastas(c, n);
        // Reported under the file's reason code, because at this point the folder is only a step
        // towards creating the file.
        if (!pasta)
            return falhou("criar_arquivo");
        return pasta;
    }

    Passo<void> chunk(const std::vector<std::uint8_t>& bytes) {
        if (!aberto_)
            return falhou("chunk_sem_item");
        const std::uint64_t n = bytes.size();
        // Subtracting avoids the overflow that `escrito + n` could have. With 10 bytes declared
        // and 7 written, a chunk of 4 exceeds the remaining 3 and is refused before any of it is
        // written.
        if (n > aberto_->declarado - aberto_->escrito)
            return falhou("excedeu_tamanho");
        if (n == 0)
            return {};
        if (auto e = aberto_->arquivo.escrever(bytes); !e)
            return falhou("escrita", &e.error());
        aberto_->escrito += n;
        total_ += n;
        if (andamento_) {
            // Stored before the notice goes out, so whoever handles the notice reads the new
            // count.
            andamento_->gravados.store(total_);
            if (total_ - avisado_ >= PASSO_AVISO_GRAVADOS) {
                // Moves to the current total, not by a fixed step, so one large chunk gives one
                // notice. A notice at 1.5 MiB puts the next at 2.5 MiB or later.
                avisado_ = total_;
                if (andamento_->avisar)
                    andamento_->avisar();
            }
        }
        return {};
    }

    Passo<void> fim_item() {
        if (!aberto_)
            return falhou("fim_sem_item");
        // An empty file passes with no chunk at all, since both counts are 0.
        if (aberto_->escrito != aberto_->declarado)
            return falhou("item_incompleto");
        // Synced and closed before the item is marked done, so an error that shows up only at this
        // stage still fails the transfer.
        if (auto e = aberto_->arquivo.sincronizar(); !e)
            return falhou("item_incompleto", &e.error());
        if (auto e = aberto_->arquivo.fechar(); !e)
            return falhou("item_incompleto", &e.error());
        feitos_[aberto_->indice] = true;
        ++concluidos_;
        aberto_.reset();
        return {};
    }

    // Decides whether the transfer may be published. decidir() comes last before publicar(): once
    // it succeeds the session can no longer give up, so no check that may still fail the transfer
    // for missing data belongs after it.
    Passo<fs::path> commit() {
        if (aberto_)
            return falhou("item_sem_fim");
        // The second test asks whether the optional holds a value, so a pending item at index 0
        // counts as well.
        if (concluidos_ != arquivos_ || primeiro_pendente())
            return falhou("faltou_item");
        std::error_code ec;
        fs::create_directories(t_.destino, ec);
        if (ec)
            return falhou("destino_indisponivel");
        // The outcome is settled here: a session that already gave up has told both sides.
        if (andamento_ && !andamento_->decidir())
            return falhou("conexao_perdida");
        return publicar();
    }

    std::optional<std::size_t> primeiro_pendente() const {
        for (std::size_t i = 0; i < t_.itens.size(); ++i)
            if (t_.itens[i].arquivo() && !feitos_[i])
                return i;
        return std::nullopt;
    }

    // A loose single file is moved out of the area under its own name; otherwise the area itself
    // is renamed to the transfer's root name, which publishes the tree in one move.
    Passo<fs::path> publicar() {
        const bool arquivo_solto = t_.itens.size() == 1 && t_.solto && t_.itens[0].arquivo() &&
                                   t_.itens[0].caminho.componentes.size() == 1;
        const std::string nome = arquivo_solto ? t_.itens[0].caminho.componentes[0] : t_.raiz;
        auto livre = escolher_nome_livre(nome, arquivo_solto,
                                         [&](std::string_view n) { return destino_.existe(n); });
        if (!livre)
            return falhou("sem_nome_livre");
        // The area was private while it filled; the published folder gets the permissions
        // of the person's own folders.
        if (!arquivo_solto) {
            if (auto m = area_.dar_modo_de_pasta_nova(); !m)
                return falhou("publicar", &m.error());
        }
        // A loose foto.jpg moves from the area into the destination; a tree moves within the
        // destination, from the area's name to the free one.
        const auto& origem = arquivo_solto ? area_ : destino_;
        const std::string& nome_origem = arquivo_solto ? nome : nome_area_;
        // The free name was looked up in an earlier step and may have been taken since, so the
        // move itself must refuse to replace.
        if (auto m = origem.mover_sem_substituir(nome_origem, destino_, *livre); !m)
            return falhou("publicar", &m.error());
        // The file is already published here, so a leftover empty area does not turn success into
        // failure.
        if (arquivo_solto)
            (void)destino_.remover_arvore(nome_area_);
        area_criada_ = false;
        return t_.destino / *livre;
    }

    bool abandonada() const { return andamento_ && andamento_->abandonada(); }

    void limpar() {
        if (area_criada_)
            (void)destino_.remover_arvore(nome_area_);
        area_criada_ = false;
    }

    // Declared before `feitos_`, because members are initialised in declaration order and
    // `feitos_` takes its size from the items moved in here.
    TransferenciaAceita t_;
    std::vector<bool> feitos_;
    std::uint64_t arquivos_ = 0;
    std::uint64_t concluidos_ = 0;
    std::uint64_t total_ = 0;
    std::optional<ItemAberto> aberto_;
    std::string nome_area_;
    PastaAberta destino_;
    PastaAberta area_;
    bool area_criada_ = false;
    AndamentoRecepcao* andamento_ = nullptr;
    std::uint64_t avisado_ = 0;
};

}  // namespace

void receber_transferencia(TransferenciaAceita transferencia, Receptor<QuadroArquivo> fila,
                           EmitirEventoPagina emitir, EntregarResultado entregar,
                           std::shared_ptr<AndamentoRecepcao> andamento) {
    Recepcao recepcao(std::move(transferencia), andamento.get());
    auto resultado = recepcao.executar(fila);
    // Closed as soon as the run ends, before the page and the session are told, because no further
    // frame will be read.
    fila.close();
    if (andamento)
        andamento->gravados.store(resultado.tamanho);
    // A transfer the session gave up on was already reported to the page, once.
    const bool contar = !andamento || andamento->decidir();
    // Only the page event depends on `contar`; the result is delivered either way. After a
    // successful commit decidir() simply confirms the earlier decision, while after a failure this
    // call is what settles it.
    if (emitir && contar) {
        if (resultado.ok) {
            emitir("telvix:arquivo-recebido",
                   nlohmann::json{{"nome", nome_do_arquivo(*resultado.caminho)},
                                  {"itens", resultado.itens},
                                  {"tamanho", resultado.tamanho},
                                  {"caminho", resultado.caminho->string()}});
        } else {
            emitir("telvix:arquivo-cancelado", nullptr);
        }
    }
    if (entregar)
        entregar(std::move(resultado));
}

std::optional<std::string> escolher_nome_livre(
    std::string_view nome, bool arquivo, const std::function<bool(std::string_view)>& existe) {
    std::string_view base = nome;
    std::string_view extensao;
    bool dividido = false;
    if (arquivo) {
        const auto ponto = nome.rfind('.');
        // "a.tar.gz" splits into "a.tar" and "gz", giving "a.tar (1).gz"; ".env" is not split and
        // gives ".env (1)".
        if (ponto != std::string_view::npos && ponto != 0) {
            base = nome.substr(0, ponto);
            extensao = nome.substr(ponto + 1);
            // Kept apart from `extensao`, which is empty for a name such as "x."; its dot is still
            // put back, giving "x (1).".
            dividido = true;
        }
    }
    // Round 0 tries the plain name, so up to 10000 candidates are tested before giving up.
    for (int n = 0; n <= LIMITE_NOMES_NUMERADOS; ++n) {
        std::string candidato;
        if (n == 0) {
            candidato = std::string(nome);
        } else {
            candidato = std::string(base) + " (" + std::to_string(n) + ")";
            if (dividido)
                candidato += "." + std::string(extensao);
        }
        if (!existe(candidato))
            return candidato;
    }
    return std::nullopt;
}

}  // namespace telvix::app
