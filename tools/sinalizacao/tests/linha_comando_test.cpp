// The server's command line, as a test script or a developer types it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// codigo stays -1 when the command could not be started at all, a value no finished run gives.
struct Saida {
    int codigo = -1;
    std::string texto;  // standard output and standard error together
};

// The command goes through a shell, so quoting in argumentos counts: `--porta ''` reaches the
// program as an empty argument, and `2>&1` puts its error messages in the pipe that is read here.
Saida rodar(const std::string& argumentos) {
    Saida s;
    const std::string comando = std::string(TELVIX_SINALIZACAO_BIN) + " " + argumentos + " 2>&1";
    FILE* p = ::popen(comando.c_str(), "r");
    if (!p)
        return s;
    std::array<char, 512> b{};
    while (std::fgets(b.data(), b.size(), p))
        s.texto += b.data();
    // pclose waits for the process and gives a wait status, not an exit code. Death by signal n
    // becomes 128 + n, so an abort (signal 6) shows as 134 and can't pass for the expected 2.
    const int estado = ::pclose(p);
    s.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
    return s;
}

TEST(LinhaComandoSinalizacao, NumeroInvalidoEncerraCom2EMensagemClara) {
    struct Caso {
        const char* argumentos;
        const char* mensagem;
    };
    // Each case breaks number parsing differently: no digits, trailing text, one above the 16-bit
    // maximum of 65535, a sign, nothing, and 23 digits, more than 64 bits hold.
    for (const Caso& c : {
             Caso{"--porta abc", "valor inválido para --porta: \"abc\""},
             Caso{"--porta 8080x", "valor inválido para --porta: \"8080x\""},
             Caso{"--porta 65536", "valor inválido para --porta: \"65536\""},
             Caso{"--porta -1", "valor inválido para --porta: \"-1\""},
             Caso{"--porta ''", "valor inválido para --porta: \"\""},
             Caso{"--espera-cliente dez", "valor inválido para --espera-cliente: \"dez\""},
             Caso{"--espera-cliente 99999999999999999999999",
                  "valor inválido para --espera-cliente: \"99999999999999999999999\""},
         }) {
        SCOPED_TRACE(c.argumentos);
        auto s = rodar(std::string("--senha x ") + c.argumentos);
        EXPECT_EQ(s.codigo, 2) << s.texto;
        EXPECT_NE(s.texto.find(c.mensagem), std::string::npos) << s.texto;
        // An uncaught C++ exception typically prints "terminate called", so its absence shows the
        // bad number was handled.
        EXPECT_EQ(s.texto.find("terminate"), std::string::npos) << s.texto;
    }
}

TEST(LinhaComandoSinalizacao, OpcaoDesconhecidaTambemDa2) {
    auto s = rodar("--senha x --nada");
    EXPECT_EQ(s.codigo, 2);
    EXPECT_NE(s.texto.find("opção desconhecida: --nada"), std::string::npos) << s.texto;
}

}  // namespace
