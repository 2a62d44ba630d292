/*
 * Keeps one process-wide state under a single mutex: an environment taken from the current machine
 * description, the program's arguments as InitProcess records them, and the command line.
 * Environment lookups match names through Fold while keeping each name's last spelling, and the
 * directory queries read SystemRoot, TMP, TEMP and USERPROFILE from that environment.
 * GetCommandLineW, CrtArgc and CrtArgv see no arguments until InitProcess has run. The command
 * line is the launcher's when it splits into the same arguments; otherwise it is rebuilt from them
 * on first request.
 */
#include "platform/win/environment.h"

#include <openssl/crypto.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cmdline_split.h"
#include "platform/internal/errors.h"
#include "platform/internal/exit_report.h"
#include "platform/internal/paths.h"
#include "platform/internal/time_scale.h"
#include "platform/internal/timing_trace.h"
#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/process_start.h"
#include "platform/win/error.h"
#include "platform/win/strings.h"

namespace win {
namespace {

struct ProcessState {
  std::mutex mutex;
  const platform::Machine* env_machine = nullptr;  // the machine the environment was taken from
  std::map<std::u16string, std::pair<std::u16string, std::u16string>> env;  // folded name -> (name, value)
  std::vector<std::string> narrow_args;
  std::vector<char*> narrow_argv;
  std::u16string command_line;
};

ProcessState& State() {
  static auto* s = new ProcessState;  // never destroyed
  return *s;
}

void LoadEnvLocked(ProcessState& s) {
  const platform::Machine* m = &platform::Machine::Current();
  // The environment is reloaded whenever the current machine changes, which drops any
  // SetEnvironmentVariableW changes; the caller holds the mutex.
  if (s.env_machine == m) return;
  s.env.clear();
  for (auto& [k, v] : m->Environment()) s.env[platform::Fold(k)] = {k, v};
  s.env_machine = m;
}

DWORD CopyOut(const std::u16string& text, WCHAR* buffer, DWORD size) {
  // Success returns the length without the terminator, while a short or null buffer returns the
  // size needed with it and writes nothing; "abc" into a size of 3 gives 4, into 4 gives 3.
  if (buffer == nullptr || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// A program whose path is too long for the file calls can only have been
// started by the long form of it, and Windows reports the form it was loaded by.
std::u16string ModulePath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::u16string path = platform::WindowsPathOf(exe);
  if (path.size() >= platform::kFilePathLimit) path.insert(0, u"\\\\?\\");
  return path;
}

std::u16string BuildCommandLine(const std::vector<std::string>& args) {
  // The first argument is replaced by the quoted module path, and each later one is quoted so that
  // it splits back the same way.
  std::u16string line = u"\"" + ModulePath() + u"\"";
  for (std::size_t i = 1; i < args.size(); ++i)
    line += u" " + platform::QuoteCommandLineArgument(platform::Utf8To16(args[i]));
  return line;
}

std::optional<std::u16string> EnvValue(const std::u16string& name) {
  ProcessState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  LoadEnvLocked(s);
  auto it = s.env.find(platform::Fold(name));
  if (it == s.env.end()) return std::nullopt;
  return it->second.second;
}

}  // namespace

DWORD GetEnvironmentVariableW(LPCWSTR name, WCHAR* buffer, DWORD size) {
  if (name == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  auto v = EnvValue(name);
  if (!v) return platform::Fail(203);  // ERROR_ENVVAR_NOT_FOUND
  return CopyOut(*v, buffer, size);
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || *name == 0) return platform::Fail(ERROR_INVALID_PARAMETER);
  ProcessState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  LoadEnvLocked(s);
  // A null value deletes the variable; setting one stores the new spelling under the folded name.
  if (value == nullptr)
    s.env.erase(platform::Fold(name));
  else
    s.env[platform::Fold(name)] = {name, value};
  return TRUE;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR src, WCHAR* dst, DWORD size) {
  if (src == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  std::u16string in(src), out;
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t a = in.find(u'%', i);
    if (a == std::u16string::npos) break;
    std::size_t b = in.find(u'%', a + 1);
    // A lone % with no partner ends the scan and is kept as written.
    if (b == std::u16string::npos) break;
    out += in.substr(i, a - i);
    // With Y set, "%X%Y%" gives "%X" followed by Y's value, because an unknown name leaves its
    // closing % free to open the next name.
    if (auto v = EnvValue(in.substr(a + 1, b - a - 1))) {
      out += *v;
      i = b + 1;
    } else {
      out += in.substr(a, b - a);  // unknown names stay as written
      i = b;
    }
  }
  out += in.substr(i);
  const DWORD need = static_cast<DWORD>(out.size() + 1);
  if (dst != nullptr && need <= size) {
    std::copy(out.begin(), out.end(), dst);
    dst[out.size()] = 0;
  }
  // The needed size, terminator counted, is returned whether or not the text was copied, so a
  // caller can retry with that size.
  return need;
}

DWORD GetWindowsDirectoryW(WCHAR* buffer, UINT size) {
  auto v = EnvValue(u"SystemRoot");
  return CopyOut(v ? *v : u"C:\\Windows", buffer, size);
}

UINT GetSystemDirectoryW(WCHAR* buffer, UINT size) {
  auto v = EnvValue(u"SystemRoot");
  return CopyOut((v ? *v : u"C:\\Windows") + u"\\System32", buffer, size);
}

DWORD GetTempPathW(DWORD buffer_chars, WCHAR* buffer) {
  std::u16string path;
  // The first non-empty value of TMP, TEMP and USERPROFILE wins, then the Windows folder; the
  // result is made full and ends in a backslash.
  for (const char16_t* name : {u"TMP", u"TEMP", u"USERPROFILE"}) {
    if (auto v = EnvValue(name); v && !v->empty()) {
      path = *v;
      break;
    }
  }
  if (path.empty()) {
    WCHAR win_dir[MAX_PATH];
    GetWindowsDirectoryW(win_dir, MAX_PATH);
    path = win_dir;
  }
  std::u16string full;
  if (platform::FullWindowsPath(path, full) == ERROR_SUCCESS) path = full;
  if (path.back() != u'\\') path += u'\\';
  return CopyOut(path, buffer, buffer_chars);
}

HRESULT SHGetFolderPathW(HWND /*owner*/, int csidl, HANDLE /*token*/, DWORD /*flags*/, WCHAR* path) {
  if (path == nullptr) return E_INVALIDARG;
  path[0] = 0;
  // The low byte selects the folder; the higher bits are flags such as CSIDL_FLAG_CREATE.
  auto folder = platform::Machine::Current().SpecialFolder(csidl & 0xFF);
  if (!folder) return E_FAIL;
  if (folder->size() >= MAX_PATH) return E_FAIL;
  if (csidl & CSIDL_FLAG_CREATE) {
    platform::MappedPath mp;
    if (platform::MapPath(*folder, mp) == ERROR_SUCCESS) {
      std::error_code ec;
      // Errors while creating the folder are ignored, and the path is returned either way.
      std::filesystem::create_directories(mp.host, ec);
    }
  }
  CopyOut(*folder, path, MAX_PATH);
  return S_OK;
}

HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, char* path) {
  WCHAR w[MAX_PATH];
  HRESULT hr = SHGetFolderPathW(owner, csidl, token, flags, w);
  if (FAILED(hr)) return hr;
  // The wide path is converted in the ANSI code page into a buffer the caller must size to
  // MAX_PATH.
  if (WideCharToMultiByte(CP_ACP, 0, w, -1, path, MAX_PATH, nullptr, nullptr) == 0) return E_FAIL;
  return hr;
}

const WCHAR* GetCommandLineW() {
  ProcessState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The line is built once and kept in the state, so the returned pointer stays valid across
  // calls.
  if (s.command_line.empty()) s.command_line = BuildCommandLine(s.narrow_args);
  return s.command_line.c_str();
}

WCHAR** CommandLineToArgvW(const WCHAR* command_line, int* argc) {
  if (argc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::u16string> args;
  if (command_line == nullptr || *command_line == 0)
    args.push_back(ModulePath());
  else
    args = platform::SplitCommandLine(command_line);
  // One block: the pointer array, then the texts, freed at once by LocalFree.
  std::size_t chars = 0;
  for (auto& a : args) chars += a.size() + 1;
  // Arguments "a" and "bc" on a 64-bit host need 3 pointers (24 bytes), then 5 characters (10
  // bytes), in one 34-byte allocation.
  const std::size_t head = (args.size() + 1) * sizeof(WCHAR*);
  auto* block = static_cast<char*>(std::malloc(head + chars * sizeof(WCHAR)));
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto** argv = reinterpret_cast<WCHAR**>(block);
  auto* text = reinterpret_cast<WCHAR*>(block + head);
  for (std::size_t i = 0; i < args.size(); ++i) {
    argv[i] = text;
    std::copy(args[i].begin(), args[i].end(), text);
    text[args[i].size()] = 0;
    text += args[i].size() + 1;
  }
  argv[args.size()] = nullptr;
  *argc = static_cast<int>(args.size());
  return argv;
}

void* LocalFree(void* mem) {
  std::free(mem);
  return nullptr;
}

int CrtArgc() {
  ProcessState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<int>(s.narrow_args.size());
}

char** CrtArgv() {
  ProcessState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The pointer is to the state's own array, which stays valid until InitProcess rebuilds it.
  return s.narrow_argv.data();
}

DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size) {
  // Null and 1 both name the program itself; any other module fails.
  if (module != nullptr && module != reinterpret_cast<HMODULE>(1)) return platform::Fail(ERROR_MOD_NOT_FOUND);
  const std::u16string path = ModulePath();
  if (size == 0 || buffer == nullptr) return platform::Fail(ERROR_INSUFFICIENT_BUFFER);
  // As on Windows: a short buffer gets a truncated, terminated path and the error.
  if (path.size() + 1 > size) {
    // A size of 5 for C:\abcd copies C:\a plus the terminator and returns 5.
    std::copy_n(path.begin(), size - 1, buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

BOOL GetUserNameW(WCHAR* buffer, DWORD* size) {
  if (size == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  const std::u16string name = platform::Utf8To16(platform::Machine::Current().UserName());
  if (buffer == nullptr || name.size() + 1 > *size) {
    *size = static_cast<DWORD>(name.size() + 1);
    return platform::Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  // On success the size counts the terminator, whereas GetComputerNameW's does not.
  CopyOut(name, buffer, *size);
  *size = static_cast<DWORD>(name.size() + 1);
  return TRUE;
}

BOOL GetComputerNameW(WCHAR* buffer, DWORD* size) {
  if (size == nullptr) return platform::Fail(ERROR_INVALID_PARAMETER);
  const std::u16string name =
      platform::Utf8To16(platform::Machine::Current().Description().value("computer_name", "KELVARS-PC"));
  if (buffer == nullptr || name.size() + 1 > *size) {
    *size = static_cast<DWORD>(name.size() + 1);
    // A buffer that is null or too small gets the needed size back, terminator counted.
    return platform::Fail(111);  // ERROR_BUFFER_OVERFLOW
  }
  CopyOut(name, buffer, *size);
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }
void Sleep(DWORD ms) {
  if (ms == INFINITE) {
    // INFINITE never returns; any other wait is scaled by ScaledPeriod.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(platform::ScaledPeriod(std::chrono::milliseconds(ms)));
}
ULONGLONG GetTickCount64() {
  // Counted from the steady clock's epoch, so only differences between calls have meaning.
  return static_cast<ULONGLONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace win

namespace platform {

void InitProcess(int argc, char** argv) {
  ReportExitCodeAtExit();
  if (TimingTraceOn()) {
    TimingTrace(std::string("start ") + (argc > 0 ? argv[0] : ""));
    std::atexit([] { TimingTrace("exit"); });
  }
  // A peer that hangs up must not kill the process; writes fail with an error instead.
  ::signal(SIGPIPE, SIG_IGN);
  // Windows ends a process's other threads before its libraries let go of
  // their state; here exit() runs the libraries' exit handlers while detached
  // threads still work (a report being encrypted as the installer ends). The
  // crypto library therefore keeps its state to the end.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  auto& s = win::State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.narrow_args.assign(argv, argv + argc);
  s.narrow_argv.clear();
  // narrow_argv points into the strings of narrow_args and ends with null, as argv does.
  for (auto& a : s.narrow_args) s.narrow_argv.push_back(a.data());
  s.narrow_argv.push_back(nullptr);
  // The launcher's command line stands when it splits into the same arguments.
  if (const char* line = std::getenv(kCommandLineEnv)) {
    std::u16string wline = Utf8To16(line);
    auto split = SplitCommandLine(wline);
    // The counts must match, and only the arguments after the first are compared.
    bool same = split.size() == s.narrow_args.size();
    for (std::size_t i = 1; same && i < split.size(); ++i) same = Utf16To8(split[i]) == s.narrow_args[i];
    if (same) s.command_line = std::move(wline);
    ::unsetenv(kCommandLineEnv);
  }
}

}  // namespace platform
