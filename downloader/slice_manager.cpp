/*
 * Builds and reports the slice list of one download. create_slices creates the temporary file at
 * the full size, then splits the byte range into slices by the options' policy, or makes one
 * open-ended slice when the size is unknown or ranges are not accepted. Each slice holds a shared
 * pointer back to this manager, so clear() makes every slice drop it before the list is emptied.
 * downloaded_bytes and log_slices read each slice's disk and cached byte counts.
 */
#include "downloader/slice_manager.h"

#include <string>

#include "downloader/write_log.h"
#include "platform/win/error.h"

namespace segdl {

std::string temp_file_path_for(const std::string& target_file_path) { return target_file_path + ".segdl"; }

// The index path is fixed here from options_->target_file_path, so options_ must already hold the
// target path.
SliceManager::SliceManager(Options* options, std::string redirect_url)
    : redirect_url_(std::move(redirect_url)), options_(options) {
  index_file_path_ = index_file_path();
}

SliceManager::~SliceManager() = default;

void SliceManager::clear() {
  // Slices and manager hold each other through shared pointers, so the slices let go first or
  // neither is ever freed.
  for (auto& slice : slices_) slice->release_manager();
  slices_.clear();
  target_file_.reset();
}

Result SliceManager::create_slices(bool accept_ranges) {
  slices_.clear();
  target_file_.reset();
  target_file_ = std::make_shared<TargetFile>(temp_file_path_for(options_->target_file_path));
  // An unknown size of -1 creates an empty file, since create treats negative sizes as 0.
  if (!target_file_->create(file_size_)) {
    write_log(options_->log_functor, "Create target file failed, GLE: %d.\n", static_cast<int>(win::GetLastError()));
    return CREATE_TARGET_FILE_FAILED;
  }
  if (file_size_ != -1 && accept_ranges) {
    std::int64_t length = 0;
    bool no_slices = false;
    switch (options_->slice_policy) {
      case 0:
        // A 20000000-byte file is above the threshold, so length is 10485760 and the slices are
        // [0~10485759] and [10485760~19999999]; a smaller file gets one slice of its whole size.
        length = static_cast<float>(file_size_) > 15728640.0f ? 10485760 : file_size_;
        break;
      case 1:
        length = options_->slice_policy_value;
        break;
      case 2:
        // The value is a slice count: 100 bytes and 3 give length 33, and the third slice is
        // stretched to the last byte, so the slices are 0~32, 33~65 and 66~99. With fewer bytes
        // than the count, length is 0 and the list stays empty, yet SUCCESSED is returned.
        if (options_->slice_policy_value < 1)
          no_slices = true;
        else
          length = file_size_ / options_->slice_policy_value;
        break;
      default:
        length = 0;
        break;
    }
    if (!no_slices && length > 0) {
      std::int64_t begin = 0;
      // Ranged slices are numbered from 1; the single open-ended slice gets 0.
      for (std::int32_t i = 1;; ++i) {
        // min clamps the last slice to the file's last byte.
        std::int64_t end = std::min(file_size_ - 1, begin + length - 1);
        if (options_->slice_policy == 2 && i == options_->slice_policy_value) end = file_size_ - 1;
        slices_.push_back(std::make_shared<Slice>(i, begin, end, 0, shared_from_this()));
        if (end >= file_size_ - 1) break;
        begin = end + 1;
      }
    }
  } else {
    // An end of -1 marks a range with no known end, which log_slices prints as (*).
    slices_.push_back(std::make_shared<Slice>(0, 0, -1, 0, shared_from_this()));
  }
  log_slices();
  return SUCCESSED;
}

std::shared_ptr<Slice> SliceManager::find_slice_by_status(SliceStatus status) {
  // Returns the first match in list order, or null.
  for (auto& slice : slices_)
    if (slice->status() == status) return slice;
  return nullptr;
}

std::int64_t SliceManager::downloaded_bytes() {
  std::int64_t sum = 0;
  // Cached bytes count too, so this can exceed what is on disk.
  for (auto& slice : slices_) sum += slice->capacity() + slice->cache_used();
  return sum;
}

void SliceManager::log_slices() {
  std::string text;
  for (auto& slice : slices_) {
    text += "<" + std::to_string(slice->index()) + "> [" + std::to_string(slice->begin()) + "~" +
            std::to_string(slice->end());
    if (slice->end() != -1)
      text += "] (" + std::to_string(slice->end() - slice->begin() + 1) + "), Disk: ";
    else
      text += "] (*), Disk: ";
    text += std::to_string(slice->capacity()) + ", Buffer: " + std::to_string(slice->cache_used()) + "\r\n";
  }
  write_log(options_->log_functor, "%s", text.c_str());
}

}  // namespace segdl
