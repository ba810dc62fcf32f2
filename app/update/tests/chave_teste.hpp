/*
 * Lets tests build manifests that the production verifier accepts. publica() goes into the
 * configuration under test, while assinar() goes through the same texto_assinado and
 * codificar_base64 as the application, so both sides agree on the signed bytes. A failed key or
 * signature operation aborts the process instead of failing one test.
 */
#pragma once
// An Ed25519 key made for one test: its public half in base64 and signatures of manifests.
#include "update/manifesto.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace telvix::teste {

class ChaveTeste {
  public:
    ChaveTeste() : chave_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
        if (!chave_)
            std::abort();
    }
    std::string publica() const {
        std::vector<std::uint8_t> b(32);
        std::size_t n = b.size();
        if (EVP_PKEY_get_raw_public_key(chave_.get(), b.data(), &n) != 1 || n != 32)
            std::abort();
        return app::codificar_base64(b);
    }
    std::vector<std::uint8_t> assinar_bytes(const std::string& texto) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        std::vector<std::uint8_t> sig(64);
        // n carries the buffer size in and the written length out.
        std::size_t n = sig.size();
        if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, chave_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), sig.data(), &n,
                           reinterpret_cast<const unsigned char*>(texto.data()), texto.size()) != 1)
            std::abort();
        return sig;
    }
    // The manifest with its `assinatura` filled in.
    app::Manifesto assinar(app::Manifesto m) const {
        // The signed text leaves `assinatura` out, so its earlier content does not matter. m is a
        // copy; the caller's manifest stays unsigned.
        m.assinatura = app::codificar_base64(assinar_bytes(app::texto_assinado(m)));
        return m;
    }

  private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chave_;
};

}  // namespace telvix::teste
