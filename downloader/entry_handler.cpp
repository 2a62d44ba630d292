/*
 * Runs one download. start launches run on an async task, and run calls download_loop and then
 * always releases the multi handle, clears the flags, drops the reporters and slices, and calls
 * the result function. download_loop creates a multi handle, fetches the file information on it
 * with retries, restores or creates slices, and starts up to thread_num transfers. It then loops:
 * it polls, flushes caches and the index on a timer, collects finished transfers and schedules
 * idle, failed or unknown-size slices, and finally calls finalize. stop may come from any thread:
 * it sets flags and wakes the poll under wake_mutex_, which also guards multi_ while it is
 * published and cleaned up.
 */
#include "downloader/entry_handler.h"

#include <curl/curl.h>

#include <chrono>

#include "downloader/curl_setup.h"
#include "downloader/digests.h"
#include "downloader/file_utils.h"
#include "downloader/http_headers.h"
#include "downloader/write_log.h"

namespace segdl {

namespace {

// libcurl calls this once per header line. With redirects followed, every response sends its own
// status line and headers, so a status line resets the fields and only the last response's values
// remain. Returning n keeps the transfer going.
std::size_t __WriteHeaderCallback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* info = static_cast<FileInfo*>(user);
  const std::size_t n = size * count;
  if (status_code_of(data, n) != 0) {
    // Each response along the redirects describes itself; only the last one counts.
    info->accept_ranges = true;
    info->file_size = -1;
    info->content_md5.clear();
    return n;
  }
  std::string name, value;
  if (!split_header(data, n, name, value)) return n;
  if (name == "content-length")
    info->file_size = parse_content_length(value);
  else if (name == "content-md5")
    info->content_md5 = value;
  else if (name == "accept-ranges" && equals_ignore_case(value, "none"))
    info->accept_ranges = false;
  return n;
}

// The body of a GET request is discarded; returning the full size keeps libcurl from aborting the
// transfer.
std::size_t __WriteBodyCallback(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

// The options are copied into a shared_ptr, and the slice manager and reporters are given a raw
// pointer to that copy.
EntryHandler::EntryHandler(const Options& options) : options_(std::make_shared<Options>(options)) {}

EntryHandler::~EntryHandler() {
  // run uses this object, so the destructor must wait for the task before the members go away.
  stop();
  if (async_task_.valid()) async_task_.wait();
}

bool EntryHandler::ended() const {
  return !async_task_.valid() || async_task_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::shared_future<Result> EntryHandler::start() {
  // Before the task exists, so a stop that follows at once is never lost.
  options_->stop_event->reset();
  // running_ is set before the task is launched because stop() does nothing unless running_ is 1;
  // a stop issued right after start therefore takes effect.
  pause_ = false;
  stop_ = false;
  running_ = 1;
  async_task_ = std::async(std::launch::async, [this] { return run(); }).share();
  return async_task_;
}

void EntryHandler::stop() {
  // Sets stop_, which the loops poll, and stop_event, which the timed waits watch. It then wakes
  // curl_multi_poll, holding wake_mutex_ so that multi_ cannot be cleaned up in the middle of the
  // call.
  if (running_.load() != 1) return;
  stop_ = true;
  options_->stop_event->set();
  std::lock_guard<std::mutex> lock(wake_mutex_);
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

Result EntryHandler::run() {
  // Stays UNKNOWN_ERROR when download_loop throws.
  Result result = UNKNOWN_ERROR;
  try {
    result = download_loop();
  } catch (const std::exception& e) {
    write_log(options_->log_functor, "Download ended by an exception: %s.\n", e.what());
  } catch (...) {
    write_log(options_->log_functor, "Download ended by an exception.\n");
  }
  // The multi handle is released before the slices are cleared, because release_multi looks up
  // each slice's easy handle. Clearing running_ turns later stop() calls into no-ops, and
  // stop_event wakes anyone still waiting.
  release_multi();
  running_ = 0;
  options_->stop_event->set();
  speed_handler_.reset();
  progress_handler_.reset();
  if (slice_manager_) slice_manager_->clear();
  slice_manager_.reset();
  if (options_->result_functor) {
    try {
      options_->result_functor(result);
    } catch (...) {
      // The result stands whatever the caller's function does.
    }
  }
  return result;
}

void EntryHandler::release_multi() {
  if (multi_ == nullptr) return;
  // Each slice's easy handle is removed before curl_multi_cleanup; only the cleanup and the reset
  // to null are done under the lock that stop() takes.
  if (slice_manager_)
    for (auto& slice : slice_manager_->slices())
      if (slice->curl() != nullptr) curl_multi_remove_handle(multi_, slice->curl());
  std::lock_guard<std::mutex> lock(wake_mutex_);
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

long EntryHandler::perform_file_info(CURL* curl) {
  if (const CURLMcode code = curl_multi_add_handle(multi_, curl); code != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  // Each pass checks both stop sources first and reports a stop as CURLE_ABORTED_BY_CALLBACK. A
  // pass waits at most 1000 ms in poll, and stop() cuts that wait short through curl_multi_wakeup.
  for (bool done = false; !done;) {
    if (stop_.load() || (options_->user_stop_event != nullptr && options_->user_stop_event->is_set())) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) {
        result = msg->data.result;
        done = true;
      }
    }
    if (!done) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  // The handle is removed even after an abort, because the same easy handle is reused by the next
  // attempt.
  curl_multi_remove_handle(multi_, curl);
  return result;
}

bool EntryHandler::query_file_info(const std::string& url, FileInfo& info) {
  if (!options_) return false;
  const Options& o = *options_;
  const LogFunctor& log = o.log_functor;
  // One easy handle serves every attempt; curl_easy_reset clears the options of the previous
  // attempt before they are set again.
  if (!file_info_curl_) file_info_curl_ = std::make_shared<ScopedCurl>();
  CURL* curl = file_info_curl_->get();
  if (curl == nullptr) {
    write_log(log, "curl_easy_init failed.\n");
    return false;
  }
  curl_easy_reset(curl);
  CurlSetter set(curl, log);
  set(CURLOPT_VERBOSE, 0L, "curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L)");
  set(CURLOPT_NOSIGNAL, 1L, "curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L)");
  set(CURLOPT_URL, url.c_str(), "curl_easy_setopt(curl, CURLOPT_URL, url.c_str())");
  if (o.fetch_file_info_head_method)
    set(CURLOPT_NOBODY, 1L, "curl_easy_setopt(curl, CURLOPT_NOBODY, 1L)");
  else
    set(CURLOPT_NOBODY, 0L, "curl_easy_setopt(curl, CURLOPT_NOBODY, 0L)");
  set(CURLOPT_FOLLOWLOCATION, 1L, "curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L)");
  set_transport(set, url, o, "curl_easy_setopt(curl, CURLOPT_PROXY, options_->proxy.c_str())");
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.network_conn_timeout),
      "curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options_->network_conn_timeout)");
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(o.timings.file_info_timeout.count()),
      "curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, file_info_timeout)");
  set(CURLOPT_WRITEFUNCTION, __WriteBodyCallback,
      "curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, __WriteBodyCallback)");
  set(CURLOPT_HEADERFUNCTION, __WriteHeaderCallback,
      "curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, __WriteHeaderCallback)");
  set(CURLOPT_HEADERDATA, static_cast<void*>(&info), "curl_easy_setopt(curl, CURLOPT_HEADERDATA, (void*)&fileInfo)");
  curl_slist* headers = nullptr;
  if (!o.http_headers.empty()) {
    headers = header_list(o.http_headers);
    set(CURLOPT_HTTPHEADER, headers, "curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerChunk)");
  }

  const auto code = static_cast<CURLcode>(perform_file_info(curl));
  // The option is cleared before the list is freed, so the handle never keeps a pointer to freed
  // memory.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_slist_free_all(headers);
  if (code != CURLE_OK) {
    write_log(log, "curl_easy_perform failed, CURLcode: %ld(%s).\n", static_cast<long>(code), curl_easy_strerror(code));
    return false;
  }
  char* redirect = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr)
    info.redirect_url = redirect;
  long status = 0;
  if (const CURLcode c = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status); c != CURLE_OK) {
    write_log(log, "Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld(%s).\n", static_cast<long>(c), curl_easy_strerror(c));
    return false;
  }
  // Only 200 and 350 count as success; any other status fails this attempt.
  if (status != 200 && status != 350) {
    write_log(log, "HTTP response code error, code: %ld.\n", status);
    return false;
  }
  return true;
}

Result EntryHandler::download_loop() {
  Options& o = *options_;
  const LogFunctor& log = o.log_functor;
  write_log(log, "URL: %s.\n", o.url.c_str());
  write_log(log, "Thread number: %d.\n", o.thread_num);
  write_log(log, "Disk Cache Size: %ld.\n", static_cast<long>(o.disk_cache_size));
  write_log(log, "Target file path: %s.\n", o.target_file_path.c_str());
  write_log(log, "Fetching file size...\n");

  {
    // The handle is created and configured without the lock and then published under wake_mutex_,
    // so stop() sees either null or a ready handle.
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
      write_log(log, "curl_multi_init failed.\n");
      return INIT_CURL_MULTI_FAILED;
    }
    // No more connections than transfers at once.
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(o.thread_num));
    std::lock_guard<std::mutex> lock(wake_mutex_);
    multi_ = multi;
  }

  FileInfo info;
  bool have_info = false;
  // The request is tried 1 + fetch_file_info_retry_times times, with no pause between tries: a
  // retry count of 2 gives 3 tries. After a stop, each remaining try aborts on its first pass.
  for (std::int32_t attempt = 0; attempt < 1 + o.fetch_file_info_retry_times; ++attempt) {
    if (query_file_info(o.url, info)) {
      have_info = true;
      break;
    }
    write_log(log, "Fetching file size failed, retry...\n");
  }
  if (!have_info) {
    write_log(log, "Fetch file size failed.\n");
    // A stop during the request is a cancellation, not a server failure.
    return stop_.load() || (o.user_stop_event != nullptr && o.user_stop_event->is_set()) ? CANCELED
                                                                                        : FETCH_FILE_INFO_FAILED;
  }
  write_log(log, "File size: %lld.\n", static_cast<long long>(info.file_size));

  // An empty remote file just creates an empty target, with no slices and no index.
  if (info.file_size == 0) return create_fixed_size_file(o.target_file_path, 0) ? SUCCESSED : CREATE_TARGET_FILE_FAILED;

  write_log(log, "Content MD5: %s.\n", info.content_md5.c_str());
  write_log(log, "Redirect URL: %s.\n", info.redirect_url.c_str());
  slice_manager_ = std::make_shared<SliceManager>(&o, info.redirect_url);
  // A resume index that matches this size and MD5 keeps the old slices; otherwise fresh slices are
  // created, and accept_ranges decides whether the file may be split.
  if (slice_manager_->restore_from_index(info.file_size, info.content_md5) != SUCCESSED) {
    slice_manager_->set_file_size(info.file_size);
    slice_manager_->set_content_md5(info.content_md5);
    if (const Result r = slice_manager_->create_slices(info.accept_ranges); r != SUCCESSED) return r;
  }

  if (slice_manager_->verify_all_slices(false) == SUCCESSED) {
    write_log(log, "All of slices have been downloaded.\n");
    // A wanted digest is still checked: the bytes may never have been.
    return slice_manager_->finalize_download(true, nullptr);
  }

  auto& slices = slice_manager_->slices();
  // n counts the idle, incomplete slices, capped at thread_num, and the cache and speed limits are
  // shared out among them. For example, an 8388608-byte cache with 3 such slices and thread_num 8
  // gives 2796202 bytes each. n = 0 falls back to the whole amount, and a max_speed of -1 means no
  // limit.
  std::int64_t n = 0;
  for (auto& s : slices)
    if (s->status() == IDLE && !s->complete()) ++n;
  if (n > o.thread_num) n = o.thread_num;
  const std::int64_t cache_per_slice = n > 0 ? o.disk_cache_size / static_cast<std::int32_t>(n) : o.disk_cache_size;
  const std::int64_t speed_per_slice =
      o.max_speed == -1 ? -1 : (n > 0 ? o.max_speed / static_cast<std::int32_t>(n) : o.max_speed);
  write_log(log, "Disk cache per slice: %lld.\n", static_cast<long long>(cache_per_slice));
  write_log(log, "Max speed per slice: %lld.\n", static_cast<long long>(speed_per_slice));

  int started = 0;
  // Up to thread_num idle slices are started, and any start failure ends the whole download with
  // that result.
  for (std::int32_t i = 0; i < o.thread_num; ++i) {
    auto slice = slice_manager_->find_slice_by_status(IDLE);
    if (!slice) break;
    slice->set_status(SCHEDULED);
    if (const Result r = slice->start(multi_, cache_per_slice, speed_per_slice); r != SUCCESSED) {
      write_log(log, "Slice<%d> start downloading failed: %s.\n", slice->index(), result_name(r));
      return r;
    }
    write_log(log, "Slice<%d> start downloading.\n", slice->index());
    ++started;
  }
  if (started == 0) {
    write_log(log, "No available slice.\n");
    return UNKNOWN_ERROR;
  }

  // Progress and speed reporters are built only when a function was given for them.
  if (o.progress_functor) progress_handler_ = std::make_shared<ProgressHandler>(&o, slice_manager_);
  if (o.speed_functor)
    speed_handler_ = std::make_shared<SpeedHandler>(slice_manager_->downloaded_bytes(), &o, slice_manager_);

  // How long a pass may wait for its sockets: libcurl's own timer, at most 1 s.
  // Without a timer the wait stays short, since libcurl can hold the last bytes
  // of a response in its TLS buffers with no socket left to watch.
  auto pass_wait_ms = [this] {
    long t = -1;
    curl_multi_timeout(multi_, &t);
    // For example, t=-1 gives 1 ms, t=0 gives 0 (return at once), t=250 gives 250 and t=5000 gives
    // 1000.
    return t < 0 ? 1 : (t < 1000 ? static_cast<int>(t) : 1000);
  };

  int running = 0;
  // This first perform starts the added transfers before the first poll.
  curl_multi_perform(multi_, &running);
  write_log(log, "Start downloading.\n");
  auto last_flush = std::chrono::steady_clock::now();

  bool started_now = false;
  do {
    started_now = false;
    // A pause waits in 50 ms steps on stop_event and gives up early when either stop source is
    // set; the check that follows then ends the loop.
    while (pause_.load()) {
      if (o.stop_event->wait(50)) break;
      if (o.user_stop_event != nullptr && o.user_stop_event->is_set()) break;
    }
    if (o.stop_requested()) break;

    // The caches are written and the index is saved on a timer, so a later run can resume from the
    // index.
    if (std::chrono::steady_clock::now() - last_flush >= o.timings.flush_interval) {
      for (auto& s : slices) s->flush_cache();
      slice_manager_->write_index_file();
      last_flush = std::chrono::steady_clock::now();
    }

    // A poll failure ends the loop, and finalize still runs afterwards.
    if (const CURLMcode code = curl_multi_poll(multi_, nullptr, 0, pass_wait_ms(), nullptr); code != CURLM_OK) {
      write_log(log, "curl_multi_poll failed, code: %ld(%s).\n", static_cast<long>(code), curl_multi_strerror(code));
      break;
    }
    curl_multi_perform(multi_, &running);

    // A free transfer slot triggers collection and then one scheduling choice per pass. An idle
    // slice is preferred, then a failed one still under slice_max_failed_times. A slice of unknown
    // size is decided only once nothing is downloading.
    if (running < o.thread_num) {
      collect_finished_slices();
      std::shared_ptr<Slice> chosen = slice_manager_->find_slice_by_status(IDLE);
      if (!chosen) {
        if (auto failed = slice_manager_->find_slice_by_status(FAILED)) {
          if (failed->complete()) {
            failed->set_status(COMPLETED);  // every byte of it arrived before the failure
          } else if (failed->failed_times() < o.slice_max_failed_times) {
            chosen = failed;
            write_log(log, "Re-download slice<%d>.\n", failed->index());
          }
        } else if (!slice_manager_->find_slice_by_status(DOWNLOADING)) {
          if (auto unknown = slice_manager_->find_slice_by_status(FINISHED_SIZE_UNKNOWN)) {
            // With a known file size and bytes still missing, the unknown-size slice is retried or
            // marked FAILED; otherwise it is taken as complete.
            if (slice_manager_->file_size() != -1 && slice_manager_->verify_all_slices(false) != SUCCESSED) {
              // Bytes are missing: another try, counted like a failure.
              if (unknown->failed_times() < o.slice_max_failed_times) {
                unknown->count_failure();
                chosen = unknown;
                write_log(log, "Re-download slice<%d>.\n", unknown->index());
              } else {
                unknown->set_status(FAILED);
              }
            } else {
              unknown->set_status(COMPLETED);
            }
          }
        }
      }
      if (chosen) {
        chosen->set_status(SCHEDULED);
        // The limits are split by the transfers running after this one is added: 8 MiB with 3
        // running gives 2 MiB.
        const std::int64_t cache = o.disk_cache_size / (running + 1);
        const std::int64_t speed = o.max_speed == -1 ? -1 : o.max_speed / (running + 1);
        if (const Result r = chosen->start(multi_, cache, speed); r != SUCCESSED) {
          chosen->count_failure();  // a start that always fails must not restart forever
          write_log(log, "Slice<%d> start downloading failed: %s.\n", chosen->index(), result_name(r));
          // Forcing running to at least 1 keeps the do-while from exiting on this pass, so a later
          // pass can try again.
          if (running <= 0) running = 1;
        } else {
          // With nothing running before, perform is called so that running counts the new
          // transfer.
          if (running <= 0) curl_multi_perform(multi_, &running);
          write_log(log, "Slice<%d> start downloading.\n", chosen->index());
          started_now = true;  // it may have ended already: the next pass collects it
        }
      }
    }
  } while (running > 0 || pause_.load() || started_now);

  write_log(log, "Downloading end.\n");
  // Finalize runs while the multi handle still exists; the handle is released only afterwards.
  Result result = slice_manager_->finalize_download(true, multi_);
  release_multi();
  running_ = 0;
  // Any failure after a stop is reported as CANCELED, even if finalize gave some other code.
  if (result == SUCCESSED)
    write_log(log, "All success!\n");
  else if (stop_.load() || (o.user_stop_event != nullptr && o.user_stop_event->is_set()))
    result = CANCELED;
  return result;
}

void EntryHandler::collect_finished_slices() {
  const LogFunctor& log = options_->log_functor;
  int left = 0;
  // Drains every queued message on each call; the remaining count is not used.
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode code = msg->data.result;  // the message is gone once its handle is removed
    std::shared_ptr<Slice> slice;
    // The easy handle is matched to its slice by a linear search, and messages for handles that
    // belong to no slice are skipped.
    for (auto& s : slice_manager_->slices())
      if (s->curl() == easy) {
        slice = s;
        break;
      }
    if (!slice) continue;
    // A libcurl error, or a refused response on an incomplete slice, counts as a failure. A slice
    // with a known end is COMPLETED only if all of its bytes arrived. An unknown end (-1) becomes
    // FINISHED_SIZE_UNKNOWN and is judged later in the loop.
    if (code != CURLE_OK) {
      write_log(log, "Slice<%d> download failed %ld(%s).\n", slice->index(), static_cast<long>(code),
                curl_easy_strerror(code));
      slice->set_status(FAILED);
      slice->count_failure();
    } else if (!slice->response_accepted() && !slice->complete()) {
      write_log(log, "Slice<%d> response refused, HTTP code: %ld.\n", slice->index(), slice->http_status());
      slice->set_status(FAILED);
      slice->count_failure();
    } else if (slice->end() != -1) {
      if (slice->complete()) {
        slice->set_status(COMPLETED);
      } else {
        slice->set_status(FAILED);
        slice->count_failure();
      }
    } else {
      slice->set_status(FINISHED_SIZE_UNKNOWN);
    }
    // The slice is stopped against the multi handle only after its status has been set.
    slice->stop(multi_);
  }
}

}  // namespace segdl
