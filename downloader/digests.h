// Digests of a file (MD5, CRC-32, SHA-1, SHA-256) read in 1 KiB blocks, each
// block only after the stop events were looked at.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/md5.h"
#include "downloader/file_stream.h"
#include "downloader/options.h"

namespace segdl {

struct Md5Context {
  MD5 md5;
};
void md5_init(Md5Context& c);
void md5_update(Md5Context& c, const void* data, std::size_t length);
std::string md5_final_hex(Md5Context& c);

struct Crc32Context {
  std::uint32_t value;
};
void crc32_init(Crc32Context& c);
void crc32_update(Crc32Context& c, const void* data, std::size_t length);
std::string crc32_final_hex(const Crc32Context& c);

struct Sha256Context {
  std::uint32_t state[8];
  std::uint64_t bytes;
  std::uint8_t block[64];
};
void sha256_init(Sha256Context& c);
void sha256_update(Sha256Context& c, const void* data, std::size_t length);
std::string sha256_final_hex(Sha256Context& c);

class CSHA1 {
 public:
  CSHA1();
  virtual ~CSHA1();
  void Reset();
  void Update(const void* data, std::size_t length);
  void Final();
  // Each digest byte as "%02x".
  std::string ReportHash() const;
  Result HashFile(const std::string& path, const Options& options);
  Result HashStream(FileStream* stream, const Options& options);

 private:
  void Transform(const std::uint8_t* block);
  std::uint32_t state_[5];
  std::uint32_t count_[2];  // bit count, low and high halves
  std::uint8_t buffer_[64];
  std::uint8_t digest_[20];
};

// By path (opened "rb") or by open stream (read from 0 on). SUCCESSED, CANCELED or CALCULATE_HASH_FAILED.
Result md5_file(const std::string& path, const Options& options, std::string& out);
Result md5_file(FileStream* stream, const Options& options, std::string& out);
Result crc32_file(const std::string& path, const Options& options, std::string& out);
Result crc32_file(FileStream* stream, const Options& options, std::string& out);
Result sha1_file(const std::string& path, const Options& options, std::string& out);
Result sha1_file(FileStream* stream, const Options& options, std::string& out);
Result sha256_file(const std::string& path, const Options& options, std::string& out);
Result sha256_file(FileStream* stream, const Options& options, std::string& out);

bool equals_ignore_case(const std::string& a, const std::string& b);
std::string to_lower_ascii(const std::string& text);

}  // namespace segdl
