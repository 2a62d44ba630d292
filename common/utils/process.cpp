/*
 * Starts other programs and inspects running ones on Windows. ShellExecuteOpen checks its target
 * with IsFullPath and IsUrl before handing it to the shell's "open" verb. BuildCommandLine turns
 * each option into a "--name" token followed by QuoteArgument's quoted value. RunCommandAndCapture
 * starts a hidden child whose output and error share one pipe, and keeps draining that pipe until
 * the child ends or a deadline passes. GetProcessImagePath calls NtQueryInformationProcess twice,
 * once to size and once to fill, through a pointer that QueryProcessFunction looks up in ntdll on
 * first use and keeps in g_query_process.
 */
#include "common/utils/process.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "common/utils/text.h"
#include "platform/win/environment.h"
#include "platform/win/handles.h"
#include "platform/win/modules.h"
#include "platform/win/process.h"
#include "platform/win/ui.h"

namespace utils {
namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// "C:\..." (or "C:/..."): nothing left for the shell to look up.
bool IsFullPath(const std::u16string& file) {
  // The third character must be a separator, so "C:" alone and the drive-relative "C:name" fail.
  // "\\server\share" also fails, because its first character is not a letter.
  return file.size() >= 3 && IsAsciiLetter(file[0]) && file[1] == u':' && (file[2] == u'\\' || file[2] == u'/');
}

// "scheme:..." with a scheme of two characters or more.
bool IsUrl(const std::u16string& file) {
  const std::size_t colon = file.find(u':');
  // Requiring colon >= 2 leaves one-letter schemes out, so "C:\x" is never taken for a URL and
  // "c:foo" is rejected here as well.
  if (colon == std::u16string::npos || colon < 2 || !IsAsciiLetter(file[0])) return false;
  // After the first letter, a scheme may hold letters, digits, "+", "-" and ".". For example,
  // "view-source:x" passes and "my_app:x" stops at "_".
  for (std::size_t i = 1; i < colon; ++i) {
    const char16_t c = file[i];
    if (!IsAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return false;
  }
  return true;
}

// Resolved once; concurrent first uses store the same address.
std::atomic<win::NtQueryInformationProcessFn> g_query_process{nullptr};

win::NtQueryInformationProcessFn QueryProcessFunction() {
  // A relaxed load is enough because the pointer is the only thing shared. A null result is never
  // kept as an answer, so a failed lookup is tried again on the next call.
  if (auto fn = g_query_process.load(std::memory_order_relaxed)) return fn;
  win::HMODULE ntdll = win::GetModuleHandleW(u"ntdll.dll");
  // LoadLibraryW is only a fallback. Its reference is never released, so the module, and with it
  // the cached address, stays loaded.
  if (ntdll == nullptr) ntdll = win::LoadLibraryW(u"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  auto fn = win::ProcAs<win::NtQueryInformationProcessFn>(win::GetProcAddress(ntdll, "NtQueryInformationProcess"));
  g_query_process.store(fn, std::memory_order_relaxed);
  return fn;
}

}  // namespace

std::uint32_t ShellExecuteOpen(const std::u16string& file, const std::u16string& parameters, bool wait,
                               const std::u16string& working_folder) {
  if (!IsFullPath(file) && !IsUrl(file)) return win::ERROR_FILE_NOT_FOUND;
  win::SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // hProcess is filled in only when SEE_MASK_NOCLOSEPROCESS is set, which is why that flag depends
  // on wait. SEE_MASK_FLAG_NO_UI keeps the shell from showing error dialogs.
  info.fMask = win::SEE_MASK_FLAG_NO_UI | (wait ? win::SEE_MASK_NOCLOSEPROCESS : 0);
  info.hwnd = nullptr;
  info.lpVerb = u"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = working_folder.c_str();
  info.nShow = win::SW_SHOWNORMAL;
  // On failure, the shell's error code is returned as the result.
  if (!win::ShellExecuteExW(&info)) return win::GetLastError();
  // Even when waiting, hProcess can be null if no new process was started. The result is then 0
  // and nothing is waited for.
  if (!wait || info.hProcess == nullptr) return 0;
  win::WaitForSingleObject(info.hProcess, win::INFINITE);
  win::DWORD code = 0;
  // A failed exit-code query is reported as 0.
  if (!win::GetExitCodeProcess(info.hProcess, &code)) code = 0;
  // Only the waiting path receives a process handle, so this is the one place a handle is closed.
  win::CloseHandle(info.hProcess);
  return code;
}

std::u16string QuoteArgument(const std::string& value) {
  // An empty value still produces a quoted pair, so the option keeps its argument slot.
  if (value.empty()) return u"\"\" ";
  // Backslashes are doubled first, so the backslash that the next step puts before each quote is
  // not doubled again. For example, a\"b becomes a\\\"b.
  std::string escaped = ReplaceAll(value, "\\", "\\\\");
  escaped = ReplaceAll(escaped, "\"", "\\\"");
  return Utf8ToUtf16(fmt::format("\"{}\" ", escaped));
}

std::u16string BuildCommandLine(const CommandOptions& options) {
  std::u16string line;
  // Options come out in the map's byte order of names. For example, {"b":"2","a":""} gives --a ""
  // --b "2" with a trailing space.
  for (const auto& [name, value] : options) {
    line += Utf8ToUtf16(fmt::format("--{} ", name));
    line += QuoteArgument(value);
  }
  return line;
}

std::string RunCommandAndCapture(const std::string& command_line, std::chrono::milliseconds time_limit) {
  // The inheritable handle flag lets the child receive write_end.
  win::SECURITY_ATTRIBUTES sa{sizeof(win::SECURITY_ATTRIBUTES), nullptr, win::TRUE};
  win::HANDLE read_end = nullptr;
  win::HANDLE write_end = nullptr;
  if (!win::CreatePipe(&read_end, &write_end, &sa, 0)) return {};

  win::STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = win::STARTF_USESTDHANDLES | win::STARTF_USESHOWWINDOW;
  si.wShowWindow = win::SW_HIDE;
  si.hStdInput = nullptr;
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  win::PROCESS_INFORMATION pi{};
  // CreateProcessA may write into its command-line buffer, so the child gets a writable,
  // NUL-terminated copy.
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back('\0');
  // Inheritance is switched on here, which is what hands write_end to the child. SW_HIDE keeps the
  // new console out of sight.
  if (!win::CreateProcessA(nullptr, line.data(), nullptr, nullptr, win::TRUE, win::CREATE_NEW_CONSOLE, nullptr,
                           nullptr, &si, &pi)) {
    win::CloseHandle(write_end);
    win::CloseHandle(read_end);
    return {};
  }

  std::string output;
  // The deadline is in GetTickCount64 milliseconds. For example, a tick of 1000 and a limit of
  // 30000 give 31000.
  const win::ULONGLONG deadline = win::GetTickCount64() + static_cast<win::ULONGLONG>(time_limit.count());
  bool timed_out = false;
  for (;;) {
    // The wait wakes every 50 ms so the pipe is drained while the child runs. This stops a child
    // that writes more than the pipe holds from stalling.
    const win::DWORD state = win::WaitForSingleObject(pi.hProcess, 50);
    for (;;) {
      win::DWORD available = 0;
      // The parent keeps write_end open, so the pipe never reports end-of-data. Peeking first
      // means ReadFile is only called when bytes are waiting and therefore never blocks.
      if (!win::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
      char buffer[1024];
      win::DWORD got = 0;
      // Reading one byte less than the buffer holds leaves room for the terminator written next.
      if (!win::ReadFile(read_end, buffer, sizeof buffer - 1, &got, nullptr) || got == 0) break;
      buffer[got] = '\0';
      output.append(buffer, std::strlen(buffer));  // a NUL byte ends what this read keeps
    }
    // Any state other than a timeout, such as the child exiting, ends the loop only after the
    // drain above. This means output written just before exit is still collected.
    if (state != win::WAIT_TIMEOUT) break;
    if (win::GetTickCount64() >= deadline) {
      timed_out = true;
      win::TerminateProcess(pi.hProcess, 1);
      // After termination, the code waits up to one second before the handles are closed.
      win::WaitForSingleObject(pi.hProcess, 1000);
      break;
    }
  }
  win::CloseHandle(write_end);
  win::CloseHandle(read_end);
  win::CloseHandle(pi.hProcess);
  win::CloseHandle(pi.hThread);
  return timed_out ? std::string() : output;
}

std::u16string GetProcessImagePath(win::HANDLE process) {
  const auto query = QueryProcessFunction();
  if (query == nullptr) return {};
  win::ULONG needed = 0;
  // The first call passes no buffer and only asks for the size needed.
  win::NTSTATUS status = query(process, win::ProcessImageFileNameWin32, nullptr, 0, &needed);
  // Any status outside these three size answers, for example a denied query, returns empty.
  if (status != win::STATUS_BUFFER_OVERFLOW && status != win::STATUS_INFO_LENGTH_MISMATCH &&
      status != win::STATUS_BUFFER_TOO_SMALL)
    return {};
  // The buffer starts with a UNICODE_STRING header, so it must be at least that large.
  if (needed < sizeof(win::UNICODE_STRING)) return {};
  auto buffer = std::make_unique<std::byte[]>(needed);  // zero-filled
  status = query(process, win::ProcessImageFileNameWin32, buffer.get(), needed, &needed);
  if (status != win::STATUS_SUCCESS) return {};
  const auto* name = reinterpret_cast<const win::UNICODE_STRING*>(buffer.get());
  if (name->Buffer == nullptr) return {};
  // Length is counted in bytes, so it is divided by the size of WCHAR. The text is copied out
  // before the buffer is freed on return.
  std::u16string path(name->Buffer, name->Length / sizeof(win::WCHAR));
  // The path is cut at the first NUL. If there is none, the whole string is kept.
  return path.substr(0, path.find(u'\0'));
}

}  // namespace utils
