// Progress and speed reports from tasks of their own while a download runs.
#pragma once
#include <cstdint>
#include <future>
#include <memory>

#include "downloader/options.h"

namespace segdl {

class SliceManager;

// Calls progress_functor (file size or -1, bytes received) every progress interval.
class ProgressHandler {
 public:
  ProgressHandler(const Options* options, std::shared_ptr<SliceManager> manager);
  // Waits for the loop, which ends once stop_event (or user_stop_event) is set.
  virtual ~ProgressHandler();

 private:
  void report_loop();
  std::future<void> task_;
  const Options* options_;
  std::shared_ptr<SliceManager> manager_;
};

// Calls speed_functor with the bytes received since its previous call, every speed interval.
class SpeedHandler {
 public:
  SpeedHandler(std::int64_t start_count, const Options* options, std::shared_ptr<SliceManager> manager);
  virtual ~SpeedHandler();

 private:
  void report_loop();
  std::future<void> task_;
  std::int64_t start_count_;
  std::int64_t last_count_;
  const Options* options_;
  std::shared_ptr<SliceManager> manager_;
};

}  // namespace segdl
