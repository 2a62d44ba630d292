#include "platform/internal/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace platform {
namespace {

std::string Kind(mode_t mode) {
  if (S_ISLNK(mode)) return "a link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  return "no regular file";
}

}  // namespace

RegularFile RegularFile::Open(const std::filesystem::path& file, int flags, std::string* odd) {
  // O_NOFOLLOW: a link in the file's place fails (ELOOP), wherever it points.
  // O_NONBLOCK: a FIFO opens at once for reading, and fails for writing
  // without a reader, instead of waiting for the other end.
  const int fd = ::open(file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  struct stat st;
  if (fd < 0) {
    const int err = errno;
    if (odd != nullptr) {
      if (err == ENOENT) odd->clear();
      else if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) *odd = Kind(st.st_mode);
      else *odd = std::error_code(err, std::generic_category()).message();
    }
    return {};
  }
  if (::fstat(fd, &st) != 0) {
    if (odd != nullptr) *odd = std::error_code(errno, std::generic_category()).message();
    ::close(fd);
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    if (odd != nullptr) *odd = Kind(st.st_mode);
    ::close(fd);
    return {};
  }
  // A hard link shares its file with another name, perhaps outside the
  // folder: writing there would change that file too.
  if ((flags & O_ACCMODE) != O_RDONLY && st.st_nlink != 1) {
    if (odd != nullptr) *odd = "a hard link";
    ::close(fd);
    return {};
  }
  if (odd != nullptr) odd->clear();
  return RegularFile(fd);
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t RegularFile::Size() const {
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string RegularFile::ReadAt(std::uint64_t offset, std::size_t max) const {
  std::string out;
  char buf[16384];
  while (fd_ >= 0 && out.size() < max) {
    const std::size_t want = std::min(sizeof buf, max - out.size());
    const ssize_t n = ::pread(fd_, buf, want, static_cast<off_t>(offset + out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

ByteSearch RegularFile::Find(char byte, std::uint64_t offset, std::uint64_t max) const {
  ByteSearch out;
  std::vector<char> buf(std::min<std::uint64_t>(max, 256 * 1024));
  while (fd_ >= 0 && out.before < max) {
    // A hole of a sparse file reads as zeros: it is passed over unread.
    const std::uint64_t at = offset + out.before;
    if (byte != 0) {
      const off_t data = ::lseek(fd_, static_cast<off_t>(at), SEEK_DATA);
      if (data < 0 && errno == ENXIO) {  // holes up to the end
        if (const std::uint64_t size = Size(); size > at) out.before = std::min(max, size - offset);
        break;
      }
      if (data > static_cast<off_t>(at)) {
        out.before = std::min(max, static_cast<std::uint64_t>(data) - offset);
        continue;
      }
    }
    const std::size_t want = std::min<std::uint64_t>(buf.size(), max - out.before);
    const ssize_t n = ::pread(fd_, buf.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (const void* hit = std::memchr(buf.data(), byte, static_cast<std::size_t>(n))) {
      out.before += static_cast<std::uint64_t>(static_cast<const char*>(hit) - buf.data());
      out.found = true;
      break;
    }
    out.before += static_cast<std::uint64_t>(n);
  }
  return out;
}

bool RegularFile::Write(std::string_view bytes) const {
  return fd_ >= 0 && ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::size_t limit, std::string* odd) {
  const RegularFile f = RegularFile::Open(file, O_RDONLY, odd);
  if (!f) return std::nullopt;
  // The size first, so a huge file is never read; then the read itself is
  // bounded, for a file that grows meanwhile.
  std::optional<std::string> text;
  if (f.Size() <= limit) text = f.ReadAt(0, limit + 1);
  if (!text || text->size() > limit) {
    if (odd != nullptr) *odd = "larger than " + std::to_string(limit) + " bytes";
    return std::nullopt;
  }
  return text;
}

}  // namespace platform
