/*
 * Token privileges kept as one process-wide set of enabled privilege numbers. OpenProcessToken
 * creates a Token handle that only remembers the access it was asked for. AdjustTokenPrivileges
 * checks that access and edits the shared set. IsPrivilegeEnabled turns a name into its number
 * through LookupPrivilegeValueW and tests the set. Every token shares the set, so a change made
 * through one handle shows through all of them.
 */
#include "platform/win/privileges.h"

#include <mutex>
#include <set>
#include <string>

#include "platform/internal/errors.h"
#include "platform/internal/handles.h"
#include "platform/internal/utf.h"
#include "platform/trace.h"
#include "platform/win/error.h"

namespace platform {
namespace {

// The privileges a token knows, by their well-known numbers.
struct KnownPrivilege {
  const char16_t* name;
  win::DWORD number;
};
// A privilege's number is the LUID's LowPart; its HighPart is always 0.
constexpr KnownPrivilege kPrivileges[] = {
    {u"SeShutdownPrivilege", 19}, {u"SeDebugPrivilege", 20},      {u"SeBackupPrivilege", 17},
    {u"SeRestorePrivilege", 18},  {u"SeTakeOwnershipPrivilege", 9}, {u"SeSecurityPrivilege", 8},
};

class Token : public KernelObject {
 public:
  explicit Token(win::DWORD a) : access(a) {}
  // Only AdjustTokenPrivileges checks this value.
  win::DWORD access;
};

struct Enabled {
  std::mutex mutex;
  // Starts empty, so no privilege counts as enabled until one is adjusted.
  std::set<win::DWORD> numbers;
};

Enabled& TheEnabled() {
  // Never destroyed, so it stays usable during static destruction.
  static auto* e = new Enabled;  // never destroyed
  return *e;
}

const char16_t* NameOf(win::DWORD number) {
  for (const auto& p : kPrivileges)
    if (p.number == number) return p.name;
  return nullptr;
}

}  // namespace
}  // namespace platform

namespace win {

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  if (token == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  // Any other handle, including one from OpenProcess for this process, is refused.
  if (process != GetCurrentProcess()) return platform::Fail(ERROR_ACCESS_DENIED);
  *token = platform::AddHandle(std::make_shared<platform::Token>(access));
  return TRUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR system, LPCWSTR name, LUID* luid) {
  if (name == nullptr || luid == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  // An empty system name counts as the local system, like null.
  if (system != nullptr && *system != 0) return platform::Fail(ERROR_ACCESS_DENIED);  // no other systems here
  for (const auto& p : platform::kPrivileges) {
    // An exact, case-sensitive comparison.
    if (std::u16string_view(p.name) == name) {
      luid->LowPart = p.number;
      luid->HighPart = 0;
      return TRUE;
    }
  }
  return platform::Fail(ERROR_NO_SUCH_PRIVILEGE);
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, TOKEN_PRIVILEGES* new_state, DWORD /*buffer_length*/,
                           TOKEN_PRIVILEGES* /*previous_state*/, DWORD* return_length) {
  auto t = platform::HandleAs<platform::Token>(token);
  if (!t) return platform::Fail(ERROR_INVALID_HANDLE);
  if (!(t->access & TOKEN_ADJUST_PRIVILEGES)) return platform::Fail(ERROR_ACCESS_DENIED);
  // Always 0, since previous_state is never filled.
  if (return_length != nullptr) *return_length = 0;
  platform::Enabled& e = platform::TheEnabled();
  // new_state is ignored entirely when disable_all is set.
  if (disable_all) {
    std::lock_guard<std::mutex> lock(e.mutex);
    e.numbers.clear();
    platform::RecordCall("advapi32.AdjustTokenPrivileges all 0");
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (new_state == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  // Entries are applied in order, and a failing entry leaves the earlier ones applied. For
  // example, SeDebugPrivilege enabled followed by an unknown number leaves SeDebugPrivilege
  // enabled and fails with ERROR_NO_SUCH_PRIVILEGE.
  for (DWORD i = 0; i < new_state->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& p = new_state->Privileges[i];
    const char16_t* name = platform::NameOf(p.Luid.LowPart);
    if (name == nullptr || p.Luid.HighPart != 0) return platform::Fail(ERROR_NO_SUCH_PRIVILEGE);
    {
      std::lock_guard<std::mutex> lock(e.mutex);
      // Any attributes without the enabled bit, for example 0, disable the privilege.
      if (p.Attributes & SE_PRIVILEGE_ENABLED) e.numbers.insert(p.Luid.LowPart);
      else e.numbers.erase(p.Luid.LowPart);
    }
    // For example, enabling SeDebugPrivilege logs "advapi32.AdjustTokenPrivileges SeDebugPrivilege
    // 2".
    platform::RecordCall("advapi32.AdjustTokenPrivileges " + platform::Utf16To8(name) + " " +
                         std::to_string(p.Attributes));
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

bool IsPrivilegeEnabled(LPCWSTR name) {
  LUID luid;
  // An unknown name reports false rather than an error.
  if (!LookupPrivilegeValueW(nullptr, name, &luid)) return false;
  platform::Enabled& e = platform::TheEnabled();
  std::lock_guard<std::mutex> lock(e.mutex);
  return e.numbers.count(luid.LowPart) != 0;
}

}  // namespace win
