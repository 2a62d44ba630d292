// The process's session key: 8 random bytes written as 16 hexadecimal
// characters, made once, and its RSA-wrapped Base64 text that travels in every
// packet's header ("kes_key"). Every packet of the process carries the same
// key, and every reply is decrypted with it. It is never stored.
#pragma once
#include <string>
#include <string_view>

struct TransportKeyBlock {
  std::string wrapped_key_text;  // 172 Base64 characters
  std::string key_text;          // 16 characters; their ASCII bytes are the AES key
};

// The process-wide block. The first call copies the default pair from the
// report settings and then tries GenerateTransportKey.
const TransportKeyBlock& TransportKey();

// Makes a fresh key and its wrapped text under the given public key and puts
// both into the block; on any failure leaves the block as it was.
bool GenerateTransportKey(std::string_view server_public_key_pem, TransportKeyBlock* block);
