#pragma once
// The session's hooks for files and clipboard text: frames of the "file" channel,
// "escolher_destino" and "clip" go to file reception and the clipboard writer; everything
// else passes on to the hooks of the other modules (`interno`).
#include "desktop/aplicacao.hpp"
#include "host/clipboard_agente.hpp"
#include "host/ganchos_sessao.hpp"
#include "host/recepcao_arquivos.hpp"

#include <memory>

namespace telvix::app {

// The process's services that the two parts use.
struct ServicosArquivos {
    std::function<void(std::string nome, std::function<void()> f)> bloqueante;
    IniciarRecepcao iniciar_recepcao;
    std::function<bool(const std::string& texto)> gravar_clipboard;
    std::function<std::optional<std::filesystem::path>()> destino_atual;
    std::function<void(const std::filesystem::path&)> registrar_destino;
    std::function<plataforma::ResultadoSeletor(plataforma::RetanguloTela,
                                               std::optional<std::filesystem::path>)>
        escolher_pasta_envio;
    std::function<bool(const std::filesystem::path&)> pasta_gravavel;
    // Injects Ctrl+V through the session's input route; unset: the text is written, not
    // pasted.
    std::function<boost::asio::awaitable<void>()> colar;
};

// The services as the running program provides them (the shared runtime's blocking pool,
// the process's receive threads, the shell's clipboard, the process's destination folder and the
// folder dialog).
ServicosArquivos servicos_arquivos_reais(Aplicacao& app);

std::shared_ptr<GanchosSessao> envolver_ganchos_arquivos(const ContextoSessao& contexto,
                                                         ServicosArquivos servicos,
                                                         std::shared_ptr<GanchosSessao> interno);

}  // namespace telvix::app
