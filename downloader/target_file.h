// The temporary file a download writes into, created at its full size; every
// access is serialised by its mutex.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "downloader/file_stream.h"
#include "downloader/options.h"

namespace segdl {

class TargetFile {
 public:
  explicit TargetFile(std::string file_path);
  virtual ~TargetFile();

  // Creates the file at `size` bytes (0 when negative) and opens it.
  bool create(std::int64_t size);
  // True only when the file was closed and is open now.
  bool open();
  void close();
  std::int64_t size();
  // Bytes written at `offset`; 0 without an open file, data, length, or with a negative offset.
  std::int64_t write(std::int64_t offset, const char* data, std::int64_t length);
  // Writes what the system still holds of the file to disk.
  bool sync();
  Result compute_hash(const Options& options, std::string& out);
  // Closes the file and moves it onto the target, replacing it (copying across volumes).
  Result move_to(const std::string& target_path, const LogFunctor& log);

  const std::string& file_path() const { return file_path_; }
  std::int64_t offset();
  std::recursive_mutex& mutex() { return mutex_; }
  // The open stream, or nothing; only under mutex().
  FileStream* stream() { return file_.get(); }

 private:
  std::int64_t offset_ = 0;
  std::string file_path_;
  std::unique_ptr<FileStream> file_;
  std::recursive_mutex mutex_;
};

}  // namespace segdl
