#include "platform/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "platform/internal/regular_file.h"
#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/win/handles.h"
#include "platform/win/sync.h"

namespace platform {
namespace {

// A test may hold a program at a recorded call: the description's
// "system": {"hold_at_call": [{"call": <line prefix>, "entered": <semaphore>,
// "release": <semaphore>, "timeout_ms": <n>}]} posts "entered" and then waits
// for "release" (both made by the test beforehand) when a line starts so.
void HoldIfAsked(std::string_view line) {
  const nlohmann::json* holds = Machine::Current().System("hold_at_call");
  if (holds == nullptr) return;
  const nlohmann::json list = holds->is_array() ? *holds : nlohmann::json::array({*holds});
  for (const auto& h : list) {
    if (!h.is_object() || !h.value("call", nlohmann::json()).is_string()) continue;
    if (line.rfind(h["call"].get<std::string>(), 0) != 0) continue;
    const auto name = [&](const char* key) { return Utf8To16(h.value(key, std::string())); };
    win::UniqueHandle entered(win::OpenSemaphoreW(win::SEMAPHORE_ALL_ACCESS, win::FALSE, name("entered").c_str()));
    win::UniqueHandle release(win::OpenSemaphoreW(win::SEMAPHORE_ALL_ACCESS, win::FALSE, name("release").c_str()));
    if (entered) win::ReleaseSemaphore(entered.get(), 1, nullptr);
    if (release) win::WaitForSingleObject(release.get(), h.value("timeout_ms", 60000u));
  }
}

}  // namespace

void RecordCall(std::string_view line) {
  std::string text = std::to_string(::getpid()) + " " + std::string(line) + "\n";
  // Never through a link or into a FIFO in its place: the line is then lost, the call goes on.
  const auto log = RegularFile::Open(Machine::Current().CallsLog(), O_WRONLY | O_APPEND | O_CREAT);
  if (!log) return;
  // One write of a short line with O_APPEND: lines of several processes never mix.
  log.Write(text);
  HoldIfAsked(line);
}

std::vector<std::string> RecordedCalls(unsigned pid) {
  std::vector<std::string> out;
  const auto log = RegularFile::Open(Machine::Current().CallsLog(), O_RDONLY);
  std::istringstream in(log.ReadAt(0, log.Size()));
  std::string line;
  const std::string prefix = std::to_string(pid) + " ";
  while (std::getline(in, line)) {
    if (pid == 0) {
      out.push_back(line);
    } else if (line.rfind(prefix, 0) == 0) {
      out.push_back(line.substr(prefix.size()));
    }
  }
  return out;
}

}  // namespace platform
