#include <telvix/captura/duplicacao.hpp>

namespace telvix::captura {

TexturaDoPool& TexturaDoPool::operator=(TexturaDoPool&& o) noexcept {
    if (this != &o) {
        if (pool_)
            pool_->devolver(*this);
        pool_ = std::move(o.pool_);
        dados_ = std::move(o.dados_);
        largura_ = o.largura_;
        altura_ = o.altura_;
        o.dados_.clear();
    }
    return *this;
}

TexturaDoPool::~TexturaDoPool() {
    if (pool_)
        pool_->devolver(*this);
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
        while (!sobras_.empty()) {
            Sobra s = std::move(sobras_.back());
            sobras_.pop_back();
            if (s.largura == largura && s.altura == altura) {
                t.dados_ = std::move(s.dados);
                return t;
            }
        }
    }
    t.dados_.resize(std::size_t{largura} * altura * 4);
    return t;
}

void PoolTexturas::limpar() {
    std::vector<Sobra> fora;
    std::lock_guard g(m_);
    fora.swap(sobras_);
}

std::size_t PoolTexturas::sobressalentes() const {
    std::lock_guard g(m_);
    return sobras_.size();
}

void PoolTexturas::devolver(TexturaDoPool& t) {
    auto pool = std::move(t.pool_);
    if (t.dados_.empty())
        return;
    std::lock_guard g(m_);
    if (sobras_.size() < limite_)
        sobras_.push_back({std::move(t.dados_), t.largura_, t.altura_});
}

}  // namespace telvix::captura
