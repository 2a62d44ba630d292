/*
 * Runs the local network peers as child processes. PeerProcess spawns a program, reads its first
 * output line for "port <n>" and ends the program on destruction. ComponentService and
 * ConnectProxy build the Python command lines for their tools, point them at files in a test
 * folder, and read back the JSON-lines logs those tools write. The component service takes its
 * answers from a script file that SetScript replaces. ServicePki supplies the CA, certificate and
 * key files for HTTPS.
 */
#include "tests/support/service_peers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/run_program.h"

extern char** environ;

namespace fs = std::filesystem;

namespace testing_support {
namespace {

// A missing file yields an empty list, and blank lines are skipped.
std::vector<std::string> ReadLines(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

void WriteJson(const fs::path& file, const nlohmann::json& j) {
  const fs::path tmp = file.string() + ".tmp";
  // The temporary stream is written and closed by the end of this statement, before the rename.
  std::ofstream(tmp, std::ios::binary | std::ios::trunc) << j.dump();
  fs::rename(tmp, file);  // the service never reads half a script
}

std::string Tool(const char* name) { return (fs::path(KELVARS_SOURCE_DIR) / "tools" / "component_service" / name).string(); }

}  // namespace

// The lambda runs once per process. The lock makes concurrent test processes take turns, so only
// one of them remakes the files while the others wait and then reuse them.
const testpki::Files& ServicePki() {
  // Every test case runs in its own process: the CA is made once and shared
  // through the build folder (under a lock, renewed when a day old).
  static const testpki::Files files = [] {
    const fs::path dir = fs::path(KELVARS_TEST_TMP) / "service-pki";
    fs::create_directories(dir);
    // If the lock file cannot be opened, the files are checked and made without the lock.
    const int lock = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    while (lock >= 0 && ::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    testpki::Files f{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    std::error_code ec;
    const auto made = fs::last_write_time(f.server_key, ec);
    // The files are made again when the key's modification time cannot be read or is more than 24
    // hours old; otherwise the existing files are used.
    if (ec || fs::file_time_type::clock::now() - made > std::chrono::hours(24))
      f = testpki::Make(dir, {kServiceHost, kServiceTestHost, "files.kelvars.test"});
    // Closing the descriptor releases the flock.
    if (lock >= 0) ::close(lock);
    return f;
  }();
  return files;
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp looks args[0] up on PATH, and the child inherits this environment and standard
  // error; only standard output is piped.
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  pid_ = pid;
  // The first line names the port. The bound only catches a peer that never
  // starts: Python starting on a busy machine under a sanitizer build takes seconds.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Reads one byte at a time so nothing past the first newline is taken from the pipe.
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{out[0], POLLIN, 0};
    // Stops on the deadline, a poll timeout or an error; the check below then rejects an
    // incomplete line.
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char c;
    if (::read(out[0], &c, 1) != 1) break;
    line += c;
  }
  ::close(out[0]);
  if (line.rfind("port ", 0) != 0) throw std::runtime_error("peer did not start: " + argv[1] + " said " + line);
  // "port 8443\n" gives 8443; stoi stops at the newline.
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

// After SIGTERM the peer gets 100 checks 20 ms apart, about 2 s, to exit before SIGKILL; it is
// reaped either way.
PeerProcess::~PeerProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    ::usleep(20000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

ComponentService::ComponentService(const fs::path& dir, const nlohmann::json& script, bool plain,
                                   const testpki::Files* pki) {
  fs::create_directories(dir);
  script_ = dir / "answers.json";
  log_ = dir / "requests.jsonl";
  // Removing the old log makes Requests show only the requests of this run.
  fs::remove(log_);
  WriteJson(script_, script);
  std::vector<std::string> argv{kPython, Tool("component_service.py"), "--script", script_.string(), "--log",
                                log_.string()};
  if (plain) {
    argv.push_back("--plain");
  } else {
    const testpki::Files& files = pki != nullptr ? *pki : ServicePki();
    argv.insert(argv.end(), {"--cert", files.server_cert.string(), "--key", files.server_key.string()});
  }
  // Blocks until the peer has announced its port and throws if it does not.
  process_ = std::make_unique<PeerProcess>(argv);
}

void ComponentService::SetScript(const nlohmann::json& script) { WriteJson(script_, script); }

std::vector<nlohmann::json> ComponentService::Requests() const {
  std::vector<nlohmann::json> out;
  // Every line must be valid JSON, or parse throws.
  for (const auto& line : ReadLines(log_)) out.push_back(nlohmann::json::parse(line));
  return out;
}

ConnectProxy::ConnectProxy(const fs::path& dir, const std::vector<std::string>& map) {
  fs::create_directories(dir);
  log_ = dir / "proxy.jsonl";
  fs::remove(log_);
  std::vector<std::string> argv{kPython, Tool("connect_proxy.py"), "--log", log_.string()};
  // Each entry becomes its own "--map" argument pair.
  for (const auto& m : map) argv.insert(argv.end(), {"--map", m});
  process_ = std::make_unique<PeerProcess>(argv);
}

std::vector<std::string> ConnectProxy::RequestLines() const {
  std::vector<std::string> out;
  // A line without a "line" key gives an empty string.
  for (const auto& line : ReadLines(log_)) out.push_back(nlohmann::json::parse(line).value("line", ""));
  return out;
}

// Builds {"json":{"code":0,"data":{"version":…,"components":[…]}}}; with no components the array
// is empty.
nlohmann::json ListAnswer(const std::vector<nlohmann::json>& components, const std::string& version) {
  nlohmann::json data = {{"version", version}, {"components", nlohmann::json::array()}};
  for (const auto& c : components) data["components"].push_back(c);
  return {{"json", {{"code", 0}, {"data", data}}}};
}

}  // namespace testing_support
