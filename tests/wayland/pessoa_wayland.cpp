// The person at the headless mutter desktop, for scripts: answers one command a line on stdin
// with one line on stdout.
//   aceitar [S]    the sharing dialog accepted, every monitor and remote interaction on:
//                  "ok", or "sem-dialogo" when none showed up within S seconds (30)
//   recusar [S]    the sharing dialog cancelled: "ok" or "sem-dialogo"
//   so-ver [S]     the sharing dialog accepted as most people do, with one click on Share:
//                  every monitor, remote interaction left off; "ok" or "sem-dialogo"
//   ponteiro       where the pointer is on the first monitor: "X Y", or "nenhum"
//   tecla CODIGO   a key of the desktop's own keyboard pressed and let go (kernel code): "ok"
//   pixel X Y      the colour of that pixel of the first monitor: "#rrggbb", or "nenhum"
//   foto CAMINHO   the first monitor as it is now, written as a PPM picture: "ok" or "nenhum"
// It prints "pronta" once it sees the desktop; it exits 1 when it cannot.
#include "pessoa_mutter.hpp"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void responder(const std::string& linha) {
    std::cout << linha << std::endl;
}

bool gravar_ppm(const telvix::teste::Foto& f, const std::string& caminho) {
    FILE* a = std::fopen(caminho.c_str(), "wb");
    if (!a)
        return false;
    std::fprintf(a, "P6\n%u %u\n255\n", f.largura, f.altura);
    for (std::uint32_t y = 0; y < f.altura; ++y)
        for (std::uint32_t x = 0; x < f.largura; ++x) {
            const auto p = f.pixel(x, y);
            std::fputc(p >> 16 & 0xff, a), std::fputc(p >> 8 & 0xff, a), std::fputc(p & 0xff, a);
        }
    return std::fclose(a) == 0;
}

}  // namespace

int main() {
    auto pessoa = telvix::teste::PessoaMutter::abrir();
    if (!pessoa) {
        std::fprintf(stderr, "pessoa: o desktop do mutter não pôde ser visto\n");
        return 1;
    }
    responder("pronta");
    std::string linha;
    while (std::getline(std::cin, linha)) {
        std::istringstream in(linha);
        std::string comando;
        in >> comando;
        if (comando == "aceitar" || comando == "recusar" || comando == "so-ver") {
            int prazo = 30;
            if (!(in >> prazo))
                prazo = 30;
            const bool visto = pessoa->responder_dialogo(comando != "recusar", comando != "so-ver",
                                                         std::chrono::seconds(prazo));
            responder(visto ? "ok" : "sem-dialogo");
        } else if (comando == "tecla") {
            std::int32_t codigo = 0;
            if (!(in >> codigo) || codigo <= 0) {
                responder("nenhum");
                continue;
            }
            pessoa->tecla(codigo);
            responder("ok");
        } else if (comando == "ponteiro") {
            const auto p = pessoa->ponteiro();
            responder(p ? std::to_string(p->first) + " " + std::to_string(p->second) : "nenhum");
        } else if (comando == "pixel") {
            std::uint32_t x = 0, y = 0;
            in >> x >> y;
            const auto f = pessoa->olhar();
            if (!in || !f || x >= f->largura || y >= f->altura) {
                responder("nenhum");
                continue;
            }
            char cor[8];
            std::snprintf(cor, sizeof cor, "#%06x", f->pixel(x, y));
            responder(cor);
        } else if (comando == "foto") {
            std::string caminho;
            in >> caminho;
            const auto f = pessoa->olhar();
            responder(f && !caminho.empty() && gravar_ppm(*f, caminho) ? "ok" : "nenhum");
        } else {
            responder("comando desconhecido: " + comando);
        }
    }
    return 0;
}
