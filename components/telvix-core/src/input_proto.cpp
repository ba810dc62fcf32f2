/*
 * Turns one data-channel message into a typed value and back, and words the failures for logs.
 * Decoding takes the type byte first, lets a cursor read that type's fields in wire order, and
 * then checks that nothing is left over. The first failed step ends the decoding, and its error
 * goes back as a value. Encoding visits the variant and appends the same fields in the same order,
 * so the reader and the writer of a type must change together. There is no shared state: each call
 * works on its own cursor or byte buffer.
 */
#include <telvix/core/input_proto.hpp>
#include <telvix/core/utf8.hpp>

#include <fmt/format.h>

namespace telvix::input_proto {

namespace {

using Erro = std::unexpected<ErroProtocolo>;

// These are wire values, unrelated to the order of the alternatives in MensagemInput. The decoder
// accepts them as one unbroken range, so a new type above the last one must also move the upper
// bound tested there.
constexpr std::uint8_t TIPO_MOUSE_MOVE = 0x01;
constexpr std::uint8_t TIPO_MOUSE_BUTTON = 0x02;
constexpr std::uint8_t TIPO_MOUSE_WHEEL = 0x03;
constexpr std::uint8_t TIPO_KEY = 0x04;
constexpr std::uint8_t TIPO_CLIPBOARD_TEXT = 0x05;
constexpr std::uint8_t TIPO_SPECIAL_ACTION = 0x06;
constexpr std::uint8_t TIPO_INPUT_PING = 0x07;
constexpr std::uint8_t TIPO_POINTER_MOVE = 0x08;

constexpr std::uint8_t BOTAO_MAXIMO = 4;

// Reads little-endian fields in order, refusing a field that the buffer does not hold whole.
class Cursor {
  public:
    explicit Cursor(std::span<const std::uint8_t> dados) : dados_(dados) {}

    // Cannot wrap below zero, because both readers check the remaining length before they advance
    // pos_.
    std::size_t restantes() const { return dados_.size() - pos_; }

    // Takes the width from N. The error carries the size of this one field, not of the message: a
    // MouseMove cut after three of its four coordinate bytes reports 2 expected and 1 available.
    // The position stays put on failure.
    template <class N>
    std::expected<N, ErroProtocolo> ler() {
        constexpr std::size_t largura = sizeof(N);
        if (restantes() < largura) {
            return Erro(ErroProtocolo{ErroProtocolo::DadosInsuficientes{largura, restantes()}});
        }
        // Bytes are assembled unsigned and converted to N only at the end, which restores the
        // sign: 88 FF becomes 0xFF88, read as int16 -120, one wheel notch.
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < largura; ++i) {
            v |= static_cast<std::uint64_t>(dados_[pos_ + i]) << (8 * i);
        }
        pos_ += largura;
        return static_cast<N>(v);
    }

    // Gives a view into the caller's buffer, not a copy, so it is valid only as long as that
    // buffer is.
    std::expected<std::span<const std::uint8_t>, ErroProtocolo> bytes(std::size_t n) {
        if (restantes() < n) {
            return Erro(ErroProtocolo{ErroProtocolo::DadosInsuficientes{n, restantes()}});
        }
        auto s = dados_.subspan(pos_, n);
        pos_ += n;
        return s;
    }

  private:
    std::span<const std::uint8_t> dados_;
    std::size_t pos_ = 0;
};

// Unwraps a read field or returns its error from the enclosing function.
#define TX_LER(var, expr)                \
    auto var##_lido = (expr);            \
    if (!var##_lido) {                   \
        return Erro(var##_lido.error()); \
    }                                    \
    auto var = *var##_lido

// Reads what follows the type byte. Each case that reads fields has its own braces because TX_LER
// declares variables, and a later case label may not jump past their initialisation.
std::expected<MensagemInput, ErroProtocolo> ler_campos(std::uint8_t tipo, Cursor& c) {
    switch (tipo) {
        case TIPO_MOUSE_MOVE: {
            TX_LER(x, c.ler<std::uint16_t>());
            TX_LER(y, c.ler<std::uint16_t>());
            return MouseMove{x, y};
        }
        case TIPO_MOUSE_BUTTON: {
            TX_LER(botao, c.ler<std::uint8_t>());
            // Checked before `down` is read: a bad button wins over a missing byte.
            if (botao > BOTAO_MAXIMO) {
                return Erro(ErroProtocolo{ErroProtocolo::ValorInvalido{"mouse_button", botao}});
            }
            TX_LER(down, c.ler<std::uint8_t>());
            return MouseButton{botao, down != 0};
        }
        case TIPO_MOUSE_WHEEL: {
            TX_LER(dv, c.ler<std::int16_t>());
            TX_LER(dh, c.ler<std::int16_t>());
            return MouseWheel{dv, dh};
        }
        case TIPO_KEY: {
            TX_LER(scancode, c.ler<std::uint16_t>());
            TX_LER(down, c.ler<std::uint8_t>());
            TX_LER(flags, c.ler<std::uint8_t>());
            return Key{scancode, down != 0, (flags & 0x01) != 0};
        }
        case TIPO_CLIPBOARD_TEXT: {
            TX_LER(tamanho, c.ler<std::uint32_t>());
            // The limit is tested before the bytes are requested, so a declared length of 300000
            // is reported as over the limit even when the buffer is short.
            if (tamanho > LIMITE_TEXTO_CLIPBOARD) {
                return Erro(ErroProtocolo{
                    ErroProtocolo::PayloadExcedeLimite{tamanho, LIMITE_TEXTO_CLIPBOARD}});
            }
            TX_LER(bytes, c.bytes(tamanho));
            std::string_view texto(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (!utf8_valido(texto)) {
                return Erro(ErroProtocolo{ErroProtocolo::TextoUtf8Invalido{}});
            }
            // Copied only after the UTF-8 check; the message owns its text and outlives the
            // received buffer.
            return ClipboardText{std::string(texto)};
        }
        case TIPO_SPECIAL_ACTION: {
            TX_LER(acao, c.ler<std::uint8_t>());
            // Refusing other values here keeps an unnamed enumerator out of SpecialAction.
            if (acao != 0) {
                return Erro(ErroProtocolo{ErroProtocolo::ValorInvalido{"special_action", acao}});
            }
            return SpecialAction{AcaoEspecial::CtrlAltDel};
        }
        case TIPO_INPUT_PING: {
            TX_LER(seq, c.ler<std::uint32_t>());
            return InputPing{seq};
        }
        case TIPO_POINTER_MOVE: {
            TX_LER(seq, c.ler<std::uint32_t>());
            TX_LER(x, c.ler<std::uint16_t>());
            TX_LER(y, c.ler<std::uint16_t>());
            return PointerMove{seq, x, y};
        }
        default:
            return Erro(ErroProtocolo{ErroProtocolo::TipoDesconhecido{tipo}});
    }
}

#undef TX_LER

// Builds one message by chained calls. The size given to the constructor counts the type byte and
// only reserves memory; the bytes written come from the calls themselves.
class Escritor {
  public:
    explicit Escritor(std::uint8_t tipo, std::size_t tamanho) {
        bytes_.reserve(tamanho);
        bytes_.push_back(tipo);
    }
    template <class N>
    Escritor& campo(N v) {
        // The argument's type decides how many bytes go out, so callers must pass the exact wire
        // type. Going through the unsigned type of equal width keeps the bit pattern: -120 is
        // written as 88 FF.
        auto u = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<N>>(v));
        for (std::size_t i = 0; i < sizeof(N); ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
        }
        return *this;
    }
    Escritor& texto(std::string_view s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    // Moves the buffer out, so this must be the last call on a writer.
    std::vector<std::uint8_t> terminar() { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

// campo needs this conversion: make_unsigned does not accept bool, and the uint8_t result yields
// exactly one byte.
std::uint8_t bit(bool b) {
    return b ? 1 : 0;
}

struct Codificador {
    std::vector<std::uint8_t> operator()(const MouseMove& m) const {
        return Escritor(TIPO_MOUSE_MOVE, 5).campo(m.x).campo(m.y).terminar();
    }
    std::vector<std::uint8_t> operator()(const PointerMove& m) const {
        return Escritor(TIPO_POINTER_MOVE, 9).campo(m.seq).campo(m.x).campo(m.y).terminar();
    }
    std::vector<std::uint8_t> operator()(const MouseButton& m) const {
        return Escritor(TIPO_MOUSE_BUTTON, 3).campo(m.button).campo(bit(m.down)).terminar();
    }
    std::vector<std::uint8_t> operator()(const MouseWheel& m) const {
        return Escritor(TIPO_MOUSE_WHEEL, 5).campo(m.dv).campo(m.dh).terminar();
    }
    std::vector<std::uint8_t> operator()(const Key& m) const {
        return Escritor(TIPO_KEY, 5)
            .campo(m.scancode)
            .campo(bit(m.down))
            .campo(bit(m.ext))
            .terminar();
    }
    std::vector<std::uint8_t> operator()(const ClipboardText& m) const {
        std::string_view texto = m.texto;
        // The cut comes first so that the length field counts the bytes really sent. With 262143
        // ASCII bytes followed by a two-byte character, the text is cut to 262143.
        texto = texto.substr(0, corte_utf8(texto, LIMITE_TEXTO_CLIPBOARD));
        return Escritor(TIPO_CLIPBOARD_TEXT, 5 + texto.size())
            .campo(static_cast<std::uint32_t>(texto.size()))
            .texto(texto)
            .terminar();
    }
    std::vector<std::uint8_t> operator()(const SpecialAction& m) const {
        return Escritor(TIPO_SPECIAL_ACTION, 2).campo(static_cast<std::uint8_t>(m.acao)).terminar();
    }
    std::vector<std::uint8_t> operator()(const InputPing& m) const {
        return Escritor(TIPO_INPUT_PING, 5).campo(m.seq).terminar();
    }
};

// One overload per error alternative; std::visit does not compile if one is missing.
struct Exibidor {
    std::string operator()(const ErroProtocolo::DadosInsuficientes& e) const {
        return fmt::format("dados insuficientes: esperados {} byte(s), disponíveis {}", e.esperados,
                           e.disponiveis);
    }
    std::string operator()(const ErroProtocolo::TipoDesconhecido& e) const {
        return fmt::format("tipo de mensagem desconhecido: 0x{:02x}", e.tipo);
    }
    std::string operator()(const ErroProtocolo::PayloadExcedeLimite& e) const {
        return fmt::format("payload excede o limite: {} > {}", e.tamanho, e.limite);
    }
    std::string operator()(const ErroProtocolo::TextoUtf8Invalido&) const {
        return "texto UTF-8 inválido";
    }
    std::string operator()(const ErroProtocolo::ValorInvalido& e) const {
        return fmt::format("valor inválido para o campo '{}': {}", e.campo, e.valor);
    }
    std::string operator()(const ErroProtocolo::VersaoIncompativel& e) const {
        return fmt::format("versão de protocolo incompatível: {}", e.versao);
    }
    std::string operator()(const ErroProtocolo::BytesSobrando& e) const {
        return fmt::format("bytes sobrando após a mensagem: {}", e.quantidade);
    }
};

}  // namespace

std::string_view nome_acao(AcaoEspecial acao) {
    switch (acao) {
        case AcaoEspecial::CtrlAltDel:
            return "CtrlAltDel";
    }
    // Reached only by a value cast from outside the enumerators.
    return "?";
}

std::expected<MensagemInput, ErroProtocolo> decodificar_mensagem_input(
    std::span<const std::uint8_t> dados) {
    if (dados.empty()) {
        // An empty buffer lacks even the type byte, hence 1 expected and 0 available.
        return Erro(ErroProtocolo{ErroProtocolo::DadosInsuficientes{1, 0}});
    }
    std::uint8_t tipo = dados[0];
    if (tipo < TIPO_MOUSE_MOVE || tipo > TIPO_POINTER_MOVE) {
        return Erro(ErroProtocolo{ErroProtocolo::TipoDesconhecido{tipo}});
    }
    Cursor c(dados.subspan(1));
    auto mensagem = ler_campos(tipo, c);
    // A field error takes precedence over leftover bytes, which are counted only after a complete
    // read: a MouseMove of 6 bytes reports 1 left over.
    if (mensagem && c.restantes() > 0) {
        return Erro(ErroProtocolo{ErroProtocolo::BytesSobrando{c.restantes()}});
    }
    return mensagem;
}

std::vector<std::uint8_t> codificar_mensagem_input(const MensagemInput& mensagem) {
    return std::visit(Codificador{}, mensagem);
}

std::string exibir_erro_protocolo(const ErroProtocolo& erro) {
    return std::visit(Exibidor{}, erro.tipo);
}

std::string_view nome_mensagem(const MensagemInput& mensagem) {
    // Indexed by the variant's position, so this order must match MensagemInput, not the type
    // bytes: PointerMove is second here but 0x08 on the wire.
    static constexpr std::string_view nomes[] = {"MouseMove",     "PointerMove", "MouseButton",
                                                 "MouseWheel",    "Key",         "ClipboardText",
                                                 "SpecialAction", "InputPing"};
    return nomes[mensagem.index()];
}

}  // namespace telvix::input_proto
