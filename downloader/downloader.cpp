/*
 * Keeps one Impl holding the options, the current EntryHandler and a mutex that every public
 * method locks. start checks its arguments, fills the per-download fields of the stored options,
 * builds a fresh EntryHandler that copies them, and returns that handler's future. Each refusal
 * goes through Deliver, so the caller still gets a future and a callback. stop only forwards to
 * the handler, and the destructor stops the handler and then waits for its task.
 */
#include "downloader/downloader.h"

#include <mutex>

#include "downloader/entry_handler.h"
#include "downloader/file_utils.h"

namespace segdl {

struct Downloader::Impl {
  Options options;
  std::shared_ptr<EntryHandler> handler;
  std::mutex mutex;

  // Busy while a handler exists whose task has not yet delivered; a handler that was never started
  // counts as ended.
  bool busy() const { return handler && !handler->ended(); }
};

namespace {

// A refusal is delivered like any result: on a task of its own.
std::shared_future<Result> Deliver(Result code, ResultFunctor result_functor) {
  // The callback runs on its own async task, and any exception it throws is swallowed, so the
  // future yields the refusal code either way.
  return std::async(std::launch::async,
                    [code, f = std::move(result_functor)] {
                      if (f) {
                        try {
                          f(code);
                        } catch (...) {
                        }
                      }
                      return code;
                    })
      .share();
}

// Trims spaces only, not tabs or newlines: "  a b  " gives first=2, last=4, substr(2, 3) = "a b";
// an all-space string gives "".
std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

Downloader::Downloader() : impl_(std::make_unique<Impl>()) {}

Downloader::~Downloader() {
  std::shared_ptr<EntryHandler> handler;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The handler is moved out under the lock, but it is stopped and awaited without it, so a
    // result function that calls back into this object cannot block on the mutex.
    handler = std::move(impl_->handler);
  }
  if (handler) {
    handler->stop();
    if (auto task = handler->task(); task.valid()) task.wait();
  }
}

void Downloader::set_thread_count(std::int32_t count) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Checks running() rather than busy(): only a task still in its loop blocks the change. A count
  // of 0 stores 1, and 150 leaves the old value.
  if (impl_->handler && impl_->handler->running()) return;
  if (count < 1)
    impl_->options.thread_num = 1;
  else if (count <= 100)
    impl_->options.thread_num = count;
}

void Downloader::set_log_sink(LogFunctor log) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->options.log_functor = std::move(log);
}

Result Downloader::set_options(const Options& options) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->busy()) return ALREADY_DOWNLOADING;
  if (options.thread_num < 1 || options.thread_num > 100) return INVALID_THREAD_NUM;
  if (options.network_conn_timeout < 0) return INVALID_NETWORK_CONN_TIMEOUT;
  if (options.fetch_file_info_retry_times < 0) return INVALID_FETCH_FILE_INFO_RETRY_TIMES;
  // The fields that start fills are carried over from the current options, and the log sink is
  // kept unless the new options bring one.
  Options next = options;
  next.url = impl_->options.url;
  next.target_file_path = impl_->options.target_file_path;
  next.result_functor = impl_->options.result_functor;
  next.progress_functor = impl_->options.progress_functor;
  next.speed_functor = impl_->options.speed_functor;
  if (!options.log_functor) next.log_functor = impl_->options.log_functor;
  impl_->options = next;
  return SUCCESSED;
}

std::shared_future<Result> Downloader::start(const std::string& url, const std::string& target_file_path,
                                             ResultFunctor result_functor, ProgressFunctor progress_functor,
                                             SpeedFunctor speed_functor) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // Two tasks never share a target: a stopped download is ending, so its end
  // is awaited (bounded, and without the lock, so stop stays free to call).
  if (impl_->busy() && impl_->handler->stop_requested()) {
    const std::shared_future<Result> ending = impl_->handler->task();
    const auto wait = impl_->options.timings.restart_wait;
    lock.unlock();
    ending.wait_for(wait);
    lock.lock();
  }
  // Checked again after the wait, because the stopped task may still be ending once restart_wait
  // has passed.
  if (impl_->busy()) return Deliver(ALREADY_DOWNLOADING, std::move(result_functor));
  if (url.empty()) return Deliver(INVALID_URL, std::move(result_functor));
  std::string normalized;
  if (!check_target_path(target_file_path, normalized))
    return Deliver(INVALID_TARGET_FILE_PATH, std::move(result_functor));

  Options& o = impl_->options;
  o.url = TrimBlanks(url);
  o.target_file_path = normalized;
  o.result_functor = std::move(result_functor);
  o.progress_functor = std::move(progress_functor);
  o.speed_functor = std::move(speed_functor);
  // The old handler has ended here, so its destructor's wait returns at once.
  impl_->handler.reset();
  impl_->handler = std::make_shared<EntryHandler>(o);
  // std::async throws std::system_error when it cannot launch a thread.
  try {
    return impl_->handler->start();
  } catch (const std::system_error&) {
    // No thread for the task: the result still arrives, here.
    std::promise<Result> failed;
    failed.set_value(UNKNOWN_ERROR);
    if (o.result_functor) {
      try {
        o.result_functor(UNKNOWN_ERROR);
      } catch (...) {
      }
    }
    // Dropping the handler lets the next start see busy() as false.
    impl_->handler.reset();
    return failed.get_future().share();
  }
}

void Downloader::stop() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->handler) impl_->handler->stop();
}

}  // namespace segdl
