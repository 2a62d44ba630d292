/*
 * Encrypts bytes under an RSA public key given as PEM, using OpenSSL's EVP interface with PKCS#1
 * v1.5 padding, and returns the result Base64-encoded. Each OpenSSL object is owned by a
 * unique_ptr with a matching free functor, so every early return releases it. Any failure yields
 * an empty string.
 */
#include "kestor_sdk/src/report/crypto/rsa_wrap.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <memory>
#include <vector>

#include "kestor_sdk/src/report/crypto/base64.h"

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

std::string Encrypt(std::string_view pem, std::string_view bytes) {
  // BIO_new_mem_buf takes an int length, hence the INT_MAX bound.
  if (pem.empty() || pem.size() > INT_MAX) return {};
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return {};
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  // A PEM key of any other algorithm is refused.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return {};
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    return {};
  }
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = 0;
  // The first call, with a null output, only reports the needed size. The second call writes the
  // data and may lower size, so only that many bytes are encoded.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, in, bytes.size()) <= 0) return {};
  std::vector<unsigned char> out(size);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &size, in, bytes.size()) <= 0) return {};
  return Base64Encode(out.data(), size);
}

}  // namespace

std::string RsaPublicEncrypt(std::string_view public_key_pem, std::string_view bytes) {
  std::string result = Encrypt(public_key_pem, bytes);
  if (result.empty()) ERR_clear_error();  // leave no failure behind in this thread's error queue
  return result;
}
