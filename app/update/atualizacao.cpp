/*
 * Finds, downloads and installs an update package. baixar_e_instalar drives the whole path: it
 * claims the single installation slot, fetches a manifest whose signature is verified, compares
 * versions, downloads the package into memory, checks its digest, saves it in a private folder,
 * hashes it again from disk and runs the installer. Any step can stop it with a typed error and a
 * text for the user, and failures from the digest check onwards also go to telemetry, except a
 * refusal because of a running session. Guard objects free the slot and delete the saved package
 * on every way out.
 */
#include "update/atualizacao.hpp"

#include "lib/estado_app.hpp"
#include "update/cliente_https.hpp"
#include "update/versao.hpp"

#include <telvix/plataforma/arquivo_privado.hpp>

#include <openssl/evp.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fstream>
#include <iterator>
#include <system_error>

// g++ 12 takes the coroutine frames' own operator delete for a mismatched one once it inlines
// them (a false positive of -Wmismatched-new-delete with Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace telvix::app {

namespace {

namespace asio = boost::asio;
using Saida = std::expected<void, ErroAtualizacao>;

std::unexpected<ErroAtualizacao> erro(TipoErroAtualizacao tipo, std::string mensagem) {
    return std::unexpected(ErroAtualizacao{tipo, std::move(mensagem)});
}

// Gives 64 lowercase hex digits, two per byte, so 0xAF becomes "af". If OpenSSL fails the result
// is empty, and its length alone keeps it from matching a full digest.
std::string sha256_hex(std::string_view bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string r;
    for (unsigned i = 0; i < n; ++i) {
        r += HEX[d[i] >> 4];
        r += HEX[d[i] & 15];
    }
    return r;
}

// ASCII only and independent of the locale, which is enough for hex digits.
char minuscula(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Ignores case, so a manifest may write its digest in capitals: "AF" matches "af". Different
// lengths never match.
bool mesmo_digest(std::string_view calculado, std::string_view esperado) {
    if (calculado.size() != esperado.size())
        return false;
    for (std::size_t i = 0; i < calculado.size(); ++i)
        if (minuscula(calculado[i]) != minuscula(esperado[i]))
            return false;
    return true;
}

// The whole file as it is on disk now; none when it cannot be read.
std::optional<std::string> ler_arquivo(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f)
        return std::nullopt;
    // The extra parentheses keep this from being parsed as a function declaration. An empty file
    // gives an empty string, not nullopt.
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad())
        return std::nullopt;
    return s;
}

// Clears the "installing" flag when the installation ends, whatever the way out.
struct VezInstalacao {
    // Null when the environment has no flag; there is then nothing to clear.
    std::atomic<bool>* flag = nullptr;
    ~VezInstalacao() {
        if (flag)
            flag->store(false);
    }
};

// Removes the saved package when the installation ends, whatever the way out: once the
// package manager has installed it, it is of no further use.
struct SobraInstalador {
    std::filesystem::path caminho;
    // An empty path means nothing was saved. The error_code overload keeps a failed removal from
    // throwing out of a destructor.
    ~SobraInstalador() {
        if (!caminho.empty()) {
            std::error_code ec;
            std::filesystem::remove(caminho, ec);
        }
    }
};

// Why the last step failed: the file changed after its digest was checked (no text), or the
// installation failed (its text).
using Lancamento = std::expected<void, std::optional<std::string>>;

// The re-hash right before the installation and the installation itself, as one step.
Lancamento conferir_e_lancar(const AmbienteInstalacao& amb, const std::filesystem::path& caminho,
                             std::string_view sha256) {
    // Reads the file again instead of trusting the bytes in memory, so a change made after saving
    // is noticed. A file that cannot be read counts as changed.
    auto no_disco = ler_arquivo(caminho);
    if (!no_disco || !mesmo_digest(sha256_hex(*no_disco), sha256))
        return std::unexpected(std::nullopt);
    auto r = amb.executar_instalador(caminho);
    if (!r)
        return std::unexpected(texto_falha_lancamento(r.error()));
    return {};
}

// Coroutine form for the blocking pool. Path and digest are taken by value because the body starts
// later, on another executor. The environment is only pointed to, so the caller must keep it alive
// until the result arrives.
asio::awaitable<Lancamento> conferir_e_lancar_em(const AmbienteInstalacao* amb,
                                                 std::filesystem::path caminho,
                                                 std::string sha256) {
    co_return conferir_e_lancar(*amb, caminho, sha256);
}

}  // namespace

std::string_view texto_modo(ModoAtualizacao modo) {
    return modo == ModoAtualizacao::Automatica ? "automatica" : "assistida";
}

// For example, "1.2.3" gives "Telvix-Update-1.2.3.deb".
std::string nome_arquivo_pacote(std::string_view versao) {
    return "Telvix-Update-" + std::string(versao) + ".deb";
}

// Fetches, parses and verifies the manifest, in that order; a caller only receives one whose
// signature matched the configured key. The clock is held by reference and must outlive the wait.
asio::awaitable<std::expected<Manifesto, FalhaConsulta>> consultar_manifesto_detalhado(
    ConfigAtualizacao config, Relogio& relogio) {
    // inalcancavel stays false unless the server could not be reached, so callers can tell that
    // case from a bad answer.
    auto falhou = [](std::string texto, bool inalcancavel = false) {
        return std::unexpected(FalhaConsulta{Erro(std::move(texto)), inalcancavel});
    };
    OpcoesObter opcoes;
    opcoes.prazo = config.prazo_manifesto;
    auto r = co_await obter_https(config.url_manifesto(), opcoes, relogio);
    if (!r) {
        const auto tipo = r.error().tipo;
        // Both types mean that no usable answer came back, but only Inalcancavel sets the flag.
        // The remaining types are reported as an invalid manifest.
        if (tipo == FalhaObter::Tipo::Inalcancavel || tipo == FalhaObter::Tipo::Transporte)
            co_return falhou("não foi possível consultar atualizações: " + r.error().texto,
                             tipo == FalhaObter::Tipo::Inalcancavel);
        co_return falhou("manifesto de atualização inválido: " + r.error().texto);
    }
    if (r->status >= 400 && r->status <= 599)
        co_return falhou("manifesto de atualização indisponível: " + r->motivo);
    auto m = ler_manifesto(r->corpo);
    if (!m)
        co_return falhou("manifesto de atualização inválido: " + m.error().texto());
    // Needs the parsed manifest, so it comes after ler_manifesto and before any field is handed
    // out.
    if (auto v = verificar_assinatura_manifesto(*m, config.chave_publica); !v)
        co_return falhou(v.error().texto());
    co_return std::move(*m);
}

// The same query for callers that need only the error and not whether the server was reachable.
asio::awaitable<Resultado<Manifesto>> consultar_manifesto(ConfigAtualizacao config,
                                                          Relogio& relogio) {
    auto m = co_await consultar_manifesto_detalhado(std::move(config), relogio);
    if (!m)
        co_return std::unexpected(std::move(m.error().erro));
    co_return std::move(*m);
}

// Returns the text of the first obstacle, or nullopt when nothing stands in the way. Each lock is
// released before the next check, so the answer is a snapshot and can be out of date a moment
// later.
std::optional<std::string> verificar_sem_atendimento(
    EstadoApp& estado, const std::function<bool(unsigned vaga)>& janela_extra_em_uso) {
    {
        auto g = estado.hosts.hosts.travar();
        // A poisoned lock means the state cannot be relied on, so the update is refused rather
        // than risked.
        if (g.envenenado())
            return "estado do atendimento indisponível";
        // Ended hosts are removed first; otherwise a finished session would still block the
        // update.
        podar_hosts_encerrados(*g);
        if (!g->empty())
            return "encerre o atendimento antes de atualizar";
    }
    if (estado.sessoes_viewer.load() != 0)
        return "encerre todas as abas de atendimento antes de atualizar";
    {
        auto g = estado.pedido_pendente.travar();
        // An unreadable request counts as a pending one.
        if (g.envenenado() || g->has_value())
            return "responda ao pedido de acesso antes de atualizar";
    }
    // The extra windows are asked about by slot, 1 and 2.
    if (janela_extra_em_uso(1) || janela_extra_em_uso(2))
        return "feche as janelas extras de atendimento antes de atualizar";
    return std::nullopt;
}

std::string dica_exclusao_antivirus(const std::filesystem::path& pasta) {
    return "Verifique se algum programa de segurança está apagando arquivos da pasta " +
           pasta.string() + " e tente de novo.";
}

// A refused elevation wins over everything else. Code 0 means there is no exit code to show, only
// the detail. Otherwise the code is named and the detail is added if there is one: code 100 with
// detail "x" ends in "(código 100): x".
std::string texto_falha_lancamento(const FalhaLancamento& f) {
    if (f.recusada)
        return std::string(TEXTO_ELEVACAO_RECUSADA);
    if (f.codigo == 0)
        return "não foi possível instalar o pacote da atualização: " + f.detalhe;
    std::string r = "o gerenciador de pacotes não conseguiu instalar a atualização (código " +
                    std::to_string(f.codigo) + ")";
    if (!f.detalhe.empty())
        r += ": " + f.detalhe;
    return r;
}

// Hands the message back unchanged, so a call can sit inside the co_return that reports the error.
// Telemetry gets the stage, the mode and both versions, but not the message.
std::string reportar_falha_atualizacao(const AmbienteInstalacao& amb, std::string_view etapa,
                                       ModoAtualizacao modo, std::string_view versao_alvo,
                                       std::string mensagem) {
    if (amb.telemetria)
        amb.telemetria("atualizacao_falhou", nlohmann::json{{"etapa", etapa},
                                                            {"modo", texto_modo(modo)},
                                                            {"versao_alvo", versao_alvo},
                                                            {"versao_atual", amb.versao_atual}});
    return mensagem;
}

// The environment is held by reference across several waits and must outlive the coroutine. The
// order of the steps matters: nothing reaches the disk before the digest matches, and nothing is
// installed before the second check.
asio::awaitable<Saida> baixar_e_instalar(AmbienteInstalacao& amb, ModoAtualizacao modo) {
    using enum TipoErroAtualizacao;
    if (!amb.instalado())
        co_return erro(Falha, std::string(TEXTO_SO_INSTALADO));
    // exchange() sets the flag and returns its old value in one step, so of two simultaneous calls
    // only one gets past this line.
    if (amb.instalando && amb.instalando->exchange(true))
        co_return erro(Ocupado, std::string(TEXTO_INSTALACAO_EM_ANDAMENTO));
    // Created only after the flag was won. Any earlier, a refused call would clear the flag of the
    // installation that is still running.
    VezInstalacao vez{amb.instalando};

    // Asked before any network use, and again before installing, because a session may begin
    // during the download.
    if (auto recusa = amb.sem_atendimento())
        co_return erro(Ocupado, std::move(*recusa));
    auto manifesto = co_await consultar_manifesto(amb.config, *amb.relogio);
    if (!manifesto)
        co_return erro(Rede, manifesto.error().texto());
    const auto& m = *manifesto;
    // An equal or older version stops here, so a validly signed old manifest cannot cause a
    // downgrade. It goes out as Rede, with its own text.
    if (!versao_maior(m.versao, amb.versao_atual))
        co_return erro(Rede, std::string(TEXTO_JA_ATUALIZADO));
    // A valid signature is not enough: the package address must also begin with the configured
    // origin.
    if (!m.url.starts_with(amb.config.origem()))
        co_return erro(Falha, std::string(TEXTO_ENDERECO_NAO_AUTORIZADO));

    OpcoesObter opcoes;
    opcoes.prazo = amb.config.prazo_download;
    // The whole package is held in memory, so this limit also bounds the memory used.
    opcoes.limite_corpo = amb.config.limite_download;
    opcoes.exigir_tamanho = true;
    auto baixado = co_await obter_https(m.url, opcoes, *amb.relogio);
    if (!baixado) {
        // Connection trouble and a cut-off body are reported as Rede; a package over the limit is
        // a Falha.
        switch (baixado.error().tipo) {
            case FalhaObter::Tipo::Inalcancavel:
            case FalhaObter::Tipo::Transporte:
                co_return erro(Rede, "falha ao baixar a atualização: " + baixado.error().texto);
            case FalhaObter::Tipo::Corpo:
                co_return erro(Rede,
                               "download da atualização incompleto: " + baixado.error().texto);
            case FalhaObter::Tipo::Tamanho:
                co_return erro(Falha, std::string(TEXTO_MAIOR_QUE_LIMITE));
        }
    }
    if (baixado->status >= 400 && baixado->status <= 599)
        co_return erro(Rede, "atualização indisponível: " + baixado->motivo);
    const std::string& corpo = baixado->corpo;

    // Compares the bytes with the digest in the manifest while they are still only in memory.
    if (!mesmo_digest(sha256_hex(corpo), m.sha256))
        co_return erro(Falha, reportar_falha_atualizacao(amb, "hash", modo, m.versao,
                                                         std::string(TEXTO_SHA_NAO_CONFERE)));

    // The package goes, as a new file, into a folder only this user can reach; a leftover of
    // an earlier run under the same name is ours and is replaced.
    const auto caminho = amb.pasta_instalador / nome_arquivo_pacote(m.versao);
    // Stays empty until the file has been written, so a failed save leaves this guard nothing to
    // delete.
    SobraInstalador sobra;
    {
        auto pasta = plataforma::preparar_pasta_privada(amb.pasta_instalador);
        std::error_code ec;
        if (pasta)
            std::filesystem::remove(caminho, ec);
        // If the folder could not be prepared, its error is carried into the same result, and one
        // branch below reports both failures.
        auto gravado = pasta ? plataforma::gravar_arquivo_novo(caminho, corpo, true)
                             : std::expected<void, FonteErro>(std::unexpected(pasta.error()));
        if (!gravado) {
            co_return erro(
                Falha, reportar_falha_atualizacao(
                           amb, "gravar", modo, m.versao,
                           "não foi possível salvar a atualização: " + gravado.error().exibir()));
        }
        sobra.caminho = caminho;
    }
    {
        std::error_code ec;
        const auto tamanho = std::filesystem::file_size(caminho, ec);
        // Catches a file that vanished or was cut short right after saving. The second hash would
        // also fail, but would say that the file was altered; this check can give the hint about
        // security software.
        if (ec || tamanho != corpo.size())
            co_return erro(Falha, reportar_falha_atualizacao(
                                      amb, "antivirus_removeu", modo, m.versao,
                                      "o pacote da atualização sumiu do disco. " +
                                          dica_exclusao_antivirus(amb.pasta_instalador)));
    }
    if (auto recusa = amb.sem_atendimento())
        co_return erro(Ocupado, std::move(*recusa));

    Lancamento lancado;
    if (amb.bloqueantes) {
        // The installation waits for the authentication prompt and the package tool: off the
        // runtime's threads.
        auto tarefa = conferir_e_lancar_em(&amb, caminho, m.sha256);
        // Suspends until the pool has finished, so amb, which the task only points to, stays valid
        // throughout.
        lancado = co_await asio::co_spawn(*amb.bloqueantes, std::move(tarefa), asio::use_awaitable);
    } else {
        // Without a pool the installer runs right here and blocks the current thread until it
        // ends.
        lancado = conferir_e_lancar(amb, caminho, m.sha256);
    }
    if (!lancado) {
        // The error is itself optional. Empty means the file no longer matched its digest and is
        // reported as stage "hash", like the check after the download; a text comes from the
        // installer.
        if (!lancado.error())
            co_return erro(Falha,
                           reportar_falha_atualizacao(amb, "hash", modo, m.versao,
                                                      std::string(TEXTO_INSTALADOR_ALTERADO)));
        co_return erro(Falha, reportar_falha_atualizacao(amb, "abrir_instalador", modo, m.versao,
                                                         std::move(*lancado.error())));
    }
    // Reached only after a successful installation. The mark is recorded before the application is
    // told to close, so it does not depend on what still runs during shutdown.
    amb.registrar_marca(m.versao, modo);
    amb.encerrar_aplicacao();
    co_return Saida{};
}

}  // namespace telvix::app
