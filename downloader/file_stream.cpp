/*
 * Wraps a Windows file handle opened from a C-library mode string and never shared with another
 * opener. The stream keeps its own position_ and hands it to every ReadFile and WriteFile call
 * through an OVERLAPPED offset, so seek only changes that number and the handle's own file pointer
 * is never used. Reads and writes are split into chunks of at most kMaxChunk bytes so each count
 * fits the 32-bit DWORD the calls take. The handle is closed when the stream is destroyed.
 */
#include "downloader/file_stream.h"

#include <algorithm>

#include "platform/win/files.h"
#include "platform/win/handles.h"

namespace segdl {

namespace {
constexpr std::int64_t kMaxChunk = 1 << 30;

// Splits the 64-bit offset into two 32-bit halves; for example 0x100000010 gives Offset 0x10 and
// OffsetHigh 1. On a handle opened without overlapped I/O the call still completes synchronously,
// at this offset.
win::OVERLAPPED At(std::int64_t position) {
  win::OVERLAPPED ov{};
  ov.Offset = static_cast<win::DWORD>(static_cast<std::uint64_t>(position));
  ov.OffsetHigh = static_cast<win::DWORD>(static_cast<std::uint64_t>(position) >> 32);
  return ov;
}
}  // namespace

std::unique_ptr<FileStream> FileStream::open(const std::u16string& path, std::string_view mode) {
  win::DWORD access = 0;
  win::DWORD disposition = 0;
  if (mode == "rb") {
    access = win::GENERIC_READ;
    disposition = win::OPEN_EXISTING;
  } else if (mode == "rb+" || mode == "r+b") {
    access = win::GENERIC_READ | win::GENERIC_WRITE;
    disposition = win::OPEN_EXISTING;
  } else if (mode == "wb") {
    access = win::GENERIC_WRITE;
    disposition = win::CREATE_ALWAYS;
  } else if (mode == "wb+" || mode == "w+b") {
    access = win::GENERIC_READ | win::GENERIC_WRITE;
    disposition = win::CREATE_ALWAYS;
  } else {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (path.empty()) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Share mode 0: while this stream is open, other opens of the same file fail.
  win::HANDLE h = win::CreateFileW(path.c_str(), access, 0, nullptr, disposition, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<FileStream>(new FileStream(h));
}

FileStream::~FileStream() { win::CloseHandle(handle_); }

std::int64_t FileStream::read(void* buffer, std::int64_t length) {
  if (length <= 0) return 0;
  std::int64_t done = 0;
  while (done < length) {
    win::OVERLAPPED ov = At(position_);
    win::DWORD got = 0;
    const auto chunk = static_cast<win::DWORD>(std::min(length - done, kMaxChunk));
    // An error after some bytes were read returns that count, so -1 means nothing at all was read.
    if (!win::ReadFile(handle_, static_cast<char*>(buffer) + done, chunk, &got, &ov)) return done > 0 ? done : -1;
    // Zero bytes read means the end of the file.
    if (got == 0) break;
    done += got;
    position_ += got;
  }
  return done;
}

std::int64_t FileStream::write(const void* data, std::int64_t length) {
  std::int64_t done = 0;
  while (done < length) {
    win::OVERLAPPED ov = At(position_);
    win::DWORD put = 0;
    const auto chunk = static_cast<win::DWORD>(std::min(length - done, kMaxChunk));
    const bool ok = win::WriteFile(handle_, static_cast<const char*>(data) + done, chunk, &put, &ov) != win::FALSE;
    // Bytes written before a failure are still counted and move the position, so a caller compares
    // the result with length to detect a short write.
    done += put;
    position_ += put;
    if (!ok || put == 0) break;
  }
  return done;
}

bool FileStream::seek(std::int64_t position) {
  if (position < 0) return false;
  // A position past the end is allowed; a later write there extends the file.
  position_ = position;
  return true;
}

std::int64_t FileStream::size() const {
  win::LARGE_INTEGER size{};
  if (!win::GetFileSizeEx(handle_, &size)) return -1;
  return size.QuadPart;
}

bool FileStream::sync() { return win::FlushFileBuffers(handle_) != win::FALSE; }

}  // namespace segdl
