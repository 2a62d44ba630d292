/*
 * Writes the bytes to a uniquely named file beside the target and renames it over the target, so a
 * failed write leaves the target untouched and removes the temporary file.
 */
#include "platform/internal/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {

bool ReplaceFileWhole(const std::filesystem::path& file, std::string_view bytes) {
  std::string tmp = file.string() + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // O_CREAT | O_EXCL: a link there fails it
  if (fd < 0) return false;
  bool whole = ::fchmod(fd, 0644) == 0;
  for (std::size_t done = 0; whole && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried; a zero-byte write counts as failure so the loop
    // cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) whole = false;
    else done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) whole = false;
  if (whole && ::rename(tmp.c_str(), file.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

}  // namespace platform
