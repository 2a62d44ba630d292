// The sibling phone-manager product's programs, as the store-replacement
// install sees them:
//   DIVozarEvuzoza.exe  records its start and runs until it is ended
//   uninstall.exe       records its start, then does what the machine's
//                       description says, "sibling_standin": {"remove_key":
//                       true, "remove_folder": true, "exit_code": 0}: delete
//                       the product's uninstall key, its own folder.
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/machine.h"
#include "platform/process_start.h"
#include "platform/win/registry.h"
#include "tools/store_standins/record.h"

namespace {

constexpr const char16_t* kUninstallKey =
    u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7D3A9C52-4E1B-4F86-A0C7-2B95E6D14F38}";

int Uninstall() {
  const nlohmann::json& d = platform::Machine::Current().Description();
  const nlohmann::json script = d.contains("sibling_standin") ? d["sibling_standin"] : nlohmann::json::object();
  if (script.value("remove_key", false)) win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, kUninstallKey);
  if (script.value("remove_folder", false)) {
    // The program's own folder, as it lies in the machine's drive folders.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) std::filesystem::remove_all(self.parent_path(), ec);
  }
  return script.value("exit_code", 0);
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  standins::RecordStart(KELVARS_PROGRAM_NAME);
  if (std::string(KELVARS_PROGRAM_NAME) == "uninstall.exe") return Uninstall();
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
