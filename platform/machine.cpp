/*
 * Finds, creates and reads the machine folder and its machine.json, and hands out the process's
 * current Machine. PopulateMachine builds the folder tree and a default description under an
 * exclusive flock on .lock; Load populates, then parses under a shared lock; EditDescription
 * rewrites under the exclusive lock and reloads the current machine when it is the one edited.
 * Current picks the folder on first use and publishes it through an atomic pointer; Use replaces
 * it, and each Machine made is kept in g_all_machines.
 */
#include "platform/machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/internal/utf.h"
#include "platform/internal/whole_file.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Stored with release after Load and read with acquire in Current, so a reader that sees the
// pointer also sees its description.
std::atomic<Machine*> g_current{nullptr};
// Serializes creating and switching machines; Current's lock-free load skips it once a machine is
// set.
std::mutex g_current_mutex;
// Every machine this process used stays alive and reachable: late readers may hold one.
std::vector<Machine*>* g_all_machines = new std::vector<Machine*>;

// Holds an flock on a file for the life of the object.
class FileLock {
 public:
  // The lock file is created when missing; flock is retried when a signal interrupts it.
  FileLock(const fs::path& file, int op) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, op) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// Makes each literal a std::string, so the braced list in PopulateMachine has one element type
// alongside the concatenated profile paths.
std::string W(const std::string& s) { return s; }

// Windows path inside the machine -> host folder, for populating only.
fs::path HostOf(const fs::path& root, const std::string& win_path) {
  // win_path is "X:\a\b"
  fs::path p = root / "drives" / std::string(1, win_path[0]);
  // Drops "X:\", so "C:\Windows\System32" maps to root/drives/C/Windows/System32; the empty parts
  // that doubled backslashes leave are skipped.
  std::string rest = win_path.size() > 3 ? win_path.substr(3) : std::string();
  std::stringstream ss(rest);
  std::string part;
  while (std::getline(ss, part, '\\'))
    if (!part.empty()) p /= part;
  return p;
}

// The system programs a fresh machine gets: stand-ins the build makes, linked
// into the system folder (a link that waits for its target until that is built).
void PlaceSystemPrograms(const fs::path& root) {
#ifdef KELVARS_WMIC_STANDIN
  // Errors are collected in ec and ignored; an existing WMIC.exe makes the link fail and stay as
  // it was.
  std::error_code ec;
  const fs::path wbem = HostOf(root, "C:\\Windows\\System32\\wbem");
  fs::create_directories(wbem, ec);
  fs::create_symlink(KELVARS_WMIC_STANDIN, wbem / "WMIC.exe", ec);
#else
  (void)root;
#endif
}

template <typename T>
nlohmann::json FigureToJson(const Figure<T>& f) {
  switch (f.source) {
    case Figure<T>::Source::kHost:
      return "host";  // answer from the host's block device
    case Figure<T>::Source::kFail:
      return nullptr;  // the query fails
    case Figure<T>::Source::kSet:
      break;
  }
  return f.value;
}

template <typename T>
Figure<T> FigureFromJson(const nlohmann::json& j, const char* key) {
  // A missing key or "host" gives the default kHost; a value of the wrong type, such as a negative
  // or fractional rotation_rate, reads as kFail.
  if (!j.contains(key) || j[key] == "host") return {};
  if (j[key].is_null()) return Figure<T>::Fail();
  if constexpr (std::is_same_v<T, bool>) {
    if (j[key].is_boolean()) return Figure<T>::Set(j[key].get<bool>());
  } else {
    if (j[key].is_number_unsigned()) return Figure<T>::Set(static_cast<T>(j[key].get<std::uint64_t>()));
  }
  return Figure<T>::Fail();
}

}  // namespace

std::optional<fs::path> DefaultMachineRoot() {
  // An empty variable counts as unset, so an empty XDG_DATA_HOME falls through to HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0')
    return fs::path(xdg) / "kelvars" / "machine";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return fs::path(home) / ".local" / "share" / "kelvars" / "machine";
  // A shared folder would let others plant links in the machine or put a
  // machine of theirs there first: only a folder no one else may change.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  // stat follows a link, so ownership and the group and other write bits are checked on the folder
  // a link points to.
  if (runtime == nullptr || !fs::path(runtime).is_absolute() || ::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::nullopt;
  return fs::path(runtime) / "kelvars" / "machine";
}

// Every profile path derives from `user`: "tester" gives APPDATA C:\Users\tester\AppData\Roaming.
nlohmann::json DefaultDescription(const std::string& user) {
  const std::string profile = "C:\\Users\\" + user;
  nlohmann::json d;
  d["version"] = 1;
  d["user_name"] = user;
  d["computer_name"] = "KELVARS-PC";
  d["ansi_code_page"] = 936;
  d["session_id"] = 1;
  d["environment"] = {
      {"ALLUSERSPROFILE", "C:\\ProgramData"},
      {"APPDATA", profile + "\\AppData\\Roaming"},
      {"COMPUTERNAME", "KELVARS-PC"},
      {"HOMEDRIVE", "C:"},
      {"HOMEPATH", "\\Users\\" + user},
      {"LOCALAPPDATA", profile + "\\AppData\\Local"},
      {"ProgramData", "C:\\ProgramData"},
      {"ProgramFiles", "C:\\Program Files"},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
      {"PUBLIC", "C:\\Users\\Public"},
      {"SystemDrive", "C:"},
      {"SystemRoot", "C:\\Windows"},
      {"TEMP", profile + "\\AppData\\Local\\Temp"},
      {"TMP", profile + "\\AppData\\Local\\Temp"},
      {"USERNAME", user},
      {"USERPROFILE", profile},
      {"windir", "C:\\Windows"},
  };
  // CSIDL numbers -> folders; a missing entry makes SHGetFolderPathW fail.
  d["special_folders"] = {
      {"0", profile + "\\Desktop"},
      {"2", profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
      {"5", profile + "\\Documents"},
      {"26", profile + "\\AppData\\Roaming"},
      {"28", profile + "\\AppData\\Local"},
      {"35", "C:\\ProgramData"},
      {"36", "C:\\Windows"},
      {"37", "C:\\Windows\\System32"},
      {"38", "C:\\Program Files"},
      {"40", profile},
      {"42", "C:\\Program Files (x86)"},
  };
  // A default DriveInfo: fixed, disk 0, bus type 11, figures from the host, every open and query
  // answering.
  DriveInfo c;
  d["drives"] = {{"C", DriveToJson(c)}};
  // Empty, so System finds no key until a test adds one.
  d["system"] = nlohmann::json::object();
  return d;
}

// The letter is not written, since the key in "drives" carries it; free_bytes and total_bytes
// appear only when set.
nlohmann::json DriveToJson(const DriveInfo& di) {
  nlohmann::json j;
  j["type"] = static_cast<std::uint32_t>(di.type);
  j["device_number"] = di.device_number;
  j["bus_type"] = di.bus_type;
  if (di.free_bytes) j["free_bytes"] = *di.free_bytes;
  if (di.total_bytes) j["total_bytes"] = *di.total_bytes;
  j["trim"] = FigureToJson(di.trim);
  j["seek_penalty"] = FigureToJson(di.seek_penalty);
  j["rotation_rate"] = FigureToJson(di.rotation_rate);
  j["volume_opens"] = di.volume_opens;
  j["disk_opens"] = di.disk_opens;
  j["bus_query_ok"] = di.bus_query_ok;
  j["free_query_ok"] = di.free_query_ok;
  return j;
}

DriveInfo DriveFromJson(char letter, const nlohmann::json& j) {
  DriveInfo d;
  d.letter = letter;
  // Missing keys take the defaults DriveInfo has, so DriveToJson followed by DriveFromJson gives
  // back the same drive.
  d.type = static_cast<DriveType>(j.value("type", 3u));
  d.device_number = j.value("device_number", 0u);
  d.bus_type = j.value("bus_type", 11u);
  if (j.contains("free_bytes") && j["free_bytes"].is_number()) d.free_bytes = j["free_bytes"].get<std::uint64_t>();
  if (j.contains("total_bytes") && j["total_bytes"].is_number()) d.total_bytes = j["total_bytes"].get<std::uint64_t>();
  d.trim = FigureFromJson<bool>(j, "trim");
  d.seek_penalty = FigureFromJson<bool>(j, "seek_penalty");
  d.rotation_rate = FigureFromJson<std::uint16_t>(j, "rotation_rate");
  d.volume_opens = j.value("volume_opens", true);
  d.disk_opens = j.value("disk_opens", true);
  d.bus_query_ok = j.value("bus_query_ok", true);
  d.free_query_ok = j.value("free_query_ok", true);
  return d;
}

// The folder is made before locking because the lock file lives in it. A missing, unparsable or
// non-object machine.json is replaced whole by the default description, so concurrent readers
// never see part of one.
void PopulateMachine(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  FileLock lock(root / ".lock", LOCK_EX);
  const fs::path desc_file = root / "machine.json";
  nlohmann::json desc;
  if (fs::exists(desc_file)) {
    std::ifstream in(desc_file, std::ios::binary);
    desc = nlohmann::json::parse(in, nullptr, false);
  }
  const bool fresh = desc.is_discarded() || !desc.is_object();
  if (fresh) {
    const char* user = std::getenv("KELVARS_MACHINE_USER");
    desc = DefaultDescription(user != nullptr && *user != '\0' ? user : "user");
    ReplaceFileWhole(desc_file, desc.dump(2));
  }
  fs::create_directories(root / "objects", ec);
  // Only one-letter keys get a host folder.
  for (auto& [letter, drive] : desc["drives"].items()) {
    if (letter.size() == 1) fs::create_directories(root / "drives" / letter, ec);
  }
  // The folders every Windows profile has.
  const std::string user = desc.value("user_name", "user");
  for (const std::string& p :
       {W("C:\\Windows\\System32"), W("C:\\Program Files"), W("C:\\Program Files (x86)"), W("C:\\ProgramData"),
        "C:\\Users\\" + user + "\\AppData\\Local\\Temp", "C:\\Users\\" + user + "\\AppData\\Roaming",
        "C:\\Users\\" + user + "\\Desktop", "C:\\Users\\" + user + "\\Documents", W("C:\\Users\\Public")}) {
    fs::create_directories(HostOf(root, p), ec);
  }
  // Only a freshly described machine gets the system programs, so a kept machine.json leaves its
  // folder as it is.
  if (fresh) PlaceSystemPrograms(root);
}

void EditDescription(const fs::path& root, const std::function<void(nlohmann::json&)>& edit) {
  PopulateMachine(root);
  {
  FileLock lock(root / ".lock", LOCK_EX);
  const fs::path desc_file = root / "machine.json";
  std::ifstream in(desc_file, std::ios::binary);
  nlohmann::json desc = nlohmann::json::parse(in, nullptr, false);
  in.close();
  // An unparsable file is reset to the default description, for user "user", before `edit` runs.
  if (desc.is_discarded()) desc = DefaultDescription();
  edit(desc);
  ReplaceFileWhole(desc_file, desc.dump(2));
  std::error_code ec;
  for (auto& [letter, drive] : desc["drives"].items())
    if (letter.size() == 1) fs::create_directories(root / "drives" / letter, ec);
  }
  std::error_code ec;
  // A process that edits its own machine sees the change at once.
  if (Machine* m = g_current.load(); m != nullptr && fs::equivalent(m->Root(), root, ec)) Machine::Use(root);
}

Machine::Machine(fs::path root) : root_(std::move(root)) {}

// The shared lock waits out any process holding the exclusive one in PopulateMachine or
// EditDescription; a bad file falls back to the default description in memory only.
void Machine::Load() {
  PopulateMachine(root_);
  FileLock lock(root_ / ".lock", LOCK_SH);
  std::ifstream in(root_ / "machine.json", std::ios::binary);
  desc_ = nlohmann::json::parse(in, nullptr, false);
  if (desc_.is_discarded() || !desc_.is_object()) desc_ = DefaultDescription();
}

// Double-checked: after the first call the lock-free load answers, and the second load under the
// mutex stops two threads from each making a machine.
Machine& Machine::Current() {
  if (Machine* m = g_current.load(std::memory_order_acquire)) return *m;
  std::lock_guard<std::mutex> lock(g_current_mutex);
  if (Machine* m = g_current.load()) return *m;
  const char* env = std::getenv(kMachineEnv);
  const std::optional<fs::path> named_or_default =
      env != nullptr && *env != '\0' ? std::optional<fs::path>(env) : DefaultMachineRoot();
  if (!named_or_default) {
    // Nothing can run without a machine; exit handlers would ask for it again.
    std::fputs(
        "No folder for the emulated machine: XDG_DATA_HOME and HOME are not set, and XDG_RUNTIME_DIR names no "
        "folder of this user that only this user may write to. Set KELVARS_MACHINE to the machine's folder.\n",
        stderr);
    std::_Exit(1);
  }
  const fs::path& root = *named_or_default;
  std::error_code ec;
  fs::create_directories(root, ec);
  // Made absolute so the path children inherit through KELVARS_MACHINE does not depend on their
  // working folder.
  auto* m = new Machine(fs::absolute(root, ec));  // lives until the process ends
  g_all_machines->push_back(m);
  // Load runs before the store, so no thread gets a machine whose description is unread.
  m->Load();
  ::setenv(kMachineEnv, m->Root().c_str(), 1);  // children run on the same machine
  g_current.store(m, std::memory_order_release);
  return *m;
}

// Always builds a new Machine, even for the current folder, which is how EditDescription reloads
// one.
Machine& Machine::Use(const fs::path& root) {
  std::lock_guard<std::mutex> lock(g_current_mutex);
  std::error_code ec;
  fs::create_directories(root, ec);
  auto* m = new Machine(fs::absolute(root, ec));  // the old one stays valid for late readers
  g_all_machines->push_back(m);
  m->Load();
  ::setenv(kMachineEnv, m->Root().c_str(), 1);
  g_current.store(m, std::memory_order_release);
  return *m;
}

// 'c' and 'C' both give root/drives/C.
fs::path Machine::DriveDir(char letter) const {
  return root_ / "drives" / std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
}

std::string Machine::UserName() const { return desc_.value("user_name", "user"); }
std::uint32_t Machine::AnsiCodePage() const { return desc_.value("ansi_code_page", 936u); }
std::uint32_t Machine::SessionId() const { return desc_.value("session_id", 1u); }

std::vector<DriveInfo> Machine::Drives() const {
  std::vector<DriveInfo> out;
  // Keys that are not one alphabetic character are skipped; letters come back upper-case, in the
  // object's key order.
  if (!desc_.contains("drives") || !desc_["drives"].is_object()) return out;
  for (auto& [letter, j] : desc_["drives"].items()) {
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) continue;
    out.push_back(DriveFromJson(static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0]))), j));
  }
  return out;
}

std::optional<DriveInfo> Machine::Drive(char letter) const {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (auto& d : Drives())
    if (d.letter == letter) return d;
  return std::nullopt;
}

std::map<std::u16string, std::u16string> Machine::Environment() const {
  std::map<std::u16string, std::u16string> env;
  // Non-string values are skipped; names and values pass through Utf8To16, so malformed bytes
  // become U+FFFD.
  if (desc_.contains("environment") && desc_["environment"].is_object())
    for (auto& [k, v] : desc_["environment"].items())
      if (v.is_string()) env[Utf8To16(k)] = Utf8To16(v.get<std::string>());
  return env;
}

// The CSIDL is looked up by its decimal string: 26 uses key "26".
std::optional<std::u16string> Machine::SpecialFolder(int csidl) const {
  const auto key = std::to_string(csidl);
  if (!desc_.contains("special_folders") || !desc_["special_folders"].contains(key)) return std::nullopt;
  const auto& v = desc_["special_folders"][key];
  if (!v.is_string()) return std::nullopt;
  return Utf8To16(v.get<std::string>());
}

const nlohmann::json* Machine::System(const std::string& key) const {
  if (!desc_.contains("system") || !desc_["system"].is_object() || !desc_["system"].contains(key)) return nullptr;
  // Points into desc_, valid as long as this Machine, which Current and Use keep in
  // g_all_machines.
  return &desc_["system"][key];
}

}  // namespace platform
