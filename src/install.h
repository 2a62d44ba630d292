// One installation of the runtime: the component list, the downloads, the
// registry values, the unpacking and setup programs, the uninstall entry and
// the auto-start switches, reported step by step to an IInstallNotify as
// small JSON objects ("download", "install", "complete", "error").
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace segdl {
class Downloader;
}  // namespace segdl

// What receives the engine's reports. Calls may come from the install thread
// and from the downloader's progress task.
class IInstallNotify {
 public:
  virtual void OnInstallNotify(const nlohmann::json& message) = 0;
  virtual ~IInstallNotify() = default;
};

// The process-wide pace of "download" reports: at most one per 500 ms of the
// system clock. The first call of the process only sets the stamp.
class DownloadThrottle {
 public:
  // 100-nanosecond ticks of the system clock.
  using Clock = std::function<std::int64_t()>;
  static constexpr std::int64_t kInterval = 5'000'000;

  explicit DownloadThrottle(Clock clock);
  static DownloadThrottle& Process();

  // True when a report may go out now (the stamp then moves to now).
  bool Due();

 private:
  Clock clock_;
  std::atomic<bool> stamped_{false};
  std::atomic<std::int64_t> stamp_{0};
};

// Writes one diagnostic line of the downloader into the installer log as it
// stands (no time, no function name), without doubling its line end.
void DownloaderLogSink(const std::string& text);

class Install {
 public:
  // One component of the service's list.
  struct CompStruct {
    std::uint64_t size = 0;
    std::int32_t type = 0;
    std::string name;
    std::string url;
    std::string md5;
    std::string version;
  };

  explicit Install(IInstallNotify& notify, DownloadThrottle& throttle = DownloadThrottle::Process());
  ~Install();
  Install(const Install&) = delete;
  Install& operator=(const Install&) = delete;

  // Runs every step in order on the calling thread; the outcome is the last
  // notification and error_code of GlobalConfig.
  void InstallMain();
  // The user closed the window (quit_requested is set): stops a running
  // download at once, starts no other, and releases the downloader once no
  // thread uses it.
  void Cancel();
  bool Cancelled() const { return cancelled_.load(); }

  bool RequestCompInfo();
  bool Download();
  bool DoDownload(const std::u16string& archive_path, const CompStruct& comp);
  bool InstallComps();
  bool WritePathRegistry();
  bool WriteVersionRegistry();
  bool RollbackRegistry();
  bool WriteUninstallInfo();

  // False once the user has quit; sends at most one report per 500 ms.
  bool NotifyDownloadProgress(double percent, std::uint64_t archive_size, std::int32_t type);
  void NotifyInstallProgress(std::uint64_t position, std::int32_t type);
  void NotifyError();

  // The segmented downloader of this installation; made by Download.
  std::shared_ptr<segdl::Downloader> CurrentDownloader() const;
  void SetDownloader(std::shared_ptr<segdl::Downloader> downloader);

  IInstallNotify& notify;
  bool ok = true;
  std::uint64_t total_size = 0;
  std::atomic<std::uint64_t> done_size{0};
  std::vector<CompStruct> comps;

 private:
  // Stops the downloader's current download; returns at once.
  static void StopDownload(segdl::Downloader& downloader);
  void ReleaseDownloaderIfMarked();

  DownloadThrottle& throttle_;
  mutable std::mutex downloader_mutex_;
  std::shared_ptr<segdl::Downloader> downloader_;
  std::atomic<bool> cancelled_{false};
};
