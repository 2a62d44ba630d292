// The transport: one worker thread moves reported requests into the request
// store, hands uploads to the upload pool (at most its size in flight),
// applies their results (delete the row on success; retry, update or release
// it on failure), reloads stored requests that wait for another attempt, and
// drains its queues when stopped. Reporting threads share only the incoming
// queue with it, pool threads only the result tasks; the lists and the store
// are the worker's alone.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestor_sdk/src/report/kestor_client.h"
#include "kestor_sdk/src/report/kestor_request.h"
#include "kestor_sdk/src/report/storage.h"
#include "kestor_sdk/src/report/thread_pool.h"

// The report server's host, fixed at build time; the port is 8081.
std::string ReportServerHost();
constexpr std::int32_t kReportServerPort = 8081;

// Pace and limits of a transport. The program uses the defaults; tests
// shorten them.
struct TransportTimings {
  std::chrono::milliseconds pass_interval{300};     // the worker's pause between passes
  std::chrono::milliseconds load_interval{5000};    // at least this long between store loads
  UploadTimeouts running_timeouts{3000000, 3000};   // uploads during normal operation
  UploadTimeouts stopping_timeouts{500000, 500};    // uploads begun while stopping
  std::uint32_t pool_size = ThreadPool::PoolSize();  // upload threads, and uploads in flight
  int store_busy_timeout_ms = RequestStorage::kBusyTimeoutMs;  // a store statement's wait for another process's write
  std::string server_host = ReportServerHost();
  std::int32_t server_port = kReportServerPort;
};

class TransportMgr {
 public:
  // The process-wide transport; never destroyed, stopped at program exit if
  // nobody stopped it before.
  static TransportMgr& Instance();
  // The timings Instance is made with; only before its first call (test programs).
  static void ConfigureInstance(const TransportTimings& timings);

  explicit TransportMgr(TransportTimings timings = {});
  // Stops when not stopped yet.
  ~TransportMgr();
  TransportMgr(const TransportMgr&) = delete;
  TransportMgr& operator=(const TransportMgr&) = delete;

  // Starts the worker and the pool with the SDK configuration (or the given
  // one); returns once the worker has opened the store or given up on it.
  // Does nothing while running or once stopped.
  void Start();
  void Start(const KestorConfig& config);
  // Drains for at most the stop wait, stores what is still incoming, ends the
  // worker, then lets the uploads still running finish. A second call does
  // nothing.
  void Stop();

  // The incoming queue: any thread.
  void Enqueue(std::shared_ptr<KestorRequest> request);
  // One upload attempt on the pool.
  void RunRequest(const std::shared_ptr<KestorRequest>& request);
  // Results, from pool threads: each posts its handler to the worker.
  void RequestSucceed(const std::shared_ptr<KestorRequest>& request);
  void RequestFailed(const std::shared_ptr<KestorRequest>& request);

  bool is_running() const { return is_running_.load(); }
  // The time-outs an upload begun now uses: short ones while stopping.
  UploadTimeouts CurrentUploadTimeouts() const;
  const std::string& ServerHost() const { return timings_.server_host; }
  std::int32_t ServerPort() const { return timings_.server_port; }
  const TransportTimings& timings() const { return timings_; }

 private:
  void InitDB();
  void WorkLoop();
  void RunTasks();
  void SaveIncoming();
  void LoadPending();
  void Dispatch();
  void StoreLeftovers();
  void OnSucceed(const std::shared_ptr<KestorRequest>& request);
  void OnFailed(const std::shared_ptr<KestorRequest>& request);
  void RemoveRunning(const std::shared_ptr<KestorRequest>& request);
  void PostTask(std::function<void()> task);
  void WaitBeforeNextPass();
  void WaitForResults();

  const TransportTimings timings_;
  KestorConfig config_;  // as Start found it

  std::atomic<bool> is_ready_{false};
  std::atomic<bool> is_stopped_{false};
  std::atomic<bool> is_running_{false};
  std::atomic<bool> stop_requested_{false};

  // The drained event and the worker's wake-up between passes.
  std::mutex signal_mutex_;
  std::condition_variable drained_cv_;
  bool drained_ = false;
  std::condition_variable wake_cv_;
  bool wake_ = false;

  std::thread worker_thread_;
  std::mutex task_mutex_;
  std::mutex queue_mutex_;
  std::vector<std::function<void()>> tasks_;
  std::deque<std::shared_ptr<KestorRequest>> incoming_;
  std::deque<std::shared_ptr<KestorRequest>> pending_;    // worker only
  std::vector<std::shared_ptr<KestorRequest>> in_flight_;  // worker only
  std::shared_ptr<RequestStorage> storage_;               // worker only, once ready
  std::optional<std::chrono::steady_clock::time_point> load_stamp_;
  ThreadPool pool_;
};
