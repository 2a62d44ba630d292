// AES-128 (FIPS-197): key expansion, one-block encryption and decryption, and
// the CBC chaining the packet body uses. Each caller keeps its own key
// schedule, so any number of threads can encrypt at once.
#pragma once
#include <cstddef>
#include <cstdint>

struct Aes128Key {
  std::uint32_t encrypt[44];  // 11 round keys, big-endian words
  std::uint32_t decrypt[44];  // the same for the equivalent inverse cipher
};

void Aes128ExpandKey(const std::uint8_t key[16], Aes128Key* out);
void Aes128EncryptBlock(const Aes128Key& key, const std::uint8_t in[16], std::uint8_t out[16]);
void Aes128DecryptBlock(const Aes128Key& key, const std::uint8_t in[16], std::uint8_t out[16]);

// In place; n is a multiple of 16. The chaining value starts as `iv`.
void Aes128CbcEncrypt(const Aes128Key& key, const std::uint8_t iv[16], std::uint8_t* data, std::size_t n);
void Aes128CbcDecrypt(const Aes128Key& key, const std::uint8_t iv[16], std::uint8_t* data, std::size_t n);
