/*
 * Runs one installation as a fixed chain of steps on the calling thread: component list,
 * downloads, path values, unpacking and setup, version value, then the uninstall entry and
 * auto-start values. A failing step clears ok and sends an "error" report; from the path-registry
 * step onward it also deletes the product key. Cancel and ReleaseDownloaderIfMarked share
 * downloader_ under downloader_mutex_, so a stop from another thread always acts on a live
 * downloader. Download reports are paced by one shared DownloadThrottle, and once quit is
 * requested no reports go out.
 */
#include "src/install.h"

#include <cmath>

#include "common/log.h"
#include "common/product_paths.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "downloader/downloader.h"
#include "platform/win/time.h"
#include "src/global_config.h"
#include "src/registration.h"
#include "src/toast/system_toast.h"

namespace {

// Joins the two FILETIME halves into one count of 100-nanosecond ticks, the unit that kInterval is
// given in.
std::int64_t SystemClockTicks() {
  win::FILETIME ft;
  win::GetSystemTimeAsFileTime(&ft);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

bool QuitRequested() { return GlobalConfig::Instance().quit_requested.load() != 0; }

}  // namespace

DownloadThrottle::DownloadThrottle(Clock clock) : clock_(std::move(clock)) {}

DownloadThrottle& DownloadThrottle::Process() {
  // The language makes this initialisation thread-safe, and since the object is never deleted the
  // returned reference stays valid for every caller until the process ends.
  static auto* throttle = new DownloadThrottle(&SystemClockTicks);  // never destroyed
  return *throttle;
}

bool DownloadThrottle::Due() {
  const std::int64_t now = clock_();
  // exchange returns the earlier flag, so only the very first call of this throttle stamps and
  // returns false. Example: stamp 0, a call at 3,000,000 gets false, a call at 5,000,000 gets true
  // and moves the stamp there.
  if (!stamped_.exchange(true)) {
    stamp_.store(now);
    return false;
  }
  // A clock set back waits until it has passed the stamp by the interval again.
  if (now - stamp_.load() < kInterval) return false;
  stamp_.store(now);
  return true;
}

Install::Install(IInstallNotify& notify_target, DownloadThrottle& throttle)
    : notify(notify_target), throttle_(throttle) {}

Install::~Install() = default;  // the downloader goes with the last reference to it

void Install::InstallMain() {
  GlobalConfig& config = GlobalConfig::Instance();
  // The guard's destructor runs on every return path, the early error returns included, so a
  // downloader marked by Cancel is let go however the run ends.
  struct ReleaseAtEnd {
    Install* self;
    ~ReleaseAtEnd() { self->ReleaseDownloaderIfMarked(); }
  } release{this};

  if (config.show_install_tips) system_toast::ShowToast(u"墨岚云匣开始下载", u"墨岚云匣将为您在电脑上启动手机软件，请稍候");

  if (!RequestCompInfo()) {
    Log("request compinfo fail");
    ok = false;
    NotifyError();
    return;
  }
  Log("request compinfo success");

  if (!Download()) {
    Log("download fail");
    ok = false;
    NotifyError();
    return;
  }
  Log("download success");

  // The product key is rolled back only from this step on, because no earlier step writes under
  // it.
  if (!WritePathRegistry()) {
    Log("set registery1 fail");
    ok = false;
    RollbackRegistry();
    config.SetError(InstallError::kRegistry);
    NotifyError();
    return;
  }
  Log("set registery1 success");

  // No SetError here: InstallComps records its own error code and detail.
  if (!InstallComps()) {
    Log("install comps fail");
    ok = false;
    RollbackRegistry();
    NotifyError();
    return;
  }
  Log("install comps success");

  if (!WriteVersionRegistry()) {
    Log("set registery2 fail");
    ok = false;
    RollbackRegistry();
    config.SetError(InstallError::kRegistry);
    NotifyError();
    return;
  }
  Log("set registery2 success");

  // The result is ignored, so a failed uninstall entry or protocol registration does not fail the
  // installation.
  WriteUninstallInfo();

  const std::u16string settings = ProductPaths::Instance().GetStoreSettingsKey();
  // Both switches always receive the same value, 1 or 0, taken from the same setting.
  const std::uint64_t auto_start = config.auto_start ? 1 : 0;
  utils::WriteRegQword(win::HKEY_LOCAL_MACHINE, settings, u"KelvarsAutoStartSwitch", auto_start);
  utils::WriteRegQword(win::HKEY_LOCAL_MACHINE, settings, u"DavUvareAutoStartSwitch", auto_start);

  if (!QuitRequested()) notify.OnInstallNotify({{"state", "complete"}});
}

void Install::Cancel() {
  // Marked first: a download that starts after this look sees the mark and
  // stops itself (DoDownload), one that started before is stopped here.
  cancelled_.store(true);
  // CurrentDownloader copies the shared pointer under the lock, so the downloader outlives this
  // stop even if ReleaseDownloaderIfMarked clears the member at the same time.
  if (auto downloader = CurrentDownloader()) StopDownload(*downloader);
}

void Install::StopDownload(segdl::Downloader& downloader) { downloader.stop(); }

std::shared_ptr<segdl::Downloader> Install::CurrentDownloader() const {
  std::lock_guard<std::mutex> lock(downloader_mutex_);
  return downloader_;
}

void Install::SetDownloader(std::shared_ptr<segdl::Downloader> downloader) {
  std::lock_guard<std::mutex> lock(downloader_mutex_);
  downloader_ = std::move(downloader);
}

void Install::ReleaseDownloaderIfMarked() {
  if (!cancelled_.load()) return;
  // A thread still inside DoDownload holds its own reference; the downloader
  // goes when that thread lets go of it.
  std::shared_ptr<segdl::Downloader> released;
  std::lock_guard<std::mutex> lock(downloader_mutex_);
  released.swap(downloader_);
}

bool Install::WritePathRegistry() {
  const GlobalConfig& config = GlobalConfig::Instance();
  const std::u16string& key = ProductPaths::Instance().ProductKey();
  // Both values are written even when the first write fails; the step fails if either write
  // failed.
  const bool path = utils::WriteRegString(win::HKEY_LOCAL_MACHINE, key, u"InstallPath", config.install_dir);
  const bool data = utils::WriteRegString(win::HKEY_LOCAL_MACHINE, key, u"KelvarsData", config.data_dir);
  return path && data;
}

bool Install::WriteVersionRegistry() {
  return utils::WriteRegString(win::HKEY_LOCAL_MACHINE, ProductPaths::Instance().ProductKey(), u"Version",
                               utils::Utf8ToUtf16(GlobalConfig::Instance().comp_version.Get()));
}

// Deletes the whole product key tree, so the values of both registry steps go together.
bool Install::RollbackRegistry() { return utils::DeleteRegTree(ProductPaths::Instance().ProductKey()); }

bool Install::WriteUninstallInfo() {
  const std::u16string app_dir = ProductPaths::Instance().GetApplicationDir();
  const std::u16string uninstaller = app_dir + u"\\Uninstall.exe";
  const std::u16string version = utils::Utf8ToUtf16(GlobalConfig::Instance().comp_version.Get());
  const bool entry = WriteUninstallEntry(registration::kEntryName, uninstaller, uninstaller, registration::kDisplayName,
                                         version, registration::kPublisher);
  const bool protocol = RegisterUrlProtocol(registration::kEntryName, registration::kProtocolDescription,
                                            app_dir + u"\\KelvarsLauncher.exe");
  return entry && protocol;
}

bool Install::NotifyDownloadProgress(double percent, std::uint64_t archive_size, std::int32_t type) {
  // A false result is the WinHTTP fallback's signal to stop, which is how a quit ends that
  // download.
  if (QuitRequested()) return false;
  // Without a known total there is no overall percentage to send.
  if (total_size == 0) return true;
  // Adds this archive's fetched share to the bytes already done. Example: 50 percent of a 200-byte
  // archive with 300 done of 1000 gives (100 + 300) / 1000 * 100 = 40.
  const double progress =
      (percent / 100.0 * static_cast<double>(archive_size) + static_cast<double>(done_size.load())) /
      static_cast<double>(total_size) * 100.0;
  if (!std::isfinite(progress)) return true;
  if (!throttle_.Due()) return true;
  notify.OnInstallNotify({{"state", "download"}, {"progress", progress}, {"component", type}});
  return true;
}

void Install::NotifyInstallProgress(std::uint64_t position, std::int32_t type) {
  if (QuitRequested()) return;
  // position counts from 1 in InstallComps, so the last component reports position equal to total.
  notify.OnInstallNotify({{"state", "install"},
                          {"progress", position},
                          {"total", static_cast<std::uint64_t>(comps.size())},
                          {"component", type}});
}

void Install::NotifyError() {
  if (QuitRequested()) return;
  notify.OnInstallNotify({{"state", "error"}});
}
