#pragma once
// Stand-ins for the pipeline's tests: a manual clock, recorded telemetry and log lines, and a
// scripted capture and encoder behind the engine's own interfaces.
#include "pipeline/laco_dxgi.hpp"
#include "pipeline/servicos_motor.hpp"

#include <telvix/core/log.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace telvix::pipeline::teste {

using namespace std::chrono_literals;

class RelogioManual {
  public:
    Instante agora() const {
        std::lock_guard g(m_);
        return agora_;
    }
    void avancar(Duracao d) {
        std::lock_guard g(m_);
        agora_ += d;
    }

  private:
    mutable std::mutex m_;
    Instante agora_ = Instante{} + std::chrono::hours(1);
};

struct EventoGravado {
    std::string nome;
    std::optional<std::string> sessao_id;
    nlohmann::json detalhes;
};

class TelemetriaGravada {
  public:
    EnviarTelemetria enviar() {
        return [this](std::string_view e, std::optional<std::string> s, nlohmann::json d) {
            std::lock_guard g(m_);
            eventos_.push_back({std::string(e), std::move(s), std::move(d)});
        };
    }
    std::vector<EventoGravado> de(std::string_view nome) const {
        std::lock_guard g(m_);
        std::vector<EventoGravado> r;
        for (const auto& e : eventos_)
            if (e.nome == nome)
                r.push_back(e);
        return r;
    }
    std::size_t total() const {
        std::lock_guard g(m_);
        return eventos_.size();
    }

  private:
    mutable std::mutex m_;
    std::vector<EventoGravado> eventos_;
};

// Collects the process's log lines while it lives.
class LogGravado {
  public:
    LogGravado() {
        log::instalar([this](std::string_view l) {
            std::lock_guard g(m_);
            linhas_.emplace_back(l);
        });
    }
    ~LogGravado() { log::desinstalar_para_testes(); }
    std::size_t contar(std::string_view trecho) const { return linhas(trecho).size(); }
    std::vector<std::string> linhas(std::string_view trecho) const {
        std::lock_guard g(m_);
        std::vector<std::string> r;
        for (const auto& l : linhas_)
            if (l.find(trecho) != std::string::npos)
                r.push_back(l);
        return r;
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> linhas_;
};

// One step of the scripted capture. A Quadro step is a change of the image: it is reported as
// such, and the image is only made when the engine asks for a copy.
struct PassoCaptura {
    enum class Tipo { Nada, Quadro, Erro, Redimensionado };
    Tipo tipo = Tipo::Nada;
    Duracao antes = 100ms;  // time between the previous step's result and this one's
    std::uint32_t largura = 64, altura = 48;
    std::optional<captura::ErroCaptura> erro;
    std::function<void()> acao;  // run before the result (e.g. a request from a session)
};

struct RoteiroCaptura {
    std::mutex m;
    std::deque<PassoCaptura> passos;
    std::set<std::uint64_t> abriveis = {0};
    std::function<void()> proxima_acao;  // attached to the next step added
    int copias = 0;                      // images copied, changed or whole
    int copias_inteiras = 0;             // whole copies taken without a change reported
    std::vector<Instante> instantes_copia;
    // Paints each copied image (left as the pool gives it without one), and the pixels of the
    // last image copied, which the engine may still hold.
    std::function<void(std::span<std::uint8_t>)> pintar;
    std::span<std::uint8_t> ultima_imagem;

    void adicionar(PassoCaptura p) {
        std::lock_guard g(m);
        if (proxima_acao)
            p.acao = std::exchange(proxima_acao, nullptr);
        passos.push_back(std::move(p));
    }
    void quadros(int n, Duracao intervalo, std::uint32_t w = 64, std::uint32_t h = 48) {
        for (int i = 0; i < n; ++i) {
            PassoCaptura p;
            p.tipo = PassoCaptura::Tipo::Quadro;
            p.antes = intervalo;
            p.largura = w;
            p.altura = h;
            adicionar(p);
        }
    }
    void nada(int n, Duracao cada = 100ms) {
        for (int i = 0; i < n; ++i) {
            PassoCaptura p;
            p.antes = cada;
            adicionar(p);
        }
    }
    // Runs `f` (as a session would, between two turns) just before the next step's result.
    void acao(std::function<void()> f) { proxima_acao = std::move(f); }
    void erros(int n, const captura::ErroCaptura& e) {
        for (int i = 0; i < n; ++i) {
            PassoCaptura p;
            p.tipo = PassoCaptura::Tipo::Erro;
            p.erro = e;
            adicionar(p);
        }
    }
};

class DuplicacaoFalsa final : public captura::DuplicacaoDxgi {
  public:
    DuplicacaoFalsa(std::uint64_t indice, RoteiroCaptura& r, RelogioManual& relogio,
                    std::function<void()> ao_acabar)
        : roteiro_(r),
          relogio_(relogio),
          ao_acabar_(std::move(ao_acabar)),
          pool_(captura::PoolTexturas::criar()) {
        monitor_.indice = indice;
        monitor_.retangulo = {0, 0, 64, 48};
    }
    // A wait shorter than the time left to the next step ends empty; that step keeps the rest
    // of its time.
    captura::ResultadoCaptura<std::optional<captura::EventoCaptura>> proximo_evento(
        std::chrono::nanoseconds espera) override {
        PassoCaptura p;
        {
            std::lock_guard g(roteiro_.m);
            if (roteiro_.passos.empty()) {
                // The script is over: stop, with an event that ends the turn and nothing else.
                ao_acabar_();
                return captura::EventoCaptura(captura::PosicaoCursor{});
            }
            PassoCaptura& proximo = roteiro_.passos.front();
            if (proximo.antes > espera) {
                proximo.antes -= espera;
                relogio_.avancar(espera);
                return std::nullopt;
            }
            p = std::move(proximo);
            roteiro_.passos.pop_front();
        }
        relogio_.avancar(p.antes);
        if (p.acao)
            p.acao();
        switch (p.tipo) {
            case PassoCaptura::Tipo::Nada:
                return std::nullopt;
            case PassoCaptura::Tipo::Erro:
                return std::unexpected(*p.erro);
            case PassoCaptura::Tipo::Redimensionado:
                alterada_.reset();
                tamanho_ = {p.largura, p.altura};
                return captura::EventoCaptura(captura::Redimensionado{p.largura, p.altura});
            case PassoCaptura::Tipo::Quadro:
                alterada_ = tamanho_ = {p.largura, p.altura};
                return captura::EventoCaptura(captura::ImagemAlterada{});
        }
        return std::nullopt;
    }
    captura::ResultadoCaptura<std::optional<captura::Quadro>> capturar_quadro() override {
        std::lock_guard g(roteiro_.m);
        return copiar();
    }
    // The screen as it is, changed or not (the image of the last change's size).
    captura::ResultadoCaptura<std::optional<captura::Quadro>> capturar_quadro_inteiro() override {
        std::lock_guard g(roteiro_.m);
        ++roteiro_.copias_inteiras;
        alterada_ = tamanho_;
        return copiar();
    }
    const captura::MonitorCaptura& monitor() const override { return monitor_; }
    std::uint32_t largura() const override { return 64; }
    std::uint32_t altura() const override { return 48; }

  private:
    captura::ResultadoCaptura<std::optional<captura::Quadro>> copiar() {
        ++roteiro_.copias;
        roteiro_.instantes_copia.push_back(relogio_.agora());
        if (!alterada_)
            return std::nullopt;
        captura::Quadro q;
        q.textura = pool_->tomar(alterada_->first, alterada_->second);
        if (roteiro_.pintar)
            roteiro_.pintar(q.textura.bytes());
        roteiro_.ultima_imagem = q.textura.bytes();
        q.largura = alterada_->first;
        q.altura = alterada_->second;
        alterada_.reset();
        return q;
    }

    RoteiroCaptura& roteiro_;
    RelogioManual& relogio_;
    std::function<void()> ao_acabar_;
    std::shared_ptr<captura::PoolTexturas> pool_;
    captura::MonitorCaptura monitor_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> alterada_;  // size of the changed image
    std::pair<std::uint32_t, std::uint32_t> tamanho_{64, 48};          // the screen's size
};

// What the scripted encoders did, shared by every encoder the engine built.
struct RegistroEncoder {
    std::mutex m;
    std::vector<encode::ConfigEncoder> criados;
    std::vector<std::uint32_t> bitrates;
    int forcados = 0;
    int codificados = 0;
    int drenados = 0;
    int falhas_pendentes = 0;            // the next encodes that fail
    int falhas_criacao = 0;              // the next creations that fail
    std::function<void()> ao_codificar;  // e.g. the time an encode takes
    // With guardar_nv12: every frame encoded, with the number of the encoder that took it
    // (its place in `criados`).
    bool guardar_nv12 = false;
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> nv12;
};

class EncoderFalso final : public encode::Encoder {
  public:
    EncoderFalso(const encode::ConfigEncoder& c, RegistroEncoder& r, bool hardware = false)
        : config_(c),
          r_(r),
          numero_(r.criados.size() - 1),
          hardware_(hardware),
          nome_(hardware ? "falso (hardware)" : "falso (software)") {}
    const std::string& nome() const override { return nome_; }
    bool hardware() const override { return hardware_; }
    bool controle_dinamico() const override { return true; }
    const encode::ConfigEncoder& config() const override { return config_; }
    encode::ResultadoEncoder<void> set_bitrate(std::uint32_t bps) override {
        std::lock_guard g(r_.m);
        r_.bitrates.push_back(bps);
        return {};
    }
    encode::ResultadoEncoder<void> force_keyframe() override {
        std::lock_guard g(r_.m);
        ++r_.forcados;
        forcar_ = true;
        return {};
    }
    encode::ResultadoEncoder<void> codificar_nv12_memoria(std::span<const std::uint8_t> nv12,
                                                          std::int64_t tempo,
                                                          std::int64_t) override {
        if (r_.ao_codificar)
            r_.ao_codificar();
        std::lock_guard g(r_.m);
        if (r_.falhas_pendentes > 0) {
            --r_.falhas_pendentes;
            return std::unexpected(encode::ErroEncoder::sistema("ProcessInput", -1, "falha"));
        }
        EXPECT_EQ(nv12.size(), std::size_t{config_.largura} * config_.altura * 3 / 2);
        if (r_.guardar_nv12)
            r_.nv12.emplace_back(numero_, std::vector<std::uint8_t>(nv12.begin(), nv12.end()));
        ++r_.codificados;
        encode::PacoteH264 p;
        p.dados = {0, 0, 0, 1, static_cast<std::uint8_t>(r_.codificados)};
        p.tempo = tempo;
        p.chave = forcar_ || primeiro_;
        forcar_ = primeiro_ = false;
        pendentes_.push_back(std::move(p));
        return {};
    }
    encode::ResultadoEncoder<void> drenar(std::chrono::milliseconds) override {
        std::lock_guard g(r_.m);
        ++r_.drenados;
        return {};
    }

  private:
    encode::ConfigEncoder config_;
    RegistroEncoder& r_;
    std::size_t numero_;
    bool hardware_;
    std::string nome_;
    bool forcar_ = false;
    bool primeiro_ = true;
};

// An engine with scripted capture and encoder, run synchronously on the test's thread. The
// run stops once the script is used up.
struct BancadaMotor {
    RelogioManual relogio;
    TelemetriaGravada telemetria;
    RoteiroCaptura roteiro;
    RegistroEncoder encoders;
    PedidoPipeline pedido{"sessao-teste", 0, 3'000'000, 30};
    std::shared_ptr<ControlesPipeline> controles = novos_controles(pedido);
    std::pair<Remetente<PacoteVideo>, Receptor<PacoteVideo>> fila = criar_fila<PacoteVideo>(1000);

    // Profile 6 by default: the tests keep packets queued, which profile 7 (the pipeline's
    // own default) would treat as frames still in flight.
    static std::shared_ptr<ControlesPipeline> novos_controles(const PedidoPipeline& p) {
        auto c = std::make_shared<ControlesPipeline>(p);
        c->perfil_latencia = 6;
        return c;
    }
    void definir_pedido(const PedidoPipeline& p) {
        pedido = p;
        controles = novos_controles(p);
    }

    ServicosMotor servicos() {
        ServicosMotor s;
        s.abrir_duplicacao = [this](std::uint64_t i)
            -> captura::ResultadoCaptura<std::unique_ptr<captura::DuplicacaoDxgi>> {
            std::lock_guard g(roteiro.m);
            if (!roteiro.abriveis.contains(i))
                return std::unexpected(captura::ErroCaptura::output_nao_encontrado(i));
            auto c = controles;
            return std::make_unique<DuplicacaoFalsa>(i, roteiro, relogio, [c] { c->parar = true; });
        };
        s.criar_encoder_hardware = [this](const encode::ConfigEncoder& c)
            -> encode::ResultadoEncoder<std::unique_ptr<encode::Encoder>> {
            std::lock_guard g(encoders.m);
            ++tentativas_hardware;
            if (erro_hardware)
                return std::unexpected(*erro_hardware);
            if (encoders.falhas_criacao > 0) {
                --encoders.falhas_criacao;
                return std::unexpected(encode::ErroEncoder::sistema("SetOutputType", -22, "x"));
            }
            encoders.criados.push_back(c);
            return std::make_unique<EncoderFalso>(c, encoders, true);
        };
        s.criar_encoder_software = [this](const encode::ConfigEncoder& c)
            -> encode::ResultadoEncoder<std::unique_ptr<encode::Encoder>> {
            std::lock_guard g(encoders.m);
            if (encoders.falhas_criacao > 0) {
                --encoders.falhas_criacao;
                return std::unexpected(encode::ErroEncoder::sistema("SetOutputType", -22, "x"));
            }
            encoders.criados.push_back(c);
            return std::make_unique<EncoderFalso>(c, encoders);
        };
        s.localizar_saida = [](std::uint64_t) { return std::optional<std::string>("falso"); };
        s.agora = [this] { return relogio.agora(); };
        s.dormir = [this](Duracao d) { relogio.avancar(d); };
        s.telemetria = telemetria.enviar();
        s.rastrear_video = rastrear_video;
        s.achados = achados;
        if (com_reserva)
            s.motor_reserva = [this](CanaisMotor&, const ServicosMotor&, std::string_view m) {
                motivos_reserva.emplace_back(m);
                return ResultadoMotor{};
            };
        return s;
    }

    ResultadoMotor executar() {
        CanaisMotor canais{pedido, fila.first, controles, quadro_em_voo};
        const ServicosMotor s = servicos();
        auto r = executar_pipeline_dxgi(canais, s);
        return r;
    }

    std::vector<PacoteVideo> pacotes() {
        std::vector<PacoteVideo> v;
        while (auto p = fila.second.try_recv())
            v.push_back(std::move(*p));
        return v;
    }

    std::shared_ptr<std::atomic<bool>> quadro_em_voo = std::make_shared<std::atomic<bool>>(false);
    // What this bench's pipelines learn about the machine: its own, never another test's, so
    // each test starts on a machine nothing is known about; benches that stand for later
    // pipelines of one process share it.
    std::shared_ptr<AchadosMaquina> achados = std::make_shared<AchadosMaquina>();
    // The hardware encoder's answer to every creation; none: it works.
    std::optional<encode::ErroEncoder> erro_hardware;
    int tentativas_hardware = 0;
    // With a fallback engine that only records why it was handed the pipeline.
    bool com_reserva = false;
    std::vector<std::string> motivos_reserva;
    bool rastrear_video = false;  // the latency trace's log lines
};

}  // namespace telvix::pipeline::teste
