#pragma once
// What the host programs of the end-to-end tests share: each answers the viewer's offer with
// one real transport session and speaks JSON lines, signalling and commands on stdin;
// signalling, events and log lines on stdout.
#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>
#include <telvix/transport/sessao_transporte.hpp>

#include <nlohmann/json.hpp>

#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace telvix::e2e {

using json = nlohmann::json;

// One line on stdout, whole, from any thread.
inline void emitir(const json& j) {
    static std::mutex m;
    std::lock_guard g(m);
    std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

// Every log line as {"tipo":"log","linha"}.
inline void emitir_log() {
    log::instalar([](std::string_view linha) {
        std::string l(linha);
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        emitir({{"tipo", "log"}, {"linha", l}});
    });
}

// The session's own ICE candidates as {"tipo":"candidate"}.
inline asio::awaitable<void> emitir_candidatos(std::shared_ptr<transport::SessaoTransporte> s) {
    while (auto c = co_await s->fila_ice_sessao.recv()) {
        json j{{"tipo", "candidate"}, {"candidate", c->candidate}};
        j["sdpMid"] = c->sdpMid ? json(*c->sdpMid) : json(nullptr);
        j["sdpMLineIndex"] = c->sdpMLineIndex ? json(*c->sdpMLineIndex) : json(nullptr);
        emitir(j);
    }
}

// The signalling commands: "offer" (answered with {"tipo":"answer"}) and "candidate"; failures
// as {"tipo":"erro"}. False for any other command.
inline asio::awaitable<bool> tratar_sinalizacao(std::shared_ptr<transport::SessaoTransporte> s,
                                                json cmd) {
    const std::string tipo = cmd.value("tipo", "");
    if (tipo == "offer") {
        auto r = co_await s->accept_offer(cmd.at("sdp").get<std::string>());
        if (!r) {
            emitir({{"tipo", "erro"}, {"texto", r.error().exibicao()}});
            co_return true;
        }
        emitir({{"tipo", "answer"}, {"sdp", *r}});
    } else if (tipo == "candidate") {
        IceCandidate c;
        c.candidate = cmd.value("candidate", "");
        if (cmd.contains("sdpMid") && cmd["sdpMid"].is_string())
            c.sdpMid = cmd["sdpMid"].get<std::string>();
        if (cmd.contains("sdpMLineIndex") && cmd["sdpMLineIndex"].is_number())
            c.sdpMLineIndex = cmd["sdpMLineIndex"].get<std::uint16_t>();
        auto r = co_await s->add_ice_candidate(c);
        if (!r)
            emitir({{"tipo", "erro"}, {"texto", r.error().exibicao()}});
    } else {
        co_return false;
    }
    co_return true;
}

using TratarComando = std::function<asio::awaitable<void>(json)>;

inline asio::awaitable<void> tratar_e_avisar(TratarComando tratar, json cmd,
                                             std::promise<void>& feito) {
    co_await tratar(std::move(cmd));
    feito.set_value();
}

// Runs the commands read from stdin, one a line and each to its end, until "fechar" or the end
// of the input; then "fechar" once more, so the session is closed either way. Lines that are
// not JSON are skipped.
inline void servir_comandos(Runtime& rt, const TratarComando& tratar) {
    auto rodar = [&](std::string nome, json cmd) {
        std::promise<void> feito;
        rt.gerar(std::move(nome), tratar_e_avisar(tratar, std::move(cmd), feito));
        feito.get_future().wait();
    };
    std::string linha;
    while (std::getline(std::cin, linha)) {
        json cmd = json::parse(linha, nullptr, false);
        if (cmd.is_discarded())
            continue;
        const bool fim = cmd.value("tipo", "") == "fechar";
        rodar("comando", std::move(cmd));
        if (fim)
            break;
    }
    rodar("fechar", json{{"tipo", "fechar"}});
}

}  // namespace telvix::e2e
