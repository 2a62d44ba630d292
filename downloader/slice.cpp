/*
 * A Slice fetches one byte range, begin_ to end_ (or to the file's end when end_ is -1), into the
 * target file shared through its SliceManager. capacity_ counts bytes already on disk, so each
 * start requests from begin_ + capacity_. start adds an easy handle to the caller's multi handle;
 * libcurl then calls on_header_line and on_received_data, which check status and Content-Range
 * before bytes go to the cache or the file. stop detaches the transfer and keeps or drops the
 * bytes by unfinished_slice_policy. lock_ is recursive because on_received_data and stop reach
 * code that takes it again.
 */
#include "downloader/slice.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>

#include "downloader/curl_setup.h"
#include "downloader/http_headers.h"
#include "downloader/slice_manager.h"
#include "downloader/write_log.h"

namespace segdl {

namespace {

std::size_t __SliceWriteBodyCallback(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t n = size * count;
  // Returning less than n makes libcurl end the transfer with a write error, which is how a
  // refused or overflowing body stops.
  return static_cast<Slice*>(user)->on_received_data(data, static_cast<std::int64_t>(n)) ? n : 0;
}

std::size_t __SliceHeaderCallback(char* data, std::size_t size, std::size_t count, void* user) {
  // Always the full size, so header lines never end a transfer.
  static_cast<Slice*>(user)->on_header_line(data, size * count);
  return size * count;
}

}  // namespace

Slice::Slice(std::int32_t index, std::int64_t begin, std::int64_t end, std::int64_t capacity,
             std::shared_ptr<SliceManager> manager)
    : index_(index), begin_(begin), end_(end), capacity_(capacity), slice_manager_(std::move(manager)) {
  // A slice read back with all its bytes starts COMPLETED and is not fetched again.
  status_ = complete() ? COMPLETED : IDLE;
}

Slice::~Slice() { release_transfer(nullptr); }

// An open end never counts as complete.
bool Slice::complete() const { return end_ != -1 && end_ - begin_ + 1 == present(); }

void Slice::release_transfer(CURLM* multi) {
  if (curl_ == nullptr) return;
  // A null multi only frees the handle; that suits a handle never added and the destructor, which
  // has no multi handle, so an added transfer must be detached through stop first.
  if (multi != nullptr) {
    const CURLMcode code = curl_multi_remove_handle(multi, curl_);
    if (code != CURLM_OK && code != CURLM_CALL_MULTI_PERFORM && slice_manager_ && slice_manager_->options())
      write_log(slice_manager_->options()->log_functor, "curl_multi_remove_handle failed: %ld(%s).\n",
                static_cast<long>(code), curl_multi_strerror(code));
  }
  curl_slist_free_all(header_chunk_);
  header_chunk_ = nullptr;
  curl_easy_cleanup(curl_);
  curl_ = nullptr;
}

Result Slice::start(CURLM* multi, std::int64_t cache_size, std::int64_t max_speed) {
  if (!slice_manager_ || slice_manager_->options() == nullptr) return UNKNOWN_ERROR;
  const Options& options = *slice_manager_->options();
  const LogFunctor& log = options.log_functor;
  status_ = DOWNLOADING;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    cache_size_ = cache_size > 0 ? cache_size : 0;
    cache_used_ = 0;
    cache_.reset();
    if (cache_size_ > 0) {
      try {
        // The cache is uninitialised memory; only its first cache_used_ bytes are ever read.
        cache_ = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(cache_size_));
      } catch (...) {
        cache_size_ = 0;  // works on without a cache
      }
    }
    // Example: begin 1000, capacity 300 and end 1999 request "1300-1999", and only a 206 whose
    // Content-Range starts at 1300 is accepted.
    request_from_ = begin_ + capacity_.load();
    http_status_ = 0;
    content_range_start_ = -1;
    overflow_ = false;
    rejected_logged_ = false;
  }

  curl_ = curl_easy_init();
  if (curl_ == nullptr) {
    write_log(log, "curl_easy_init failed.\n");
    std::lock_guard<std::recursive_mutex> lock(lock_);
    cache_.reset();
    cache_size_ = 0;
    status_ = FAILED;
    return INIT_CURL_FAILED;
  }

  const std::string& redirect_url = slice_manager_->redirect_url();
  // A non-empty redirect_url from the manager is used in place of options.url.
  const std::string& url = redirect_url.length() > 0 ? redirect_url : options.url;
  CurlSetter set(curl_, log);
  set(CURLOPT_VERBOSE, 0L, "curl_easy_setopt(curl_, CURLOPT_VERBOSE, 0L)");
  set(CURLOPT_URL, url.c_str(),
      "curl_easy_setopt(curl_, CURLOPT_URL, (redirect_url.length() > 0 ? redirect_url.c_str() : url.c_str()))");
  set_transport(set, url, options,
                "curl_easy_setopt(curl_, CURLOPT_PROXY, slice_manager_->options()->proxy.c_str())");
  set(CURLOPT_NOSIGNAL, 1L, "curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L)");
  set(CURLOPT_FOLLOWLOCATION, 1L, "curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L)");
  // With min_speed -1 the stall timings apply: by default less than 1 byte per second for 60
  // seconds ends the transfer.
  if (options.min_speed == -1) {
    set(CURLOPT_LOW_SPEED_LIMIT, options.timings.stall_bytes_per_second,
        "curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 0L)");
    set(CURLOPT_LOW_SPEED_TIME, options.timings.stall_seconds, "curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, 0L)");
  } else {
    set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.min_speed),
        "curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, slice_manager_->options()->min_speed)");
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.min_speed_duration),
        "curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, slice_manager_->options()->min_speed_duration)");
  }
  set(CURLOPT_NOPROGRESS, 1L, "curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 1L)");
  if (max_speed > 0)
    set(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(max_speed),
        "curl_easy_setopt(curl_, CURLOPT_MAX_RECV_SPEED_LARGE, (curl_off_t)max_speed)");
  set(CURLOPT_FORBID_REUSE, 0L, "curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 0L)");
  set(CURLOPT_WRITEFUNCTION, __SliceWriteBodyCallback,
      "curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, __SliceWriteBodyCallback)");
  set(CURLOPT_WRITEDATA, static_cast<void*>(this), "curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this)");
  set(CURLOPT_HEADERFUNCTION, __SliceHeaderCallback,
      "curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, __SliceHeaderCallback)");
  set(CURLOPT_HEADERDATA, static_cast<void*>(this), "curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this)");
  if (!options.http_headers.empty()) {
    header_chunk_ = header_list(options.http_headers);
    set(CURLOPT_HTTPHEADER, header_chunk_, "curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, header_chunk_)");
  }

  bool range_ok = true;
  const std::int64_t from = begin_ + capacity_.load();
  if (end_ == -1) {
    // Without an end, the request asks for everything from the offset onward.
    const CURLcode code = curl_easy_setopt(curl_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(from));
    write_log(log, "Slice<%d>, Range: %lld-INFINITE.\n", index_, static_cast<long long>(from));
    if (code != CURLE_OK) {
      write_log(log, "CURLOPT_RESUME_FROM_LARGE failed: %ld(%s).\n", static_cast<long>(code), curl_easy_strerror(code));
      range_ok = false;
    }
  } else {
    char range[64] = {};
    std::snprintf(range, sizeof range, "%lld-%lld", static_cast<long long>(from), static_cast<long long>(end_));
    if (range[0] != '\0') {
      const CURLcode code = curl_easy_setopt(curl_, CURLOPT_RANGE, range);
      write_log(log, "Slice<%d>, Range: %s.\n", index_, range);
      if (code != CURLE_OK) {
        write_log(log, "CURLOPT_RANGE failed: %ld(%s).\n", static_cast<long>(code), curl_easy_strerror(code));
        range_ok = false;
      }
    }
  }
  Result failure = SUCCESSED;
  if (!range_ok) {
    failure = SET_CURL_OPTION_FAILED;
  } else if (const CURLMcode code = curl_multi_add_handle(multi, curl_); code != CURLM_OK) {
    write_log(log, "curl_multi_add_handle failed: %ld(%s).\n", static_cast<long>(code), curl_multi_strerror(code));
    failure = ADD_CURL_HANDLE_FAILED;
  }
  if (failure != SUCCESSED) {
    // null: the handle was never added to the multi handle, or adding it failed.
    release_transfer(nullptr);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    cache_.reset();
    cache_size_ = 0;
    status_ = FAILED;
  }
  return failure;
}

void Slice::on_header_line(const char* data, std::size_t length) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (const long code = status_code_of(data, length); code != 0) {
    // A new response along the redirects: only the last one counts.
    http_status_ = code;
    content_range_start_ = -1;
    return;
  }
  std::string name, value;
  if (split_header(data, length, name, value) && name == "content-range") content_range_start_ = content_range_start(value);
}

bool Slice::response_accepted() const {
  // A 206 counts only when it starts exactly at request_from_; below, a slice 0-999 of a 1000-byte
  // file may also take a 200, and any other status is refused.
  if (http_status_ == 206) return content_range_start_ == request_from_;
  // A plain answer is the whole file: right only for a range that starts at 0 and covers it.
  if (http_status_ == 200)
    return request_from_ == 0 && (end_ == -1 || (slice_manager_ && end_ == slice_manager_->file_size() - 1));
  return false;
}

// Needs lock_ held. cache_used_ is cleared first, so a failed write drops the cached bytes;
// capacity_ grows by what reached the disk, written right after the bytes already there.
bool Slice::write_cache_locked() {
  const std::int64_t k = cache_used_.load();
  cache_used_ = 0;
  if (k < 1) return true;
  auto file = slice_manager_ ? slice_manager_->target_file() : nullptr;
  const std::int64_t w = file ? file->write(begin_ + capacity_.load(), cache_.get(), k) : 0;
  capacity_ += w;
  return w == k;
}

bool Slice::on_received_data(const char* data, std::int64_t length) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (data == nullptr || length == 0) return true;
  if (!slice_manager_) return false;
  const LogFunctor& log = slice_manager_->options()->log_functor;
  if (!response_accepted()) {
    // The refusal is logged once per start, though each later chunk is refused too.
    if (!rejected_logged_)
      write_log(log, "Slice<%d> response refused, HTTP code: %ld, range start: %lld.\n", index_, http_status_,
                static_cast<long long>(content_range_start_));
    rejected_logged_ = true;
    return false;
  }
  auto file = slice_manager_->target_file();
  if (!file) return false;

  std::int64_t n = length;
  if (end_ != -1) {
    // Example: range 0-99 with 60 on disk and 30 cached leaves 10; a 25-byte chunk keeps 10, sets
    // overflow_, and the transfer ends below.
    const std::int64_t room = end_ - begin_ + 1 - capacity_.load() - cache_used_.load();
    if (n > room) {
      n = room > 0 ? room : 0;  // never past the range, into the neighbour's bytes
      overflow_ = true;
    }
  }
  bool ok = true;
  if (n > 0) {
    if (cache_size_ > 0) {
      // Fits: appended to the cache.
      if (cache_size_ - cache_used_.load() >= n) {
        std::memcpy(cache_.get() + cache_used_.load(), data, static_cast<std::size_t>(n));
        cache_used_ += n;
      } else if (!write_cache_locked()) {
        ok = false;
      } else if (n <= cache_size_) {
        std::memcpy(cache_.get(), data, static_cast<std::size_t>(n));
        cache_used_ = n;
      } else {
        const std::int64_t w = file->write(begin_ + capacity_.load(), data, n);
        capacity_ += w;
        if (w != n) {
          write_log(log, "Warning: only write a part of buffer to file: %lld/%lld.\n", static_cast<long long>(w),
                    static_cast<long long>(n));
          ok = false;
        }
      }
    } else {
      const std::int64_t w = file->write(begin_ + capacity_.load(), data, n);
      capacity_ += w;
      ok = w == n;
    }
  }
  // overflow_ stays set until the next start, so after an overflow every later chunk ends the
  // transfer.
  if (overflow_) {
    write_log(log, "Slice<%d> received more bytes than its range.\n", index_);
    return false;
  }
  return ok;
}

bool Slice::flush_cache() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Nothing to write when the slice runs without a cache or the cache is empty.
  if (cache_size_ <= 0) return true;
  const std::int64_t k = cache_used_.load();
  if (k < 1) return true;
  const std::int64_t before = capacity_.load();
  const bool ok = write_cache_locked();
  if (!ok && slice_manager_)
    write_log(slice_manager_->options()->log_functor, "Slice[%d] flush to disk failed: %lld/%lld.\n", index_,
              static_cast<long long>(capacity_.load() - before), static_cast<long long>(k));
  return ok;
}

Result Slice::stop(CURLM* multi) {
  // The transfer is detached and its handle freed before the cache is judged.
  release_transfer(multi);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Result result = SUCCESSED;
  bool keep = true;
  // Only a running or failed slice may lose bytes; an idle or completed one always keeps them.
  // Example: policy 1 keeps a stopped slice's bytes but drops a failed one's; policy 2 keeps both.
  if (status_ == DOWNLOADING || status_ == FAILED) {
    const std::int32_t policy = slice_manager_ ? slice_manager_->options()->unfinished_slice_policy : 0;
    // An open end means no size or no ranges: a later request from the middle
    // would get the whole file, which the slice refuses, so it starts over.
    keep = end_ != -1 && policy != 0 && !(policy == 1 && status_ == FAILED);
  }
  if (keep) {
    if (!flush_cache()) result = FLUSH_TMP_FILE_FAILED;
  } else {
    // With capacity_ 0 the next start asks for the range from begin_ again.
    capacity_ = 0;
    cache_used_ = 0;
  }
  // The cache is freed whether the bytes were kept or dropped; start allocates a new one.
  cache_.reset();
  cache_size_ = 0;
  cache_used_ = 0;
  return result;
}

}  // namespace segdl
