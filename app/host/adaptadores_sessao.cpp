/*
 * Wraps a pipeline subscription and a shared accumulator in the interfaces that image
 * configuration and the metrics window work with. Changes to rate, height or latency profile go
 * through the subscription, while current values are read from the atomics in the controls it
 * hands out. The accumulator adapter reads and writes plain fields, so its calls belong inside a
 * com_trava step. Both adapters keep the subscription by reference, so it must outlive them.
 */
#include "host/adaptadores_sessao.hpp"

namespace telvix::app {

namespace {

class PipelineImagemInscricao final : public PipelineImagem {
  public:
    explicit PipelineImagemInscricao(pipeline::InscricaoPipeline& i) : i_(i) {}

    bool dono_da_imagem() override { return i_.dono_da_imagem(); }
    TaxaVideo aplicar_config_manual(std::uint32_t fps, std::uint32_t bitrate) override {
        return taxa(i_.aplicar_config_manual(fps, bitrate));
    }
    TaxaVideo aplicar_taxa_controlador(std::uint32_t fps, std::uint32_t bitrate) override {
        return taxa(i_.aplicar_taxa_controlador(fps, bitrate));
    }
    TaxaVideo pedir_config_controlador(std::uint32_t fps, std::uint32_t bitrate,
                                       std::uint32_t altura) override {
        return taxa(i_.pedir_config_controlador(fps, bitrate, altura));
    }
    void definir_altura_alvo(std::uint32_t altura) override { i_.definir_altura_alvo(altura); }
    std::uint32_t definir_perfil_latencia(std::uint32_t perfil) override {
        return i_.definir_perfil_latencia(perfil);
    }
    // A subscription that does not own the image returns early and leaves the shared flag alone,
    // so one viewer cannot clear a limit that concerns the owner.
    void limpar_limites_impostos() override {
        if (!i_.dono_da_imagem())
            return;
        bool esperado = true;
        // Writes only on the change from true to false. If the flag is already false the exchange
        // fails and stores nothing, and the result can be ignored because the flag is down either
        // way.
        c().limites_impostos.compare_exchange_strong(esperado, false);
    }
    std::uint32_t fps() const override { return c().fps.load(); }
    std::uint32_t bitrate_bps() const override { return c().bitrate_bps.load(); }
    std::uint32_t teto_fps() const override { return c().teto_fps.load(); }
    std::uint32_t altura_alvo() const override { return c().altura_alvo.load(); }
    std::uint32_t altura_maxima() const override { return c().estado_motor.altura_maxima.load(); }
    bool limites_impostos() const override { return c().limites_impostos.load(); }
    bool reconfig_cara() const override { return c().reconfig_cara.load(); }
    std::string motor() const override {
        return pipeline::nome_motor(c().estado_motor.motor.load());
    }

  private:
    // Callers get the pair the subscription returned, not an echo of what they asked for. The
    // braces fill TaxaVideo by position, so fps must stay first.
    static TaxaVideo taxa(pipeline::TaxaAplicada t) { return TaxaVideo{t.fps, t.bitrate}; }
    pipeline::ControlesPipeline& c() const { return i_.controles(); }
    pipeline::InscricaoPipeline& i_;
};

class AcumuladorJanelaSessao final : public AcumuladorJanela {
  public:
    AcumuladorJanelaSessao(std::shared_ptr<AcumuladorSessao> a, pipeline::InscricaoPipeline& i,
                           std::string sid, const Relogio& relogio, pipeline::EnviarTelemetria t)
        : a_(std::move(a)),
          i_(i),
          sid_(std::move(sid)),
          relogio_(relogio),
          telemetria_(std::move(t)) {}

    // Holds the accumulator's mutex for the whole of passo and releases it even if passo throws.
    // The accessors below take no lock, so a read, a reset and an emit stay consistent only when
    // grouped in one passo.
    void com_trava(const std::function<void()>& passo) override {
        std::lock_guard g(a_->m);
        passo();
    }
    Relogio::Instante inicio_janela() const override { return a_->a.inicio_janela; }
    std::uint32_t frames_enviados() const override { return a_->a.frames_enviados; }
    std::uint32_t eventos_delta() const override { return a_->a.eventos_delta; }
    ContadoresInputJanela contadores_input() const override {
        return {a_->a.fila_max, a_->a.overflow_delta, a_->a.pointer_descartado_delta};
    }
    // Overwrites the stored counters instead of adding to them: an overflow_delta of 5 given a 2
    // becomes 2, and passing zeros starts a new count.
    void definir_contadores_input(const ContadoresInputJanela& c) override {
        a_->a.fila_max = c.fila_max;
        a_->a.overflow_delta = c.overflow_delta;
        a_->a.pointer_descartado_delta = c.pointer_descartado_delta;
    }
    // The bitrate, fps and height are loaded one after another, so a change made in between can
    // mix old and new values in one report.
    void emitir_metricas_v2(std::uint64_t descartes_pre_encode) override {
        auto& c = i_.controles();
        pipeline::emitir_metricas_v2(a_->a, sid_, descartes_pre_encode,
                                     pipeline::ler_estado_motor(c.estado_motor),
                                     c.bitrate_bps.load(), c.fps.load(), c.altura_alvo.load(),
                                     relogio_.agora(), telemetria_);
    }

  private:
    std::shared_ptr<AcumuladorSessao> a_;
    pipeline::InscricaoPipeline& i_;
    std::string sid_;
    // Not owned: the clock must live as long as this adapter, whereas the shared pointer above
    // keeps the accumulator and its mutex alive.
    const Relogio& relogio_;
    pipeline::EnviarTelemetria telemetria_;
};

}  // namespace

std::unique_ptr<PipelineImagem> pipeline_imagem_de(pipeline::InscricaoPipeline& inscricao) {
    return std::make_unique<PipelineImagemInscricao>(inscricao);
}

std::unique_ptr<AcumuladorJanela> acumulador_janela_de(std::shared_ptr<AcumuladorSessao> acumulador,
                                                       pipeline::InscricaoPipeline& inscricao,
                                                       std::string sessao_id,
                                                       const Relogio& relogio,
                                                       pipeline::EnviarTelemetria telemetria) {
    return std::make_unique<AcumuladorJanelaSessao>(
        std::move(acumulador), inscricao, std::move(sessao_id), relogio, std::move(telemetria));
}

}  // namespace telvix::app
