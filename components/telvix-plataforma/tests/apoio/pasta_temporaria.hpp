#pragma once
// A fresh folder under the system's temporary folder, removed at the end of the test.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace telvix::teste {

class PastaTemporaria {
  public:
    PastaTemporaria() {
        std::string modelo =
            (std::filesystem::temp_directory_path() / "telvix-teste-XXXXXX").string();
        if (!::mkdtemp(modelo.data()))
            std::abort();
        caminho_ = modelo;
    }
    ~PastaTemporaria() {
        std::error_code ec;
        std::filesystem::remove_all(caminho_, ec);
    }
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;
    const std::filesystem::path& caminho() const { return caminho_; }
    std::filesystem::path operator/(const std::string& nome) const { return caminho_ / nome; }

  private:
    std::filesystem::path caminho_;
};

}  // namespace telvix::teste
