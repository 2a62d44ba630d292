// The local HTTPS range server (tools/range_server) for one test, reached as
// dl.example.com through the machine's name table, with a CA made for it.
#pragma once
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace dltest {

struct LoggedRequest {
  int conn = 0;
  std::string method;
  std::string name;
  std::string range;  // "bytes=a-b" or empty
  std::string scheme;
  int status = 0;
  long long bytes = 0;  // body bytes of the answer
  long long from() const;  // first byte asked, -1 without a range
  long long to() const;    // last byte asked, -1 when open
};

// "conn 3 GET kelvars_runtime.7z bytes=0-99 -> 206, 100 bytes": what a failed
// expectation on the requests shows (gtest prints vectors of them with it).
void PrintTo(const LoggedRequest& r, std::ostream* os);

class RangeServer {
 public:
  // Starts the server in `dir` and maps dl.example.com on the current machine.
  explicit RangeServer(const std::filesystem::path& dir);
  ~RangeServer();

  // Ends the server (unless it ended by itself) and starts it again on new
  // ports, mapped on the current machine, with the same files, CA and log and
  // these further options (such as {"--die-after", "N"}).
  void Restart(const std::vector<std::string>& options = {});

  void Put(const std::string& name, const std::string& bytes);
  std::string Url(const std::string& name, const std::string& faults = "") const;
  std::vector<LoggedRequest> Requests() const;
  // Most connections open at once since the last ClearLog.
  int MaxOpenConnections() const;
  void ClearLog();
  const std::filesystem::path& ca_file() const { return ca_file_; }

 private:
  void Launch(const std::vector<std::string>& options);

  std::filesystem::path dir_;
  std::filesystem::path server_cert_;
  std::filesystem::path server_key_;
  std::filesystem::path ca_file_;
  std::unique_ptr<testing_support::BackgroundProgram> process_;
};

// Deterministic bytes that differ with the seed.
std::string Pattern(std::size_t size, unsigned seed = 1);

}  // namespace dltest
