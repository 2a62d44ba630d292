// The profile RizaziRov.db that remembers the machine identifier with the
// hashes of its inputs.
#include <cctype>
#include <cstring>
#include <string>

#include "kestor_sdk/src/report/seq_id_generator.h"
#include "platform/win/environment.h"
#include "platform/win/error.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/profile.h"

namespace XRMacID {
namespace {

// Status values OpenProfileFile stores in ProfileFile::status: kExisted when an existing profile
// was opened, kCreated when a new one was made, and kNotOpened or kNoFolder when no handle was
// obtained.
constexpr win::DWORD kExisted = 80;      // ERROR_FILE_EXISTS
constexpr win::DWORD kCreated = 0;
constexpr win::DWORD kNotOpened = 1631;  // ERROR_CREATE_FAILED
constexpr win::DWORD kNoFolder = 3;      // ERROR_PATH_NOT_FOUND

// A folder counts as usable when it was just created, already exists, or creation was refused with
// access denied; in that last case the later CreateFileA decides whether the path really works.
bool MadeFolder(const std::string& path) {
  if (win::CreateDirectoryA(path.c_str(), nullptr)) return true;
  const win::DWORD e = win::GetLastError();
  return e == win::ERROR_ALREADY_EXISTS || e == win::ERROR_ACCESS_DENIED;
}

// Byte-by-byte comparison after tolower, so "AB12" equals "ab12", while "ab" and "ab " differ
// because their lengths differ.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Gives the value of one hex digit, so 'F' and 'f' both give 15. Any other character gives -1,
// which ReadProfile treats as a broken identifier.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 33-byte buffer holds at most 32 characters plus the NUL, so longer values come back cut to
// 32 characters. A missing key or missing file gives the empty default.
std::string ReadValue(const char* key, const std::string& path) {
  char buffer[33] = {};
  win::GetPrivateProfileStringA("Profile", key, "", buffer, sizeof buffer, path.c_str());
  return buffer;
}

}  // namespace

// Makes the Morvane and kestor folders one level at a time under the roaming application-data
// folder. It opens the profile for read and write with shared read/write access, and records the
// path only when a handle was obtained.
ProfileFile OpenProfileFile() {
  ProfileFile f;
  f.handle = win::INVALID_HANDLE_VALUE;
  char folder[win::MAX_PATH + 1] = {};
  // CSIDL_FLAG_CREATE has the shell create the application-data folder when it is missing; any
  // failure here is reported as kNoFolder.
  if (win::FAILED(win::SHGetFolderPathA(nullptr, win::CSIDL_APPDATA | win::CSIDL_FLAG_CREATE, nullptr, 0, folder))) {
    f.status = kNoFolder;
    return f;
  }
  std::string path = folder;
  for (const char* part : {"\\Morvane", "\\kestor"}) {
    path += part;
    if (!MadeFolder(path)) {
      f.status = kNoFolder;
      return f;
    }
  }
  path += "\\RizaziRov.db";
  // A path longer than MAX_PATH characters is reported as not opened without any CreateFileA
  // attempt.
  if (path.size() > win::MAX_PATH) {
    f.status = kNotOpened;
    return f;
  }
  // Opening the existing file first separates kExisted from a fresh file. Only a file-not-found
  // error leads on to creating the file; any other error ends as kNotOpened.
  f.handle = win::CreateFileA(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                              win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_EXISTING,
                              win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.handle != win::INVALID_HANDLE_VALUE) {
    f.status = kExisted;
  } else if (win::GetLastError() == win::ERROR_FILE_NOT_FOUND) {
    f.handle = win::CreateFileA(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                                win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::CREATE_ALWAYS,
                                win::FILE_ATTRIBUTE_NORMAL, nullptr);
    f.status = f.handle != win::INVALID_HANDLE_VALUE ? kCreated : kNotOpened;
  } else {
    f.status = kNotOpened;
  }
  if (f.handle != win::INVALID_HANDLE_VALUE) f.path = path;
  return f;
}

// Decides whether the stored identifier (config1) can be used for the current inputs. The stored
// CPU hash must match, and so must at least one of the MAC and disk hashes. Then all 32 characters
// must be hex digits before the identifier is copied into block.id.
bool ReadProfile(const std::string& path, const ProfileInputs& inputs, SharedIdBlock& block, bool& older_profile) {
  older_profile = false;
  const std::string id = ReadValue("config1", path);
  const std::string mac = ReadValue("config2", path);
  const std::string disk = ReadValue("config3", path);
  const std::string cpu = ReadValue("config4", path);
  const auto version = win::GetPrivateProfileIntA("Profile", "config5", 0, path.c_str());

  // Example: matching CPU and MAC hashes with a changed disk hash still match; a changed CPU hash
  // never matches, whatever the others hold.
  bool match = EqualNoCase(cpu, inputs.cpu_hash) && (EqualNoCase(mac, inputs.mac_hash) || EqualNoCase(disk, inputs.disk_hash));
  // An identifier that is not exactly 32 characters long, including a missing one, returns false
  // before any byte is copied and before the check below, so older_profile stays false.
  if (id.size() != 32) return false;
  if (match) {
    std::uint8_t bytes[16];
    for (int i = 0; i < 16 && match; ++i) {
      const int hi = HexDigit(id[static_cast<std::size_t>(2 * i)]);
      const int lo = HexDigit(id[static_cast<std::size_t>(2 * i + 1)]);
      if (hi < 0 || lo < 0) {
        match = false;  // not an identifier: computed anew
      } else {
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
      }
    }
    if (match) std::memcpy(block.id, bytes, 16);
  }
  // block.id may already hold the stored identifier even when the result is false. Example: stored
  // MAC and CPU hashes (stored 2) while MAC, disk and CPU are all found now (present 3) gives
  // false despite matching hashes.
  const int stored = (mac.empty() ? 0 : 1) + (disk.empty() ? 0 : 1) + (cpu.empty() ? 0 : 1);
  const int present = (inputs.mac_found ? 1 : 0) + (inputs.disk_found ? 1 : 0) + (inputs.cpu_found ? 1 : 0);
  const bool result = match && stored >= present;
  // A config5 that is missing or 0 marks a profile not written by WriteProfile, which writes 1.
  // Example: version 0, stored CPU and MAC hashes, and CPU and MAC found (stored 2, present 2) set
  // older_profile and return false even on a match.
  if (version == 0 && inputs.cpu_found && !(!mac.empty() && !disk.empty()) && present != 3 && present >= stored) {
    older_profile = true;
    return false;
  }
  return result;
}

// Replaces the whole profile with the five keys in one write with CR LF line ends. Neither a
// failed reopen nor a failed write is reported.
void WriteProfile(win::HANDLE handle, const std::string& path, const ProfileInputs& inputs, const SharedIdBlock& block) {
  win::HANDLE target = handle;
  win::UniqueHandle reopened;
  win::LARGE_INTEGER zero{};
  // SetEndOfFile at position 0 cuts the file to empty. This is skipped when seeking fails, and the
  // size check below then catches it.
  if (win::SetFilePointerEx(handle, zero, nullptr, win::FILE_BEGIN)) win::SetEndOfFile(handle);
  win::LARGE_INTEGER size{};
  // When the file is still not empty, or its size can't be read, it is recreated by path. The new
  // handle closes when `reopened` goes out of scope.
  if (!win::GetFileSizeEx(handle, &size) || size.QuadPart != 0) {
    reopened.reset(win::CreateFileA(path.c_str(), win::GENERIC_WRITE, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                    nullptr, win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!reopened) return;
    target = reopened.get();
  }
  // The identifier goes out as 32 hex characters, the form ReadProfile parses back. The hashes are
  // written as given; EqualNoCase ignores their case when they are read.
  const std::string text = "[Profile]\r\nconfig1=" + HexText(block.id, 16) + "\r\nconfig2=" + inputs.mac_hash +
                           "\r\nconfig3=" + inputs.disk_hash + "\r\nconfig4=" + inputs.cpu_hash + "\r\nconfig5=1\r\n";
  win::DWORD written = 0;
  win::WriteFile(target, text.data(), static_cast<win::DWORD>(text.size()), &written, nullptr);
}

}  // namespace XRMacID
