#include "update/comandos_atualizacao.hpp"

#include "atualizacao_automatica/marca.hpp"
#include "desktop/windows.hpp"
#include "lib/estado_atualizacao.hpp"
#include "lib/estado_desktop.hpp"
#include "lib/inicio.hpp"
#include "lib/pastas_dados.hpp"
#include "telemetry/telemetria.hpp"
#include "update/versao.hpp"

#include <telvix/core/runtime_compartilhado.hpp>
#include <telvix/plataforma/elevacao.hpp>

#include <chrono>

namespace telvix::app {

namespace {

namespace asio = boost::asio;

std::uint64_t agora_unix() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

std::vector<std::string> separar_parametros(std::string_view p) {
    std::vector<std::string> r;
    std::size_t i = 0;
    while (i < p.size()) {
        auto fim = p.find(' ', i);
        if (fim == std::string_view::npos)
            fim = p.size();
        if (fim > i)
            r.emplace_back(p.substr(i, fim - i));
        i = fim + 1;
    }
    return r;
}

}  // namespace

std::expected<void, FalhaLancamento> lancar_instalador_elevado(
    const std::filesystem::path& caminho, std::string_view parametros,
    std::optional<std::filesystem::path> pkexec) {
    auto r = plataforma::iniciar_elevado(caminho, separar_parametros(parametros),
                                         plataforma::OpcoesLancamentoElevado{std::move(pkexec)});
    if (r)
        return {};
    const auto& texto = r.error().texto();
    FalhaLancamento f;
    f.recusada = texto.starts_with("autenticação recusada");
    // The system's code, when the text ends with one in parentheses.
    if (auto a = texto.rfind('('); a != std::string::npos) {
        long codigo = 0;
        bool numero = false;
        for (std::size_t i = a + 1; i < texto.size() && texto[i] >= '0' && texto[i] <= '9'; ++i) {
            codigo = codigo * 10 + (texto[i] - '0');
            numero = true;
        }
        if (numero)
            f.codigo = codigo;
    }
    return std::unexpected(f);
}

AmbienteInstalacao ambiente_instalacao_real(Aplicacao& app) {
    AmbienteInstalacao a;
    a.config = config_atualizacao();
    a.relogio = &RelogioReal::instancia();
    a.versao_atual = std::string(VERSAO);
    Aplicacao* p = &app;
    a.instalado = [p] { return p->estado_desktop().instalado.load(std::memory_order_relaxed); };
    a.sem_atendimento = [p] {
        return verificar_sem_atendimento(p->estado_app(),
                                         [](unsigned vaga) { return janela_extra_em_uso(vaga); });
    };
    a.pasta_instalador = pasta_dados_usuario() / "atualizacao";
    a.executar_instalador = [](const std::filesystem::path& caminho, std::string_view parametros) {
        return lancar_instalador_elevado(caminho, parametros);
    };
    a.bloqueantes = &runtime_compartilhado().bloqueantes();
    a.registrar_marca = [](const std::string& para, ModoAtualizacao modo) {
        registrar_marca(pasta_dados_maquina() / NOME_ARQUIVO_MARCA, VERSAO, para, modo,
                        agora_unix());
    };
    a.encerrar_aplicacao = [p] {
        sinalizar_encerrar_atendimentos(*p);
        p->shell().sair(0);
    };
    a.telemetria = [](std::string_view evento, nlohmann::json detalhes) {
        enviar_evento_telemetria(evento, std::nullopt, detalhes.get<DetalhesTelemetria>());
    };
    a.instalando = &app.estado_atualizacao().instalando;
    return a;
}

asio::awaitable<RespostaComando> comando_verificar_atualizacao(ChamadaComando c) {
    (void)c;
    auto m = co_await consultar_manifesto(config_atualizacao(), RelogioReal::instancia());
    if (!m)
        co_return std::unexpected(m.error());
    if (versao_maior(m->versao, VERSAO))
        co_return nlohmann::json{{"versao", m->versao}};
    co_return nlohmann::json(nullptr);
}

asio::awaitable<RespostaComando> comando_instalar_atualizacao(ChamadaComando c) {
    auto amb = ambiente_instalacao_real(c.app);
    auto r = co_await baixar_e_instalar(amb, ModoAtualizacao::Assistida);
    if (!r)
        co_return falha(r.error().mensagem);
    co_return nlohmann::json(nullptr);
}

}  // namespace telvix::app
