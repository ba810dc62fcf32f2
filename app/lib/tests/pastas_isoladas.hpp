#pragma once
// Test fixture: every folder the program's local files can reach (temporary, home, XDG data
// and configuration, the machine's shared data) moved into a fresh temporary folder, removed
// at the end. Environment variables are restored afterwards.
#include <telvix/plataforma/ambiente.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace telvix::teste {

class PastasIsoladas {
  public:
    PastasIsoladas() {
        std::string modelo =
            (std::filesystem::temp_directory_path() / "telvix-dados-XXXXXX").string();
        if (!::mkdtemp(modelo.data()))
            std::abort();
        raiz_ = modelo;
        definir("TMPDIR", raiz_ / "tmp");
        definir("HOME", raiz_ / "casa");
        definir("XDG_DATA_HOME", raiz_ / "dados");
        definir("XDG_CONFIG_HOME", raiz_ / "config");
        definir("TELVIX_VAR_LIB", raiz_ / "varlib");
        std::filesystem::create_directories(raiz_ / "tmp");
    }
    ~PastasIsoladas() {
        for (auto& [nome, valor] : antigos_) {
            if (valor)
                plataforma::definir_variavel_ambiente(nome, *valor);
            else
                plataforma::remover_variavel_ambiente(nome);
        }
        std::error_code ec;
        std::filesystem::remove_all(raiz_, ec);
    }
    PastasIsoladas(const PastasIsoladas&) = delete;
    PastasIsoladas& operator=(const PastasIsoladas&) = delete;

    const std::filesystem::path& raiz() const { return raiz_; }
    std::filesystem::path operator/(const std::string& nome) const { return raiz_ / nome; }

    // Sets (or removes, with nullopt) a variable until the end of the test.
    void definir(const std::string& nome, std::optional<std::filesystem::path> valor) {
        if (!antigos_.contains(nome)) {
            auto antes = plataforma::ler_variavel_ambiente(nome);
            antigos_[nome] = antes.tem_valor() ? std::optional(antes.valor) : std::nullopt;
        }
        if (valor)
            plataforma::definir_variavel_ambiente(nome, valor->string());
        else
            plataforma::remover_variavel_ambiente(nome);
    }

    // Makes the machine's shared data folder unusable: its path runs through a regular file.
    void bloquear_pasta_maquina() {
        escrever(raiz_ / "bloqueio", "");
        definir("TELVIX_VAR_LIB", raiz_ / "bloqueio" / "varlib");
    }

    static void escrever(const std::filesystem::path& p, const std::string& texto) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << texto;
    }
    static std::optional<std::string> ler(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        if (!in)
            return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::filesystem::path raiz_;
    std::map<std::string, std::optional<std::string>> antigos_;
};

}  // namespace telvix::teste
