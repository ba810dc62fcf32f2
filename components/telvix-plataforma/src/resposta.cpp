/*
 * Delivers a command's outcome to its callback at most once. The state is shared, and when its
 * last owner goes without an answer, its destructor sends a rejection.
 */
#include <telvix/plataforma/shell.hpp>

#include <atomic>

namespace telvix::plataforma {

struct Resposta::Estado {
    Entrega entrega;
    std::atomic<bool> usada{false};

    void entregar(bool ok, std::string json) {
        // The atomic exchange lets the first caller win; later answers are dropped silently.
        if (usada.exchange(true))
            return;
        if (entrega)
            entrega(ok, std::move(json));
    }
    ~Estado() { entregar(false, nlohmann::json("comando encerrado sem resposta").dump()); }
};

Resposta::Resposta(Entrega entrega) : estado_(std::make_shared<Estado>()) {
    estado_->entrega = std::move(entrega);
}

Resposta& Resposta::operator=(Resposta&& outra) noexcept {
    // Releases the state held before, which rejects its command if that was unanswered and had no
    // other owner.
    estado_ = std::move(outra.estado_);
    return *this;
}

Resposta::~Resposta() = default;

void Resposta::resolver(const nlohmann::json& valor) {
    // Invalid UTF-8 is replaced in the output instead of making dump throw.
    if (estado_)
        estado_->entregar(true,
                          valor.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Resposta::rejeitar(const nlohmann::json& valor) {
    if (estado_)
        estado_->entregar(false,
                          valor.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Resposta::pendente() const {
    return estado_ && !estado_->usada.load();
}

}  // namespace telvix::plataforma
