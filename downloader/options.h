// What one download is asked to do. The downloader keeps one Options as the
// template; every download runs on its own copy, with its own stop event.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "downloader/event.h"
#include "downloader/result.h"

namespace segdl {

using LogFunctor = std::function<void(const std::string&)>;
using ResultFunctor = std::function<void(Result)>;
using ProgressFunctor = std::function<void(std::int64_t total, std::int64_t downloaded)>;
using SpeedFunctor = std::function<void(std::int64_t bytes)>;

// Intervals and limits that bound every wait. Tests shorten them; the
// defaults are what the installer runs with.
struct Timings {
  std::chrono::milliseconds flush_interval{10000};     // caches to disk and index written
  std::chrono::milliseconds progress_interval{500};
  std::chrono::milliseconds speed_interval{1000};
  std::chrono::milliseconds file_info_timeout{30000};  // whole file-info request
  long max_redirects = 10;
  // Applied when min_speed is -1: a transfer that moves less than this many
  // bytes per second for this long is given up (and retried).
  long stall_bytes_per_second = 1;
  long stall_seconds = 60;
  // How long a start waits for a stopped download's task to end before it
  // gives up with ALREADY_DOWNLOADING.
  std::chrono::milliseconds restart_wait{10000};
  // Seconds since 1970-01-01 UTC; empty: the system clock.
  std::function<std::int64_t()> now_seconds;
};

struct Options {
  Options();
  ~Options();
  // A copy is a new download's own record: it gets a fresh (set) stop event.
  Options(const Options& other);
  Options& operator=(const Options& other);

  bool redirected_url_check_enabled = true;
  bool content_md5_enabled = false;
  bool fetch_file_info_head_method = true;
  std::int32_t thread_num = 1;
  std::int32_t disk_cache_size = 20971520;
  std::int32_t max_speed = -1;
  std::int32_t min_speed = -1;
  std::int32_t min_speed_duration = 0;
  std::int32_t tmp_file_expired_time = -1;
  std::int32_t fetch_file_info_retry_times = 1;
  std::int32_t network_conn_timeout = 3000;
  std::int32_t slice_max_failed_times = 3;
  std::int32_t slice_policy = 0;
  std::int64_t slice_policy_value = 0;
  std::int32_t hash_verify_policy = 0;
  std::int32_t hash_type = 0;
  std::string hash_value;
  ResultFunctor result_functor;
  ProgressFunctor progress_functor;
  SpeedFunctor speed_functor;
  LogFunctor log_functor;
  std::unique_ptr<Event> stop_event;
  Event* user_stop_event = nullptr;  // owned by the caller
  std::string url;
  std::string target_file_path;
  std::map<std::string, std::string> http_headers;
  std::string proxy;
  // What a stopped or failed slice keeps of its bytes: 0 nothing, 1 nothing
  // when it failed, 2 all. A slice that gave up its bytes fetches its range
  // again from the start; completed slices always keep theirs.
  std::int32_t unfinished_slice_policy = 0;
  Timings timings;

  // True when stop_event or user_stop_event is set.
  bool stop_requested() const;
  std::int64_t now_seconds() const;
};

}  // namespace segdl
