/*
 * Protects packet bodies. Encryption gzips the clear text, pads it to whole 16-byte blocks, and
 * encrypts it in CBC mode with the 16 key characters serving as both AES key and IV. Decryption
 * reverses the steps and inflates under kMaxReplyBodyBytes. The one-argument forms take their key
 * from TransportKey().
 */
#include "kestor_sdk/src/report/crypto/body_cipher.h"

#include <cstdint>
#include <new>
#include <utility>

#include "kestor_sdk/src/report/crypto/aes128.h"
#include "kestor_sdk/src/report/crypto/gzip.h"
#include "kestor_sdk/src/report/crypto/transport_key.h"

namespace {

constexpr std::size_t kBlock = 16;

const std::uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace

std::optional<std::string> EncryptBody(std::string_view clear_text, std::string_view key_text) {
  if (key_text.size() != kBlock) return std::nullopt;
  TagBuffer compressed;
  if (!GzipCompress(clear_text.data(), clear_text.size(), &compressed)) return std::nullopt;
  std::string& out = compressed.bytes;
  const std::size_t length = out.size();
  // At least one pad byte is always added: 37 bytes pad to 48 with eleven bytes of 11, and 32
  // bytes pad to 48 with sixteen bytes of 16.
  const std::size_t padded = length / kBlock * kBlock + kBlock;
  try {
    // Growing the string can throw, and an allocation failure becomes nullopt rather than an
    // exception.
    out.append(padded - length, static_cast<char>(padded - length));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  Aes128Key key;
  Aes128ExpandKey(Bytes(key_text), &key);
  Aes128CbcEncrypt(key, Bytes(key_text), reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  return std::move(out);
}

std::optional<std::string> DecryptBody(std::string_view cipher_text, std::string_view key_text) {
  // A cipher text that is empty or not block-aligned is refused before any copy, so CBC never
  // meets a partial block.
  if (key_text.size() != kBlock || cipher_text.empty() || cipher_text.size() % kBlock != 0) return std::nullopt;
  std::string clear;
  try {
    clear.assign(cipher_text);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  Aes128Key key;
  Aes128ExpandKey(Bytes(key_text), &key);
  Aes128CbcDecrypt(key, Bytes(key_text), reinterpret_cast<std::uint8_t*>(clear.data()), clear.size());
  // The padding goes into the inflater too: the gzip stream's own end stops it.
  TagBuffer inflated;
  if (!GzipDecompress(clear.data(), clear.size(), &inflated, kMaxReplyBodyBytes)) return std::nullopt;
  return std::move(inflated.bytes);
}

std::optional<std::string> EncryptBody(std::string_view clear_text) {
  return EncryptBody(clear_text, TransportKey().key_text);
}

std::optional<std::string> DecryptBody(std::string_view cipher_text) {
  return DecryptBody(cipher_text, TransportKey().key_text);
}
