/*
 * Turns a finished GstPromise into either an owned structure or an error text, checking first how
 * the promise ended and only then what its reply holds.
 */
#include "promessa_gst.hpp"

namespace telvix::transport::gst {

RespostaPromessa ler_resposta(GstPromise* promessa) {
    switch (gst_promise_wait(promessa)) {
        case GST_PROMISE_RESULT_REPLIED:
            break;
        case GST_PROMISE_RESULT_INTERRUPTED:
            return std::unexpected(ErroWebrtc{"operação interrompida"});
        case GST_PROMISE_RESULT_EXPIRED:
            return std::unexpected(ErroWebrtc{"operação expirou"});
        default:
            return std::unexpected(ErroWebrtc{"operação sem resposta"});
    }
    const GstStructure* r = gst_promise_get_reply(promessa);
    if (!r)
        return Estrutura();
    if (gst_structure_has_field(r, "error")) {
        GError* e = nullptr;
        gst_structure_get(r, "error", G_TYPE_ERROR, &e, nullptr);
        // gst_structure_get hands out a copy of the error, which this handle frees.
        Erro erro(e);
        return std::unexpected(ErroWebrtc{erro ? texto_de(erro->message) : "erro sem descrição"});
    }
    // The reply belongs to the promise, so a copy is needed to outlive it.
    return Estrutura(gst_structure_copy(r));
}

}  // namespace telvix::transport::gst
