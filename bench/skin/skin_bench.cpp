// Hostile skins against the UI kit: for each, the time to open its window
// (lay it out, draw it, publish it) and the peak memory of the process that
// does, in a process of its own (tools/hostile_skins/hostile_skin_window,
// which tells its own peak). A case that outlasts the limit is ended and
// shown as such.
// usage: skin_bench [limit-seconds] [case ...]
//   cases: fonts:N  pictures:N:SIDE  controls:N  attributes:N  missing:ENTRIES:NAMES
//   default: fonts:20000 fonts:80000 fonts:400000 pictures:12:4096
//            pictures:24:2048 controls:1000000 controls:300000
//            attributes:1300000 missing:20000:2000 missing:60000:2000
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "tools/hostile_skins/hostile_skins.h"

// The parent's environment, copied into each child below.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every integer after each colon, in order: "pictures:12:4096" gives {12, 4096}, "fonts" alone
// gives nothing, and a non-numeric field gives 0.
std::vector<int> Numbers(const std::string& spec) {
  std::vector<int> out;
  std::size_t at = spec.find(':');
  while (at != std::string::npos) {
    out.push_back(std::atoi(spec.c_str() + at + 1));
    at = spec.find(':', at + 1);
  }
  return out;
}

// The kind is the text before the first colon, and it must come with its exact number of values;
// an unknown kind, a wrong count or an empty zip gives false.
bool Make(const std::string& spec, testing_support::HostileSkin& skin) {
  const std::vector<int> n = Numbers(spec);
  const std::string kind = spec.substr(0, spec.find(':'));
  if (kind == "fonts" && n.size() == 1) skin = testing_support::FontTableSkin(n[0]);
  else if (kind == "pictures" && n.size() == 2) skin = testing_support::PictureBombSkin(n[0], n[1]);
  else if (kind == "controls" && n.size() == 1) skin = testing_support::ManyControlsSkin(n[0]);
  else if (kind == "attributes" && n.size() == 1) skin = testing_support::ManyAttributesSkin(n[0]);
  else if (kind == "missing" && n.size() == 2) skin = testing_support::MissingNamesSkin(n[0], n[1]);
  else return false;
  return !skin.zip.empty();
}

// Runs the window of `zip_file` in `machine`; false when it outlasted `limit`.
bool Run(const fs::path& zip_file, const fs::path& machine, std::chrono::seconds limit, double& seconds,
         long& peak_kb, std::string& outcome) {
  // The child's standard output goes to this file, beside the machine directory.
  const fs::path out_file = machine.parent_path() / "out.txt";
  // KELVARS_MACHINE comes first and any inherited entry of that name is dropped, so the child sees
  // only this machine.
  std::vector<std::string> env_s{"KELVARS_MACHINE=" + machine.string()};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("KELVARS_MACHINE=", 0) != 0) env_s.emplace_back(*e);
  std::vector<char*> envp;
  // posix_spawn takes mutable, null-terminated char* arrays; env_s owns the strings and outlives
  // the spawn.
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string exe = std::string(KELVARS_BIN_DIR) + "/hostile_skin_window";
  std::string arg = zip_file.string();
  char* argv[] = {const_cast<char*>(exe.c_str()), arg.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Descriptor 1 of the child is this file, truncated for each case.
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // Timing starts before the spawn, so process start-up counts.
  const auto start = Clock::now();
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    outcome = "cannot start " + exe;
    return false;
  }
  int status = 0;
  bool ended = false;
  // Polls every 10 ms without blocking; past the limit the child is killed and then reaped with a
  // blocking wait.
  while (!ended) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) ended = true;
    else if (Clock::now() - start > limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    } else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Measured on both paths, so a killed case shows roughly the limit.
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  peak_kb = -1;
  std::ifstream out(out_file);
  std::string word;
  // Scans the output for the word peak_kb and takes the number after it; peak_kb stays -1 when the
  // child printed none, as when it was killed first.
  while (out >> word)
    if (word == "peak_kb") out >> peak_kb;
  // Killed at the limit, otherwise the exit code, or the signal that ended the child.
  outcome = !ended ? "ended at the limit" : WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                                               : "signal " + std::to_string(WTERMSIG(status));
  return ended;
}

}  // namespace

int main(int argc, char** argv) {
  // At least one second, even for 0 or a negative argument; 600 by default.
  const std::chrono::seconds limit(argc > 1 ? std::max(1, std::atoi(argv[1])) : 600);
  std::vector<std::string> specs;
  // Cases start at the second argument, so naming cases needs a limit before them.
  for (int i = 2; i < argc; ++i) specs.emplace_back(argv[i]);
  if (specs.empty())
    specs = {"fonts:20000",      "fonts:80000",     "fonts:400000",       "pictures:12:4096",   "pictures:24:2048",
             "controls:1000000", "controls:300000", "attributes:1300000", "missing:20000:2000", "missing:60000:2000"};
  const fs::path work = fs::temp_directory_path() / ("skin_bench." + std::to_string(::getpid()));
  std::printf("%-40s %10s %10s %10s  %s\n", "case", "zip KB", "seconds", "peak MB", "outcome");
  for (const std::string& spec : specs) {
    testing_support::HostileSkin skin;
    if (!Make(spec, skin)) {
      std::fprintf(stderr, "skin_bench: bad case %s\n", spec.c_str());
      // A bad case stops the run with status 2, and the cases after it do not run.
      return 2;
    }
    const fs::path machine = work / "machine";
    // A fresh machine for each case, with its display off, so nothing from the previous case
    // remains.
    fs::remove_all(machine);
    platform::EditDescription(machine, [](nlohmann::json& d) { d["ui"]["display"] = false; });
    const fs::path zip_file = work / "skin.zip";
    // The temporary stream is flushed and closed at the end of the statement, before the child
    // reads the zip.
    std::ofstream(zip_file, std::ios::binary) << skin.zip;
    double seconds = 0;
    long peak_kb = 0;
    std::string outcome;
    // The result is unused; the outcome text already tells whether the limit was reached.
    Run(zip_file, machine, limit, seconds, peak_kb, outcome);
    // peak_kb / 1024 in whole MB, so 524288 prints 512; "-" when no peak was reported.
    const std::string peak = peak_kb < 0 ? "-" : std::to_string(peak_kb / 1024);
    std::printf("%-40s %10zu %10.2f %10s  %s\n", skin.name.c_str(), skin.zip.size() / 1024, seconds, peak.c_str(),
                outcome.c_str());
    // Each row shows as soon as its case ends, even when stdout is a pipe.
    std::fflush(stdout);
  }
  fs::remove_all(work);
  return 0;
}
