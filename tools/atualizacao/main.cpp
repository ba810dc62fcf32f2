// A loopback update host for the package tests: serves a signed manifest ("/latest.json") that
// names one package, and the package itself, over HTTPS on 127.0.0.1. The certificate and the
// Ed25519 key are made at start; the folder given receives what the program under test must
// trust: ca.pem (the certificate), chave.txt (the public key in base64) and host.txt
// ("127.0.0.1:<porta>"). With --adulterar the package is served with its last byte changed, so
// that it no longer matches the manifest's SHA-256. Runs until its standard input closes.
//
//   telvix-servidor-atualizacao --pacote ARQUIVO.deb --versao V --pasta DIR [--adulterar]
#include "telemetry/tests/servidor_https_teste.hpp"

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <iterator>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Every 3 bytes, or part of 3, become 4 characters: 32 bytes give 44 and 64 give 88.
// EVP_EncodeBlock also writes a NUL, which lands on the string's own terminator.
std::string base64(const unsigned char* d, std::size_t n) {
    std::string r(4 * ((n + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()), d, static_cast<int>(n));
    return r;
}

// Lowercase hex, high half of each byte first, so 0xaf becomes "af" and the 32-byte digest 64
// characters.
std::string sha256_hex(const std::string& s) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string r;
    for (unsigned i = 0; i < n; ++i) {
        r += HEX[d[i] >> 4];
        r += HEX[d[i] & 15];
    }
    return r;
}

// The key pair is generated with the object and never written out whole, so each run has a new one
// and a chave.txt from an earlier run no longer matches.
struct Chave {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k{
        EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free};
    // The raw 32 bytes of the key, without any DER or PEM wrapping.
    std::string publica() const {
        unsigned char b[32];
        std::size_t n = sizeof b;
        EVP_PKEY_get_raw_public_key(k.get(), b, &n);
        return base64(b, n);
    }
    std::string assinar(const std::string& texto) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        unsigned char sig[64];
        std::size_t n = sizeof sig;
        // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL accepts
        // the message only in one EVP_DigestSign call, not in pieces.
        if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
            EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(texto.data()),
                           texto.size()) != 1)
            std::abort();
        return base64(sig, n);
    }
};

// The first occurrence wins and the next argument is taken as it stands. The loop stops one short
// of the end, so a name in last place counts as absent.
std::optional<std::string> opcao(int argc, char** argv, std::string_view nome) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == nome)
            return argv[i + 1];
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    auto pacote = opcao(argc, argv, "--pacote");
    auto versao = opcao(argc, argv, "--versao");
    auto pasta = opcao(argc, argv, "--pasta");
    bool adulterar = false;
    for (int i = 1; i < argc; ++i)
        adulterar = adulterar || std::string_view(argv[i]) == "--adulterar";
    if (!pacote || !versao || !pasta) {
        std::cerr << "uso: telvix-servidor-atualizacao --pacote ARQUIVO --versao V --pasta DIR "
                     "[--adulterar]\n";
        return 2;
    }
    std::ifstream in(*pacote, std::ios::binary);
    std::string corpo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The buffer iterators do not touch the stream's flags, so a file read to its end is still
    // good here, while one that failed to open is not.
    if (!in.good() && !in.eof()) {
        std::cerr << "não foi possível ler " << *pacote << "\n";
        return 1;
    }
    const std::string nome = std::filesystem::path(*pacote).filename().string();
    // Hashed before the change below, so the manifest always describes the original package.
    const std::string sha = sha256_hex(corpo);
    std::string servido = corpo;
    // XOR with a nonzero value is sure to change the byte and keeps the length, so only the hash
    // can reveal the difference. An empty package has no byte to change.
    if (adulterar && !servido.empty())
        servido.back() = static_cast<char>(servido.back() ^ 0x5a);

    Chave chave;
    std::string manifesto;
    // The handler needs the server's TLS context, but the server does not exist until the handler
    // has been passed to it. Hence this pointer, captured by reference and set just after
    // construction. The manifest is captured the same way, because its URL needs the port. Both
    // are set before the address is published.
    telvix::teste::ServidorLocalTeste* servidor_ptr = nullptr;
    telvix::teste::ServidorLocalTeste servidor(
        true, [&](asio::ip::tcp::socket s) -> asio::awaitable<void> {
            asio::ssl::stream<asio::ip::tcp::socket> fluxo(std::move(s), servidor_ptr->contexto());
            co_await fluxo.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
            beast::flat_buffer buffer;
            http::request<http::empty_body> pedido;
            co_await http::async_read(fluxo, buffer, pedido, asio::use_awaitable);
            http::response<http::string_body> resposta;
            resposta.version(11);
            // One request per connection: the handler answers once and shuts the socket down.
            resposta.keep_alive(false);
            const std::string alvo(pedido.target());
            // The whole target must match, so "/latest.json?x=1" gets a 404.
            if (alvo == "/latest.json") {
                resposta.result(http::status::ok);
                resposta.set(http::field::content_type, "application/json");
                resposta.body() = manifesto;
            } else if (alvo == "/" + nome) {
                resposta.result(http::status::ok);
                resposta.set(http::field::content_type, "application/vnd.debian.binary-package");
                resposta.body() = servido;
            } else {
                resposta.result(http::status::not_found);
            }
            // Sets Content-Length from the body, so it has to come after the body is filled.
            resposta.prepare_payload();
            std::cerr << "servidor de atualização: " << alvo << " -> " << resposta.result_int()
                      << "\n";
            co_await http::async_write(fluxo, resposta, asio::use_awaitable);
            boost::system::error_code ec;
            // The client may already have closed its end; the error code keeps that from throwing.
            fluxo.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        });
    servidor_ptr = &servidor;
    const std::string host = "127.0.0.1:" + std::to_string(servidor.porta());
    const std::string url = "https://" + host + "/" + nome;
    // These exact bytes are signed: four lines, each ending in a newline, in this order. A
    // verifier has to rebuild them from the manifest's fields, so a change in order, port or file
    // name makes the signature fail.
    const std::string assinado = "telvix-update-v1\n" + *versao + "\n" + url + "\n" + sha + "\n";
    manifesto = nlohmann::json{{"versao", *versao},
                               {"url", url},
                               {"sha256", sha},
                               {"assinatura", chave.assinar(assinado)}}
                    .dump();

    const std::filesystem::path dir(*pasta);
    std::filesystem::create_directories(dir);
    // Each stream is a temporary that is flushed and closed at its semicolon, so the three files
    // are complete before the address is printed.
    std::ofstream(dir / "ca.pem") << servidor.certificado_pem();
    std::ofstream(dir / "chave.txt") << chave.publica();
    std::ofstream(dir / "host.txt") << host;
    std::cout << host << std::endl;

    // Serves until the test closes our standard input.
    std::string ignorado;
    while (std::getline(std::cin, ignorado)) {
    }
    return 0;
}
