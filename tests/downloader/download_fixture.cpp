/*
 * Sets up the download tests. Each test gets the machine from MachineTest, curl's global state and
 * a fresh RangeServer serving from its own new folder, and the server is dropped at teardown.
 * FastOptions gives short flush and report intervals but long time-outs, with every log line going
 * to log_. Download runs one download to its end and counts how many results were delivered.
 * FileAt and ExistsAt look up machine paths on the host.
 */
#include "tests/downloader/download_fixture.h"

#include <curl/curl.h>

#include "common/utils/text.h"

namespace dltest {

void DownloadTest::SetUp() {
  MachineTest::SetUp();
  // curl's global state is set up before any Downloader in the test creates curl handles.
  curl_global_init(CURL_GLOBAL_ALL);
  server_ = std::make_unique<RangeServer>(testing_support::FreshFolder("server"));
}

void DownloadTest::TearDown() { server_.reset(); }

segdl::Options DownloadTest::FastOptions() {
  segdl::Options o;
  o.log_functor = log_.Sink();
  // Far past any delay of a loaded machine, well within a test's time.
  constexpr std::chrono::seconds kLong{60};
  // This option takes a count of milliseconds, so 60 s becomes 60000, while the timings fields
  // below keep seconds or durations.
  o.network_conn_timeout = static_cast<std::int32_t>(std::chrono::milliseconds(kLong).count());
  o.timings.file_info_timeout = kLong;
  o.timings.stall_seconds = kLong.count();
  o.timings.restart_wait = kLong;
  o.timings.flush_interval = std::chrono::milliseconds(100);
  o.timings.progress_interval = std::chrono::milliseconds(20);
  o.timings.speed_interval = std::chrono::milliseconds(20);
  return o;
}

RunResult DownloadTest::Download(const segdl::Options& options, const std::string& url, const std::string& target) {
  segdl::Downloader d;
  EXPECT_EQ(d.set_options(options), segdl::SUCCESSED);
  RunResult out;
  std::atomic<int> delivered{0};
  // get blocks until the download's result is ready; the callback only counts deliveries, which
  // the tests expect to be exactly one.
  out.result = d.start(url, target, [&](segdl::Result) { ++delivered; }, nullptr, nullptr).get();
  out.results_delivered = delivered.load();
  return out;
}

std::string DownloadTest::FileAt(const std::string& windows_path) {
  // Machine paths arrive as UTF-8 Windows paths and are converted to UTF-16 so that HostPath can
  // map them to the host file system.
  return testing_support::ReadHostFile(testing_support::HostPath(utils::Utf8ToUtf16(windows_path)));
}

bool DownloadTest::ExistsAt(const std::string& windows_path) {
  return std::filesystem::exists(testing_support::HostPath(utils::Utf8ToUtf16(windows_path)));
}

}  // namespace dltest
