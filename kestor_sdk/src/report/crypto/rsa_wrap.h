// Wrapping the session key for the report server: RSA public-key encryption
// with PKCS#1 v1.5 padding under the server's PEM public key, in Base64.
#pragma once
#include <string>
#include <string_view>

// Empty on any failure (no RSA public key in the PEM text, an encryption error).
std::string RsaPublicEncrypt(std::string_view public_key_pem, std::string_view bytes);
