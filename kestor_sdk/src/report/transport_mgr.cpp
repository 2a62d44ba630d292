/*
 * Runs the report transport: Start launches one worker thread and an upload pool, then blocks
 * until the worker has tried to open the request store. Each worker pass runs result tasks posted
 * by pool threads, moves incoming requests into the pending list (recording each in the store when
 * there is one), tops that list up from the store at most once per load interval, and dispatches
 * uploads until the pool size is in flight. Results come back only as posted tasks, so the pending
 * and in-flight lists and the store stay with the worker thread. Stop turns passes into a drain
 * bounded by the stop wait, then ends the worker and the pool.
 */
#include "kestor_sdk/src/report/transport_mgr.h"

#include <algorithm>

#include "kestor_sdk/src/report/sdk_config.h"
#include "kestor_sdk/src/report/storage.h"
#include "kestor_sdk/src/report/utils/kestorutils.h"
#include "kestor_sdk/src/report/utils/log/log.h"

std::string ReportServerHost() { return KELVARS_REPORT_SERVER_HOST; }

namespace {
// A function-local static built on first use, so a ConfigureInstance call made before Instance's
// first call fills the same object Instance then copies.
TransportTimings& InstanceTimings() {
  static auto* timings = new TransportTimings;  // never destroyed
  return *timings;
}
}  // namespace

// Instance copies these timings only when it builds the transport, so a call after that first
// Instance call does not change the process-wide transport.
void TransportMgr::ConfigureInstance(const TransportTimings& timings) { InstanceTimings() = timings; }

TransportMgr& TransportMgr::Instance() {
  static auto* instance = new TransportMgr(InstanceTimings());  // never destroyed: pool threads and late reports may use it
  // Its destructor runs at program exit and stops the instance; Stop returns at once when someone
  // already stopped it.
  static struct StopAtExit {
    ~StopAtExit() { instance->Stop(); }
  } stop_at_exit;
  return *instance;
}

TransportMgr::TransportMgr(TransportTimings timings) : timings_(std::move(timings)) {}

// Stop returns at once when already stopped, so destroying after an explicit Stop does nothing
// more.
TransportMgr::~TransportMgr() { Stop(); }

void TransportMgr::Start() { Start(SdkConfig()); }

void TransportMgr::Start(const KestorConfig& config) {
  // is_stopped_ never goes back to false, so a stopped transport cannot be started again.
  if (is_running_.load() || is_stopped_.load()) return;
  is_running_.store(true);
  config_ = config;
  // InitDB runs first on the new thread and sets is_ready_ on every path, so the yield loop below
  // ends whether or not the store opened.
  worker_thread_ = std::thread([this] { WorkLoop(); });
  pool_.Start(timings_.pool_size);
  while (!is_ready_.load()) std::this_thread::yield();
}

void TransportMgr::InitDB() {
  // When storage is disabled or Init fails, storage_ stays null and every later store step is
  // skipped, leaving requests only in memory.
  if (config_.enable_storage) {
    auto storage = std::make_shared<RequestStorage>(config_.upload_type, timings_.store_busy_timeout_ms);
    if (storage->Init(config_.db_dir, config_.app_key)) {
      storage_ = std::move(storage);
    } else {
      KESTOR_LOG(Kestor::kLevelError, "TransportMgr::InitDB") << "Storage init failed";
    }
  }
  is_ready_.store(true);
}

void TransportMgr::WorkLoop() {
  InitDB();
  // While running, a pass runs tasks, saves incoming, loads stored requests, dispatches and
  // pauses. Once is_running_ is false, loads stop and the pass saves incoming after dispatching;
  // when nothing is pending or in flight it signals drained and leaves. If Stop's wait ends first,
  // stop_requested_ ends the loop after the current pass and StoreLeftovers records what arrived
  // meanwhile.
  do {
    RunTasks();
    if (is_running_.load()) {
      // Saving before loading lets fresh requests use the free room first, since LoadPending skips
      // the store when pending already fills it.
      SaveIncoming();
      LoadPending();
    }
    Dispatch();
    if (is_running_.load()) {
      WaitBeforeNextPass();
    } else {
      SaveIncoming();
      // Example: with 2 uploads running and nothing pending, passes keep waiting until both
      // results' tasks have removed them from in_flight_.
      if (pending_.empty() && in_flight_.empty()) {
        std::lock_guard<std::mutex> lock(signal_mutex_);
        drained_ = true;
        drained_cv_.notify_all();
        break;
      }
      WaitForResults();
    }
  } while (!stop_requested_.load());
  StoreLeftovers();
}

void TransportMgr::WaitBeforeNextPass() {
  std::unique_lock<std::mutex> lock(signal_mutex_);
  // Returns early when PostTask or Stop set wake_; clearing it under the lock means one signal
  // shortens only one pause.
  wake_cv_.wait_for(lock, timings_.pass_interval, [this] { return wake_; });
  wake_ = false;
}

// While stopping, passes follow each other as results come in, without
// spinning in between.
void TransportMgr::WaitForResults() {
  std::unique_lock<std::mutex> lock(signal_mutex_);
  wake_cv_.wait_for(lock, std::chrono::milliseconds(10), [this] { return wake_; });
  wake_ = false;
}

void TransportMgr::RunTasks() {
  // The list is swapped out under the lock so pool threads can keep posting while these tasks run,
  // in posting order, on the worker.
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(task_mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

void TransportMgr::SaveIncoming() {
  std::deque<std::shared_ptr<KestorRequest>> taken;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    taken.swap(incoming_);
  }
  for (auto& request : taken) {
    if (storage_) {
      std::int64_t row_id = 0;
      // The row id is kept on the request so OnSucceed can delete that row; requests left over at
      // the end are recorded with 0 instead of 1.
      storage_->RecordRequest(request, 1, &row_id);
      request->row_id = row_id;
    }
    pending_.push_back(std::move(request));
  }
}

void TransportMgr::LoadPending() {
  if (!storage_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call only sets the stamp, so the first store load comes one full load interval after
  // the worker starts.
  if (!load_stamp_) load_stamp_ = now;
  if (now - *load_stamp_ < timings_.load_interval) return;
  load_stamp_ = now;
  // Guarded so an in-flight count at or above the pool size gives room 0 instead of wrapping.
  // Example: pool size 4 with 1 in flight gives room 3, so 3 or more pending skips this load.
  const std::size_t room = timings_.pool_size > in_flight_.size() ? timings_.pool_size - in_flight_.size() : 0;
  if (pending_.size() >= room) return;
  for (auto& request : storage_->LoadPendingRequests()) pending_.push_back(std::move(request));
}

void TransportMgr::Dispatch() {
  // Requests leave pending in arrival order and enter in_flight_ before being posted, so
  // RemoveRunning can find them when their result comes.
  while (!pending_.empty() && in_flight_.size() < timings_.pool_size) {
    auto request = std::move(pending_.front());
    pending_.pop_front();
    in_flight_.push_back(request);
    RunRequest(request);
  }
}

void TransportMgr::StoreLeftovers() {
  std::deque<std::shared_ptr<KestorRequest>> taken;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    taken.swap(incoming_);
  }
  // Without a store the requests taken here are simply released; pending ones are not recorded
  // again here.
  if (!storage_) return;
  for (auto& request : taken) {
    std::int64_t row_id = 0;
    storage_->RecordRequest(request, 0, &row_id);
    request->row_id = row_id;
  }
}

void TransportMgr::Enqueue(std::shared_ptr<KestorRequest> request) {
  // The worker is not woken; it picks the request up at its next pass.
  std::lock_guard<std::mutex> lock(queue_mutex_);
  incoming_.push_back(std::move(request));
}

void TransportMgr::RunRequest(const std::shared_ptr<KestorRequest>& request) {
  // The lambda holds its own reference, so the request lives at least until its upload attempt
  // ends.
  pool_.Post([this, request] { request->DoRequest(*this); });
}

void TransportMgr::PostTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(task_mutex_);
    tasks_.push_back(std::move(task));
  }
  // A result wakes the worker: its upload slot is free at once, rather than
  // at the next pass, so uploads are paced by the server, not by the pause.
  std::lock_guard<std::mutex> lock(signal_mutex_);
  wake_ = true;
  wake_cv_.notify_all();
}

void TransportMgr::RequestSucceed(const std::shared_ptr<KestorRequest>& request) {
  // The captured pointer keeps the request alive until the worker runs its handler.
  PostTask([this, request] { OnSucceed(request); });
}

void TransportMgr::RequestFailed(const std::shared_ptr<KestorRequest>& request) {
  PostTask([this, request] { OnFailed(request); });
}

void TransportMgr::OnSucceed(const std::shared_ptr<KestorRequest>& request) {
  // Uses the row id set when the request was recorded.
  if (storage_) storage_->DeleteRequest(request->row_id);
  RemoveRunning(request);
  utils::LogRequest("Request_Succeed", request);
}

void TransportMgr::OnFailed(const std::shared_ptr<KestorRequest>& request) {
  // The next attempt carries the number of attempts made before it.
  request->params["report_count"] = std::to_string(request->report_count);
  request->BuildBody();
  // Logged before a retry is posted: the retry's pool thread changes the request.
  utils::LogRequest("Request_Failed", request);
  // Below 3 the request keeps its in_flight_ slot and goes straight back to the pool, bypassing
  // Dispatch; from 3 on it leaves in_flight_ and its row is marked failed.
  if (request->report_count < 3) {
    if (storage_) storage_->UpdateRequest(request);
    RunRequest(request);
  } else {
    RemoveRunning(request);
    if (storage_) storage_->UpdateFailedRequest(request);
  }
}

void TransportMgr::RemoveRunning(const std::shared_ptr<KestorRequest>& request) {
  // Matches by pointer; a request that is not in the list is ignored.
  const auto it = std::find(in_flight_.begin(), in_flight_.end(), request);
  if (it != in_flight_.end()) in_flight_.erase(it);
}

UploadTimeouts TransportMgr::CurrentUploadTimeouts() const {
  // Once Stop clears is_running_, uploads begun from then on get the short stopping time-outs.
  return is_running_.load() ? timings_.running_timeouts : timings_.stopping_timeouts;
}

void TransportMgr::Stop() {
  if (is_stopped_.load()) return;
  is_running_.store(false);
  // Before the worker is ready config_ may not be filled yet, so a fresh SDK configuration
  // supplies the wait; a negative value becomes 0, which checks drained_ once without waiting.
  const std::int32_t wait_ms = std::max<std::int32_t>(0, is_ready_.load() ? config_.stop_timeout_ms
                                                                           : SdkConfig().stop_timeout_ms);
  {
    std::unique_lock<std::mutex> lock(signal_mutex_);
    wake_ = true;  // the worker starts draining now rather than after its pause
    wake_cv_.notify_all();
    drained_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return drained_; });
  }
  // Set after the wait, drained or not, so the worker leaves after its current pass and the join
  // below can return.
  stop_requested_.store(true);
  if (worker_thread_.joinable()) worker_thread_.join();  // on the worker itself: resource deadlock would occur
  // Queued uploads are dropped; running ones finish first. Their results come
  // after the worker ended, so their rows stay marked running and a later run
  // sends them again.
  pool_.Stop();
  is_stopped_.store(true);
}
