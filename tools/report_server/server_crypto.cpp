/*
 * Implements the server side of packet crypto with OpenSSL and zlib: it generates RSA key pairs as
 * PEM text, Base64-decodes and RSA-unwraps the session key, runs AES-128-CBC both ways with the
 * key also used as IV, and gzips and gunzips bodies. OpenSSL objects are held in unique_ptr
 * aliases whose deleter calls the matching free function. Every failure goes through Throw, which
 * clears OpenSSL's error queue and raises CryptoError.
 */
#include "tools/report_server/server_crypto.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <memory>
#include <vector>

namespace report_server {
namespace {

// Lets unique_ptr call an OpenSSL free function chosen at compile time, with no stored function
// pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

// Clearing the error queue keeps this failure's entries from showing up in a later, unrelated
// OpenSSL call on the same thread.
[[noreturn]] void Throw(const std::string& what) {
  ERR_clear_error();
  throw CryptoError(what);
}

// Copies the whole contents of a memory BIO, for example the PEM text just written to it.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string Aes(std::string_view key16, std::string_view in, bool encrypt) {
  if (key16.size() != 16) Throw("session key is not 16 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The key is passed as both key and IV, so equal clear texts under one key encrypt to equal
  // cipher texts.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, U(key16), U(key16), encrypt ? 1 : 0) != 1) {
    Throw("cipher set-up failed");
  }
  // Leaves room for one full padding block; encrypting 20 bytes gives 32, and encrypting 32 bytes
  // gives 48.
  std::string out(in.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n1, U(in), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) {
    Throw(encrypt ? "encryption failed" : "decryption failed (bad padding or key)");
  }
  // Trims to the bytes the cipher actually produced.
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

}  // namespace

KeyPair MakeRsaKeyPair(int bits) {
  Key key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
  if (!key) Throw("RSA key generation failed");
  Bio pub(BIO_new(BIO_s_mem())), priv(BIO_new(BIO_s_mem()));
  // The private key is written unencrypted, with no cipher and no passphrase.
  if (PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1 ||
      PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    Throw("writing the key pair failed");
  }
  return {BioText(pub.get()), BioText(priv.get())};
}

std::string Base64Decode(std::string_view text) {
  // Only padded Base64 is accepted, in whole groups of four characters.
  if (text.empty() || text.size() % 4 != 0) Throw("Base64 text of a bad length");
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), U(text), static_cast<int>(text.size()));
  if (n < 0) Throw("bad Base64 text");
  // EVP_DecodeBlock also counts the zero bytes that stand for '=' padding, so they are cut off: 8
  // characters ending in two '=' decode to 6 bytes, and 4 of them are kept.
  std::size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string UnwrapSessionKey(std::string_view private_pem, std::string_view wrapped_base64) {
  const std::string wrapped = Base64Decode(wrapped_base64);
  Bio bio(BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())));
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) Throw("no private key");
  KeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    Throw("RSA set-up failed");
  }
  std::size_t n = 0;
  // The first call with a null output only reports the buffer size needed.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &n, U(wrapped), wrapped.size()) <= 0) Throw("RSA decryption failed");
  std::string out(n, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, U(wrapped), wrapped.size()) <= 0) {
    Throw("RSA decryption failed");
  }
  // The second call sets `n` to the real length of the clear text, which is at most the size
  // reported first.
  out.resize(n);
  return out;
}

std::string AesCbcDecrypt(std::string_view key16, std::string_view cipher) { return Aes(key16, cipher, false); }

std::string AesCbcEncrypt(std::string_view key16, std::string_view clear) { return Aes(key16, clear, true); }

std::string Gunzip(std::string_view gz, std::size_t max_output) {
  z_stream z{};
  // Window bits 31 means 15 plus 16, so zlib expects a gzip header and trailer rather than a raw
  // zlib stream.
  if (inflateInit2(&z, 31) != Z_OK) Throw("inflate set-up failed");
  z.next_in = const_cast<Bytef*>(U(gz));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  unsigned char buf[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Any zlib error ends the loop, and the throw below reports it.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(reinterpret_cast<char*>(buf), sizeof buf - z.avail_out);
    // Inflating stops once the output passes max_output; unless that last chunk also finished the
    // stream, the call throws.
    if (out.size() > max_output) break;
  }
  // Read before inflateEnd, since it is needed to reject data that follows a complete stream.
  const bool trailing = z.avail_in != 0;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) Throw("body is no complete gzip stream");
  if (trailing) Throw("bytes after the gzip stream");
  return out;
}

std::string Gzip(std::string_view clear) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    Throw("deflate set-up failed");
  }
  // deflateBound gives the worst-case size, so a single Z_FINISH call always has room for the
  // whole stream.
  std::string out(deflateBound(&z, static_cast<uLong>(clear.size())), '\0');
  z.next_in = const_cast<Bytef*>(U(clear));
  z.avail_in = static_cast<uInt>(clear.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) Throw("deflate failed");
  return out;
}

}  // namespace report_server
