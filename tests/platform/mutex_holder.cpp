// Test peer: opens or creates a named mutex, takes it, says what it found,
// and ends without releasing it; with "--hold" it keeps it until killed, with
// "--busy" it ends while threads of its own are still at work.
#include <cstdio>
#include <atomic>
#include <string>
#include <thread>

#include "platform/internal/utf.h"
#include "platform/process_start.h"
#include "platform/win/environment.h"
#include "platform/win/error.h"
#include "platform/win/handles.h"
#include "platform/win/sync.h"

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  if (argc < 2) return 2;
  const std::u16string name = platform::Utf8To16(argv[1]);
  win::HANDLE m = win::CreateMutexW(nullptr, win::FALSE, name.c_str());
  if (m == nullptr) return 3;
  const bool existed = win::GetLastError() == win::ERROR_ALREADY_EXISTS;
  const win::DWORD wait = win::WaitForSingleObject(m, win::INFINITE);
  std::printf("%s %lu\n", existed ? "existed" : "created", static_cast<unsigned long>(wait));
  std::fflush(stdout);
  if (argc > 2 && std::string(argv[2]) == "--hold")
    for (;;) win::Sleep(1000);
  if (argc > 2 && std::string(argv[2]) == "--busy")
    for (int i = 0; i < 8; ++i)
      std::thread([] {
        std::atomic<unsigned> n{0};
        for (;;) n.fetch_add(1, std::memory_order_relaxed);
      }).detach();
  return 0;
}
