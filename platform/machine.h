// The emulated Windows machine: one host folder holds its drives, its registry,
// its named-object namespaces and a description (machine.json) of everything
// the probes ask about. Only the platform layer, the tests and the test tools
// include this header; the installer sees the machine through the win:: calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// Where the machine lives unless KELVARS_MACHINE names another folder:
// $XDG_DATA_HOME/kelvars/machine, else ~/.local/share/kelvars/machine, else
// (no HOME) $XDG_RUNTIME_DIR/kelvars/machine when that folder is the user's
// and no one else may write to it; nothing otherwise (a program then refuses
// to start, naming KELVARS_MACHINE).
constexpr const char* kMachineEnv = "KELVARS_MACHINE";
std::optional<std::filesystem::path> DefaultMachineRoot();

// Windows drive types.
enum class DriveType : std::uint32_t { kUnknown = 0, kNoRoot = 1, kRemovable = 2, kFixed = 3, kRemote = 4, kCdrom = 5, kRamdisk = 6 };

// A storage figure: answered from the host, set by the description, or a query
// that fails ("host", a value, or null in machine.json).
template <typename T>
struct Figure {
  enum class Source { kHost, kSet, kFail } source = Source::kHost;
  T value{};
  static Figure Set(T v) { return {Source::kSet, v}; }
  static Figure Fail() { return {Source::kFail, T{}}; }
};

struct DriveInfo {
  char letter = 'C';
  DriveType type = DriveType::kFixed;
  std::uint32_t device_number = 0;  // physical disk holding the volume
  std::uint32_t bus_type = 11;      // STORAGE_BUS_TYPE: 11 SATA, 7 USB, 17 NVMe
  // Unset figures come from the host: free space from the drive folder's file
  // system, trim and seek penalty from the block device under it.
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::uint64_t> total_bytes;
  Figure<bool> trim;
  Figure<bool> seek_penalty;
  Figure<std::uint16_t> rotation_rate;  // IDENTIFY word 217
  bool volume_opens = true;          // "\\.\X:" can be opened
  bool disk_opens = true;            // "\\?\PhysicalDriveN" can be opened
  bool bus_query_ok = true;          // the device-property query answers
  bool free_query_ok = true;         // GetDiskFreeSpaceExW answers
};

class Machine {
 public:
  // The machine of this process: KELVARS_MACHINE or the default folder,
  // populated on first use. Never destroyed.
  static Machine& Current();
  // Switches this process (and the children it starts) to another machine
  // folder; for tests, between cases.
  static Machine& Use(const std::filesystem::path& root);

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path DrivesDir() const { return root_ / "drives"; }
  std::filesystem::path DriveDir(char letter) const;
  std::filesystem::path RegistryFile() const { return root_ / "registry.db"; }
  std::filesystem::path ObjectsDir() const { return root_ / "objects"; }
  std::filesystem::path CallsLog() const { return root_ / "calls.log"; }

  const nlohmann::json& Description() const { return desc_; }
  std::string UserName() const;
  std::uint32_t AnsiCodePage() const;
  std::uint32_t SessionId() const;
  std::vector<DriveInfo> Drives() const;
  std::optional<DriveInfo> Drive(char letter) const;
  // Windows environment of a process started on this machine.
  std::map<std::u16string, std::u16string> Environment() const;
  std::optional<std::u16string> SpecialFolder(int csidl) const;
  // A flag or figure a test set under "system" (DPI calls present, COM result, ...).
  const nlohmann::json* System(const std::string& key) const;

 private:
  explicit Machine(std::filesystem::path root);
  void Load();

  std::filesystem::path root_;
  nlohmann::json desc_;
};

// Creates (or completes) a machine folder with the default description.
// Safe against several processes populating the same folder at once.
void PopulateMachine(const std::filesystem::path& root);
nlohmann::json DefaultDescription(const std::string& user = "user");
// Rewrites machine.json under an exclusive lock; for tests and tools.
void EditDescription(const std::filesystem::path& root, const std::function<void(nlohmann::json&)>& edit);
DriveInfo DriveFromJson(char letter, const nlohmann::json& j);
nlohmann::json DriveToJson(const DriveInfo& d);

}  // namespace platform
