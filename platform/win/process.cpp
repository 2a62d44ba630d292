#include "platform/win/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cmdline_split.h"
#include "platform/internal/ansi.h"
#include "platform/internal/errors.h"
#include "platform/internal/exit_report.h"
#include "platform/internal/files.h"
#include "platform/internal/handles.h"
#include "platform/internal/paths.h"
#include "platform/internal/proc_stat.h"
#include "platform/internal/processes.h"
#include "platform/internal/timing_trace.h"
#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/process_start.h"
#include "platform/trace.h"
#include "platform/win/environment.h"
#include "platform/win/error.h"
#include "platform/win/privileges.h"

extern char** environ;

namespace platform {
namespace {

using win::DWORD;

// What the layer knows of one host process; shared by every handle to it.
struct ProcessRecord {
  pid_t pid = 0;
  bool child = false;            // started by this process: its exit status is ours to collect
  int pidfd = -1;                // readable once the process has ended; -1 where the kernel offers none
  // The pipe on which a program of the machine reports its exit code.
  std::shared_ptr<ExitReportReader> exit_report = std::make_shared<ExitReportReader>();
  std::u16string image;          // Windows path of its image; empty when unknown

  std::mutex mutex;
  bool ended = false;
  DWORD exit_code = 0;
  std::optional<DWORD> terminated_with;

  ~ProcessRecord() {
    if (pidfd >= 0) ::close(pidfd);
    if (child && !ended) {
      // Nobody waits any more; collect the child when it ends so it leaves no zombie.
      // Its report pipe closes with the record, so a report written there fails at once.
      const pid_t p = pid;
      std::thread([p] {
        while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
};

DWORD ExitCodeOf(int status, const ExitReports& reports) {
  if (WIFEXITED(status)) {
    const auto low = static_cast<DWORD>(WEXITSTATUS(status));
    // A report that disagrees with the status did not come from the exit that ended the child.
    return reports.exited && (*reports.exited & 0xFF) == low ? *reports.exited : low;
  }
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGKILL && reports.terminated) return *reports.terminated;  // TerminateProcess elsewhere
    switch (WTERMSIG(status)) {
      case SIGSEGV:
      case SIGBUS: return 0xC0000005u;  // access violation
      case SIGABRT: return 3;           // abort()
      default: return 1;
    }
  }
  return 1;
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

bool IsZombie(pid_t pid) {
  const auto stat = ReadProcStat(pid);
  return !stat || stat->Ended();  // gone, or ended and not yet collected
}

// Looks whether the process has ended, collecting a child's status. No wait.
// (The pump reads a child's report pipe meanwhile: KeepDrained.)
bool CheckEnded(ProcessRecord& r) {
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.ended) return true;
  if (r.child) {
    int status = 0;
    const pid_t w = ::waitpid(r.pid, &status, WNOHANG);
    if (w == r.pid) {
      r.ended = true;
      const ExitReports reports = r.exit_report->Finish();
      r.exit_code = r.terminated_with ? *r.terminated_with : ExitCodeOf(status, reports);
    } else if (w < 0 && errno == ECHILD) {
      r.ended = true;  // collected elsewhere; the code is lost
      r.exit_report->Finish();
    }
    return r.ended;
  }
  if (r.pidfd >= 0) {
    pollfd p{r.pidfd, POLLIN, 0};
    r.ended = ::poll(&p, 1, 0) == 1;
  } else {
    r.ended = (::kill(r.pid, 0) != 0 && errno == ESRCH) || IsZombie(r.pid);
  }
  if (r.ended && r.terminated_with) r.exit_code = *r.terminated_with;
  return r.ended;
}

// Waits up to `timeout_ms` for the process to end.
bool WaitEnded(ProcessRecord& r, DWORD timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout_ms == win::INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  for (;;) {
    if (CheckEnded(r)) return true;
    long left = -1;
    if (!forever) {
      left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return false;
    }
    if (r.pidfd >= 0) {
      pollfd p{r.pidfd, POLLIN, 0};
      const int ms = left < 0 ? -1 : static_cast<int>(std::min<long>(left, 1 << 30));
      if (::poll(&p, 1, ms) < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(left < 0 ? 5 : std::min<long>(left, 5)));
    }
  }
}

class ProcessObject : public KernelObject {
 public:
  ProcessObject(std::shared_ptr<ProcessRecord> r, DWORD a) : record(std::move(r)), access(a) {}
  DWORD Wait(DWORD timeout_ms) override {
    if (!(access & win::SYNCHRONIZE)) {
      win::SetLastError(win::ERROR_ACCESS_DENIED);
      return win::WAIT_FAILED;
    }
    return WaitEnded(*record, timeout_ms) ? win::WAIT_OBJECT_0 : win::WAIT_TIMEOUT;
  }
  bool CanQuery() const { return (access & (win::PROCESS_QUERY_INFORMATION | win::PROCESS_QUERY_LIMITED_INFORMATION)) != 0; }

  std::shared_ptr<ProcessRecord> record;
  DWORD access;
};

// A started program's main thread: signalled when its process ends.
class ThreadObject : public KernelObject {
 public:
  explicit ThreadObject(std::shared_ptr<ProcessRecord> r) : record(std::move(r)) {}
  DWORD Wait(DWORD timeout_ms) override { return WaitEnded(*record, timeout_ms) ? win::WAIT_OBJECT_0 : win::WAIT_TIMEOUT; }
  std::shared_ptr<ProcessRecord> record;
};

// Children of this process by id, so OpenProcess on one shares its record.
struct Children {
  std::mutex mutex;
  std::map<pid_t, std::weak_ptr<ProcessRecord>> by_pid;
};

Children& TheChildren() {
  static auto* c = new Children;  // never destroyed
  return *c;
}

void RememberChild(const std::shared_ptr<ProcessRecord>& r) {
  Children& c = TheChildren();
  std::lock_guard<std::mutex> lock(c.mutex);
  for (auto it = c.by_pid.begin(); it != c.by_pid.end();)
    it = it->second.expired() ? c.by_pid.erase(it) : std::next(it);
  c.by_pid[r->pid] = r;
}

std::shared_ptr<ProcessRecord> KnownChild(pid_t pid) {
  Children& c = TheChildren();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.by_pid.find(pid);
  return it == c.by_pid.end() ? nullptr : it->second.lock();
}

// The environment of a started program: ours, its Windows command line, its
// machine and, when it gets one, its exit-code pipe.
std::vector<std::string> ChildEnvironment(const std::u16string& command_line, bool exit_report) {
  const std::string line_key = std::string(kCommandLineEnv) + "=";
  const std::string machine_key = std::string(kMachineEnv) + "=";
  const std::string report_key = std::string(kExitReportEnv) + "=";
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    if (kv.rfind(line_key, 0) == 0 || kv.rfind(machine_key, 0) == 0 || kv.rfind(report_key, 0) == 0) continue;
    env.emplace_back(kv);
  }
  if (!command_line.empty()) env.push_back(line_key + Utf16To8(command_line));
  env.push_back(machine_key + Machine::Current().Root().string());
  if (exit_report) env.push_back(report_key + std::to_string(kExitReportFd));
  return env;
}

struct SpawnRequest {
  std::filesystem::path program;     // host file run
  std::vector<std::string> argv;     // argv[0] included
  std::vector<std::string> env;
  std::filesystem::path directory;   // empty: this process's own
  int out_fd = -1;                   // -1: this process's own
  int err_fd = -1;
  int exit_report_fd = -1;           // write end handed to the child as kExitReportFd; -1: none
  bool search_path = false;          // look the program up in the host's PATH (host tools only)
};

// Starts a host process: standard input empty, nothing else of ours inherited,
// signal dispositions reset. Returns 0 and the pid, or the errno.
int SpawnHost(const SpawnRequest& req, pid_t& pid) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (req.out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, req.out_fd, 1);
  if (req.err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, req.err_fd, 2);
  if (req.exit_report_fd >= 0) posix_spawn_file_actions_adddup2(&fa, req.exit_report_fd, kExitReportFd);
  if (!req.directory.empty()) posix_spawn_file_actions_addchdir_np(&fa, req.directory.c_str());
  posix_spawn_file_actions_addclosefrom_np(&fa, req.exit_report_fd >= 0 ? kExitReportFd + 1 : 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigdefault(&attr, &defaults);  // SIGPIPE is ignored here, not in the child
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (const auto& a : req.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : req.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The child holds copies of our descriptors until it runs (posix_spawn
  // returns then): no locked file is closed meanwhile.
  std::lock_guard<std::mutex> gate(SpawnGate());
  const int rc = req.search_path ? ::posix_spawnp(&pid, req.program.c_str(), &fa, &attr, argv.data(), envp.data())
                                 : ::posix_spawn(&pid, req.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

std::shared_ptr<ProcessRecord> NewChild(pid_t pid, std::u16string image, int exit_report = -1) {
  auto r = std::make_shared<ProcessRecord>();
  r->pid = pid;
  r->child = true;
  r->pidfd = OpenPidFd(pid);
  if (exit_report >= 0) {
    r->exit_report->Adopt(exit_report, pid);
    KeepDrained(r->exit_report);  // also while nobody waits on the child
  }
  r->image = std::move(image);
  RememberChild(r);
  return r;
}

// Windows tells a missing file (2) from a missing folder on the way (3).
DWORD MissingError(const std::filesystem::path& host) {
  struct stat st;
  return ::stat(host.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? win::ERROR_FILE_NOT_FOUND
                                                                             : win::ERROR_PATH_NOT_FOUND;
}

// The pipe on which a started program reports its exit code. Without one
// (no descriptors left) the child's 8-bit status stands.
struct ExitReportPipe {
  int read_end = -1;
  int write_end = -1;
  ExitReportPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // Above the standard streams, which the child's own set-up overwrites first.
    for (int& fd : fds) {
      if (fd > 2) continue;
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ::close(fd);
      fd = moved;
    }
    if (fds[0] < 0 || fds[1] < 0 || ::fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
      for (int fd : fds)
        if (fd >= 0) ::close(fd);
      return;
    }
    read_end = fds[0];
    write_end = fds[1];
  }
  ~ExitReportPipe() {
    CloseWriteEnd();
    if (read_end >= 0) ::close(read_end);
  }
  ExitReportPipe(const ExitReportPipe&) = delete;
  ExitReportPipe& operator=(const ExitReportPipe&) = delete;
  void CloseWriteEnd() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  int TakeReadEnd() { return std::exchange(read_end, -1); }
};

struct Launch {
  MappedPath image;                // the program
  std::u16string command_line;     // as the child sees it, program included
  std::filesystem::path directory;  // empty: this process's own
  int out_fd = -1;
  int err_fd = -1;
};

// Starts a program of the machine. Returns ERROR_SUCCESS and its record.
DWORD StartProgram(const Launch& l, std::shared_ptr<ProcessRecord>& out) {
  struct stat st;
  if (::stat(l.image.host.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? MissingError(l.image.host) : WinErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return win::ERROR_ACCESS_DENIED;
  int fd = ::open(l.image.host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return WinErrorFromErrno(errno);
  char magic[4] = {};
  const ssize_t n = ::read(fd, magic, sizeof magic);
  ::close(fd);
  const bool elf = n == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
  const bool script = n >= 2 && magic[0] == '#' && magic[1] == '!';
  if (!elf && !script) return win::ERROR_BAD_EXE_FORMAT;
  // Windows files have no execute bit: a program is runnable as it stands.
  // The host needs one, which the layer adds, except on a disc, whose files
  // never change: there a program the host cannot run as it is fails.
  const mode_t exec_bits = (st.st_mode & 0444) >> 2;
  if (l.image.read_only) {
    if (::access(l.image.host.c_str(), X_OK) != 0) return win::ERROR_ACCESS_DENIED;
  } else if ((st.st_mode & exec_bits) != exec_bits && ::chmod(l.image.host.c_str(), st.st_mode | exec_bits) != 0) {
    return win::ERROR_ACCESS_DENIED;
  }

  SpawnRequest req;
  req.program = l.image.host;
  req.argv = {l.image.host.string()};
  const auto args = SplitCommandLine(l.command_line);
  for (std::size_t i = 1; i < args.size(); ++i) req.argv.push_back(Utf16To8(args[i]));
  req.directory = l.directory;
  req.out_fd = l.out_fd;
  req.err_fd = l.err_fd;
  ExitReportPipe report;
  req.exit_report_fd = report.write_end;
  req.env = ChildEnvironment(l.command_line, report.write_end >= 0);
  pid_t pid = 0;
  if (TimingTraceOn()) TimingTrace("run " + Utf16To8(l.command_line));
  const int rc = SpawnHost(req, pid);
  report.CloseWriteEnd();  // the child has its copy
  if (rc != 0) {
    // The file is there, so a missing interpreter or a foreign binary is a bad image.
    if (rc == ENOEXEC || rc == ENOENT || rc == ELIBBAD) return win::ERROR_BAD_EXE_FORMAT;
    return WinErrorFromErrno(rc);
  }
  out = NewChild(pid, WindowsPathOf(l.image.host), report.TakeReadEnd());
  return win::ERROR_SUCCESS;
}

// The host folder of the current directory, when it exists.
std::filesystem::path CurrentHostDirectory() {
  MappedPath mp;
  if (MapPath(CurrentDirectory(), mp) != win::ERROR_SUCCESS) return {};
  struct stat st;
  return ::stat(mp.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? mp.host : std::filesystem::path();
}

// "scheme:..." with a scheme of two characters or more, so "C:\x" stays a path.
bool IsUrl(std::u16string_view s) {
  const std::size_t colon = s.find(u':');
  if (colon == std::u16string_view::npos || colon < 2) return false;
  auto alpha = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (!alpha(s[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char16_t c = s[i];
    if (!alpha(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return false;
  }
  return true;
}

bool HasExeExtension(std::u16string_view path) {
  return path.size() >= 4 && EqualsNoCase(path.substr(path.size() - 4), u".exe");
}

// Hands a URL or a document to the user's browser.
DWORD OpenInBrowser(const std::u16string& shown, const std::string& target) {
  const auto& desc = Machine::Current().Description();
  const auto shell = desc.find("shell");
  if (shell != desc.end() && shell->is_object() && shell->value("browser", "") == "record") {
    RecordCall("shell32.ShellExecuteExW open " + Utf16To8(shown));
    return win::ERROR_SUCCESS;
  }
  if (target.empty() || target[0] == '-') return win::ERROR_NO_ASSOCIATION;  // never an option of the opener
  SpawnRequest req;
  req.program = "xdg-open";
  req.argv = {"xdg-open", target};
  req.env = ChildEnvironment(u"", false);
  req.search_path = true;
  pid_t pid = 0;
  if (SpawnHost(req, pid) != 0) return win::ERROR_NO_ASSOCIATION;
  NewChild(pid, u"");  // dropped at once: collected when it ends
  return win::ERROR_SUCCESS;
}

win::HINSTANCE ShellResult(DWORD error) {
  // The shell's small numbers: 2 file, 3 path, 5 access, 11 bad format, 31 no association; 42 success.
  std::uintptr_t v = 42;
  if (error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_PATH_NOT_FOUND || error == win::ERROR_ACCESS_DENIED)
    v = error;
  else if (error == win::ERROR_BAD_EXE_FORMAT)
    v = 11;
  else if (error != win::ERROR_SUCCESS)
    v = 31;
  return reinterpret_cast<win::HINSTANCE>(v);
}

// CreateProcessA's search for a program given by name.
bool FindProgram(std::u16string name, MappedPath& found) {
  const std::size_t sep = name.find_last_of(u"\\/");
  const std::u16string base = sep == std::u16string::npos ? name : name.substr(sep + 1);
  if (base.find(u'.') == std::u16string::npos) name += u".exe";
  auto usable = [&](const std::u16string& candidate) {
    MappedPath mp;
    if (MapPath(candidate, mp) != win::ERROR_SUCCESS) return false;
    struct stat st;
    if (::stat(mp.host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    found = std::move(mp);
    return true;
  };
  if (sep != std::u16string::npos || name.find(u':') != std::u16string::npos) {
    if (usable(name)) return true;
    MapPath(name, found);  // reported as missing
    return false;
  }
  std::vector<std::u16string> folders;
  win::WCHAR buf[32768];
  if (DWORD n = win::GetModuleFileNameW(nullptr, buf, 32768); n > 0 && n < 32768) {
    std::u16string exe(buf, n);
    folders.push_back(exe.substr(0, exe.find_last_of(u'\\')));
  }
  folders.push_back(CurrentDirectory());
  if (win::GetSystemDirectoryW(buf, 32768) < 32768) folders.emplace_back(buf);
  if (win::GetWindowsDirectoryW(buf, 32768) < 32768) folders.emplace_back(buf);
  if (DWORD n = win::GetEnvironmentVariableW(u"PATH", buf, 32768); n > 0 && n < 32768) {
    std::u16string path(buf, n);
    std::size_t i = 0;
    while (i <= path.size()) {
      std::size_t j = path.find(u';', i);
      if (j == std::u16string::npos) j = path.size();
      if (j > i) folders.push_back(path.substr(i, j - i));
      i = j + 1;
    }
  }
  for (const auto& folder : folders) {
    std::u16string candidate = folder;
    if (!candidate.empty() && candidate.back() != u'\\') candidate += u'\\';
    if (usable(candidate + name)) return true;
  }
  return false;
}

int StreamFd(win::HANDLE h) {
  auto f = HandleAs<FileObject>(h);
  return f ? f->fd : -1;
}

}  // namespace

win::NTSTATUS QueryInformationProcess(win::HANDLE process, win::PROCESSINFOCLASS info_class, void* info,
                                      win::ULONG info_length, win::ULONG* return_length) {
  auto obj = HandleAs<ProcessObject>(process);
  if (!obj) return win::STATUS_INVALID_HANDLE;
  if (info_class != win::ProcessImageFileNameWin32) return win::STATUS_INVALID_INFO_CLASS;
  if (!obj->CanQuery() || obj->record->image.empty()) return win::STATUS_ACCESS_DENIED;
  const std::u16string& image = obj->record->image;
  const std::size_t chars = std::min<std::size_t>(image.size(), 32766);
  const auto need = static_cast<win::ULONG>(sizeof(win::UNICODE_STRING) + (chars + 1) * sizeof(win::WCHAR));
  if (return_length != nullptr) *return_length = need;
  if (info == nullptr || info_length < need) return win::STATUS_INFO_LENGTH_MISMATCH;
  auto* text = reinterpret_cast<win::WCHAR*>(static_cast<char*>(info) + sizeof(win::UNICODE_STRING));
  std::copy_n(image.begin(), chars, text);
  text[chars] = 0;
  auto* us = static_cast<win::UNICODE_STRING*>(info);
  us->Length = static_cast<win::WORD>(chars * sizeof(win::WCHAR));
  us->MaximumLength = static_cast<win::WORD>((chars + 1) * sizeof(win::WCHAR));
  us->Buffer = text;
  return win::STATUS_SUCCESS;
}

}  // namespace platform

namespace win {

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOW)) return platform::Fail(ERROR_INVALID_PARAMETER);
  info->hProcess = nullptr;
  auto fail = [&](DWORD e) {
    info->hInstApp = platform::ShellResult(e);
    return platform::Fail(e);
  };
  if (info->lpVerb != nullptr && *info->lpVerb != 0 && !platform::EqualsNoCase(info->lpVerb, u"open"))
    return fail(ERROR_NO_ASSOCIATION);
  if (info->lpFile == nullptr || *info->lpFile == 0) return fail(ERROR_FILE_NOT_FOUND);
  const std::u16string file = info->lpFile;
  const std::u16string directory = info->lpDirectory != nullptr ? info->lpDirectory : u"";

  if (platform::IsUrl(file)) {
    if (DWORD e = platform::OpenInBrowser(file, platform::Utf16To8(file)); e != ERROR_SUCCESS) return fail(e);
    info->hInstApp = platform::ShellResult(ERROR_SUCCESS);
    return TRUE;
  }

  // A relative file is taken from the given folder, else from the current one.
  std::u16string path = file;
  const bool relative = !(path.size() >= 2 && path[1] == u':') && path[0] != u'\\' && path[0] != u'/';
  if (relative && !directory.empty()) path = directory + u"\\" + path;
  platform::MappedPath mp;
  if (DWORD e = platform::MapPath(path, mp); e != ERROR_SUCCESS) return fail(e);
  struct stat st;
  if (::stat(mp.host.c_str(), &st) != 0) return fail(platform::MissingError(mp.host));

  if (!platform::HasExeExtension(mp.full)) {
    if (DWORD e = platform::OpenInBrowser(mp.full, mp.host.string()); e != ERROR_SUCCESS) return fail(e);
    info->hInstApp = platform::ShellResult(ERROR_SUCCESS);
    return TRUE;
  }

  platform::Launch launch;
  launch.image = mp;
  launch.command_line = u"\"" + platform::WindowsPathOf(mp.host) + u"\"";
  if (info->lpParameters != nullptr && *info->lpParameters != 0)
    launch.command_line += u" " + std::u16string(info->lpParameters);
  if (!directory.empty()) {
    platform::MappedPath dir;
    if (DWORD e = platform::MapPath(directory, dir); e != ERROR_SUCCESS) return fail(e);
    if (::stat(dir.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
    launch.directory = dir.host;
  } else {
    launch.directory = platform::CurrentHostDirectory();
  }
  std::shared_ptr<platform::ProcessRecord> record;
  if (DWORD e = platform::StartProgram(launch, record); e != ERROR_SUCCESS) return fail(e);
  info->hInstApp = platform::ShellResult(ERROR_SUCCESS);
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
    info->hProcess = platform::AddHandle(std::make_shared<platform::ProcessObject>(record, PROCESS_ALL_ACCESS | SYNCHRONIZE));
  return TRUE;
}

BOOL CreateProcessA(const char* application, char* command_line, SECURITY_ATTRIBUTES* /*process_attributes*/,
                    SECURITY_ATTRIBUTES* /*thread_attributes*/, BOOL inherit_handles, DWORD creation_flags,
                    void* environment, const char* current_directory, STARTUPINFOA* startup_info,
                    PROCESS_INFORMATION* process_information) {
  if (process_information == nullptr || (application == nullptr && command_line == nullptr))
    return platform::Fail(ERROR_INVALID_PARAMETER);
  if ((creation_flags & CREATE_SUSPENDED) || environment != nullptr) return platform::Fail(ERROR_NOT_SUPPORTED);
  const std::u16string line = command_line != nullptr ? platform::AnsiToUtf16(command_line) : u"";
  std::u16string program;
  if (application != nullptr) {
    program = platform::AnsiToUtf16(application);
  } else {
    const auto args = platform::SplitCommandLine(line);
    program = args.empty() ? u"" : args[0];
  }
  if (program.empty()) return platform::Fail(ERROR_FILE_NOT_FOUND);

  platform::Launch launch;
  if (!platform::FindProgram(program, launch.image)) {
    return platform::Fail(launch.image.host.empty() ? ERROR_FILE_NOT_FOUND : platform::MissingError(launch.image.host));
  }
  launch.command_line = line.empty() ? u"\"" + launch.image.full + u"\"" : line;
  if (current_directory != nullptr && *current_directory != 0) {
    platform::MappedPath dir;
    struct stat st;
    if (platform::MapPath(platform::AnsiToUtf16(current_directory), dir) != ERROR_SUCCESS ||
        ::stat(dir.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return platform::Fail(ERROR_DIRECTORY);
    launch.directory = dir.host;
  } else {
    launch.directory = platform::CurrentHostDirectory();
  }
  if (startup_info != nullptr && inherit_handles && (startup_info->dwFlags & STARTF_USESTDHANDLES)) {
    launch.out_fd = platform::StreamFd(startup_info->hStdOutput);
    launch.err_fd = platform::StreamFd(startup_info->hStdError);
  }
  std::shared_ptr<platform::ProcessRecord> record;
  if (DWORD e = platform::StartProgram(launch, record); e != ERROR_SUCCESS) return platform::Fail(e);
  process_information->hProcess =
      platform::AddHandle(std::make_shared<platform::ProcessObject>(record, PROCESS_ALL_ACCESS | SYNCHRONIZE));
  process_information->hThread = platform::AddHandle(std::make_shared<platform::ThreadObject>(record));
  process_information->dwProcessId = static_cast<DWORD>(record->pid);
  process_information->dwThreadId = static_cast<DWORD>(record->pid);
  return TRUE;
}

BOOL CreatePipe(HANDLE* read_end, HANDLE* write_end, SECURITY_ATTRIBUTES* /*attributes*/, DWORD size) {
  if (read_end == nullptr || write_end == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return platform::FailWithErrno(errno);
  if (size > 0) ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(std::min<DWORD>(size, 1u << 20)));  // a hint only
  auto reader = std::make_shared<platform::FileObject>();
  reader->fd = fds[0];
  reader->access = FILE_READ_DATA;
  reader->stream = true;
  auto writer = std::make_shared<platform::FileObject>();
  writer->fd = fds[1];
  writer->access = FILE_WRITE_DATA;
  writer->stream = true;
  *read_end = platform::AddHandle(reader);
  *write_end = platform::AddHandle(writer);
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE pipe, void* /*buffer*/, DWORD /*buffer_size*/, DWORD* bytes_read, DWORD* total_available,
                   DWORD* bytes_left_this_message) {
  auto f = platform::HandleAs<platform::FileObject>(pipe);
  if (!f || !f->stream) return platform::Fail(ERROR_INVALID_HANDLE);
  int available = 0;
  if (::ioctl(f->fd, FIONREAD, &available) != 0) return platform::FailWithErrno(errno);
  if (available == 0) {
    pollfd p{f->fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) return platform::Fail(ERROR_BROKEN_PIPE);
  }
  if (bytes_read != nullptr) *bytes_read = 0;
  if (total_available != nullptr) *total_available = static_cast<DWORD>(available);
  if (bytes_left_this_message != nullptr) *bytes_left_this_message = 0;
  return TRUE;
}

HANDLE OpenProcess(DWORD access, BOOL /*inherit*/, DWORD process_id) {
  const auto pid = static_cast<pid_t>(process_id);
  if (process_id == 0 || pid < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<platform::ProcessRecord> record = platform::KnownChild(pid);
  if (!record) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
      SetLastError(ERROR_INVALID_PARAMETER);  // no such process
      return nullptr;
    }
    record = std::make_shared<platform::ProcessRecord>();
    record->pid = pid;
    record->pidfd = platform::OpenPidFd(pid);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec) record->image = platform::WindowsPathOf(exe);
  }
  return platform::AddHandle(std::make_shared<platform::ProcessObject>(record, access));
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code) {
  auto obj = platform::HandleAs<platform::ProcessObject>(process);
  if (!obj) return platform::Fail(ERROR_INVALID_HANDLE);
  if (exit_code == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  if (!obj->CanQuery()) return platform::Fail(ERROR_ACCESS_DENIED);
  if (!platform::CheckEnded(*obj->record)) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(obj->record->mutex);
  *exit_code = obj->record->exit_code;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  if (process == GetCurrentProcess()) platform::EndProcessNow(exit_code);
  auto obj = platform::HandleAs<platform::ProcessObject>(process);
  if (!obj) return platform::Fail(ERROR_INVALID_HANDLE);
  if (!(obj->access & PROCESS_TERMINATE)) return platform::Fail(ERROR_ACCESS_DENIED);
  platform::ProcessRecord& r = *obj->record;
  if (r.pid == ::getpid()) platform::EndProcessNow(exit_code);
  if (platform::CheckEnded(r)) return platform::Fail(ERROR_ACCESS_DENIED);  // as Windows answers for an ended process
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.terminated_with = exit_code;
  }
  // Its parent, wherever it is, reads the code from the process's own report pipe.
  platform::ReportTermination(r.pid, exit_code);
  if (::kill(r.pid, SIGKILL) != 0) return platform::FailWithErrno(errno);
  return TRUE;
}

void ExitProcess(UINT exit_code) { std::exit(static_cast<int>(exit_code)); }

DWORD GetProcessId(HANDLE process) {
  auto obj = platform::HandleAs<platform::ProcessObject>(process);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(obj->record->pid);
}

}  // namespace win
