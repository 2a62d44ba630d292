// A machine with the range server for each download test.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "downloader/downloader.h"
#include "tests/downloader/range_server.h"
#include "tests/support/machine_fixture.h"

namespace dltest {

// Collects the downloader's lines from any thread.
class LogLines {
 public:
  segdl::LogFunctor Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_ += line;
    };
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  bool Contains(const std::string& part) { return Text().find(part) != std::string::npos; }

 private:
  std::mutex mutex_;
  std::string text_;
};

struct RunResult {
  segdl::Result result = segdl::UNKNOWN_ERROR;
  int results_delivered = 0;
};

class DownloadTest : public testing_support::MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Short intervals, so flushes, index writes and reports come often. The
  // time-outs a starved machine can reach (the connection with its TLS
  // handshake, the whole file-info request, a silent transfer, a start's wait
  // for a stopped task) are long instead, so a slow peer costs no retry; a
  // case about one of them sets it itself.
  segdl::Options FastOptions();
  RunResult Download(const segdl::Options& options, const std::string& url, const std::string& target);
  // The bytes of a file of the machine; empty when missing.
  static std::string FileAt(const std::string& windows_path);
  static bool ExistsAt(const std::string& windows_path);

  std::unique_ptr<RangeServer> server_;
  LogLines log_;
};

}  // namespace dltest
