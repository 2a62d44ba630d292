// An open file of the machine, opened with the modes of the C library
// ("rb", "rb+", "wb", "wb+") and without sharing, read and written at an
// explicit position.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace segdl {

class FileStream {
 public:
  // Nothing when the mode is not one of the four or the file cannot be opened
  // (the last error tells why).
  static std::unique_ptr<FileStream> open(const std::u16string& path, std::string_view mode);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Bytes read at the position, which moves past them; 0 at the end, -1 on error.
  std::int64_t read(void* buffer, std::int64_t length);
  // Bytes written at the position, which moves past them.
  std::int64_t write(const void* data, std::int64_t length);
  bool seek(std::int64_t position);
  std::int64_t tell() const { return position_; }
  // Size of the file, -1 on error.
  std::int64_t size() const;
  // Data of the file on disk.
  bool sync();

 private:
  explicit FileStream(win::HANDLE handle) : handle_(handle) {}
  win::HANDLE handle_;
  std::int64_t position_ = 0;
};

}  // namespace segdl
