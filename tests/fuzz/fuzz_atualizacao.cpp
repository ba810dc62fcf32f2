// Readers of the update host's answer: the manifest, its base64 signature, version numbers.
// Canonical base64 decodes back to the same text; a manifest read once reads the same again.
#include "update/manifesto.hpp"
#include "update/versao.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace telvix::app;

namespace {

void exigir(bool condicao) {
    if (!condicao) {
        std::abort();
    }
}

constexpr std::string_view CHAVE = "/fkDbtdXB5jTQ3b3g+alP2tMDqGAj2CNaOmqkppYX38=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);

    if (auto bytes = decodificar_base64(texto)) {
        exigir(codificar_base64(*bytes) == texto);
    }
    if (auto partes = partes_versao(texto)) {
        exigir(!partes->empty());
        exigir(!versao_maior(texto, texto));
    }
    if (auto m = ler_manifesto(texto)) {
        nlohmann::json lista = {m->versao, m->url, m->sha256, m->assinatura};
        auto de_novo = ler_manifesto(lista.dump());
        exigir(de_novo.has_value() && *de_novo == *m);
        (void)verificar_assinatura_manifesto(*m, CHAVE);
    }
    return 0;
}
