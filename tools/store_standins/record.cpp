/*
 * Appends one JSON line per program start to the machine's records folder and reads the lines
 * back. RecordStart collects the pid, the Windows command line and its split arguments, the image
 * path and the current directory through the win layer. It merges these over `extra` and appends
 * the line with a single write. ReadRecords returns every line that parses, oldest first.
 */
#include "tools/store_standins/record.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/win/environment.h"
#include "platform/win/files.h"

namespace standins {

std::filesystem::path RecordFile(const std::string& program) {
  return platform::Machine::Current().Root() / "records" / (program + ".jsonl");
}

void RecordStart(const std::string& program, const nlohmann::json& extra) {
  // The fixed keys are set after `extra` is copied, so they overwrite any same-named keys in
  // `extra`.
  nlohmann::json r = extra;
  r["program"] = program;
  r["pid"] = win::GetCurrentProcessId();
  const win::WCHAR* line = win::GetCommandLineW();
  r["command_line"] = platform::Utf16To8(line);
  r["args"] = nlohmann::json::array();
  int argc = 0;
  if (win::WCHAR** argv = win::CommandLineToArgvW(line, &argc)) {
    // Starting at 1 leaves the program name out of "args".
    for (int i = 1; i < argc; ++i) r["args"].push_back(platform::Utf16To8(argv[i]));
    win::LocalFree(argv);
  }
  win::WCHAR buf[32768];
  const win::DWORD n = win::GetModuleFileNameW(nullptr, buf, 32768);
  // A count of 32768 or more means the name did not fit, and then an empty string is recorded.
  r["image"] = platform::Utf16To8(std::u16string_view(buf, n < 32768 ? n : 0));
  const win::DWORD d = win::GetCurrentDirectoryW(32768, buf);
  r["directory"] = platform::Utf16To8(std::u16string_view(buf, d < 32768 ? d : 0));

  const auto file = RecordFile(program);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const std::string text = r.dump() + "\n";
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, text.data(), text.size()) < 0) {
  }
  ::close(fd);
}

std::vector<nlohmann::json> ReadRecords(const std::string& program) {
  std::vector<nlohmann::json> out;
  std::ifstream in(RecordFile(program));
  std::string line;
  while (std::getline(in, line)) {
    // Parsing without exceptions marks a bad line as discarded, so a broken line is dropped
    // instead of ending the read.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

}  // namespace standins
