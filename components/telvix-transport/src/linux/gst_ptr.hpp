/*
 * Ties each GLib and GStreamer pointer to the release call its type needs, so that a handle frees
 * its object on every way out of a scope. Each deleter is stateless and is paired below with a
 * unique_ptr alias. Wrapping a raw pointer takes over the reference or allocation the caller
 * already holds.
 */
#pragma once
// Owning handles for GLib and GStreamer objects.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <memory>
#include <string>

namespace telvix::transport::gst {

struct SoltarObjeto {
    void operator()(gpointer p) const {
        if (p)
            g_object_unref(p);
    }
};
struct SoltarCaps {
    void operator()(GstCaps* p) const {
        if (p)
            gst_caps_unref(p);
    }
};
struct SoltarErro {
    void operator()(GError* p) const {
        if (p)
            g_error_free(p);
    }
};
struct SoltarTexto {
    // g_free accepts null, so no test is needed here.
    void operator()(gchar* p) const { g_free(p); }
};
struct SoltarEstrutura {
    void operator()(GstStructure* p) const {
        if (p)
            gst_structure_free(p);
    }
};
struct SoltarSdp {
    void operator()(GstSDPMessage* p) const {
        if (p)
            gst_sdp_message_free(p);
    }
};
struct SoltarIterador {
    void operator()(GstIterator* p) const {
        if (p)
            gst_iterator_free(p);
    }
};

template <class T>
using Objeto = std::unique_ptr<T, SoltarObjeto>;
using Caps = std::unique_ptr<GstCaps, SoltarCaps>;
using Erro = std::unique_ptr<GError, SoltarErro>;
using Texto = std::unique_ptr<gchar, SoltarTexto>;
using Estrutura = std::unique_ptr<GstStructure, SoltarEstrutura>;
using Sdp = std::unique_ptr<GstSDPMessage, SoltarSdp>;
using Iterador = std::unique_ptr<GstIterator, SoltarIterador>;

// Takes a new reference.
template <class T>
Objeto<T> referenciar(T* p) {
    if (p)
        g_object_ref(p);
    // The handle gives back only the reference taken here; the caller's own is untouched. Null
    // gives an empty handle.
    return Objeto<T>(p);
}

inline std::string texto_de(const gchar* s) {
    // Building a std::string from null is undefined, so null becomes an empty string.
    return s ? std::string(s) : std::string();
}

}  // namespace telvix::transport::gst
