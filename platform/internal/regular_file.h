// Files in the machine folder that any process of the machine may have put
// there (the windows' files in ui/, calls.log): a link, a FIFO or a file of
// any size can stand in place of one. They are opened without following a
// link and without waiting for a FIFO's other end, used only when they are
// regular files, and read only up to a bound, so no such file can hold a
// process or its memory.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Where a byte was looked for: the bytes before it (all those looked
// through, when it was not found).
struct ByteSearch {
  std::uint64_t before = 0;
  bool found = false;
};

// An open regular file; closed with the object.
class RegularFile {
 public:
  // Opens `file` with `flags` (O_RDONLY, or O_WRONLY | O_APPEND, with O_CREAT
  // to make a missing one). Anything but a regular file is refused, and so
  // is a file to write with more than one link: the result is then closed
  // and `odd` (when given) says what stood there; it stays empty when there
  // was no file at all.
  static RegularFile Open(const std::filesystem::path& file, int flags, std::string* odd = nullptr);

  RegularFile() = default;
  RegularFile(RegularFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  explicit operator bool() const { return fd_ >= 0; }
  // Its size now.
  std::uint64_t Size() const;
  // Up to `max` bytes from `offset`: fewer at the end, none past it.
  std::string ReadAt(std::uint64_t offset, std::size_t max) const;
  // Looks for `byte` in up to `max` bytes from `offset`, keeping none of them.
  ByteSearch Find(char byte, std::uint64_t offset, std::uint64_t max) const;
  // One write of all of `bytes` (with O_APPEND, lines of several processes never mix).
  bool Write(std::string_view bytes) const;

 private:
  explicit RegularFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The contents of a regular file of at most `limit` bytes; nullopt for a
// larger one (never read), anything that is no regular file, or no file,
// with `odd` as RegularFile::Open sets it, or "larger than <limit> bytes".
std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::size_t limit,
                                           std::string* odd = nullptr);

}  // namespace platform
