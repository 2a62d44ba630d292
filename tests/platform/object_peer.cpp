// Test peer for named kernel objects in another process.
//   object_peer section NAME SIZE TEXT  maps the section (creating it with SIZE
//     bytes when it is missing), prints "created"/"existed", the view's size
//     and the bytes found at its start, then writes TEXT there.
//   object_peer post NAME               posts the semaphore NAME once.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/internal/utf.h"
#include "platform/process_start.h"
#include "platform/win/error.h"
#include "platform/win/handles.h"
#include "platform/win/memory.h"
#include "platform/win/sync.h"

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  if (argc < 3) return 2;
  const std::string what = argv[1];
  const std::u16string name = platform::Utf8To16(argv[2]);
  if (what == "post") {
    win::HANDLE s = win::OpenSemaphoreW(win::SEMAPHORE_ALL_ACCESS, win::FALSE, name.c_str());
    return s != nullptr && win::ReleaseSemaphore(s, 1, nullptr) ? 0 : 1;
  }
  if (what != "section" || argc < 5) return 2;
  const auto size = static_cast<win::DWORD>(std::stoul(argv[3]));
  const std::string text = argv[4];
  win::HANDLE m = win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0, size, name.c_str());
  if (m == nullptr) return 3;
  const bool existed = win::GetLastError() == win::ERROR_ALREADY_EXISTS;
  auto* p = static_cast<char*>(win::MapViewOfFile(m, win::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (p == nullptr) return 4;
  win::MEMORY_BASIC_INFORMATION info{};
  win::VirtualQuery(p, &info, sizeof info);
  std::printf("%s %zu [%.*s]\n", existed ? "existed" : "created", info.RegionSize, static_cast<int>(text.size()), p);
  std::memcpy(p, text.data(), text.size());
  return 0;
}
