#pragma once
// A file's whole content, as bytes in a string (empty when it cannot be read).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace telvix::teste {

inline std::string ler(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace telvix::teste
