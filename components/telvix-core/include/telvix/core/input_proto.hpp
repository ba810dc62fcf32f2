#pragma once
// Binary input protocol: the agent's mouse and keyboard, one message per data-channel message.
// A type byte, then the fixed fields of that type, little-endian, nothing after the last one.
//
//   0x01 MouseMove      x u16, y u16                          5 bytes
//   0x02 MouseButton    button u8 (0..4), down u8             3 bytes
//   0x03 MouseWheel     dv i16, dh i16                        5 bytes
//   0x04 Key            scancode u16, down u8, flags u8       5 bytes (flags bit 0: extended)
//   0x05 ClipboardText  length u32 (<= 262144), UTF-8 text    5 + length bytes
//   0x06 SpecialAction  action u8 (0: CtrlAltDel)             2 bytes
//   0x07 InputPing      seq u32                               5 bytes
//   0x08 PointerMove    seq u32, x u16, y u16                 9 bytes
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace telvix::input_proto {

// Largest clipboard text carried by one message, in bytes.
inline constexpr std::uint32_t LIMITE_TEXTO_CLIPBOARD = 262144;

enum class AcaoEspecial : std::uint8_t { CtrlAltDel = 0 };

// "CtrlAltDel", as logs write it.
std::string_view nome_acao(AcaoEspecial acao);

struct MouseMove {
    std::uint16_t x = 0;  // 0 = left edge of the captured monitor, 65535 = right edge
    std::uint16_t y = 0;  // 0 = top edge, 65535 = bottom edge
    friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
// Injected exactly like a MouseMove; `seq` counts the page's pointer moves.
struct PointerMove {
    std::uint32_t seq = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    friend bool operator==(const PointerMove&, const PointerMove&) = default;
};
// button: 0 left, 1 right, 2 middle, 3 X1, 4 X2.
struct MouseButton {
    std::uint8_t button = 0;
    bool down = false;
    friend bool operator==(const MouseButton&, const MouseButton&) = default;
};
// Multiples of 120 per notch; positive dv scrolls content up, positive dh tilts right.
struct MouseWheel {
    std::int16_t dv = 0;
    std::int16_t dh = 0;
    friend bool operator==(const MouseWheel&, const MouseWheel&) = default;
};
// Set-1 make code without the 0xE0 prefix; `ext` marks the keys that carry it.
struct Key {
    std::uint16_t scancode = 0;
    bool down = false;
    bool ext = false;
    friend bool operator==(const Key&, const Key&) = default;
};
struct ClipboardText {
    std::string texto;
    friend bool operator==(const ClipboardText&, const ClipboardText&) = default;
};
struct SpecialAction {
    AcaoEspecial acao = AcaoEspecial::CtrlAltDel;
    friend bool operator==(const SpecialAction&, const SpecialAction&) = default;
};
// Latency probe; answered with "input_ack" on the control channel, never injected.
struct InputPing {
    std::uint32_t seq = 0;
    friend bool operator==(const InputPing&, const InputPing&) = default;
};

using MensagemInput = std::variant<MouseMove, PointerMove, MouseButton, MouseWheel, Key,
                                   ClipboardText, SpecialAction, InputPing>;

// Why a buffer is not one valid message.
struct ErroProtocolo {
    struct DadosInsuficientes {
        std::uint64_t esperados = 0;
        std::uint64_t disponiveis = 0;
        friend bool operator==(const DadosInsuficientes&, const DadosInsuficientes&) = default;
    };
    struct TipoDesconhecido {
        std::uint8_t tipo = 0;
        friend bool operator==(const TipoDesconhecido&, const TipoDesconhecido&) = default;
    };
    struct PayloadExcedeLimite {
        std::uint64_t tamanho = 0;
        std::uint64_t limite = 0;
        friend bool operator==(const PayloadExcedeLimite&, const PayloadExcedeLimite&) = default;
    };
    struct TextoUtf8Invalido {
        friend bool operator==(const TextoUtf8Invalido&, const TextoUtf8Invalido&) = default;
    };
    struct ValorInvalido {
        std::string_view campo;  // a static text: "mouse_button", "special_action"
        std::uint32_t valor = 0;
        friend bool operator==(const ValorInvalido&, const ValorInvalido&) = default;
    };
    struct VersaoIncompativel {
        std::uint8_t versao = 0;
        friend bool operator==(const VersaoIncompativel&, const VersaoIncompativel&) = default;
    };
    struct BytesSobrando {
        std::uint64_t quantidade = 0;
        friend bool operator==(const BytesSobrando&, const BytesSobrando&) = default;
    };

    using Tipo = std::variant<DadosInsuficientes, TipoDesconhecido, PayloadExcedeLimite,
                              TextoUtf8Invalido, ValorInvalido, VersaoIncompativel, BytesSobrando>;
    Tipo tipo;
    friend bool operator==(const ErroProtocolo&, const ErroProtocolo&) = default;
};

// Decodes the whole buffer as one message. Never reads past the buffer; allocates only the
// text of a ClipboardText.
std::expected<MensagemInput, ErroProtocolo> decodificar_mensagem_input(
    std::span<const std::uint8_t> dados);

// The wire form. `down` is written as 1 or 0, the Key flags as 1 (extended) or 0. A clipboard
// text longer than LIMITE_TEXTO_CLIPBOARD is cut at the last whole UTF-8 character that fits,
// so the message always decodes.
std::vector<std::uint8_t> codificar_mensagem_input(const MensagemInput& mensagem);

// Text form for logs, e.g. "dados insuficientes: esperados 2 byte(s), disponíveis 1".
std::string exibir_erro_protocolo(const ErroProtocolo& erro);

// Name of the variant, for logs ("MouseMove", "Key", ...).
std::string_view nome_mensagem(const MensagemInput& mensagem);

}  // namespace telvix::input_proto
