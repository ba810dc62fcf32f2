#pragma once
// The X connection and the walk over screens and monitors shared by the monitor list and the
// capture. xcb reports a lost server as a state of the connection, never by ending the process.
#include <telvix/captura/erro_captura.hpp>
#include <telvix/captura/monitor.hpp>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace telvix::captura::x11 {

struct FecharConexao {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Conexao = std::unique_ptr<xcb_connection_t, FecharConexao>;

// xcb hands out replies and errors allocated with malloc.
struct LiberarC {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Resposta = std::unique_ptr<T, LiberarC>;

// Connects to $DISPLAY. Failure: Sistema "CreateDXGIFactory1" (the step that enumerates what
// there is to capture).
ResultadoCaptura<Conexao> conectar();

struct MonitorX {
    MonitorCaptura info;
    xcb_window_t raiz = 0;
    const xcb_screen_t* tela = nullptr;
    bool primario = false;  // the display's primary monitor
};

// Every monitor of every screen, in global index order.
std::vector<MonitorX> percorrer_monitores(xcb_connection_t* c);

// The root window's pixels must be 32-bit little-endian BGRx.
ResultadoCaptura<void> verificar_formato(xcb_connection_t* c, const xcb_screen_t* tela);

// Display text of an X protocol error.
std::string texto_erro_x(const xcb_generic_error_t* e);

}  // namespace telvix::captura::x11
