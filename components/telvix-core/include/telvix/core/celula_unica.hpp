#pragma once
// A process-wide value computed once at start: written once, then only read, from any thread,
// without a lock.
#include <atomic>
#include <optional>
#include <utility>

namespace telvix {

template <class T>
class CelulaUnica {
  public:
    constexpr CelulaUnica() = default;
    CelulaUnica(const CelulaUnica&) = delete;
    CelulaUnica& operator=(const CelulaUnica&) = delete;

    // Stores the value when the cell is still empty. Gives false, and drops the value, when the
    // cell was written before.
    bool definir(T valor) {
        int vazia = VAZIA;
        if (!estado_.compare_exchange_strong(vazia, ESCREVENDO, std::memory_order_acq_rel))
            return false;
        valor_.emplace(std::move(valor));
        estado_.store(PRONTA, std::memory_order_release);
        return true;
    }

    // The stored value, or nullptr while the cell is empty.
    const T* obter() const {
        return estado_.load(std::memory_order_acquire) == PRONTA ? &*valor_ : nullptr;
    }

    // Empties the cell again; only for tests, while nothing reads it.
    void limpar_para_testes() {
        valor_.reset();
        estado_.store(VAZIA, std::memory_order_release);
    }

  private:
    static constexpr int VAZIA = 0;
    static constexpr int ESCREVENDO = 1;
    static constexpr int PRONTA = 2;
    std::atomic<int> estado_{VAZIA};
    std::optional<T> valor_;
};

}  // namespace telvix
