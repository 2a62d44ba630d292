// Test peer: a program of the machine that ends in a chosen way.
//   exit_peer <way> <code>  ends with the code by: return (from main), exit,
//     _exit, _Exit, quick_exit, library_exit (_exit as a shared library finds
//     it), ExitProcess, terminate_self (TerminateProcess on GetCurrentProcess),
//     terminate_by_id (on a handle that OpenProcess gave for its own id), or
//     forked_exit (a forked copy of it calls exit(256) first, then it returns
//     the code).
//   exit_peer wait  sleeps until it is ended (two minutes at most, so a
//     failed test leaves nothing behind for long).
//   exit_peer parent <command line>  starts the command line, prints the
//     child's id on a line of its own and ends with the child's exit code.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/process_start.h"
#include "platform/win/privileges.h"
#include "platform/win/windows.h"

namespace {

int Parent(std::string command_line) {
  win::STARTUPINFOA si{};
  si.cb = sizeof si;
  win::PROCESS_INFORMATION pi{};
  if (!win::CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, win::FALSE, 0, nullptr, nullptr, &si, &pi))
    return 98;
  std::printf("%lu\n", static_cast<unsigned long>(pi.dwProcessId));
  std::fflush(stdout);
  win::WaitForSingleObject(pi.hProcess, win::INFINITE);
  win::DWORD code = 97;
  win::GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  if (argc < 2) return 96;
  const std::string way = argv[1];
  if (way == "wait") {
    std::this_thread::sleep_for(std::chrono::minutes(2));  // the host's clock, whatever the machine's time scale
    return 92;
  }
  if (argc < 3) return 96;
  if (way == "parent") return Parent(argv[2]);
  const auto code = static_cast<win::UINT>(std::stoul(argv[2], nullptr, 0));
  const int status = static_cast<int>(code);
  if (way == "return") return status;
  if (way == "exit") std::exit(status);
  if (way == "_exit") ::_exit(status);
  if (way == "_Exit") std::_Exit(status);
  if (way == "quick_exit") std::quick_exit(status);
  if (way == "library_exit") {
    // Looked up in the global scope, as a shared library's call to _exit binds.
    auto* end = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "_exit"));
    if (end != nullptr) end(status);
    return 95;
  }
  if (way == "ExitProcess") win::ExitProcess(code);
  if (way == "terminate_self") {
    win::TerminateProcess(win::GetCurrentProcess(), code);
    return 94;
  }
  if (way == "terminate_by_id") {
    win::HANDLE self = win::OpenProcess(win::PROCESS_TERMINATE, win::FALSE, win::GetCurrentProcessId());
    win::TerminateProcess(self, code);
    return 94;
  }
  if (way == "forked_exit") {
    const pid_t copy = ::fork();
    if (copy == 0) std::exit(256);
    ::waitpid(copy, nullptr, 0);
    return status;
  }
  return 96;
}
