#include "json/texto_json.hpp"

namespace telvix::json {

void escrever_texto(std::string& saida, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    saida.push_back('"');
    for (char c : s) {
        switch (c) {
            case '"':
                saida += "\\\"";
                break;
            case '\\':
                saida += "\\\\";
                break;
            case '\b':
                saida += "\\b";
                break;
            case '\t':
                saida += "\\t";
                break;
            case '\n':
                saida += "\\n";
                break;
            case '\f':
                saida += "\\f";
                break;
            case '\r':
                saida += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    saida += "\\u00";
                    saida.push_back(hex[(c >> 4) & 0x0F]);
                    saida.push_back(hex[c & 0x0F]);
                } else {
                    saida.push_back(c);
                }
        }
    }
    saida.push_back('"');
}

}  // namespace telvix::json
