// Starting programs, their exit codes, captured output and image paths, as
// real processes on a fresh machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/utils/process.h"
#include "common/utils/text.h"
#include "platform/internal/exit_report.h"
#include "platform/internal/paths.h"
#include "platform/trace.h"
#include "platform/win/windows.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/ui_driver.h"
#include "tools/store_standins/record.h"

namespace {

using testing_support::HostPath;
using testing_support::WriteHostFile;
namespace fs = std::filesystem;

class ProcessTest : public testing_support::MachineTest {
 protected:
  // A file of the machine, written without execute bits as Windows keeps it.
  void Put(const std::u16string& path, const std::string& bytes) {
    WriteHostFile(HostPath(path), bytes);
    fs::permissions(HostPath(path), fs::perms(0644));
  }
  std::u16string Script(const std::u16string& path, const std::string& body) {
    Put(path, "#!/bin/sh\n" + body + "\n");
    return path;
  }
  std::u16string Store(const std::u16string& folder) {
    const std::u16string path = folder + u"\\VorovurUrive.exe";
    fs::create_directories(HostPath(folder));
    fs::copy_file(testing_support::BinPath("VorovurUrive.exe"), HostPath(path));
    fs::permissions(HostPath(path), fs::perms(0644));
    return path;
  }
  // Opens a program through the shell, keeping its process handle.
  static win::SHELLEXECUTEINFOW Start(const std::u16string& exe) {
    win::SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = win::SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = exe.c_str();
    EXPECT_TRUE(win::ShellExecuteExW(&info));
    info.lpFile = nullptr;  // `exe` is the caller's
    return info;
  }
  // The exit peer as C:\Tools\exit_peer.exe (kept runnable, so scripts can run it too).
  std::u16string ExitPeer() {
    const std::u16string path = u"C:\\Tools\\exit_peer.exe";
    fs::create_directories(HostPath(u"C:\\Tools"));
    fs::copy_file(testing_support::BinPath("exit_peer"), HostPath(path), fs::copy_options::overwrite_existing);
    return path;
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (auto& line : platform::RecordedCalls()) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
};

TEST_F(ProcessTest, QuotedOptionsReachTheChildAsItsArguments) {
  const std::u16string store = Store(u"C:\\Program Files\\Morvane\\Kelvars\\Application\\3.6.0.12");
  const utils::CommandOptions options = {
      {"silent", ""},
      {"pseudo-protocol", "kelvars://app/callAppAutoAdaptiveEnv?pkg_name=com.a.b&extra_info=%7B%7D&silent=1"},
      {"from", "12"},
      {"blank", "two words"},
      {"quote", "say \"hi\" now"},
      {"unicode", "墨岚云匣"},
      {"folder", "C:\\Program Files\\x\\"},
  };
  const std::u16string params = utils::BuildCommandLine(options);
  EXPECT_EQ(utils::Utf16ToUtf8(params),
            "--blank \"two words\" --folder \"C:\\\\Program Files\\\\x\\\\\" --from \"12\" "
            "--pseudo-protocol \"kelvars://app/callAppAutoAdaptiveEnv?pkg_name=com.a.b&extra_info=%7B%7D&silent=1\" "
            "--quote \"say \\\"hi\\\" now\" --silent \"\" --unicode \"墨岚云匣\" ");
  ASSERT_EQ(utils::ShellExecuteOpen(store, params, true, u""), 0u);

  const auto records = standins::ReadRecords("VorovurUrive.exe");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["command_line"], "\"" + utils::Utf16ToUtf8(store) + "\" " + utils::Utf16ToUtf8(params));
  EXPECT_EQ(records[0]["image"], utils::Utf16ToUtf8(store));
  // Every value arrives as it was, but for backslashes: the quoting doubles each
  // one and the Windows splitting halves only those before a quote.
  const std::vector<std::string> args = {"--blank", "two words", "--folder", "C:\\\\Program Files\\\\x\\",
                                         "--from", "12", "--pseudo-protocol", options.at("pseudo-protocol"),
                                         "--quote", "say \"hi\" now", "--silent", "", "--unicode", "墨岚云匣"};
  EXPECT_EQ(records[0]["args"].get<std::vector<std::string>>(), args);
  EXPECT_EQ(utils::BuildCommandLine({}), u"");
}

TEST_F(ProcessTest, ProgramsThatCannotStartGiveWindowsErrors) {
  fs::create_directories(HostPath(u"C:\\Tools\\folder.exe"));
  Put(u"C:\\Tools\\text.exe", "MZ this is no program here");
  Put(u"C:\\Tools\\empty.exe", "");
  Script(u"C:\\Tools\\Setup.exe", "exit 0");
  win::SetCurrentDirectoryW(u"C:\\Tools");
  struct Case {
    std::u16string file;
    std::uint32_t code;
  } cases[] = {
      {u"C:\\Tools\\missing.exe", win::ERROR_FILE_NOT_FOUND},
      {u"C:\\No Such Folder\\Setup.exe", win::ERROR_PATH_NOT_FOUND},
      {u"C:\\Tools\\text.exe", win::ERROR_BAD_EXE_FORMAT},
      {u"C:\\Tools\\empty.exe", win::ERROR_BAD_EXE_FORMAT},
      {u"C:\\Tools\\folder.exe", win::ERROR_ACCESS_DENIED},
      // Never looked up in the current folder, though Setup.exe is there.
      {u"Setup.exe", win::ERROR_FILE_NOT_FOUND},
      {u"Tools\\Setup.exe", win::ERROR_FILE_NOT_FOUND},
      {u"\\Tools\\Setup.exe", win::ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    for (bool wait : {true, false})
      EXPECT_EQ(utils::ShellExecuteOpen(c.file, u"", wait, u""), c.code) << utils::Utf16ToUtf8(c.file);
  }
}

TEST_F(ProcessTest, WaitingGivesTheExitCode) {
  struct Case {
    std::string body;
    bool wait;
    std::uint32_t code;
  } cases[] = {
      {"exit 0", true, 0},
      {"exit 3", true, 3},
      {"exit 3", false, 0},  // not waited for: started is all it tells
      {"kill -SEGV $$", true, 0xC0000005u},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::u16string folder = u"C:\\Data\\Component\\c" + utils::Utf8ToUtf16(std::to_string(++n));
    const std::u16string exe = Script(folder + u"\\Setup.exe", c.body);
    EXPECT_EQ(utils::ShellExecuteOpen(exe, u"--a \"b\" ", c.wait, u""), c.code) << c.body;
  }
}

// A program being started gets copies of this process's descriptors until it
// runs. A file handle closed meanwhile is closed for every process, as on
// Windows: the file can be moved at once, as a download's is when it ends.
TEST_F(ProcessTest, AFileClosedWhileProgramsStartCanBeMovedAtOnce) {
  const std::u16string exe = Script(u"C:\\Tools\\quick.exe", "exit 0");
  fs::create_directories(HostPath(u"C:\\Data"));
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < 4; ++t)
    starters.emplace_back([&] {
      while (!done) {
        utils::ShellExecuteOpen(exe, u"", true, u"");
        ++started;
      }
    });
  // Moves go on while 400 programs start.
  int moves = 0;
  int failures = 0;
  std::vector<std::string> failed;  // the first of them, "move: error"
  bool opened = true;
  for (; started < 400; ++moves) {
    win::HANDLE h = win::CreateFileW(u"C:\\Data\\part.segdl", win::GENERIC_WRITE, win::FILE_SHARE_READ, nullptr,
                                     win::CREATE_ALWAYS, 0, nullptr);
    opened = h != win::INVALID_HANDLE_VALUE;
    if (!opened) break;
    win::CloseHandle(h);
    if (!win::MoveFileExW(u"C:\\Data\\part.segdl", u"C:\\Data\\whole.7z", win::MOVEFILE_REPLACE_EXISTING))
      if (++failures <= 20) failed.push_back(std::to_string(moves) + ": " + std::to_string(win::GetLastError()));
  }
  done = true;  // the starters end before any verdict
  for (auto& t : starters) t.join();
  EXPECT_TRUE(opened) << "move " << moves << ": the file did not open";
  EXPECT_EQ(failures, 0) << "of " << moves << " moves; the first: " << testing::PrintToString(failed);
}

TEST_F(ProcessTest, ProgramsOfTheMachineGiveAll32BitsOfTheirExitCode) {
  // A sample setup program ends with its component.json's "exit_code"; a host
  // script keeps its 8-bit status, whatever else it writes where the report goes.
  int n = 0;
  for (const std::uint32_t code : {0u, 1u, 255u, 256u, 1603u, 1792u, 0xC0000005u, 0xFFFFFFFFu}) {
    const std::u16string folder = u"C:\\Data\\Component\\e" + utils::Utf8ToUtf16(std::to_string(++n));
    fs::create_directories(HostPath(folder));
    fs::copy_file(testing_support::BinPath("Setup.exe"), HostPath(folder + u"\\Setup.exe"));
    WriteHostFile(HostPath(folder + u"\\component.json"), nlohmann::json{{"exit_code", code}}.dump());
    EXPECT_EQ(utils::ShellExecuteOpen(folder + u"\\Setup.exe", u"", true, u""), code);

    // The same through CreateProcessA and GetExitCodeProcess.
    std::string line = utils::Utf16ToUtf8(folder + u"\\Setup.exe");
    line.push_back('\0');
    win::STARTUPINFOA si{};
    si.cb = sizeof si;
    win::PROCESS_INFORMATION pi{};
    ASSERT_TRUE(win::CreateProcessA(nullptr, line.data(), nullptr, nullptr, win::FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(win::WaitForSingleObject(pi.hProcess, win::INFINITE), win::WAIT_OBJECT_0);
    win::DWORD got = 0;
    ASSERT_TRUE(win::GetExitCodeProcess(pi.hProcess, &got));
    EXPECT_EQ(got, code);
    win::CloseHandle(pi.hThread);
    win::CloseHandle(pi.hProcess);
  }
  const std::u16string forger = Script(u"C:\\Tools\\forger.exe", "printf '\\024\\007\\000\\000' >&3; exit 21");
  EXPECT_EQ(utils::ShellExecuteOpen(forger, u"", true, u""), 21u);  // 0x714 does not end in 21
  const std::u16string big = Script(u"C:\\Tools\\big.exe", "exit 300");
  EXPECT_EQ(utils::ShellExecuteOpen(big, u"", true, u""), 44u);
}

TEST_F(ProcessTest, EveryWayOfEndingCarriesAll32Bits) {
  const std::u16string peer = ExitPeer();
  for (const char* way : {"return", "exit", "_exit", "_Exit", "quick_exit", "library_exit", "ExitProcess",
                          "terminate_self", "terminate_by_id"}) {
    for (const std::uint32_t code : {1792u, 0xC0000005u}) {
      const std::u16string params = utils::Utf8ToUtf16(std::string(way) + " " + std::to_string(code));
      EXPECT_EQ(utils::ShellExecuteOpen(peer, params, true, u""), code) << way;
    }
  }
}

TEST_F(ProcessTest, OnlyTheStartedProcessReportsItsExitCode) {
  const std::u16string peer = ExitPeer();
  const std::string host_peer = "'" + HostPath(peer).string() + "'";
  struct Case {
    std::string body;  // of a script started by the layer
    std::uint32_t code;
  } cases[] = {
      // What a program of the machine run by the script reports is not the script's code.
      {host_peer + " return 256; exit 0", 0},
      {host_peer + " return 1792; exit 7", 7},
      {host_peer + " _exit 512; exit 0", 0},
      // Once the script has become the program, its report is the script's.
      {"exec " + host_peer + " return 256", 256},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::u16string script = Script(u"C:\\Tools\\s" + utils::Utf8ToUtf16(std::to_string(++n)) + u".exe", c.body);
    EXPECT_EQ(utils::ShellExecuteOpen(script, u"", true, u""), c.code) << c.body;
  }
  // A forked copy of a program of the machine is not the process that was started.
  EXPECT_EQ(utils::ShellExecuteOpen(peer, u"forked_exit 0", true, u""), 0u);
}

TEST_F(ProcessTest, AFullReportPipeHoldsNobody) {
  // More than a pipe holds (64 KiB) goes into the started script's report
  // pipe, from the script itself or as the reports of programs of the machine
  // it runs; the parent's layer reads it, so the script ends, whether the
  // parent waits on its handle, asks after it, or only holds it.
  const std::string peer = "'" + HostPath(ExitPeer()).string() + "'";
  const std::u16string reporter = u"C:\\Tools\\report_peer.exe";
  fs::copy_file(testing_support::BinPath("report_peer"), HostPath(reporter));
  const fs::path flooded = HostPath(u"C:\\Tools\\flooded");
  const fs::path started = HostPath(u"C:\\Tools\\started");  // a byte for each program that ended
  enum class Parent {
    kWaits,  // WaitForSingleObject on the handle
    kAsks,   // GetExitCodeProcess until the script has ended
    kHolds,  // touches the handle only once the script has written `flooded`
  };
  struct Case {
    std::string body;
    std::uint32_t code;
    Parent parent;
  } cases[] = {
      {"head -c 200000 /dev/zero >&3; exit 0", 0, Parent::kWaits},
      // 200000 stray bytes also put the report that follows them off the 12-byte grid.
      {"head -c 200000 /dev/zero | tr '\\0' x >&3; exec " + peer + " return 1792", 1792, Parent::kAsks},
      // 7000 programs of the machine, 500 in each of 14 loops at once: 84000
      // bytes of reports, each of a code (256) that the script's status would
      // not contradict. (Many loops, so that a machine busy with other work
      // still gives the script several cores.)
      {"k=0; while [ $k -lt 14 ]; do (n=0; while [ $n -lt 500 ]; do '" + HostPath(reporter).string() +
           "' 256 && printf . >> '" + started.string() + "'; n=$((n + 1)); done) & k=$((k + 1)); done; wait; exit 0",
       0, Parent::kWaits},
      {"head -c 200000 /dev/zero >&3; : > '" + flooded.string() + "'; exit 9", 9, Parent::kHolds},
  };
  // A full pipe holds the script for good, and a busy machine only slows it
  // down: so the bound is on a long while in which the script got nowhere
  // (no program of it ended), never on its whole run.
  constexpr auto kStall = std::chrono::minutes(3);
  const auto ended_programs = [&] {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(started, ec);
    return ec ? std::uintmax_t{0} : size;
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::u16string name = u"C:\\Tools\\flood" + utils::Utf8ToUtf16(std::to_string(++n)) + u".exe";
    const std::u16string script = Script(name, c.body);
    const win::SHELLEXECUTEINFOW info = Start(script);
    ASSERT_NE(info.hProcess, nullptr);
    win::DWORD code = win::STILL_ACTIVE;
    bool touched = c.parent != Parent::kHolds;
    std::uintmax_t progress = ended_programs();
    auto stalled_at = std::chrono::steady_clock::now() + kStall;
    while (code == win::STILL_ACTIVE) {
      const auto now = std::chrono::steady_clock::now();
      if (const std::uintmax_t p = ended_programs(); p != progress) {
        progress = p;
        stalled_at = now + kStall;
      } else if (now >= stalled_at) {
        break;
      }
      if (!touched) {
        touched = fs::exists(flooded);
        if (!touched) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else if (c.parent == Parent::kAsks) {
        ASSERT_TRUE(win::GetExitCodeProcess(info.hProcess, &code));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else if (win::WaitForSingleObject(info.hProcess, 1000) == win::WAIT_OBJECT_0) {
        ASSERT_TRUE(win::GetExitCodeProcess(info.hProcess, &code));
      }
    }
    if (code == win::STILL_ACTIVE) {
      ADD_FAILURE() << (touched ? "still running" : "the flood held the script") << " after no progress for "
                    << kStall.count() << " min, " << progress << " programs ended: " << c.body;
      win::TerminateProcess(info.hProcess, 1);
    } else {
      EXPECT_EQ(code, c.code) << c.body;
    }
    win::CloseHandle(info.hProcess);
  }
  EXPECT_EQ(ended_programs(), 7000u) << "programs of the machine that ended and reported";
}

// One 12-byte report as a program writes it.
std::string ExitRecord(std::uint32_t pid, std::uint32_t code, std::uint32_t ending = 1) {
  std::string r;
  for (const std::uint32_t word : {pid, code, ending})
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>(word >> (8 * i)));
  return r;
}

// The parent reads a report pipe in pieces, as bytes come: a report that a
// read cuts in two, or that bytes before it put off the 12-byte grid, is
// still the child's, also when those bytes and the start of the child's
// report together look like a report of another process.
TEST(ExitReportReaderTest, FindsTheChildsReportWhereverReadsCutIt) {
  struct Case {
    const char* what;
    std::uint32_t child;
    std::uint32_t code;
    std::string before;  // what other writers put in the pipe first
  };
  std::vector<Case> cases;
  for (std::size_t stray = 0; stray < platform::kExitReportSize; ++stray)
    cases.push_back({"another's report and stray bytes", 4321, 1792, ExitRecord(4322, 256) + std::string(stray, 'x')});
  // With the child's report, 4 bytes make process 5's report of a code that
  // is the child's id, ended as the child's code 1 says.
  cases.push_back({"a record-shaped prefix of 4 bytes", 4321, 1, std::string("\x05\0\0\0", 4)});
  // A child id of 0x11170 and code 0: 6 bytes make process 5's report ended 1.
  cases.push_back({"a record-shaped prefix of 6 bytes", 70000, 0, std::string("\x05\0\0\0\0\0", 6)});
  cases.push_back({"another's report, then a record-shaped prefix", 70000, 0,
                   ExitRecord(70001, 3) + std::string("\x05\0\0\0\0\0", 6)});
  for (const Case& c : cases) {
    for (std::size_t cut = 1; cut < platform::kExitReportSize; ++cut) {
      const std::string bytes = c.before + ExitRecord(c.child, c.code) + ExitRecord(c.child + 2, 7);
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
      platform::ExitReportReader reader;
      reader.Adopt(fds[0], static_cast<pid_t>(c.child));
      const std::size_t at = c.before.size() + cut;
      ASSERT_EQ(::write(fds[1], bytes.data(), at), static_cast<ssize_t>(at));
      reader.Drain();
      ASSERT_EQ(::write(fds[1], bytes.data() + at, bytes.size() - at), static_cast<ssize_t>(bytes.size() - at));
      // The write end stays open, as it does while a program the child ran lives on.
      const platform::ExitReports found = reader.Finish();
      EXPECT_EQ(found.exited, c.code) << c.what << ", " << c.before.size() << " bytes before, cut " << cut;
      EXPECT_FALSE(found.terminated);
      // The pipe is closed: a writer fails instead of waiting. (Not always at
      // the very moment: a process that looks through this one's descriptors,
      // as the layer does before TerminateProcess, holds the pipe an instant.)
      EXPECT_TRUE(testing_support::Eventually([&] {
        pollfd writer{fds[1], POLLOUT, 0};
        return ::poll(&writer, 1, 0) == 1 && (writer.revents & POLLERR);
      })) << c.what << ", " << c.before.size() << " bytes before, cut " << cut;
      ::close(fds[1]);
    }
  }
}

// The thread that reads every child's pipe lets go of a pipe once the child
// is collected, also when the pipe's descriptor number is taken at once by
// one that stays idle: a program that outlives the child gets a failed write
// (EPIPE), never a full pipe to wait on.
TEST(ExitReportReaderTest, ACollectedChildsPipeClosesForLateWriters) {
  const sighandler_t old_handler = ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  auto reader = std::make_shared<platform::ExitReportReader>();
  const int number = fds[0];
  reader->Adopt(fds[0], 4321);
  platform::KeepDrained(reader);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pump waits on the pipe now
  reader->Finish();
  int idle[2];
  ASSERT_EQ(::pipe2(idle, O_CLOEXEC), 0);
  EXPECT_EQ(idle[0], number) << "the pipe's number is not the next one free";
  const std::string record = ExitRecord(4400, 1);
  int error = 0;
  for (const auto until = std::chrono::steady_clock::now() + testing_support::kPatience;
       error != EPIPE && std::chrono::steady_clock::now() < until;) {
    if (::write(fds[1], record.data(), record.size()) >= 0) continue;
    error = errno;
    if (error == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(error, EPIPE) << "the pipe stayed open after its reader closed it";
  ::close(fds[1]);
  ::close(idle[0]);
  ::close(idle[1]);
  ::signal(SIGPIPE, old_handler);
}

TEST_F(ProcessTest, TerminatingAnotherProcessGivesItsParentTheCode) {
  const std::u16string peer = ExitPeer();
  Script(u"C:\\Tools\\sleeper.exe", "exec sleep 120");  // as long as the peer's wait
  struct Case {
    std::string victim;  // started by a parent that ends with the victim's code
    std::uint32_t code;
  } cases[] = {
      {"C:\\Tools\\exit_peer.exe wait", 1792},
      {"C:\\Tools\\exit_peer.exe wait", 0xC0000005u},
      {"C:\\Tools\\sleeper.exe", 1792},  // a host program has the code its terminator gave too
  };
  for (const auto& c : cases) {
    win::HANDLE out_read = nullptr, out_write = nullptr;
    ASSERT_TRUE(win::CreatePipe(&out_read, &out_write, nullptr, 0));
    std::string line = utils::Utf16ToUtf8(peer) + " parent \"" + c.victim + "\"";
    win::STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = win::STARTF_USESTDHANDLES;
    si.hStdOutput = out_write;
    si.hStdError = out_write;
    win::PROCESS_INFORMATION pi{};
    ASSERT_TRUE(win::CreateProcessA(nullptr, line.data(), nullptr, nullptr, win::TRUE, 0, nullptr, nullptr, &si, &pi));
    win::CloseHandle(out_write);
    std::string said;
    char buf[64];
    win::DWORD got = 0;
    while (said.find('\n') == std::string::npos && win::ReadFile(out_read, buf, sizeof buf, &got, nullptr) && got > 0)
      said.append(buf, got);
    win::CloseHandle(out_read);
    ASSERT_NE(said.find('\n'), std::string::npos) << said;
    const auto victim_id = static_cast<win::DWORD>(std::stoul(said));

    win::HANDLE victim = win::OpenProcess(win::PROCESS_TERMINATE | win::SYNCHRONIZE, win::FALSE, victim_id);
    ASSERT_NE(victim, nullptr);
    EXPECT_TRUE(win::TerminateProcess(victim, c.code));
    win::CloseHandle(victim);
    const auto patience = static_cast<win::DWORD>(std::chrono::milliseconds(testing_support::kPatience).count());
    ASSERT_EQ(win::WaitForSingleObject(pi.hProcess, patience), win::WAIT_OBJECT_0) << c.victim;
    win::DWORD code = 0;
    ASSERT_TRUE(win::GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, c.code) << c.victim;
    win::CloseHandle(pi.hThread);
    win::CloseHandle(pi.hProcess);
  }
}

TEST_F(ProcessTest, ProcessHandlesWaitReportAndTerminate) {
  const std::u16string exe = Script(u"C:\\Tools\\sleeper.exe", "exec sleep 120");
  const win::SHELLEXECUTEINFOW info = Start(exe);
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(info.hProcess, 0), win::WAIT_TIMEOUT);
  win::DWORD code = 0;
  ASSERT_TRUE(win::GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, win::STILL_ACTIVE);
  EXPECT_EQ(utils::GetProcessImagePath(info.hProcess), exe);

  // Another handle by id: only a handle with query rights tells the image.
  const win::DWORD pid = win::GetProcessId(info.hProcess);
  win::HANDLE limited = win::OpenProcess(win::SYNCHRONIZE, win::FALSE, pid);
  ASSERT_NE(limited, nullptr);
  EXPECT_EQ(utils::GetProcessImagePath(limited), u"");

  ASSERT_TRUE(win::TerminateProcess(info.hProcess, 9));
  EXPECT_EQ(win::WaitForSingleObject(limited, win::INFINITE), win::WAIT_OBJECT_0);
  ASSERT_TRUE(win::GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 9u);
  EXPECT_EQ(utils::GetProcessImagePath(info.hProcess), exe);  // still known once ended
  EXPECT_FALSE(win::TerminateProcess(info.hProcess, 1));
  win::CloseHandle(limited);
  win::CloseHandle(info.hProcess);

  // This very process, by id; and handles that name no process.
  win::HANDLE self = win::OpenProcess(win::PROCESS_QUERY_INFORMATION, win::FALSE, win::GetCurrentProcessId());
  EXPECT_EQ(utils::GetProcessImagePath(self), platform::WindowsPathOf(fs::read_symlink("/proc/self/exe")));
  win::CloseHandle(self);
  EXPECT_EQ(utils::GetProcessImagePath(nullptr), u"");
  EXPECT_EQ(win::OpenProcess(win::PROCESS_QUERY_INFORMATION, win::FALSE, 0), nullptr);
}

TEST_F(ProcessTest, SeveralThreadsWaitForOneChild) {
  const std::u16string exe = Script(u"C:\\Tools\\late.exe", "read line < /dev/null; exit 5");
  const win::SHELLEXECUTEINFOW info = Start(exe);
  ASSERT_NE(info.hProcess, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      EXPECT_EQ(utils::GetProcessImagePath(info.hProcess), exe);
      EXPECT_EQ(win::WaitForSingleObject(info.hProcess, win::INFINITE), win::WAIT_OBJECT_0);
      win::DWORD code = 0;
      EXPECT_TRUE(win::GetExitCodeProcess(info.hProcess, &code));
      EXPECT_EQ(code, 5u);
      ++done;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, 4);
  win::CloseHandle(info.hProcess);
}

TEST_F(ProcessTest, CapturedOutput) {
  Script(u"C:\\Windows\\System32\\probe.exe", "echo \"args: $*\"; echo err >&2");
  Script(u"C:\\Tools\\zero.exe", "printf 'ab\\0cd'");
  Script(u"C:\\Tools\\quiet.exe", "exit 0");
  Script(u"C:\\Tools\\much.exe", "head -c 300000 /dev/zero | tr '\\0' x");
  struct Case {
    std::string command;
    std::string output;
  } cases[] = {
      // A bare name is found in the system folder, as wmic is; both streams are captured.
      {"probe cpu get \"Name\"", "args: cpu get Name\nerr\n"},
      {"C:\\Tools\\zero.exe", "ab"},  // the NUL ends what that read keeps
      {"C:\\Tools\\quiet.exe", ""},
      {"C:\\Tools\\missing.exe", ""},
      {"C:\\Tools\\much.exe", std::string(300000, 'x')},  // more than the pipe holds at once
  };
  // The time limit is the next case's: here none that a busy machine could reach.
  for (const auto& c : cases)
    EXPECT_EQ(utils::RunCommandAndCapture(c.command, std::chrono::minutes(5)), c.output) << c.command;
}

TEST_F(ProcessTest, CaptureEndsAChildThatRunsTooLong) {
  const fs::path pid_file = root_ / "pid";
  Script(u"C:\\Tools\\hang.exe", "echo $$ > '" + pid_file.string() + "'; echo partial; exec sleep 600");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(utils::RunCommandAndCapture("C:\\Tools\\hang.exe", std::chrono::milliseconds(300)), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2));  // not waited for
  // On a busy machine the limit may end the script before its first line.
  // Once it got that far, it is ended, and collected when its end comes (the
  // capture waits for that only a while).
  const std::string pid = testing_support::ReadHostFile(pid_file);
  if (!pid.empty()) {
    EXPECT_TRUE(testing_support::Eventually([&] { return ::kill(std::stoi(pid), 0) != 0; })) << "process " << pid;
  }
}

TEST_F(ProcessTest, UrlsAndDocumentsGoToTheBrowser) {
  Put(u"C:\\Docs\\terms.html", "<p>terms</p>");
  EXPECT_EQ(utils::ShellExecuteOpen(u"https://kelvars.example/feedback?id=1&v=2", u"", false, u""), 0u);
  EXPECT_EQ(utils::ShellExecuteOpen(u"C:\\Docs\\terms.html", u"", true, u""), 0u);
  const auto calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       "shell32.ShellExecuteExW open https://kelvars.example/feedback?id=1&v=2"),
            1)
      << testing::PrintToString(calls);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "shell32.ShellExecuteExW open C:\\Docs\\terms.html"), 1)
      << testing::PrintToString(calls);
}

}  // namespace
