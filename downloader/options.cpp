/*
 * Copying an Options copies every setting but always creates a new stop event, so no two copies
 * share one, while the caller's user_stop_event pointer is shared by all of them. now_seconds uses
 * the test clock in timings when one is set, else the system time.
 */
#include "downloader/options.h"

#include "platform/win/time.h"

namespace segdl {

Options::Options() : stop_event(std::make_unique<Event>()) {}
Options::~Options() = default;

// stop_event starts empty here and is filled by the assignment.
Options::Options(const Options& other) { *this = other; }

Options& Options::operator=(const Options& other) {
  if (this == &other) return *this;
  redirected_url_check_enabled = other.redirected_url_check_enabled;
  content_md5_enabled = other.content_md5_enabled;
  fetch_file_info_head_method = other.fetch_file_info_head_method;
  thread_num = other.thread_num;
  disk_cache_size = other.disk_cache_size;
  max_speed = other.max_speed;
  min_speed = other.min_speed;
  min_speed_duration = other.min_speed_duration;
  tmp_file_expired_time = other.tmp_file_expired_time;
  fetch_file_info_retry_times = other.fetch_file_info_retry_times;
  network_conn_timeout = other.network_conn_timeout;
  slice_max_failed_times = other.slice_max_failed_times;
  slice_policy = other.slice_policy;
  slice_policy_value = other.slice_policy_value;
  hash_verify_policy = other.hash_verify_policy;
  hash_type = other.hash_type;
  hash_value = other.hash_value;
  result_functor = other.result_functor;
  progress_functor = other.progress_functor;
  speed_functor = other.speed_functor;
  log_functor = other.log_functor;
  // The new Event starts set, so a copy reads as stopped until its event is reset.
  stop_event = std::make_unique<Event>();
  // Only the pointer is copied; the caller keeps ownership.
  user_stop_event = other.user_stop_event;
  url = other.url;
  target_file_path = other.target_file_path;
  http_headers = other.http_headers;
  proxy = other.proxy;
  unfinished_slice_policy = other.unfinished_slice_policy;
  timings = other.timings;
  return *this;
}

bool Options::stop_requested() const {
  // Either event alone stops the download; an empty stop_event is skipped.
  return (stop_event && stop_event->is_set()) || (user_stop_event != nullptr && user_stop_event->is_set());
}

std::int64_t Options::now_seconds() const {
  if (timings.now_seconds) return timings.now_seconds();
  win::FILETIME ft;
  win::GetSystemTimeAsFileTime(&ft);
  // FILETIME counts 100-nanosecond ticks, so dividing by 10000000 gives whole seconds.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000ull) - 11644473600ll;  // 1601 -> 1970
}

}  // namespace segdl
