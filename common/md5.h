// MD5 (RFC 1321): the digest that checks the appended install configuration
// and every downloaded component archive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class MD5 {
 public:
  MD5() { Init(); }

  void Init();
  void Update(const void* input, std::uint32_t length);
  // Writes the 16-byte digest and zeroes the whole context.
  void Final(std::uint8_t digest[16]);

 private:
  void Transform(const std::uint8_t block[64]);
  // Whole blocks straight from the caller's bytes.
  void TransformBlocks(const std::uint8_t* blocks, std::size_t count);

  std::uint32_t state_[4];
  std::uint32_t count_[2];  // message bits, low word first
  std::uint8_t buffer_[64];
};

// Each byte as two upper-case hexadecimal digits, high nibble first.
std::string ToHexUpper(const std::uint8_t* bytes, std::size_t length);

// The file's MD5 as 32 upper-case hexadecimal characters, read in 64 KiB
// blocks; "null" when the file cannot be opened.
std::string GetFileMd5(const std::u16string& path);
