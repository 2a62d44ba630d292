/*
 * Implements Toolhelp process snapshots from /proc. CreateToolhelp32Snapshot lists the machine's
 * processes once through MachineProcesses and stores them in a Snapshot kept in the handle table.
 * Process32FirstW rewinds the snapshot's cursor and Process32NextW continues from it. Both go
 * through Fill, which copies one entry and advances the cursor under the snapshot's mutex. The
 * list is fixed when the snapshot is created.
 */
#include "platform/win/toolhelp.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/internal/errors.h"
#include "platform/internal/handles.h"
#include "platform/internal/proc_stat.h"
#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/win/error.h"

namespace platform {
namespace {

struct ProcessInfo {
  win::DWORD pid = 0;
  win::DWORD parent = 0;
  // The default of 1 is kept when a process's stat cannot be read.
  win::DWORD threads = 1;
  std::u16string name;
};

// next is the index of the entry the next Fill returns; mutex guards it together with entries.
class Snapshot : public KernelObject {
 public:
  std::mutex mutex;
  std::vector<ProcessInfo> entries;
  std::size_t next = 0;
};

std::string ReadProcFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Reading ends at EOF, on an error, or once more than 1 MiB has been read, so a huge file may
    // come back cut short. An unopenable file gives an empty string.
    if (out.size() > (1u << 20)) break;
  }
  ::close(fd);
  return out;
}

// The machine a process runs on, from its environment; empty when it names none.
std::string MachineOf(const std::string& environ) {
  // environ holds NUL-separated "NAME=value" entries, and the first entry with the key wins.
  const std::string key = std::string(kMachineEnv) + "=";
  std::size_t at = 0;
  while (at < environ.size()) {
    const std::size_t end = environ.find('\0', at);
    // A final entry without a trailing NUL runs to the end of the string.
    const std::string_view var(environ.data() + at, (end == std::string::npos ? environ.size() : end) - at);
    if (var.rfind(key, 0) == 0) return std::string(var.substr(key.size()));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

bool SameFolder(const std::string& a, const std::filesystem::path& b) {
  std::error_code ec;
  // An empty name never matches. Filesystem errors land in ec and yield false rather than
  // throwing.
  return !a.empty() && std::filesystem::equivalent(a, b, ec);
}

bool EndsWithExe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // The comparison is lower-cased, so ".EXE" matches as well.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

std::vector<ProcessInfo> MachineProcesses() {
  std::vector<ProcessInfo> out;
  // The idle entry comes first even when /proc cannot be opened.
  out.push_back({0, 0, 1, u"[System Process]"});
  const std::filesystem::path root = Machine::Current().Root();
  const char* own_env = std::getenv(kMachineEnv);
  const bool default_machine = own_env == nullptr || *own_env == 0;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  std::vector<pid_t> pids;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Only all-digit names count; "self", for instance, leaves end on 's' and is skipped.
    if (end != nullptr && *end == 0 && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  // Sorting by pid keeps the entry order stable between snapshots.
  std::sort(pids.begin(), pids.end());
  for (pid_t pid : pids) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink(base + "/exe", ec);
    if (ec) continue;  // gone, or a kernel thread
    std::string name = exe.filename().string();
    const std::string deleted = " (deleted)";
    // readlink appends " (deleted)" when the image file was removed, so the suffix is stripped to
    // keep the file name.
    if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
      name.resize(name.size() - deleted.size());
    // This process is always listed, whatever its environment says.
    if (pid != self) {
      const std::string machine = MachineOf(ReadProcFile(base + "/environ"));
      // A process naming a machine belongs when that folder is the same as this machine's root. A
      // process naming none belongs only on the default machine, and only if its image ends in
      // .exe.
      const bool ours = machine.empty() ? default_machine && EndsWithExe(name) : SameFolder(machine, root);
      if (!ours) continue;
    }
    ProcessInfo info;
    info.pid = static_cast<win::DWORD>(pid);
    info.name = Utf8To16(name);
    // An unreadable stat keeps parent 0 and 1 thread.
    if (const auto stat = ReadProcStat(pid)) {
      if (stat->Ended()) continue;  // ended, not yet collected
      info.parent = static_cast<win::DWORD>(stat->parent);
      info.threads = static_cast<win::DWORD>(stat->threads);
    }
    out.push_back(std::move(info));
  }
  return out;
}

win::BOOL Fill(Snapshot& s, win::PROCESSENTRY32W* entry) {
  if (entry == nullptr || entry->dwSize != sizeof(win::PROCESSENTRY32W)) return Fail(win::ERROR_BAD_LENGTH);
  std::lock_guard<std::mutex> lock(s.mutex);
  // Past the end the cursor is left unchanged, so each later call also fails.
  if (s.next >= s.entries.size()) return Fail(win::ERROR_NO_MORE_FILES);
  const ProcessInfo& p = s.entries[s.next++];
  entry->cntUsage = 0;
  entry->th32ProcessID = p.pid;
  entry->th32DefaultHeapID = 0;
  entry->th32ModuleID = 0;
  entry->cntThreads = p.threads;
  entry->th32ParentProcessID = p.parent;
  entry->pcPriClassBase = 8;
  entry->dwFlags = 0;
  // The name is truncated to MAX_PATH - 1 UTF-16 units, leaving room for the NUL.
  const std::size_t n = std::min<std::size_t>(p.name.size(), win::MAX_PATH - 1);
  std::memcpy(entry->szExeFile, p.name.data(), n * sizeof(char16_t));
  entry->szExeFile[n] = 0;
  return win::TRUE;
}

}  // namespace
}  // namespace platform

namespace win {

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD /*process_id*/) {
  // process_id is ignored. Without the process flag the call fails.
  if (!(flags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<platform::Snapshot>();
  snapshot->entries = platform::MachineProcesses();
  return platform::AddHandle(snapshot);
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  auto s = platform::HandleAs<platform::Snapshot>(snapshot);
  if (!s) return platform::Fail(ERROR_INVALID_HANDLE);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // The lock is released after rewinding. Fill then takes it again to read the first entry.
    s->next = 0;
  }
  return platform::Fill(*s, entry);
}

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  auto s = platform::HandleAs<platform::Snapshot>(snapshot);
  if (!s) return platform::Fail(ERROR_INVALID_HANDLE);
  return platform::Fill(*s, entry);
}

}  // namespace win
