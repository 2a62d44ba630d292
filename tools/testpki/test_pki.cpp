/*
 * Builds a throw-away PKI with OpenSSL: a self-signed CA and one server certificate signed by it,
 * written as PEM into the given directory. NewKey and NewCert give owning handles, AddExt attaches
 * configuration-style extensions, and Make signs and writes everything. Any failure throws
 * runtime_error, and the deleters free keys and certificates on those paths.
 */
#include "tools/testpki/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testpki {
namespace {

// Adapts an OpenSSL free function into a unique_ptr deleter, so Key and Cert release their objects
// on every throw.
template <typename T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Free<X509, X509_free>>;

Key NewKey() {
  // Each key is a fresh 2048-bit RSA key.
  EVP_PKEY* k = EVP_RSA_gen(2048);
  if (k == nullptr) throw std::runtime_error("key generation failed");
  return Key(k);
}

void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer is passed so that extension values depending on the signing certificate can be
  // derived. For the CA, the CA is both issuer and subject.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert NewCert(EVP_PKEY* key, const std::string& cn, X509* issuer, long serial) {
  Cert cert(X509_new());
  // Version value 2 is X.509 v3, which the extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // The certificate is valid from one hour before now, so a clock slightly behind still accepts
  // it, until 30 days ahead (60*60*24*30 = 2592000 seconds).
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // With no issuer the certificate names itself as issuer, which makes it self-signed.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

void WritePem(const std::filesystem::path& file, X509* cert) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr || !PEM_write_X509(f, cert)) throw std::runtime_error("cannot write " + file.string());
  std::fclose(f);
}

}  // namespace

Files Make(const std::filesystem::path& dir, const std::vector<std::string>& host_names) {
  std::filesystem::create_directories(dir);
  Key ca_key = NewKey();
  // A name of its own, so that several test CAs can be trusted from one file.
  unsigned char tag[4] = {};
  // Four random bytes print as eight hex digits, and the ninth char holds the terminating NUL.
  if (RAND_bytes(tag, sizeof tag) != 1) throw std::runtime_error("no random bytes");
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3]);
  Cert ca = NewCert(ca_key.get(), std::string("Kelvars Test CA ") + hex, nullptr, 1);
  AddExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  if (!X509_sign(ca.get(), ca_key.get(), EVP_sha256())) throw std::runtime_error("CA signing failed");

  Key key = NewKey();
  Cert server = NewCert(key.get(), host_names.empty() ? "localhost" : host_names[0], ca.get(), 2);
  std::string san = "IP:127.0.0.1,DNS:localhost";
  for (const auto& h : host_names) san += ",DNS:" + h;
  AddExt(server.get(), ca.get(), NID_subject_alt_name, san);
  AddExt(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExt(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // The server certificate is signed with the CA's key, which chains it to ca.pem.
  if (!X509_sign(server.get(), ca_key.get(), EVP_sha256())) throw std::runtime_error("server signing failed");

  Files files{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  WritePem(files.ca_cert, ca.get());
  WritePem(files.server_cert, server.get());
  // The private key is written unencrypted, since no cipher or passphrase is given.
  FILE* f = std::fopen(files.server_key.c_str(), "wb");
  if (f == nullptr || !PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr))
    throw std::runtime_error("cannot write key");
  std::fclose(f);
  return files;
}

}  // namespace testpki
