/*
 * Holds the input message codec to a JSON file of test vectors, then to a few cases built by hand.
 * Each vector carries its bytes as hex text next to the message or the error they must give. The
 * helpers turn both halves into C++ values, and the tests compare these with what the decoder
 * returns. Valid vectors are also encoded again, and invalid ones must match in the error's
 * displayed text too.
 */
#include <telvix/core/input_proto.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using namespace telvix::input_proto;
using nlohmann::json;

namespace {

// The vectors are shared with the page's tests, so both sides are held to the same bytes.
const json& vetores() {
    // The file is read and parsed once, on the first call, and later calls share the result. If it
    // cannot be opened, the parser gets no input and throws, so the test that asked fails.
    static const json v = [] {
        std::ifstream f(TELVIX_VETORES_INPUT);
        return json::parse(f);
    }();
    return v;
}

// Spaces may stand anywhere, as they are dropped before the digits are paired: "0a 1f" gives the
// bytes 10 and 31. A last digit without a partner is ignored.
std::vector<std::uint8_t> de_hex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    std::string digitos;
    for (char c : hex) {
        if (c != ' ') {
            digitos.push_back(c);
        }
    }
    for (std::size_t i = 0; i + 1 < digitos.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digitos.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A key missing from the record makes at() throw, which ends the test. A tipo that no branch knows
// is reported by the check before the last return and then read as an InputPing.
MensagemInput mensagem_de(const json& j) {
    auto tipo = j.at("tipo").get<std::string>();
    if (tipo == "MouseMove") {
        return MouseMove{j.at("x"), j.at("y")};
    }
    if (tipo == "PointerMove") {
        return PointerMove{j.at("seq"), j.at("x"), j.at("y")};
    }
    if (tipo == "MouseButton") {
        return MouseButton{j.at("button"), j.at("down")};
    }
    if (tipo == "MouseWheel") {
        return MouseWheel{j.at("dv"), j.at("dh")};
    }
    if (tipo == "Key") {
        return Key{j.at("scancode"), j.at("down"), j.at("ext")};
    }
    if (tipo == "ClipboardText") {
        return ClipboardText{j.at("texto")};
    }
    if (tipo == "SpecialAction") {
        EXPECT_EQ(j.at("acao"), "CtrlAltDel");
        return SpecialAction{AcaoEspecial::CtrlAltDel};
    }
    EXPECT_EQ(tipo, "InputPing");
    return InputPing{j.at("seq")};
}

// Works like mensagem_de, with BytesSobrando as the last case and the check on tipo before it.
ErroProtocolo erro_de(const json& j) {
    using E = ErroProtocolo;
    auto tipo = j.at("tipo").get<std::string>();
    if (tipo == "DadosInsuficientes") {
        return {E::DadosInsuficientes{j.at("esperados"), j.at("disponiveis")}};
    }
    if (tipo == "TipoDesconhecido") {
        return {E::TipoDesconhecido{j.at("byte")}};
    }
    if (tipo == "PayloadExcedeLimite") {
        return {E::PayloadExcedeLimite{j.at("tamanho"), j.at("limite")}};
    }
    if (tipo == "TextoUtf8Invalido") {
        return {E::TextoUtf8Invalido{}};
    }
    if (tipo == "ValorInvalido") {
        static std::vector<std::string> campos;  // keeps the texts alive for the string_view
        campos.push_back(j.at("campo"));
        return {E::ValorInvalido{campos.back(), j.at("valor")}};
    }
    EXPECT_EQ(tipo, "BytesSobrando");
    return {E::BytesSobrando{j.at("quantidade")}};
}

}  // namespace

TEST(InputProto, VetoresValidos) {
    // Without a minimum count, an emptied list would let the loop below pass with nothing tested.
    ASSERT_GT(vetores().at("validas").size(), 10u);
    for (const auto& caso : vetores().at("validas")) {
        SCOPED_TRACE(caso.at("nome").get<std::string>());
        auto bytes = de_hex(caso.at("hex"));
        auto esperada = mensagem_de(caso.at("mensagem"));
        auto lida = decodificar_mensagem_input(bytes);
        ASSERT_TRUE(lida.has_value()) << exibir_erro_protocolo(lida.error());
        EXPECT_EQ(*lida, esperada);
        // Bytes not marked canonical still decode to the expected message, but the encoder need
        // not write them the same way, so the exact comparison is left out for them.
        if (caso.at("canonica").get<bool>()) {
            EXPECT_EQ(codificar_mensagem_input(esperada), bytes);
        }
        // Whatever the bytes, encoding what was read gives a buffer that reads back the same.
        EXPECT_EQ(decodificar_mensagem_input(codificar_mensagem_input(*lida)), lida);
    }
}

TEST(InputProto, VetoresInvalidos) {
    for (const auto& caso : vetores().at("invalidas")) {
        SCOPED_TRACE(caso.at("nome").get<std::string>());
        auto lida = decodificar_mensagem_input(de_hex(caso.at("hex")));
        ASSERT_FALSE(lida.has_value());
        EXPECT_EQ(lida.error(), erro_de(caso.at("erro")));
        EXPECT_EQ(exibir_erro_protocolo(lida.error()), caso.at("texto").get<std::string>());
    }
}

TEST(InputProto, TextosDeErroQueODecodificadorNaoProduz) {
    // The error is built by hand, since no vector can bring it out of the decoder.
    EXPECT_EQ(exibir_erro_protocolo({ErroProtocolo::VersaoIncompativel{2}}),
              "versão de protocolo incompatível: 2");
}

TEST(InputProto, TextoLongoEhCortadoSemPartirCaractere) {
    // 262144 bytes fit whole.
    std::string exato(LIMITE_TEXTO_CLIPBOARD, 'a');
    auto b = codificar_mensagem_input(ClipboardText{exato});
    // The encoded message is five bytes longer than the text it carries.
    EXPECT_EQ(b.size(), 5u + LIMITE_TEXTO_CLIPBOARD);
    EXPECT_EQ(decodificar_mensagem_input(b), MensagemInput{ClipboardText{exato}});

    // ASCII past the limit is cut at byte 262144.
    b = codificar_mensagem_input(ClipboardText{exato + "bcd"});
    EXPECT_EQ(decodificar_mensagem_input(b), MensagemInput{ClipboardText{exato}});

    // A three-byte character straddling the limit is left out whole, so the message still
    // decodes: 87381 * 3 = 262143 bytes fit, the 87382nd character would end at 262146.
    std::string euros;
    for (int i = 0; i < 87382; ++i) {
        euros += "€";
    }
    b = codificar_mensagem_input(ClipboardText{euros});
    auto lida = decodificar_mensagem_input(b);
    ASSERT_TRUE(lida.has_value()) << exibir_erro_protocolo(lida.error());
    EXPECT_EQ(std::get<ClipboardText>(*lida).texto, euros.substr(0, 262143));
}

TEST(InputProto, NomesParaLog) {
    EXPECT_EQ(nome_mensagem(PointerMove{}), "PointerMove");
    EXPECT_EQ(nome_mensagem(InputPing{}), "InputPing");
    EXPECT_EQ(nome_acao(AcaoEspecial::CtrlAltDel), "CtrlAltDel");
}
