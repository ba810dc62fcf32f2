#pragma once
// Owning handles for XCB: the connection, and the replies and errors it allocates with malloc.
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace telvix::input {

struct LiberarC {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using PtrC = std::unique_ptr<T, LiberarC>;

struct FecharConexao {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Conexao = std::unique_ptr<xcb_connection_t, FecharConexao>;

}  // namespace telvix::input
