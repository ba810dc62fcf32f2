/*
 * Runs one unattended update from a plain command, with no window and no event loop of its own
 * beforehand. The entry function checks the installation, the root rights and the program path,
 * settles the mark of an earlier update and then drives a single coroutine to its end. That
 * coroutine compares the manifest with the running version and, if an install is due, fills an
 * AmbienteInstalacao with callbacks that baixar_e_instalar uses. Each way out prints one line and
 * becomes the exit code.
 */
#include "atualizacao_automatica/atualizacao_sistema.hpp"

#include "atualizacao_automatica/tarefa_atualizacao_automatica.hpp"
#include "elevacao/elevacao.hpp"
#include "lib/inicio.hpp"
#include "lib/pastas_dados.hpp"
#include "update/atualizacao.hpp"
#include "update/comandos_atualizacao.hpp"
#include "update/instalador_pacote.hpp"
#include "update/versao.hpp"

#include <telvix/plataforma/copias_abertas.hpp>
#include <telvix/plataforma/instalacao.hpp>
#include <telvix/plataforma/pastas.hpp>
#include <telvix/plataforma/processo.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace telvix::app {

namespace {

namespace asio = boost::asio;

inline constexpr std::string_view TEXTO_COPIA_ABERTA =
    "o Telvix está aberto neste computador; a atualização automática espera ele ser fechado";

// Flushed at once, because output that does not go to a terminal is normally held back in a
// buffer.
void dizer(std::FILE* f, const std::string& texto) {
    std::fprintf(f, "Telvix: %s\n", texto.c_str());
    std::fflush(f);
}

asio::awaitable<int> passada(std::filesystem::path programa, std::optional<std::string> pendente) {
    AmbienteInstalacao amb;
    amb.config = config_atualizacao();
    amb.relogio = &RelogioReal::instancia();
    amb.versao_atual = std::string(VERSAO);

    auto m = co_await consultar_manifesto_detalhado(amb.config, *amb.relogio);
    if (!m) {
        // A machine without network is no failure of the pass: the timer tries again later.
        if (m.error().host_inalcancavel) {
            dizer(stdout, m.error().erro.texto() + "; nova tentativa na próxima passada");
            co_return 0;
        }
        dizer(stderr, m.error().erro.texto());
        co_return 1;
    }
    if (!versao_maior(m->versao, VERSAO)) {
        dizer(stdout, std::string(TEXTO_JA_ATUALIZADO) + " (" + std::string(VERSAO) + ")");
        co_return 0;
    }
    // Avoids installing the same version again and again when it did not take effect. A manifest
    // that names a different newer version still goes ahead.
    if (pendente && *pendente == m->versao) {
        dizer(stdout, "a versão " + m->versao +
                          " foi instalada há menos de um dia e não se aplicou; nova tentativa "
                          "depois");
        co_return 0;
    }

    std::atomic<bool> instalando{false};
    amb.instalado = [] { return true; };
    // Returns the reason to hold back, or nothing when the install may go on. Failing to find out
    // counts as a reason too, so doubt never leads to an install.
    amb.sem_atendimento = []() -> std::optional<std::string> {
        auto aberta = plataforma::alguma_copia_aberta(plataforma::arquivo_copias_abertas());
        if (!aberta)
            return "não foi possível ver se o Telvix está aberto: " + aberta.error().texto();
        if (*aberta)
            return std::string(TEXTO_COPIA_ABERTA);
        return std::nullopt;
    };
    amb.pasta_instalador = pasta_dados_maquina() / "atualizacao";
    // Said when the package tool starts, after every check that may still refuse.
    const std::string instalando_texto =
        "instalando a versão " + m->versao + " (instalada: " + std::string(VERSAO) + ")";
    // Captures copies, so the callback does not depend on the locals around it. The elevated flag
    // holds because executar_atualizacao_sistema returns early without root.
    amb.executar_instalador = [programa, instalando_texto](const std::filesystem::path& caminho) {
        dizer(stdout, instalando_texto);
        OpcoesInstalarPacote opcoes;
        opcoes.ferramenta = ferramenta_instalacao(programa);
        opcoes.elevado = true;
        return instalar_pacote(caminho, opcoes);
    };
    amb.registrar_marca = registrar_marca_maquina;
    amb.encerrar_aplicacao = [] {};
    amb.instalando = &instalando;

    auto r = co_await baixar_e_instalar(amb, ModoAtualizacao::Automatica);
    if (!r) {
        dizer(stderr, r.error().mensagem);
        // A busy result is a postponement and exits with 0, though its message still goes to the
        // error stream.
        co_return r.error().tipo == TipoErroAtualizacao::Ocupado ? 0 : 1;
    }
    dizer(stdout, "atualizado para a versão " + m->versao);
    co_return 0;
}

}  // namespace

int executar_atualizacao_sistema() {
    if (!plataforma::valor_installed_presente()) {
        dizer(stdout, "cópia portátil: a atualização do sistema vale só para a instalação");
        return 0;
    }
    if (!processo_elevado(plataforma::id_processo())) {
        dizer(stderr, "a atualização do sistema precisa rodar como root");
        return 1;
    }
    auto programa = plataforma::caminho_programa_instalado();
    if (!programa) {
        dizer(stderr, "não foi possível localizar o executável: " + programa.error().texto());
        return 1;
    }
    // Settled before the manifest is read, since the version it yields decides whether that
    // manifest's version is tried now.
    auto pendente = verificar_marca_atualizacao();
    asio::io_context io(1);
    auto resultado = asio::co_spawn(io, passada(*programa, std::move(pendente)), asio::use_future);
    // Returns once the coroutine has finished. An exception inside it is kept in the future and
    // comes out of get(), which is why that call sits in the try block.
    io.run();
    try {
        return resultado.get();
    } catch (const std::exception& e) {
        dizer(stderr, e.what());
        return 1;
    }
}

}  // namespace telvix::app
