// Drives one download on a task of its own: file information, slices,
// transfer loop, completion. Its options are its own copy.
#pragma once
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "downloader/options.h"
#include "downloader/reporters.h"
#include "downloader/scoped_curl.h"
#include "downloader/slice_manager.h"

namespace segdl {

// The answer of the file-information request.
struct FileInfo {
  bool accept_ranges = true;
  std::int64_t file_size = -1;
  std::string content_md5;
  std::string redirect_url;
};

class EntryHandler {
 public:
  explicit EntryHandler(const Options& options);
  virtual ~EntryHandler();
  EntryHandler(const EntryHandler&) = delete;
  EntryHandler& operator=(const EntryHandler&) = delete;

  // Marks the download running, then launches it; the handler must live until the task has ended.
  std::shared_future<Result> start();
  // Asks the download to end; returns at once. Safe from any thread.
  void stop();
  bool running() const { return running_.load() != 0; }
  // True once stop() asked the running download to end.
  bool stop_requested() const { return stop_.load(); }
  // True once the task has delivered its result.
  bool ended() const;
  std::shared_future<Result> task() const { return async_task_; }

 private:
  Result run();
  Result download_loop();
  bool query_file_info(const std::string& url, FileInfo& info);
  // Runs the file-information transfer on the multi handle, so a stop ends it at once.
  long perform_file_info(CURL* curl);
  void collect_finished_slices();
  void release_multi();

  std::shared_future<Result> async_task_;
  std::shared_ptr<Options> options_;
  std::shared_ptr<SliceManager> slice_manager_;
  std::shared_ptr<ProgressHandler> progress_handler_;
  std::shared_ptr<SpeedHandler> speed_handler_;
  CURLM* multi_ = nullptr;  // written by the task under wake_mutex_
  std::shared_ptr<ScopedCurl> file_info_curl_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> pause_{false};
  std::atomic<std::int32_t> running_{0};
  std::mutex wake_mutex_;
};

}  // namespace segdl
