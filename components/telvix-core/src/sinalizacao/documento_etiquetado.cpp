#include "sinalizacao/documento_etiquetado.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <iterator>
#include <optional>

namespace telvix::sinalizacao {

namespace {

using json::Membro;
using json::Valor;

// Containers up to this many levels (the root object included) keep their children; deeper
// ones keep only their kind. Three levels cover every field: the message, a nested record and
// the list of URLs inside it.
constexpr std::size_t NIVEL_GUARDADO = 3;

// Input iterator over the text that records how far the JSON reader has read, so that errors
// found by this reader can name a position the way the JSON reader's own errors do.
class IteradorContado {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    IteradorContado() = default;
    IteradorContado(const char* p, const char** lido) : p_(p), lido_(lido) {}
    reference operator*() const { return *p_; }
    IteradorContado& operator++() {
        ++p_;
        *lido_ = p_;
        return *this;
    }
    IteradorContado operator++(int) {
        auto copia = *this;
        ++*this;
        return copia;
    }
    friend bool operator==(const IteradorContado& a, const IteradorContado& b) {
        return a.p_ == b.p_;
    }

  private:
    const char* p_ = nullptr;
    const char** lido_ = nullptr;
};

class Leitor {
  public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    Leitor(std::string_view texto, std::span<const std::string_view> tipos,
           std::string_view nome_enum, const char* const* lido)
        : texto_(texto), tipos_(tipos), nome_enum_(nome_enum), lido_(lido) {}

    bool null() { return escalar(Valor{}); }
    bool boolean(bool b) {
        Valor v;
        v.tipo = Valor::Tipo::Booleano;
        v.booleano = b;
        return escalar(std::move(v));
    }
    bool number_integer(number_integer_t n) {
        Valor v;
        // The JSON reader gives signed integers only for literals with a minus sign.
        v.tipo = Valor::Tipo::Negativo;
        v.negativo = n;
        return escalar(std::move(v));
    }
    bool number_unsigned(number_unsigned_t n) {
        Valor v;
        v.tipo = Valor::Tipo::SemSinal;
        v.sem_sinal = n;
        return escalar(std::move(v));
    }
    bool number_float(number_float_t, const string_t& literal) {
        Valor v;
        v.tipo = Valor::Tipo::Real;
        v.texto = literal;
        return escalar(std::move(v));
    }
    bool string(string_t& s) {
        Valor v;
        v.tipo = Valor::Tipo::Texto;
        v.texto = std::move(s);
        return escalar(std::move(v));
    }
    bool binary(binary_t&) { return recusar("binary data is not JSON text"); }

    bool start_object(std::size_t) { return abrir(Valor::Tipo::Objeto); }
    bool start_array(std::size_t) { return abrir(Valor::Tipo::Lista); }
    bool end_object() { return fechar(); }
    bool end_array() { return fechar(); }

    bool key(string_t& chave) {
        if (nivel_ == 1) {
            if (chave == "tipo") {
                if (tag_vista_ || tag_pendente_) {
                    return recusar_aqui("duplicate field `tipo`");
                }
                tag_pendente_ = true;
                return true;
            }
            doc_.membros.push_back(Membro{std::move(chave), {}});
            return true;
        }
        if (nivel_ <= NIVEL_GUARDADO && !pilha_.empty() && pilha_.back() != nullptr) {
            pilha_.back()->membros.push_back(Membro{std::move(chave), {}});
        }
        return true;
    }

    template <class Excecao>
    bool parse_error(std::size_t, const std::string&, const Excecao& ex) {
        std::string_view texto = ex.what();
        // Drop the library's "[json.exception.parse_error.N] " prefix.
        if (!texto.empty() && texto.front() == '[') {
            if (auto fim = texto.find("] "); fim != std::string_view::npos) {
                texto.remove_prefix(fim + 2);
            }
        }
        erro_ = std::string(texto);
        return false;
    }

    std::optional<std::string>& erro() { return erro_; }
    bool tag_vista() const { return tag_vista_; }
    DocumentoEtiquetado& documento() { return doc_; }
    bool raiz_fechada() const { return raiz_fechada_; }

  private:
    std::size_t consumidos() const { return static_cast<std::size_t>(*lido_ - texto_.data()); }

    bool recusar(std::string mensagem) {
        erro_ = std::move(mensagem);
        return false;
    }
    bool recusar_aqui(std::string_view mensagem) {
        return recusar(std::string(mensagem) + json::posicao(texto_, consumidos()));
    }
    bool tipo_errado(const Valor& v, std::string_view esperado) {
        return recusar_aqui(
            fmt::format("invalid type: {}, expected {}", json::descrever(v), esperado));
    }

    // The value of the member "tipo", read at once.
    bool ler_tag(const Valor& v) {
        tag_pendente_ = false;
        if (v.tipo != Valor::Tipo::Texto) {
            return tipo_errado(v, "variant identifier");
        }
        for (std::size_t i = 0; i < tipos_.size(); ++i) {
            if (v.texto == tipos_[i]) {
                doc_.indice_tipo = i;
                tag_vista_ = true;
                return true;
            }
        }
        std::string esperados;
        for (std::size_t i = 0; i < tipos_.size(); ++i) {
            esperados += fmt::format("{}`{}`", i == 0 ? "" : ", ", tipos_[i]);
        }
        return recusar_aqui(fmt::format("unknown variant `{}`, expected one of {}",
                                        json::texto_seguro(v.texto), esperados));
    }

    // Where the next value goes: nullptr when it is nested too deep to be kept.
    Valor* lugar() {
        if (nivel_ == 1) {
            return doc_.membros.empty() ? nullptr : &doc_.membros.back().valor;
        }
        if (nivel_ > NIVEL_GUARDADO || pilha_.empty() || pilha_.back() == nullptr) {
            return nullptr;
        }
        Valor* c = pilha_.back();
        if (c->tipo == Valor::Tipo::Objeto) {
            return c->membros.empty() ? nullptr : &c->membros.back().valor;
        }
        c->itens.emplace_back();
        return &c->itens.back();
    }

    bool escalar(Valor v) {
        if (nivel_ == 0) {
            return tipo_errado(v, fmt::format("internally tagged enum {}", nome_enum_));
        }
        if (nivel_ == 1 && tag_pendente_) {
            return ler_tag(v);
        }
        if (Valor* l = lugar()) {
            *l = std::move(v);
        }
        return true;
    }

    bool abrir(Valor::Tipo tipo) {
        Valor forma;
        forma.tipo = tipo;
        if (nivel_ == 0) {
            if (tipo != Valor::Tipo::Objeto) {
                return tipo_errado(forma, fmt::format("internally tagged enum {}", nome_enum_));
            }
            nivel_ = 1;
            return true;
        }
        if (nivel_ == 1 && tag_pendente_) {
            return ler_tag(forma);
        }
        Valor* l = lugar();
        if (l != nullptr) {
            l->tipo = tipo;
        }
        ++nivel_;
        if (nivel_ <= NIVEL_GUARDADO) {
            pilha_.push_back(l);
        }
        return true;
    }

    bool fechar() {
        if (nivel_ <= NIVEL_GUARDADO && nivel_ >= 2) {
            pilha_.pop_back();
        }
        --nivel_;
        if (nivel_ == 0) {
            raiz_fechada_ = true;
            doc_.fim_objeto = consumidos();
        }
        return true;
    }

    std::string_view texto_;
    std::span<const std::string_view> tipos_;
    std::string_view nome_enum_;
    const char* const* lido_;

    DocumentoEtiquetado doc_;
    std::vector<Valor*> pilha_;  // open containers below the root, up to NIVEL_GUARDADO
    std::size_t nivel_ = 0;      // containers open, the root included
    bool tag_pendente_ = false;  // the key "tipo" was read, its value comes next
    bool tag_vista_ = false;
    bool raiz_fechada_ = false;
    std::optional<std::string> erro_;
};

}  // namespace

std::expected<DocumentoEtiquetado, std::string> ler_documento_etiquetado(
    std::string_view texto, std::span<const std::string_view> tipos, std::string_view nome_enum) {
    // The JSON reader skips a byte-order mark; a message must not start with one.
    if (texto.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected("expected value" + json::posicao(texto, 1));
    }
    const char* lido = texto.data();
    Leitor leitor(texto, tipos, nome_enum, &lido);
    try {
        nlohmann::json::sax_parse(IteradorContado(texto.data(), &lido),
                                  IteradorContado(texto.data() + texto.size(), &lido), &leitor,
                                  nlohmann::json::input_format_t::json, /*strict=*/false);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("erro interno do leitor JSON: {}", e.what()));
    }
    if (leitor.erro()) {
        return std::unexpected(std::move(*leitor.erro()));
    }
    if (!leitor.raiz_fechada()) {
        return std::unexpected("EOF while parsing an object" +
                               json::posicao(texto, lido - texto.data()));
    }
    auto& doc = leitor.documento();
    if (!leitor.tag_vista()) {
        return std::unexpected("missing field `tipo`" + json::posicao(texto, doc.fim_objeto));
    }
    return std::move(doc);
}

}  // namespace telvix::sinalizacao
