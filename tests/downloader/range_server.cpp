/*
 * Runs a Python HTTPS range server as a background process for one test and points dl.example.com
 * on the current machine at it. The constructor makes a test CA and server certificate, launches
 * the server and records the CA file in the machine description; Launch, shared with Restart,
 * waits for the server's port file and maps host ports 443 and 80 to the ports it reports. The
 * server writes one JSON line per event to requests.log, which Requests and MaxOpenConnections
 * reread on each call and ClearLog empties. Url builds the addresses the tests fetch, with
 * optional fault options as a path segment. Pattern gives deterministic test bytes.
 */
#include "tests/downloader/range_server.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/machine.h"
#include "tests/support/machine_fixture.h"
#include "tools/testpki/test_pki.h"

namespace fs = std::filesystem;

namespace dltest {

long long LoggedRequest::from() const {
  // Only a "bytes=" range has a start; stoll reads the digits and stops at the dash, so
  // "bytes=0-99" gives 0.
  if (range.rfind("bytes=", 0) != 0) return -1;
  return std::stoll(range.substr(6));
}

long long LoggedRequest::to() const {
  const auto dash = range.find('-');
  // No dash, or a dash as the last character as in "bytes=100-", means an open end and gives -1;
  // "bytes=0-99" gives 99.
  if (dash == std::string::npos || dash + 1 >= range.size()) return -1;
  return std::stoll(range.substr(dash + 1));
}

void PrintTo(const LoggedRequest& r, std::ostream* os) {
  *os << "conn " << r.conn << " " << r.method << " " << r.name << (r.range.empty() ? "" : " " + r.range) << " -> "
      << r.status << ", " << r.bytes << " bytes";
}

RangeServer::RangeServer(const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir_ / "root");
  const auto pki = testpki::Make(dir_ / "pki", {"dl.example.com"});
  ca_file_ = pki.ca_cert;
  server_cert_ = pki.server_cert;
  server_key_ = pki.server_key;
  Launch({});
  // The CA path goes into the machine description once, since Restart keeps the same CA.
  platform::EditDescription(platform::Machine::Current().Root(),
                            [&](nlohmann::json& d) { d["network"]["ca_file"] = ca_file_.string(); });
}

void RangeServer::Restart(const std::vector<std::string>& options) {
  // SIGTERM and a wait of up to ten seconds before the relaunch, which then writes fresh ports.
  process_->Kill(SIGTERM);
  process_->Wait(std::chrono::milliseconds(10000));
  Launch(options);
}

void RangeServer::Launch(const std::vector<std::string>& options) {
  const fs::path port_file = dir_ / "ports.json";
  // The old port file is removed first, so the wait below can only end on the new server's file.
  fs::remove(port_file);
  std::vector<std::string> args{std::string(KELVARS_SOURCE_DIR) + "/tools/range_server/range_server.py",
                                "--root", (dir_ / "root").string(), "--cert", server_cert_.string(), "--key",
                                server_key_.string(), "--log", (dir_ / "requests.log").string(), "--port-file",
                                port_file.string(), "--http-public-port", "80"};
  args.insert(args.end(), options.begin(), options.end());
  process_ = std::make_unique<testing_support::BackgroundProgram>(testing_support::kPython, args);
  // Only a server that never starts ends this wait: Python starting on a busy machine may take seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(port_file)) {
    // Sixty seconds covers a slow Python start; the exception stops a fixture whose server never
    // came up.
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("range server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto ports = nlohmann::json::parse(testing_support::ReadHostFile(port_file));
  const int https = ports["https"], http = ports["http"];
  platform::EditDescription(platform::Machine::Current().Root(), [&](nlohmann::json& d) {
    // Both ports are mapped again on each launch, since a restarted server reports new ones.
    d["network"]["hosts"]["dl.example.com:443"] = "127.0.0.1:" + std::to_string(https);
    d["network"]["hosts"]["dl.example.com:80"] = "127.0.0.1:" + std::to_string(http);
  });
}

RangeServer::~RangeServer() {
  process_->Kill(SIGTERM);
  process_->Wait(std::chrono::milliseconds(10000));
}

void RangeServer::Put(const std::string& name, const std::string& bytes) {
  testing_support::WriteHostFile(dir_ / "root" / name, bytes);
}

std::string RangeServer::Url(const std::string& name, const std::string& faults) const {
  return "https://dl.example.com/" + (faults.empty() ? "" : "m/" + faults + "/") + name;
}

std::vector<LoggedRequest> RangeServer::Requests() const {
  std::vector<LoggedRequest> out;
  std::istringstream in(testing_support::ReadHostFile(dir_ / "requests.log"));
  for (std::string line; std::getline(in, line);) {
    // Parsing with exceptions off returns a discarded value for a line that is not whole JSON;
    // such lines, and events other than requests, are skipped.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || j.value("event", "") != "request") continue;
    LoggedRequest r;
    r.conn = j.value("conn", 0);
    r.method = j.value("method", "");
    r.name = j.value("name", "");
    r.range = j.value("range", "");
    r.scheme = j.value("scheme", "");
    r.status = j.value("status", 0);
    // Fields absent from a line keep the defaults given here, 0 or empty.
    r.bytes = j.value("bytes", 0LL);
    out.push_back(r);
  }
  return out;
}

int RangeServer::MaxOpenConnections() const {
  std::istringstream in(testing_support::ReadHostFile(dir_ / "requests.log"));
  int open = 0, most = 0;
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    const std::string event = j.value("event", "");
    // The peak is taken after each open: open, open, close, open gives 2.
    if (event == "open") most = std::max(most, ++open);
    if (event == "close") --open;
  }
  return most;
}

// Truncating the log makes Requests and MaxOpenConnections count only from here on.
void RangeServer::ClearLog() { testing_support::WriteHostFile(dir_ / "requests.log", ""); }

std::string Pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  // The seed is mixed into the starting state, so different seeds give different streams.
  std::uint32_t x = 2463534242u ^ (seed * 2654435761u);
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each byte is the low eight bits of the state after one xorshift step of shifts 13, 17 and 5.
    out[i] = static_cast<char>(x);
  }
  return out;
}

}  // namespace dltest
