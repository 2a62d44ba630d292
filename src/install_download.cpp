// Install::Download: every component archive into the temporary folder,
// proved by its MD5. An archive left by an earlier run with the right MD5 is
// kept; any other is fetched by the segmented downloader, and once more by a
// plain WinHTTP download when that fails.
#include <thread>

#include "common/http/install_http.h"
#include "common/log.h"
#include "common/md5.h"
#include "common/utils/text.h"
#include "downloader/downloader.h"
#include "platform/win/files.h"
#include "platform/win/types.h"
#include "src/component_paths.h"
#include "src/global_config.h"
#include "src/install.h"

namespace {

bool SameMd5(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool Exists(const std::u16string& path) { return win::GetFileAttributesW(path.c_str()) != win::INVALID_FILE_ATTRIBUTES; }

std::shared_ptr<segdl::Downloader> MakeDownloader() {
  auto downloader = std::make_shared<segdl::Downloader>();
  downloader->set_thread_count(static_cast<std::int32_t>(std::thread::hardware_concurrency()));
  downloader->set_log_sink(&DownloaderLogSink);
  return downloader;
}

}  // namespace

void DownloaderLogSink(const std::string& text) {
  // The downloader's lines end in their own line end; the log adds one.
  std::string_view line = text;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Logger::Instance().WriteRaw(line);
}

bool Install::Download() {
  GlobalConfig& config = GlobalConfig::Instance();
  SetDownloader(MakeDownloader());
  for (const CompStruct& comp : comps) {
    if (Cancelled()) {
      // The user has left: no archive is fetched any more.
      Log("download cancelled before {}", comp.name);
      return false;
    }
    Log("start download {}", comp.name);
    config.current_component.Set(comp.name);
    const std::optional<std::u16string> path = ComponentArchivePath(config.temp_dir, comp.name);
    if (!path) {
      Log("component name is no file name: {}", comp.name);
      config.SetError(InstallError::kDownload);
      config.detail_code[0].store(static_cast<std::int32_t>(win::ERROR_NO_UNICODE_TRANSLATION));
      return false;
    }
    if (Exists(*path)) {
      const std::string md5 = GetFileMd5(*path);
      if (SameMd5(md5, comp.md5)) {
        Log("already download md5 {}", md5);
        NotifyDownloadProgress(100, comp.size, comp.type);
        done_size += comp.size;
        continue;
      }
      win::DeleteFileW(path->c_str());  // a failure shows in the download
    }
    if (!DoDownload(*path, comp)) return false;
    const std::string md5 = GetFileMd5(*path);
    if (!SameMd5(md5, comp.md5)) {
      Log("compare md5 fail, local md5 {}, expect md5 {}", md5, comp.md5);
      config.SetError(InstallError::kMd5Mismatch);
      return false;
    }
    done_size += comp.size;
    Log("download success {}", comp.name);
  }
  config.current_component.Set("");
  return true;
}

bool Install::DoDownload(const std::u16string& archive_path, const CompStruct& comp) {
  GlobalConfig& config = GlobalConfig::Instance();
  std::shared_ptr<segdl::Downloader> downloader = CurrentDownloader();
  if (!downloader) {
    downloader = MakeDownloader();
    SetDownloader(downloader);
  }
  const std::uint64_t size = comp.size;
  const std::int32_t type = comp.type;

  // The result function runs before the handle is ready, so the wait orders
  // its write before the read below.
  segdl::Result outcome = segdl::UNKNOWN_ERROR;
  auto done = downloader->start(
      comp.url, utils::Utf16ToUtf8(archive_path), [&outcome](segdl::Result r) { outcome = r; },
      [this, size, type](std::int64_t total, std::int64_t downloaded) {
        double percent = 0;
        // No percentage while the size is unknown.
        if (segdl::progress_percent(total, downloaded, percent)) NotifyDownloadProgress(percent, size, type);
      },
      [](std::int64_t) {});
  // A cancel that came just before the start found nothing to stop.
  if (Cancelled()) StopDownload(*downloader);
  done.wait();
  if (outcome == segdl::SUCCESSED || outcome == segdl::CANCELED) return true;

  config.SetError(InstallError::kDownload);
  config.detail_code[0].store(static_cast<std::int32_t>(outcome));
  Log("curl download error, segdl code: {}", static_cast<int>(outcome));
  if (Exists(archive_path)) win::DeleteFileW(archive_path.c_str());

  const HttpResult result =
      WinHttpDownload(comp.url, archive_path, [this, size, type](double percent) {
        return NotifyDownloadProgress(percent, size, type);
      });
  if (result.status > 399 || result.error != 0) {
    config.detail_code[1].store(result.error);
    config.detail_code[2].store(result.status);
    Log("winhttp download error, httpcode {}, errorcode {}", result.status, result.error);
    return false;
  }
  config.SetError(InstallError::kNone);
  config.detail_code[0].store(0);
  // The archive is whole now: what the failed segmented download kept for a
  // resume would otherwise stay in the temporary folder for good.
  segdl::remove_unfinished_download(utils::Utf16ToUtf8(archive_path));
  return true;
}

