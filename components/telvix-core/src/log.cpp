#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>

#include "nome_thread.hpp"

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace telvix::log {

namespace {

const char* nome_nivel(Nivel n) {
    switch (n) {
        case Nivel::Trace: return "TRACE";
        case Nivel::Debug: return "DEBUG";
        case Nivel::Info: return " INFO";
        case Nivel::Warn: return " WARN";
        case Nivel::Error: return "ERROR";
    }
    return "ERROR";
}

std::string tempo_rfc3339(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto us = time_point_cast<microseconds>(t);
    auto dia = floor<days>(us);
    year_month_day ymd{dia};
    hh_mm_ss hms{us - dia};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<long long>(hms.hours().count()),
                  static_cast<long long>(hms.minutes().count()),
                  static_cast<long long>(hms.seconds().count()),
                  static_cast<long long>(hms.subseconds().count()));
    return buf;
}

// spdlog carries the fully formatted line as its payload; the formatter passes it through.
class FormatadorPronto final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    }
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<FormatadorPronto>();
    }
};

class SinkEscritor final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit SinkEscritor(Escritor e) : escritor_(std::move(e)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        escritor_(std::string_view(buf.data(), buf.size()));
    }
    void flush_() override {}

private:
    Escritor escritor_;
};

struct Instalado {
    std::shared_ptr<spdlog::logger> logger;
    std::function<std::chrono::system_clock::time_point()> relogio;
};

std::mutex g_instalacao;
std::shared_ptr<Instalado> g_instalado;  // set once at start-up
std::atomic<bool> g_ativo{false};

std::shared_ptr<Instalado> atual() {
    if (!g_ativo.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard g(g_instalacao);
    return g_instalado;
}

}  // namespace

std::string escapar(std::string_view v) {
    std::string r;
    r.reserve(v.size() + 2);
    for (unsigned char c : v) {
        switch (c) {
            case '"': r += "\\\""; break;
            case '\\': r += "\\\\"; break;
            case '\n': r += "\\n"; break;
            case '\r': r += "\\r"; break;
            case '\t': r += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char b[12];
                    std::snprintf(b, sizeof b, "\\u{%x}", c);
                    r += b;
                } else {
                    r += static_cast<char>(c);
                }
        }
    }
    return r;
}

Campo texto(std::string_view nome, std::string_view valor) {
    return Campo{std::string(nome), "\"" + escapar(valor) + "\""};
}
Campo exibir(std::string_view nome, std::string_view valor) {
    return Campo{std::string(nome), std::string(valor)};
}
Campo campo(std::string_view nome, double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return Campo{std::string(nome), b};
}

std::string formatar_linha(std::chrono::system_clock::time_point quando, Nivel nivel,
                           std::string_view alvo, std::string_view mensagem,
                           std::initializer_list<Campo> campos) {
    std::string l = tempo_rfc3339(quando);
    l += ' ';
    l += nome_nivel(nivel);
    l += ' ';
    l += alvo;
    l += ": ";
    l += mensagem;
    for (const auto& c : campos) {
        l += ' ';
        l += c.nome;
        l += '=';
        l += c.valor;
    }
    l += '\n';
    return l;
}

bool habilitado(Nivel nivel) { return nivel >= Nivel::Info && g_ativo.load(std::memory_order_acquire); }

void registrar(Nivel nivel, std::string_view alvo, std::string_view mensagem,
               std::initializer_list<Campo> campos) {
    if (nivel < Nivel::Info) return;
    auto inst = atual();
    if (!inst) return;
    auto quando = inst->relogio ? inst->relogio() : std::chrono::system_clock::now();
    auto linha = formatar_linha(quando, nivel, alvo, mensagem, campos);
    inst->logger->log(spdlog::level::info, spdlog::string_view_t(linha.data(), linha.size()));
}

bool instalar(Escritor escritor, std::string* erro,
              std::function<std::chrono::system_clock::time_point()> relogio) {
    std::lock_guard g(g_instalacao);
    if (g_instalado) {
        if (erro) *erro = "um registrador global já foi instalado";
        return false;
    }
    auto sink = std::make_shared<SinkEscritor>(std::move(escritor));
    sink->set_formatter(std::make_unique<FormatadorPronto>());
    auto logger = std::make_shared<spdlog::logger>("telvix", std::move(sink));
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    g_instalado = std::make_shared<Instalado>(Instalado{std::move(logger), std::move(relogio)});
    g_ativo.store(true, std::memory_order_release);
    return true;
}

void desinstalar_para_testes() {
    std::lock_guard g(g_instalacao);
    g_instalado.reset();
    g_ativo.store(false, std::memory_order_release);
}

}  // namespace telvix::log

namespace telvix {

void relatar_panico_padrao(std::string_view onde, std::string_view mensagem) {
    std::string r = "thread '" + nome_thread_atual() + "' panicked at ";
    r += onde;
    if (!mensagem.empty()) {
        r += ":\n";
        r += mensagem;
    }
    r += '\n';
    std::fwrite(r.data(), 1, r.size(), stderr);
    std::fflush(stderr);
}

void registrar_panico_no_log(std::string_view onde, std::string_view mensagem) {
    std::string m = "PANIC: panicked at ";
    m += onde;
    if (!mensagem.empty()) {
        m += ":\n";
        m += mensagem;
    }
    log::error("telvix_app_lib", m);
}

void registrar_panico(std::string_view onde, std::string_view mensagem) {
    registrar_panico_no_log(onde, mensagem);
    relatar_panico_padrao(onde, mensagem);
}

}  // namespace telvix
