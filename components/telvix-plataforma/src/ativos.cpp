/*
 * Looks up a file by exact name in tabela() and inflates its brotli bytes into a string, while the
 * content type comes from the ending of the name alone. Nothing is cached here, so each ler call
 * decompresses again.
 */
#include <telvix/plataforma/ativos.hpp>

#include <brotli/decode.h>

#include <memory>

namespace telvix::ativos {

Resultado<std::string> descomprimir_brotli(std::span<const unsigned char> dados) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!st) return falha("brotli: sem memória");
    std::string saida;
    const uint8_t* entrada = dados.data();
    size_t resta = dados.size();
    for (;;) {
        uint8_t buf[16384];
        uint8_t* out = buf;
        size_t livre = sizeof buf;
        auto r = BrotliDecoderDecompressStream(st.get(), &resta, &entrada, &livre, &out, nullptr);
        // What is left in livre is the unused part of buf: with 384 left, 16384 - 384 = 16000
        // bytes are appended. This comes before the result is examined because the successful
        // round can carry the last bytes.
        saida.append(reinterpret_cast<char*>(buf), sizeof buf - livre);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) return saida;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // The first call already offered the whole input, so a request for more means the stream
        // stops early; empty input ends here too.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return falha("brotli: dados truncados");
        return falha(std::string("brotli: ") +
                     BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st.get())));
    }
}

Resultado<std::string> ler(std::string_view nome) {
    for (const auto& a : tabela())
        if (a.nome == nome) return descomprimir_brotli(a.dados);
    return falha("recurso não encontrado: " + std::string(nome));
}

// The match is case-sensitive, so "a.PNG" gets the generic type.
std::string_view tipo_conteudo(std::string_view nome) {
    auto termina = [&](std::string_view s) { return nome.ends_with(s); };
    if (termina(".html")) return "text/html; charset=utf-8";
    if (termina(".css")) return "text/css; charset=utf-8";
    if (termina(".js")) return "text/javascript; charset=utf-8";
    if (termina(".png")) return "image/png";
    if (termina(".json")) return "application/json";
    if (termina(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

}  // namespace telvix::ativos
