// The client of the device-identifier library "tovix.dll": loads it from the
// installer's own folder at run time, initialises it once with the analytics
// application key and asks it for the identifier. The library is never unloaded.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/win/types.h"

class TovixClient {
 public:
  // The one client, made before main and never destroyed.
  static TovixClient& Instance();

  // 0 initialised (now or before), 1 the executable's path cannot be read,
  // 2 it has no backslash, 3 no "tovix.dll" beside the executable, 4 loading
  // it failed (also when it is not the library the installer carries), 5 no
  // export "a", 6 "a" refused the key.
  std::uint8_t Init(const char* key);
  // The identifier text (at most 36 characters and a NUL); empty until the
  // library gave one. Asks again on each call until it has one.
  const char* GetId();

 private:
  TovixClient();

  bool loaded_ = false;
  std::mutex lock_;
  win::HMODULE module_ = nullptr;
  char* id_;  // 37 bytes, zeroed
};

// The library's path beside the executable `exe_path` (as GetModuleFileNameW
// gives it, empty when that failed): 0 and the path, or result code 1 or 2.
std::uint8_t TovixLibraryPath(const std::u16string& exe_path, std::u16string& library_path);

namespace param {

// Initialises the client with the analytics application key until that
// succeeds once; true when it has.
bool InitTovix();

}  // namespace param
