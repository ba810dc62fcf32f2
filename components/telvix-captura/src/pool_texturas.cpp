/*
 * Lends out pixel buffers and takes them back for reuse, so that frames of an unchanged size need
 * no new allocation. tomar hands out a texture that holds its pool alive; destroying or
 * overwriting the texture runs soltar, which returns the buffer through devolver. The mutex guards
 * the list of spares, while a texture itself has no lock.
 */
#include <telvix/captura/duplicacao.hpp>

#include <utility>

namespace telvix::captura {

// A moved vector keeps its buffer, so a view of it stays valid in the new owner.
TexturaDoPool::TexturaDoPool(TexturaDoPool&& o) noexcept
    : pool_(std::move(o.pool_)),
      dados_(std::move(o.dados_)),
      dono_(std::move(o.dono_)),
      vista_(std::exchange(o.vista_, {})),
      largura_(o.largura_),
      altura_(o.altura_) {
    o.dados_.clear();
}

TexturaDoPool& TexturaDoPool::operator=(TexturaDoPool&& o) noexcept {
    if (this != &o) {
        // The buffer held so far goes back to its own pool before the members are overwritten.
        soltar();
        pool_ = std::move(o.pool_);
        dados_ = std::move(o.dados_);
        dono_ = std::move(o.dono_);
        vista_ = std::exchange(o.vista_, {});
        largura_ = o.largura_;
        altura_ = o.altura_;
        o.dados_.clear();
    }
    return *this;
}

TexturaDoPool::~TexturaDoPool() {
    soltar();
}

void TexturaDoPool::soltar() {
    // The view goes first, as the memory it points to may go with the owner or the buffer.
    vista_ = {};
    dono_.reset();
    if (pool_)
        pool_->devolver(*this);
}

// A texture over someone else's bytes: with no pool, letting go just drops the hold on dono.
TexturaDoPool TexturaDoPool::emprestada(std::shared_ptr<void> dono, std::span<std::uint8_t> bytes,
                                        std::uint32_t largura, std::uint32_t altura) {
    TexturaDoPool t;
    t.dono_ = std::move(dono);
    t.vista_ = bytes;
    t.largura_ = largura;
    t.altura_ = altura;
    return t;
}

std::shared_ptr<PoolTexturas> PoolTexturas::criar(std::size_t limite) {
    return std::shared_ptr<PoolTexturas>(new PoolTexturas(limite));
}

TexturaDoPool PoolTexturas::tomar(std::uint32_t largura, std::uint32_t altura) {
    TexturaDoPool t;
    t.pool_ = shared_from_this();
    t.largura_ = largura;
    t.altura_ = altura;
    {
        std::lock_guard g(m_);
        // Spares of another size are dropped on the way, which empties the pool of old sizes after
        // a resize. A reused buffer still holds its former pixels.
        while (!sobras_.empty()) {
            Sobra s = std::move(sobras_.back());
            sobras_.pop_back();
            if (s.largura == largura && s.altura == altura) {
                t.dados_ = std::move(s.dados);
                t.vista_ = t.dados_;
                return t;
            }
        }
    }
    // Four bytes a pixel, multiplied as size_t to avoid 32-bit overflow.
    t.dados_.resize(std::size_t{largura} * altura * 4);
    t.vista_ = t.dados_;
    return t;
}

void PoolTexturas::limpar() {
    // Declared before the lock, so the buffers are freed after it is released.
    std::vector<Sobra> fora;
    std::lock_guard g(m_);
    fora.swap(sobras_);
}

std::size_t PoolTexturas::sobressalentes() const {
    std::lock_guard g(m_);
    return sobras_.size();
}

void PoolTexturas::devolver(TexturaDoPool& t) {
    // May be the last reference to this pool; the local keeps it alive until the lock below is
    // released.
    auto pool = std::move(t.pool_);
    if (t.dados_.empty())
        return;
    std::lock_guard g(m_);
    if (sobras_.size() < limite_)
        sobras_.push_back({std::move(t.dados_), t.largura_, t.altura_});
}

}  // namespace telvix::captura
