/*
 * Each handler starts a task of its own in its constructor that wakes every interval by waiting on
 * the copy's stop_event and returns once that event or the caller's user_stop_event is set. The
 * destructor waits for that task, so the stop event must be set before the handler is destroyed,
 * and the Options and SliceManager must outlive it.
 */
#include "downloader/reporters.h"

#include "downloader/downloader.h"
#include "downloader/slice_manager.h"

namespace segdl {

ProgressHandler::ProgressHandler(const Options* options, std::shared_ptr<SliceManager> manager)
    : options_(options), manager_(std::move(manager)) {
  // No task starts without both pointers; the destructor then has nothing to wait for.
  if (options_ && manager_) task_ = std::async(std::launch::async, [this] { report_loop(); });
}

ProgressHandler::~ProgressHandler() {
  if (task_.valid()) task_.wait();
  manager_.reset();
}

void ProgressHandler::report_loop() {
  for (;;) {
    // wait returns true once the event is set, which ends the loop; false after the interval means
    // another report.
    if (options_->stop_event->wait(options_->timings.progress_interval.count())) return;
    if (options_->user_stop_event != nullptr && options_->user_stop_event->is_set()) return;
    if (options_->progress_functor) {
      try {
        options_->progress_functor(manager_->file_size(), manager_->downloaded_bytes());
      } catch (...) {
        // The caller's failure does not end the reports.
      }
    }
  }
}

SpeedHandler::SpeedHandler(std::int64_t start_count, const Options* options, std::shared_ptr<SliceManager> manager)
    : start_count_(start_count), last_count_(start_count), options_(options), manager_(std::move(manager)) {
  if (options_ && manager_) task_ = std::async(std::launch::async, [this] { report_loop(); });
}

SpeedHandler::~SpeedHandler() {
  if (task_.valid()) task_.wait();
  manager_.reset();
}

void SpeedHandler::report_loop() {
  // Counting from start_count leaves out bytes already on disk at the start: resumed at 500 and at
  // 800 a second later, the first report is 300.
  last_count_ = start_count_;
  for (;;) {
    if (options_->stop_event->wait(options_->timings.speed_interval.count())) return;
    if (options_->user_stop_event != nullptr && options_->user_stop_event->is_set()) return;
    const std::int64_t now = manager_->downloaded_bytes();
    // For example a drop from 800 to 200 makes 200 the new baseline.
    if (now < last_count_) {
      last_count_ = now;  // progress was given up: no report now, later ones count from here
      continue;
    }
    const std::int64_t delta = now - last_count_;
    last_count_ = now;
    if (options_->speed_functor) {
      try {
        options_->speed_functor(delta);
      } catch (...) {
      }
    }
  }
}

bool progress_percent(std::int64_t total, std::int64_t downloaded, double& percent) {
  if (total <= 0 || downloaded < 0) return false;
  // total 200 and downloaded 50 give 25.0; a count at or past the total gives 100.
  percent = downloaded >= total ? 100.0 : static_cast<double>(downloaded) * 100.0 / static_cast<double>(total);
  return true;
}

}  // namespace segdl
