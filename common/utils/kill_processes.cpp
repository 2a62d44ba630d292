/*
 * Ends processes by executable name. KillProcesses enables the debug privilege for the scan, walks
 * a Toolhelp snapshot, opens each process whose name matches, optionally checks its image path,
 * terminates it and waits for it to end. SetTokenPrivilege switches one token privilege on or off,
 * and Ansi converts text to the ANSI code page for the path filter.
 */
#include "common/utils/kill_processes.h"

#include <algorithm>

#include "common/utils/process.h"
#include "common/utils/text.h"
#include "platform/win/error.h"
#include "platform/win/handles.h"
#include "platform/win/privileges.h"
#include "platform/win/process.h"
#include "platform/win/strings.h"
#include "platform/win/toolhelp.h"

namespace utils {
namespace {

constexpr win::DWORD kKillAccess = win::PROCESS_TERMINATE | win::PROCESS_QUERY_INFORMATION | win::SYNCHRONIZE;
constexpr win::DWORD kEndWaitMs = 5000;

std::string Ansi(const std::u16string& text) {
  if (text.empty()) return {};
  // The first call only measures the converted length; the second fills a string of that size.
  const int n = win::WideCharToMultiByte(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  win::WideCharToMultiByte(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                           nullptr);
  return out;
}

// Switches the debug privilege on for the scan and off again on every path.
struct DebugPrivilege {
  DebugPrivilege() { SetTokenPrivilege(true, u"SeDebugPrivilege"); }
  // The privilege is switched off on exit even if it was already on before the scan.
  ~DebugPrivilege() { SetTokenPrivilege(false, u"SeDebugPrivilege"); }
};

}  // namespace

void SetTokenPrivilege(bool enable, const std::u16string& privilege) {
  win::HANDLE raw = nullptr;
  if (!win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES, &raw)) return;
  win::UniqueHandle token(raw);
  win::TOKEN_PRIVILEGES state{};
  // Privileges[0] is the only entry; its attributes decide whether the privilege is enabled or
  // disabled.
  if (!win::LookupPrivilegeValueW(nullptr, privilege.c_str(), &state.Privileges[0].Luid)) return;
  state.PrivilegeCount = 1;
  state.Privileges[0].Attributes = enable ? win::SE_PRIVILEGE_ENABLED : 0;
  win::AdjustTokenPrivileges(token.get(), win::FALSE, &state, sizeof state, nullptr, nullptr);
}

std::uint32_t KillProcessesByName(const std::string& exe_name, const std::u16string& image_path_filter) {
  return KillProcesses({Utf8ToUtf16(exe_name)}, image_path_filter);
}

std::uint32_t KillProcesses(const std::vector<std::u16string>& exe_names, const std::u16string& image_path_filter) {
  DebugPrivilege privilege;
  win::UniqueHandle snapshot(win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return win::GetLastError();
  win::PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!win::Process32FirstW(snapshot.get(), &entry)) return win::GetLastError();
  const std::string filter = Ansi(image_path_filter);
  do {
    const std::u16string name = entry.szExeFile;
    // Process ID 0 is never ended, and the name must equal one of exe_names exactly.
    if (entry.th32ProcessID == 0 || std::find(exe_names.begin(), exe_names.end(), name) == exe_names.end()) continue;
    win::UniqueHandle process(win::OpenProcess(kKillAccess, win::FALSE, entry.th32ProcessID));
    // Processes this account cannot open for terminating are passed over silently.
    if (!process) continue;
    if (!image_path_filter.empty()) {
      const std::u16string image = GetProcessImagePath(process.get());
      if (!image.empty() && Ansi(image).find(filter) == std::string::npos) continue;
    }
    if (!win::TerminateProcess(process.get(), 0)) {
      const win::DWORD error = win::GetLastError();
      win::DWORD code = 0;
      // If terminating failed because the process had already ended, the scan goes on; a process
      // that is still running stops the scan with the terminate error.
      if (!win::GetExitCodeProcess(process.get(), &code) || code != win::STILL_ACTIVE) continue;  // ended by itself
      return error;
    }
    // A process that is not gone within kEndWaitMs also stops the scan, leaving later matches
    // running.
    if (win::WaitForSingleObject(process.get(), kEndWaitMs) != win::WAIT_OBJECT_0) return win::GetLastError();
  } while (win::Process32NextW(snapshot.get(), &entry));
  return 0;
}

}  // namespace utils
