// One byte range of the remote file, transferred by its own easy handle into
// a memory cache that is written into the temporary file at its offset.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "downloader/result.h"

typedef void CURL;
typedef void CURLM;
struct curl_slist;

namespace segdl {

class SliceManager;

enum SliceStatus : std::int32_t {
  IDLE = 0,
  SCHEDULED = 1,
  DOWNLOADING = 2,
  FAILED = 3,
  COMPLETED = 4,
  FINISHED_SIZE_UNKNOWN = 5,
};

class Slice {
 public:
  Slice(std::int32_t index, std::int64_t begin, std::int64_t end, std::int64_t capacity,
        std::shared_ptr<SliceManager> manager);
  virtual ~Slice();

  Result start(CURLM* multi, std::int64_t cache_size, std::int64_t max_speed);
  Result stop(CURLM* multi);
  bool flush_cache();
  bool on_received_data(const char* data, std::int64_t length);
  // One response header line of the transfer.
  void on_header_line(const char* data, std::size_t length);
  // The final response may be written at this slice's next byte.
  bool response_accepted() const;

  std::int32_t index() const { return index_; }
  std::int64_t begin() const { return begin_; }
  std::int64_t end() const { return end_; }
  std::int64_t capacity() const { return capacity_.load(); }
  std::int64_t cache_used() const { return cache_used_.load(); }
  // Bytes of the range present (on disk or cached).
  std::int64_t present() const { return capacity_.load() + cache_used_.load(); }
  bool complete() const;
  CURL* curl() const { return curl_; }
  SliceStatus status() const { return status_; }
  void set_status(SliceStatus status) { status_ = status; }
  std::int32_t failed_times() const { return failed_times_; }
  void count_failure() { ++failed_times_; }
  // Bytes arrived past the range's end (the transfer was ended for it).
  bool overflowed() const { return overflow_; }
  long http_status() const { return http_status_; }
  void release_manager() { slice_manager_.reset(); }

 private:
  bool write_cache_locked();
  void release_transfer(CURLM* multi);

  std::int32_t index_;
  std::int64_t begin_;
  std::int64_t end_;
  std::atomic<std::int64_t> capacity_;
  CURL* curl_ = nullptr;
  curl_slist* header_chunk_ = nullptr;
  std::int64_t cache_size_ = 0;
  std::atomic<std::int64_t> cache_used_{0};
  std::unique_ptr<char[]> cache_;  // not zeroed: every byte is written before it is read
  SliceStatus status_ = IDLE;
  std::int32_t failed_times_ = 0;
  std::shared_ptr<SliceManager> slice_manager_;
  std::recursive_mutex lock_;

  // What the current transfer's final response said about itself.
  std::int64_t request_from_ = 0;
  long http_status_ = 0;
  std::int64_t content_range_start_ = -1;
  bool overflow_ = false;
  bool rejected_logged_ = false;
};

}  // namespace segdl
