/*
 * Keeps identifiers in small local files and creates them when none can be read. ler_ou_criar_id
 * first asks ler_id_arquivo, which trims and checks what ler_texto_pequeno read; failing that, it
 * writes a fresh UUID through gravar_arquivo_atomico. Nothing is cached, so each call goes to the
 * disk.
 */
#include "lib/identificadores.hpp"

#include "lib/texto_espacos.hpp"

#include <telvix/core/utf8.hpp>
#include <telvix/plataforma/gravacao_arquivo.hpp>

#include <openssl/rand.h>
#include <boost/uuid/random_generator.hpp>

#include <fstream>
#include <random>

namespace telvix::app {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t LIMITE_ARQUIVO_PEQUENO = 64 * 1024;

FonteErro fonte(const std::error_code& ec) {
    return FonteErro{ec.value(), ec.message()};
}
}  // namespace

Uuid novo_uuid_v4() {
    // The generator draws every identifier straight from the system's random source
    // (getrandom), so one per call costs little and needs no lock.
    try {
        boost::uuids::random_generator gerar;
        return gerar();
    } catch (const std::exception&) {
        // The system's source refused: OpenSSL's generator, seeded from the system too.
        Uuid id{};
        if (RAND_bytes(id.data, static_cast<int>(sizeof id.data)) != 1) {
            std::random_device dispositivo;
            for (auto& b : id.data)
                b = static_cast<std::uint8_t>(dispositivo());
        }
        // Only the marker bits change: a byte of 0xff becomes 0x4f here and 0xbf on the next line,
        // and the other 122 bits stay random.
        id.data[6] = static_cast<std::uint8_t>((id.data[6] & 0x0f) | 0x40);  // version 4
        id.data[8] = static_cast<std::uint8_t>((id.data[8] & 0x3f) | 0x80);  // RFC 4122 variant
        return id;
    }
}

std::optional<std::string> ler_texto_pequeno(const fs::path& arquivo) {
    std::ifstream in(arquivo, std::ios::binary);
    if (!in)
        return std::nullopt;
    // One byte above the limit, so that a file of 65537 bytes or more is told apart from one of
    // exactly 65536 without reading it whole.
    std::string texto(LIMITE_ARQUIVO_PEQUENO + 1, '\0');
    in.read(texto.data(), static_cast<std::streamsize>(texto.size()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case; only
    // the bad bit means a read error.
    if (in.bad())
        return std::nullopt;
    texto.resize(static_cast<std::size_t>(in.gcount()));
    if (texto.size() > LIMITE_ARQUIVO_PEQUENO || !utf8_valido(texto))
        return std::nullopt;
    return texto;
}

std::optional<std::string> ler_id_arquivo(const fs::path& arquivo) {
    auto texto = ler_texto_pequeno(arquivo);
    if (!texto)
        return std::nullopt;
    auto aparado = aparar_espacos(*texto);
    if (!ler_uuid(aparado))
        return std::nullopt;
    return std::string(aparado);
}

IdLocal ler_ou_criar_id(const fs::path& pasta, std::string_view nome_arquivo) {
    auto arquivo = pasta / nome_arquivo;
    if (auto id = ler_id_arquivo(arquivo))
        return IdLocal{std::move(*id), true};
    auto novo = texto_uuid(novo_uuid_v4());
    bool gravado = gravar_arquivo_atomico(arquivo, novo).has_value();
    // A failed write still gives an identifier that can be used, but nothing keeps it, so a later
    // run makes another.
    return IdLocal{std::move(novo), gravado};
}

std::expected<void, FonteErro> gravar_arquivo_atomico(const fs::path& arquivo,
                                                      std::string_view bytes) {
    std::error_code ec;
    if (arquivo.has_parent_path()) {
        fs::create_directories(arquivo.parent_path(), ec);
        if (ec)
            return std::unexpected(fonte(ec));
    }
    // "x.txt" is written as "x.tmp" in the same folder, because a rename replaces a file in one
    // step only within one file system.
    auto temporario = arquivo;
    temporario.replace_extension("tmp");
    if (auto r = plataforma::gravar_sincronizado(temporario, bytes); !r)
        return std::unexpected(r.error());
    // Comes after the flush, so that an interruption leaves the old content or the complete new
    // one under the final name.
    fs::rename(temporario, arquivo, ec);
    if (ec)
        return std::unexpected(fonte(ec));
    return {};
}

}  // namespace telvix::app
