// The segmented downloader: one remote file over parallel byte ranges into a
// target path, with a resume index beside the target.
//
//   segdl::Downloader d;
//   d.set_thread_count(8);
//   d.set_log_sink([](const std::string& line) { ... });
//   auto done = d.start(url, "C:\\dl\\a.7z", on_result, on_progress, on_speed);
//   segdl::Result r = done.get();
//
// One download at a time; every start, accepted or refused, ends in exactly
// one result (through the result function and the returned handle).
#pragma once
#include <future>
#include <memory>
#include <string>

#include "downloader/options.h"
#include "downloader/result.h"

namespace segdl {

class Downloader {
 public:
  Downloader();
  // Stops a running download and waits until its task has ended.
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Below 1 stores 1, above 100 keeps the old value; only while no download runs.
  void set_thread_count(std::int32_t count);
  void set_log_sink(LogFunctor log);
  // Replaces the other options (not the URL, target, function objects or
  // events, which start fills); refused while a download runs or for a thread
  // number outside 1..100, a negative connect time-out or retry count.
  Result set_options(const Options& options);

  // Refused with ALREADY_DOWNLOADING while a download runs; after stop, it
  // first waits (up to Timings::restart_wait) for the stopped download to end.
  std::shared_future<Result> start(const std::string& url, const std::string& target_file_path,
                                   ResultFunctor result_functor, ProgressFunctor progress_functor,
                                   SpeedFunctor speed_functor);
  // Asks the running download to end; returns at once. Safe from any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The percentage of a progress report for display: false while the total is
// unknown (-1) or 0, so no caller shows a negative or endless figure.
bool progress_percent(std::int64_t total, std::int64_t downloaded, double& percent);

// Deletes what an unfinished download of the target (a UTF-8 Windows path)
// left for a later run to resume from: its temporary file, its resume index
// and the index's side file. For when the target came another way. True when
// none of them is left.
bool remove_unfinished_download(const std::string& target_file_path);

}  // namespace segdl
