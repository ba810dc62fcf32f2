#pragma once
// Installing a newer release: the manifest check, the precondition that nobody is being
// served, the download of the package with its limits and digest, its elevated installation
// with the system's package tool, the update mark and the application's end.
#include "update/config_atualizacao.hpp"
#include "update/manifesto.hpp"

#include <telvix/core/erro.hpp>
#include <telvix/core/relogio.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telvix::app {

struct EstadoApp;

enum class ModoAtualizacao { Assistida, Automatica };

// "assistida" / "automatica", as the mark and telemetry carry it.
std::string_view texto_modo(ModoAtualizacao modo);
// The downloaded package's file name: "Telvix-Update-<versao>.deb".
std::string nome_arquivo_pacote(std::string_view versao);

enum class TipoErroAtualizacao { Ocupado = 0, Rede = 1, Falha = 2 };

struct ErroAtualizacao {
    TipoErroAtualizacao tipo = TipoErroAtualizacao::Falha;
    std::string mensagem;
    friend bool operator==(const ErroAtualizacao&, const ErroAtualizacao&) = default;
};

inline constexpr std::string_view TEXTO_SO_INSTALADO =
    "a atualização pelo pacote só está disponível no modo instalado";
inline constexpr std::string_view TEXTO_JA_ATUALIZADO = "o Telvix já está atualizado";
inline constexpr std::string_view TEXTO_ENDERECO_NAO_AUTORIZADO =
    "endereço de atualização não autorizado";
inline constexpr std::string_view TEXTO_MAIOR_QUE_LIMITE =
    "arquivo de atualização maior que o limite permitido";
inline constexpr std::string_view TEXTO_SHA_NAO_CONFERE = "o SHA-256 da atualização não confere";
inline constexpr std::string_view TEXTO_INSTALADOR_ALTERADO =
    "o pacote da atualização foi alterado no disco antes de ser instalado";
inline constexpr std::string_view TEXTO_INSTALACAO_EM_ANDAMENTO =
    "uma instalação da atualização já está em andamento";
inline constexpr std::string_view TEXTO_ELEVACAO_RECUSADA =
    "a atualização precisa de permissão de administrador e ela foi recusada";

// Fetches "/latest.json" from the update host and verifies its signature. Errors are the
// Portuguese texts ready to show.
boost::asio::awaitable<Resultado<Manifesto>> consultar_manifesto(ConfigAtualizacao config,
                                                                 Relogio& relogio);

// A failed manifest fetch: its text, and whether the update host could not be reached at all
// (its name did not resolve or no address answered: a machine without network).
struct FalhaConsulta {
    Erro erro;
    bool host_inalcancavel = false;
};
// consultar_manifesto, telling an unreachable host apart from the other failures.
boost::asio::awaitable<std::expected<Manifesto, FalhaConsulta>> consultar_manifesto_detalhado(
    ConfigAtualizacao config, Relogio& relogio);

// The refusal text when a host session, an agent tab, a pending request or an extra agent
// window is active; none when nobody is being served.
std::optional<std::string> verificar_sem_atendimento(
    EstadoApp& estado, const std::function<bool(unsigned vaga)>& janela_extra_em_uso);

// The hint given when the saved package vanished, naming the folder that received it.
std::string dica_exclusao_antivirus(const std::filesystem::path& pasta);

// Why the elevated installation failed.
struct FalhaLancamento {
    bool recusada = false;  // the user declined the authentication prompt
    long codigo = 0;        // the package tool's exit code; 0 when it never ran
    std::string detalhe;    // the tool's last line, or why it could not run
};
// The text of a failed installation, as the page shows it.
std::string texto_falha_lancamento(const FalhaLancamento& f);

// What an installation uses around it; the shell wires the real one, tests their own.
struct AmbienteInstalacao {
    ConfigAtualizacao config;
    Relogio* relogio = nullptr;
    std::string versao_atual;
    std::function<bool()> instalado;
    std::function<std::optional<std::string>()> sem_atendimento;
    // The private folder (mode 0700) that receives the package.
    std::filesystem::path pasta_instalador;
    // Installs the package elevated and waits for the package tool to finish.
    std::function<std::expected<void, FalhaLancamento>(const std::filesystem::path& caminho)>
        executar_instalador;
    // Where the installation runs (it waits for the authentication prompt and the package
    // tool); null: on the task.
    boost::asio::thread_pool* bloqueantes = nullptr;
    std::function<void(const std::string& para, ModoAtualizacao modo)> registrar_marca;
    // Marks the application as closing, closes the extra windows and exits with code 0, to
    // start again on the installed version.
    std::function<void()> encerrar_aplicacao;
    std::function<void(std::string_view evento, nlohmann::json detalhes)> telemetria;
    // Set while an installation runs: a second one is refused as Ocupado.
    std::atomic<bool>* instalando = nullptr;
};

// Sends "atualizacao_falhou" and gives `mensagem` back.
std::string reportar_falha_atualizacao(const AmbienteInstalacao& amb, std::string_view etapa,
                                       ModoAtualizacao modo, std::string_view versao_alvo,
                                       std::string mensagem);

// Installs the newer release. On success the application is ended and the result is a value;
// otherwise the error says why and how soon to try again.
boost::asio::awaitable<std::expected<void, ErroAtualizacao>> baixar_e_instalar(
    AmbienteInstalacao& amb, ModoAtualizacao modo);

}  // namespace telvix::app
