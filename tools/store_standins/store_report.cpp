#include "tools/store_standins/store_report.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <string>

#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/win/environment.h"
#include "tools/ipc_sender/store_sender.h"

namespace standins {

void ReportAppProgress() {
  const nlohmann::json& description = platform::Machine::Current().Description();
  if (!description.contains("store_standin") || !description["store_standin"].is_object()) return;
  const nlohmann::json& script = description["store_standin"];
  const std::string command_line = platform::Utf16To8(win::GetCommandLineW());
  if (command_line.find("kelvars://app/installAndNoticeDownloader") == std::string::npos) return;
  // The store keeps running for a while after it reported, as the real one does.
  struct Linger {
    long ms;
    // The destructor sleeps on every return after this point, including the missing-array and
    // send-failure returns.
    ~Linger() {
      if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  } linger{script.value("linger_ms", 0L)};
  if (!script.contains("app_progress") || !script["app_progress"].is_array()) return;

  // Without "timeout_ms" in the script, the sender waits 10000 ms.
  store_ipc::Sender sender("UNKNOWN", std::chrono::milliseconds(script.value("timeout_ms", 10000)));
  if (!sender.WaitForReceiver()) {
    std::fprintf(stderr, "VorovurUrive.exe: no app progress sent: %s\n", sender.error().c_str());
    return;
  }
  for (const nlohmann::json& data : script["app_progress"]) {
    // Each entry goes out as message 50001 from 10001 to 10007, in array order. The first failed
    // send stops the rest.
    if (!sender.Send(store_ipc::MessageText(10001, 10007, 50001, data))) {
      std::fprintf(stderr, "VorovurUrive.exe: app progress not sent: %s\n", sender.error().c_str());
      return;
    }
  }
}

}  // namespace standins
