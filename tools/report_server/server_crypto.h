// The stand-in's side of the packet encryption, all through OpenSSL and zlib:
// the RSA key pair, unwrapping the session key, AES-128-CBC with the IV equal
// to the key (OpenSSL's own AES, PKCS#7 padding), gzip. Failures throw.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace report_server {

struct CryptoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct KeyPair {
  std::string public_pem;   // SubjectPublicKeyInfo
  std::string private_pem;  // PKCS#8
};

// A fresh RSA key pair (1024 bits is what the server's format carries).
KeyPair MakeRsaKeyPair(int bits = 1024);
// The Base64 "kes_key" text decrypted with the private key (PKCS#1 v1.5).
std::string UnwrapSessionKey(std::string_view private_pem, std::string_view wrapped_base64);
std::string Base64Decode(std::string_view text);

std::string AesCbcDecrypt(std::string_view key16, std::string_view cipher);
std::string AesCbcEncrypt(std::string_view key16, std::string_view clear);
std::string Gunzip(std::string_view gz, std::size_t max_output);
std::string Gzip(std::string_view clear);

}  // namespace report_server
