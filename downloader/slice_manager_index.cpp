// The slice manager's side of the resume index: where it lies, writing it,
// and restoring the slices from it.
#include <vector>

#include "downloader/digests.h"
#include "downloader/downloader.h"
#include "downloader/file_utils.h"
#include "downloader/resume_index.h"
#include "downloader/slice_manager.h"
#include "downloader/write_log.h"
#include "platform/win/files.h"

namespace segdl {

std::string SliceManager::index_file_path() const { return index_file_path_for(options_->target_file_path); }

std::string index_file_path_for(const std::string& target) {
  // Only backslashes separate: "C:\f.zip" gives dir "C:", a backslash is added, and the result is
  // "C:\f.zip.segindex"; "f.zip" has no dir and gives "f.zip.segindex".
  const std::size_t cut = target.rfind('\\');
  std::string dir = cut == std::string::npos ? std::string() : target.substr(0, cut);
  const std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  return dir + name + ".segindex";
}

bool remove_unfinished_download(const std::string& target) {
  bool gone = true;
  const std::string index = index_file_path_for(target);
  for (const std::string& path : {temp_file_path_for(target), index, index_side_path_for(index)})
    if (file_size_of(path) >= 0) gone = remove_file(path) && gone;
  return gone;
}

bool SliceManager::write_index_file() {
  // With no index path nothing is written and false is returned.
  if (index_file_path_.empty()) return false;
  IndexRecord record;
  record.update_time = options_->now_seconds();
  record.file_size = file_size_;
  record.content_md5 = content_md5_;
  record.url = options_->url;
  record.redirect_url = redirect_url_;
  if (target_file_) {
    record.target_tmp_file_path = target_file_->file_path();
    // The index may claim only bytes that are on disk.
    target_file_->sync();
  }
  // Only capacity is recorded, not cache_used, so cached bytes not yet written are downloaded
  // again after a resume.
  for (auto& slice : slices_) record.slices.push_back({slice->index(), slice->begin(), slice->end(), slice->capacity()});
  const std::string bytes = dump_index(record);

  // Written beside the index and then renamed over it: a crash leaves the old
  // index or the new one, never a part of one.
  const std::string side = index_side_path();
  {
    auto f = open_file_utf8(side, "wb");
    if (!f) return false;
    if (f->write(bytes.data(), static_cast<std::int64_t>(bytes.size())) != static_cast<std::int64_t>(bytes.size()) ||
        !f->sync()) {
      // The stream is closed before the partial side file is deleted, so no torn side file is
      // left.
      f.reset();
      remove_file(side);
      return false;
    }
  }
  const std::u16string from = utf8_to_wide(side);
  const std::u16string to = utf8_to_wide(index_file_path_);
  // With write-through the call returns only after the move reaches the disk, and an existing
  // index is replaced.
  if (!win::MoveFileExW(from.c_str(), to.c_str(), win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH)) {
    remove_file(side);
    return false;
  }
  return true;
}

Result SliceManager::restore_from_index(std::int64_t file_size, const std::string& content_md5) {
  const LogFunctor& log = options_->log_functor;
  std::string bytes;
  {
    auto f = open_file_utf8(index_file_path_, "rb");
    if (!f) return OPEN_INDEX_FILE_FAILED;
    const std::int64_t size = f->size();
    if (size < 0 || size > (64 << 20)) return INVALID_INDEX_FORMAT;  // no index is that large
    bytes.resize(static_cast<std::size_t>(size));
    const std::int64_t got = f->read(bytes.data(), size);
    // A short read shrinks the buffer to what arrived; a negative result leaves it empty for
    // parse_index.
    bytes.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  }
  IndexRecord record;
  std::string error;
  // slices_ is cleared only when the parser gave a message; otherwise the current list is kept.
  if (parse_index(bytes, record, error) != SUCCESSED) {
    if (!error.empty()) {
      write_log(log, "Load exist slice exception: %s.\n", error.c_str());
      slices_.clear();
    }
    return INVALID_INDEX_FORMAT;
  }
  // A negative expiry time turns the age check off; with 3600 and an index last written 4000
  // seconds ago, the index is expired.
  if (options_->tmp_file_expired_time >= 0 &&
      options_->now_seconds() - record.update_time > options_->tmp_file_expired_time)
    return TMP_FILE_EXPIRED;
  if (record.file_size != file_size) {
    write_log(log, "File size has changed, tmp file expired: %lld -> %lld.\n", static_cast<long long>(record.file_size),
              static_cast<long long>(file_size));
    return TMP_FILE_EXPIRED;
  }
  // The MD5 is compared ignoring case, and only when the option is on.
  if (options_->content_md5_enabled && !equals_ignore_case(record.content_md5, content_md5)) {
    write_log(log, "Content md5 has changed, tmp file expired: %s -> %s.\n", record.content_md5.c_str(),
              content_md5.c_str());
    return TMP_FILE_EXPIRED;
  }
  // Only this target's own temporary file, and only a plain file that can be read and written.
  const std::string expected_tmp = temp_file_path_for(options_->target_file_path);
  // The recorded temp path must equal this target's own temp path, ignoring case.
  if (record.target_tmp_file_path.empty() || !equals_ignore_case(record.target_tmp_file_path, expected_tmp) ||
      !is_writable_regular_file(record.target_tmp_file_path))
    return TMP_FILE_CANNOT_RW;
  auto file = std::make_shared<TargetFile>(record.target_tmp_file_path);
  if (!file->open()) return OPEN_TMP_FILE_FAILED;
  // The file was created at the full size, so any other size means it does not belong to this
  // download.
  if (file->size() != file_size) return TMP_FILE_SIZE_ERROR;
  if (record.url != options_->url) return URL_DIFFERENT;
  if (record.redirect_url != redirect_url_ && options_->redirected_url_check_enabled) return REDIRECT_URL_DIFFERENT;
  // This is the last check, and every failure above returns before slices_ or target_file_ change.
  if (!slices_cover_file(record)) {
    write_log(log, "Load exist slice exception: %s.\n", "slices do not cover the file");
    return INVALID_INDEX_FORMAT;
  }
  slices_.clear();
  // Each slice's capacity comes back as the bytes already on disk; its cache starts empty.
  for (const auto& s : record.slices)
    slices_.push_back(std::make_shared<Slice>(s.index, s.begin, s.end, s.capacity, shared_from_this()));
  target_file_ = file;
  // The caller's values are stored, which may differ in case from the recorded MD5.
  content_md5_ = content_md5;
  file_size_ = file_size;
  write_log(log, "Load exist slice success.\n");
  log_slices();
  return SUCCESSED;
}

}  // namespace segdl
