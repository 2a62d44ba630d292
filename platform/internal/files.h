// Open files of the layer. A handle opened without FILE_SHARE_DELETE holds a
// shared lock on its file, so a delete or rename of an open file fails with a
// sharing violation in any process, as on Windows.
#pragma once
#include <filesystem>
#include <mutex>

#include "platform/internal/handles.h"
#include "platform/internal/paths.h"

namespace platform {

class FileObject : public KernelObject {
 public:
  ~FileObject() override;
  int fd = -1;
  win::DWORD access = 0;  // FILE_READ_DATA / FILE_WRITE_DATA / FILE_APPEND_DATA
  bool write_through = false;
  bool stream = false;    // a pipe end: reads return what is there, end of data is a broken pipe
  bool share_locked = false;  // holds the shared lock of a handle without FILE_SHARE_DELETE
  std::u16string path;    // full Windows path
};

win::HANDLE OpenHostFile(const MappedPath& path, win::DWORD access, win::DWORD share, win::DWORD disposition,
                         win::DWORD flags);
// Removes a file unless a handle without FILE_SHARE_DELETE holds it open.
win::DWORD UnlinkUnlessOpen(const std::filesystem::path& host);
bool IsOpenWithoutDeleteShare(const std::filesystem::path& host);

// A program being started holds copies of this process's descriptors until it
// runs, and with them the locks of its open files. Starts and the closes of
// locked files hold this, so once a handle is closed no other process holds
// its lock, as on Windows.
std::mutex& SpawnGate();

}  // namespace platform
