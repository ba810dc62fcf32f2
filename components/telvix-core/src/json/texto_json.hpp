#pragma once
// Small pieces for writing compact JSON by hand, where the wire form is fixed byte for byte.
#include <string>
#include <string_view>

namespace telvix::json {

// Appends `s` as a JSON string: the quotation mark and the reverse solidus escaped, \b \t \n
// \f \r in their short forms, other characters below U+0020 as \u00xx (lower-case), and
// everything else, non-ASCII included, unchanged.
void escrever_texto(std::string& saida, std::string_view s);

}  // namespace telvix::json
