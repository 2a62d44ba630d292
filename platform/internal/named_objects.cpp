#include "platform/internal/named_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/internal/errors.h"
#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/win/types.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

class DirLock {
 public:
  explicit DirLock(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    fd_ = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_ = -1;
};

std::string Escape(const std::string& s) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out == "." || out == "..") out = "%2e" + out.substr(1);
  return out;
}

bool MapHold(NamedHold& h, std::size_t total) {
  void* p = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, h.fd, 0);
  if (p == MAP_FAILED) return false;
  h.map = p;
  h.map_size = total;
  return true;
}

// The locks of this process's live holds. At exit each is dropped explicitly:
// the kernel lets go of a lock only when the last reference to its open file
// goes, and the object's mapping can keep that reference a moment after the
// process is gone, so a program started right after could still find the
// object. On Windows the last handle closes before the process ends.
std::mutex& LiveLocksMutex() {
  static auto* m = new std::mutex;  // never destroyed: used until the very end
  return *m;
}
std::set<int>& LiveLocks() {
  static auto* fds = new std::set<int>;
  return *fds;
}
void DropLiveLocksAtExit() {
  std::lock_guard<std::mutex> lock(LiveLocksMutex());
  for (int fd : LiveLocks()) ::flock(fd, LOCK_UN);
}
void RememberLiveLock(int fd) {
  static const bool registered = (std::atexit(DropLiveLocksAtExit), true);
  (void)registered;
  std::lock_guard<std::mutex> lock(LiveLocksMutex());
  LiveLocks().insert(fd);
}

NamedResult Error(std::uint32_t e) {
  NamedResult r;
  r.error = e;
  return r;
}

NamedResult Acquire(const std::u16string& name, NamedType type, bool create, std::size_t body_size,
                    void (*init)(void*, std::size_t, const void*), const void* arg, std::uint32_t mode) {
  if (name.empty()) return Error(win::ERROR_INVALID_PARAMETER);
  const fs::path file = NamedObjectFile(name);
  DirLock lock(file.parent_path());
  auto hold = std::make_shared<NamedHold>();
  hold->file = file;
  hold->type = type;
  hold->fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);  // owner only
  if (hold->fd < 0) return Error(WinErrorFromErrno(errno));
  NamedResult r;
  if (::flock(hold->fd, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it: the object does not exist (a stale file is reused).
    if (!create) {
      ::unlink(file.c_str());
      return Error(win::ERROR_FILE_NOT_FOUND);
    }
    const std::size_t total = kNamedHeaderPage + ((body_size + 4095) / 4096) * 4096;
    if (::ftruncate(hold->fd, 0) != 0 || ::ftruncate(hold->fd, static_cast<off_t>(total)) != 0 ||
        ::fchmod(hold->fd, static_cast<mode_t>(mode)) != 0)
      return Error(WinErrorFromErrno(errno));
    if (!MapHold(*hold, total)) return Error(win::ERROR_NOT_ENOUGH_MEMORY);
    auto* hdr = static_cast<NamedHeader*>(hold->map);
    hdr->type = static_cast<std::uint32_t>(type);
    hdr->size = body_size;
    if (init) init(hold->Body(), body_size, arg);
    __atomic_store_n(&hdr->magic, kNamedMagic, __ATOMIC_RELEASE);
    ::flock(hold->fd, LOCK_SH);  // downgrade: now just one holder among others
    r.created = true;
  } else {
    while (::flock(hold->fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    struct stat st;
    if (::fstat(hold->fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < kNamedHeaderPage)
      return Error(win::ERROR_INVALID_HANDLE);
    if (!MapHold(*hold, static_cast<std::size_t>(st.st_size))) return Error(win::ERROR_NOT_ENOUGH_MEMORY);
    auto* hdr = static_cast<NamedHeader*>(hold->map);
    if (__atomic_load_n(&hdr->magic, __ATOMIC_ACQUIRE) != kNamedMagic || hdr->type != static_cast<std::uint32_t>(type))
      return Error(win::ERROR_INVALID_HANDLE);  // the name belongs to another kind of object
  }
  RememberLiveLock(hold->fd);
  r.hold = std::move(hold);
  return r;
}

}  // namespace

NamedHold::~NamedHold() {
  if (fd >= 0) {
    std::lock_guard<std::mutex> lock(LiveLocksMutex());
    LiveLocks().erase(fd);
  }
  if (map != nullptr) ::munmap(map, map_size);
  if (fd >= 0) ::close(fd);  // drops this holder's lock
}

fs::path NamedObjectFile(const std::u16string& name) {
  const Machine& m = Machine::Current();
  std::u16string rest = name;
  std::string ns = "Session" + std::to_string(m.SessionId());
  if (rest.rfind(u"Global\\", 0) == 0) {
    ns = "Global";
    rest.erase(0, 7);
  } else if (rest.rfind(u"Local\\", 0) == 0) {
    rest.erase(0, 6);
  }
  // Object names are case-sensitive; the file name keeps every character apart.
  return m.ObjectsDir() / ns / (Escape(Utf16To8(rest)) + ".obj");
}

NamedResult CreateOrOpenNamed(const std::u16string& name, NamedType type, std::size_t body_size,
                              void (*init)(void*, std::size_t, const void*), const void* arg,
                              std::uint32_t mode) {
  return Acquire(name, type, true, body_size, init, arg, mode);
}

NamedResult OpenNamed(const std::u16string& name, NamedType type) {
  return Acquire(name, type, false, 0, nullptr, nullptr, 0600);
}

std::uint32_t CurrentThreadKernelId() {
  thread_local const auto tid = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return tid;
}

}  // namespace platform
