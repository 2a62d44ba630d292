/*
 * Wraps one file stream behind a recursive mutex, so slices writing at their own offsets, syncs,
 * hashing and the final move never overlap. offset_ follows the stream position, so a write at the
 * next byte needs no seek. create or open must succeed before write does anything; move_to closes
 * the stream first, and after it write returns 0.
 */
#include "downloader/target_file.h"

#include "downloader/digests.h"
#include "downloader/file_utils.h"
#include "downloader/write_log.h"
#include "platform/win/error.h"
#include "platform/win/files.h"

namespace segdl {

TargetFile::TargetFile(std::string file_path) : file_path_(std::move(file_path)) {}

TargetFile::~TargetFile() { close(); }

bool TargetFile::create(std::int64_t size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // An already open file is neither recreated nor truncated.
  if (file_) return false;
  return create_fixed_size_file(file_path_, size < 0 ? 0 : size) && open();
}

bool TargetFile::open() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (file_) return false;
  file_ = open_file_utf8(file_path_, "rb+");
  if (!file_) return false;
  // offset_ is reset together with the seek to byte 0 so both agree.
  offset_ = 0;
  file_->seek(0);
  return true;
}

void TargetFile::close() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  file_.reset();
}

std::int64_t TargetFile::size() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (file_) return file_->size();
  return file_size_of(file_path_);
}

std::int64_t TargetFile::offset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return offset_;
}

std::int64_t TargetFile::write(std::int64_t offset, const char* data, std::int64_t length) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!file_ || data == nullptr || length <= 0 || offset < 0) return 0;
  // After writing 100 bytes at 0, offset_ is 100: a write at 100 skips the seek, while a write at
  // 50 seeks first.
  if (offset != offset_) {
    if (!file_->seek(offset)) return 0;
    offset_ = offset;
  }
  const std::int64_t written = file_->write(data, length);
  // offset_ advances by the bytes actually written, even after a short write.
  offset_ += written;
  return written;
}

bool TargetFile::sync() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Without an open file there is nothing held back, so this counts as synced.
  return !file_ || file_->sync();
}

Result TargetFile::compute_hash(const Options& options, std::string& out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // hash_type 0 to 3 picks the digest; an open stream is hashed under the lock, otherwise the file
  // is read by path, and any other value fails.
  switch (options.hash_type) {
    case 0:
      return file_ ? md5_file(file_.get(), options, out) : md5_file(file_path_, options, out);
    case 1:
      return file_ ? crc32_file(file_.get(), options, out) : crc32_file(file_path_, options, out);
    case 2:
      return file_ ? sha1_file(file_.get(), options, out) : sha1_file(file_path_, options, out);
    case 3:
      return file_ ? sha256_file(file_.get(), options, out) : sha256_file(file_path_, options, out);
    default:
      return CALCULATE_HASH_FAILED;
  }
}

Result TargetFile::move_to(const std::string& target_path, const LogFunctor& log) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The mutex is recursive, so close() can lock again; the stream must be closed before the file
  // is moved.
  close();
  const std::u16string from = utf8_to_wide(file_path_);
  const std::u16string to = utf8_to_wide(target_path);
  // An existing target is replaced, a move across volumes becomes a copy, and the call returns
  // once the move is on disk.
  if (!win::MoveFileExW(from.c_str(), to.c_str(),
                        win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_COPY_ALLOWED | win::MOVEFILE_WRITE_THROUGH)) {
    write_log(log, "Rename file failed, GLE: %u, %s => %s.\n", static_cast<unsigned>(win::GetLastError()),
              file_path_.c_str(), target_path.c_str());
    return RENAME_TMP_FILE_FAILED;
  }
  return SUCCESSED;
}

}  // namespace segdl
