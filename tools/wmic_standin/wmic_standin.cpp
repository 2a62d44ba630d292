// The machine's wmic: answers the class queries the installer makes from the
// machine's description and prints them as wmic prints a table to a pipe.
//
//   WMIC.exe path <class> get <property>[,<property>...]
//   WMIC.exe <alias> get <property>[,<property>...]   aliases: BaseBoard, ComputerSystem, CPU, OS
//
// machine.json: "wmic": {"<class>": {"<property>": value, ...} | [instance, ...] | null}.
// true/false print TRUE/FALSE, numbers in decimal, strings as they are, null
// as an empty column; a null class has no instances. Without the "wmic"
// section the host answers Win32_ComputerSystem.HypervisorPresent (the
// hypervisor flag of /proc/cpuinfo) and Win32_BaseBoard.Manufacturer
// (/sys/class/dmi/id/board_vendor). A class or property it does not know is
// wmic's "Invalid query" (exit code 1). Each run is recorded in the calls log
// as "WMIC.exe <arguments>".
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/machine.h"
#include "platform/process_start.h"
#include "platform/trace.h"
#include "tools/wmic_standin/wmic_table.h"

namespace {

using nlohmann::json;
using wmic_standin::Instance;

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void Print(const std::string& text, std::FILE* stream) { std::fwrite(text.data(), 1, text.size(), stream); }

int Fail(const std::string& description) {
  Print("Node - KELVARS-PC\r\r\nERROR:\r\r\nDescription = " + description + "\r\r\n\r\r\n", stderr);
  return 1;
}

std::string ClassOfAlias(const std::string& alias) {
  const std::string a = Lower(alias);
  if (a == "baseboard") return "Win32_BaseBoard";
  if (a == "computersystem") return "Win32_ComputerSystem";
  if (a == "cpu") return "Win32_Processor";
  if (a == "os") return "Win32_OperatingSystem";
  return "";
}

std::string Text(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "TRUE" : "FALSE";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

bool HostHypervisorFlag() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string w;
    while (words >> w)
      if (w == "hypervisor") return true;
    return false;
  }
  return false;
}

std::string HostBoardVendor() {
  std::ifstream in("/sys/class/dmi/id/board_vendor");
  std::string vendor;
  std::getline(in, vendor);
  return vendor;
}

// The instances of a class as the machine has them; false for an unknown class.
bool Instances(const std::string& wmi_class, std::vector<json>& out) {
  const json& desc = platform::Machine::Current().Description();
  auto section = desc.find("wmic");
  if (section == desc.end()) {
    if (Lower(wmi_class) == "win32_computersystem") {
      out.push_back({{"HypervisorPresent", HostHypervisorFlag()}});
      return true;
    }
    if (Lower(wmi_class) == "win32_baseboard") {
      out.push_back({{"Manufacturer", HostBoardVendor()}});
      return true;
    }
    return false;
  }
  if (!section->is_object()) return false;
  for (auto& [name, value] : section->items()) {
    if (Lower(name) != Lower(wmi_class)) continue;
    if (value.is_object()) out.push_back(value);
    if (value.is_array())
      for (const auto& i : value)
        if (i.is_object()) out.push_back(i);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string run = "WMIC.exe";
  for (const auto& a : args) run += " " + a;
  platform::RecordCall(run);
  std::string wmi_class;
  std::size_t at = 0;
  if (!args.empty() && Lower(args[0]) == "path" && args.size() > 1) {
    wmi_class = args[1];
    at = 2;
  } else if (!args.empty()) {
    wmi_class = ClassOfAlias(args[0]);
    if (wmi_class.empty()) return Fail("Alias not found.");
    at = 1;
  }
  if (wmi_class.empty() || args.size() != at + 2 || Lower(args[at]) != "get") return Fail("Invalid verb switch.");

  std::vector<std::string> properties;
  std::stringstream list(args[at + 1]);
  std::string p;
  while (std::getline(list, p, ','))
    if (!p.empty()) properties.push_back(p);

  std::vector<json> found;
  if (!Instances(wmi_class, found)) return Fail("Invalid class");
  if (found.empty()) {
    Print("No Instance(s) Available.\r\r\n", stderr);
    return 0;
  }
  std::vector<Instance> rows;
  for (const auto& instance : found) {
    Instance row;
    for (const auto& prop : properties) {
      bool known = false;
      for (auto& [name, value] : instance.items())
        if (Lower(name) == Lower(prop)) {
          row[prop] = Text(value);
          known = true;
        }
      if (!known) return Fail("Invalid query");
    }
    rows.push_back(std::move(row));
  }
  Print(wmic_standin::FormatTable(properties, rows), stdout);
  return 0;
}
