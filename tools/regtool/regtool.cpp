// regtool: the emulated machine's registry from the command line, for test
// scripts and stand-in programs. The machine is KELVARS_MACHINE (or --machine DIR).
//
//   regtool get KEY [VALUE]                 print a value (or the key's values as JSON)
//   regtool set KEY VALUE TYPE DATA         TYPE: REG_SZ REG_EXPAND_SZ REG_DWORD REG_QWORD REG_BINARY (hex)
//   regtool delete-value KEY VALUE
//   regtool delete-key KEY                  with all its subkeys
//   regtool dump [KEY]                      JSON of the whole registry or one key
//   regtool refuse KEY [--value V] OP       OP: read write create delete
//   regtool clear-refusals
// KEY is written with its root: HKLM\SOFTWARE\..., HKCU\..., HKCR\...
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/internal/utf.h"
#include "platform/machine.h"
#include "platform/registry_admin.h"
#include "platform/win/registry.h"

namespace {

using platform::Utf16To8;
using platform::Utf8To16;

// Returns 2, which main returns as the exit code, so a bad command line can be told apart from a
// failed registry operation (1).
int Usage() {
  std::fprintf(stderr,
               "usage: regtool [--machine DIR] get KEY [VALUE] | set KEY VALUE TYPE DATA | delete-value KEY VALUE |\n"
               "               delete-key KEY | dump [KEY] | refuse KEY [--value V] read|write|create|delete |\n"
               "               clear-refusals\n");
  return 2;
}

// Splits "ROOT\rest" into a root handle and subpath; with create, missing keys along the path are
// made. On failure it prints the reason and returns false, and the caller closes key only after
// success.
bool Open(const std::string& path, win::REGSAM access, bool create, win::HKEY& key) {
  win::HKEY root;
  std::u16string rest;
  if (!platform::registry::SplitRootPath(Utf8To16(path), root, rest)) {
    std::fprintf(stderr, "regtool: unknown root in %s\n", path.c_str());
    return false;
  }
  const win::LSTATUS rc =
      create ? win::RegCreateKeyExW(root, rest.c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr)
             : win::RegOpenKeyExW(root, rest.c_str(), 0, access, &key);
  if (rc != win::ERROR_SUCCESS) {
    std::fprintf(stderr, "regtool: cannot open %s: error %d\n", path.c_str(), rc);
    return false;
  }
  return true;
}

// Walks the JSON from Dump instead of the registry API. HKCR paths are looked up under
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes, and any root other than HKCU or HKU also falls to HKLM.
// Example: "HKCR\.txt" becomes SOFTWARE, Classes, .txt matched one level at a time through each
// node's "keys".
const nlohmann::json* Find(const nlohmann::json& dump, const std::string& path) {
  win::HKEY root;
  std::u16string rest;
  if (!platform::registry::SplitRootPath(Utf8To16(path), root, rest)) return nullptr;
  const nlohmann::json* node = nullptr;
  if (root == win::HKEY_CURRENT_USER) {
    node = &dump["HKEY_CURRENT_USER"];
  } else if (root == win::HKEY_USERS) {
    node = &dump["HKEY_USERS"];
  } else {
    node = &dump["HKEY_LOCAL_MACHINE"];
    if (root == win::HKEY_CLASSES_ROOT) rest = u"SOFTWARE\\Classes\\" + rest;
  }
  std::string r = Utf16To8(rest);
  std::size_t i = 0;
  while (i < r.size()) {
    std::size_t j = r.find('\\', i);
    if (j == std::string::npos) j = r.size();
    const std::string name = r.substr(i, j - i);
    i = j + 1;
    // Doubled or trailing backslashes give empty names, which are skipped; a path with only a root
    // returns that root's node.
    if (name.empty()) continue;
    const nlohmann::json* next = nullptr;
    // Names match case-insensitively; if several children match, the last one in the JSON wins.
    for (auto& [k, v] : (*node)["keys"].items())
      if (platform::EqualsNoCase(Utf8To16(k), Utf8To16(name))) next = &v;
    if (next == nullptr) return nullptr;
    node = next;
  }
  return node;
}

int Get(const std::vector<std::string>& a) {
  // With only KEY, the key's "values" member from the dump is printed as indented JSON; a key that
  // is not found exits 1 with no message.
  if (a.size() == 1) {
    const auto dump = platform::registry::Dump();
    const nlohmann::json* node = Find(dump, a[0]);
    if (node == nullptr) return 1;
    std::printf("%s\n", (*node)["values"].dump(2).c_str());
    return 0;
  }
  win::HKEY key;
  if (!Open(a[0], win::KEY_READ, false, key)) return 1;
  win::DWORD type = 0, size = 0;
  const std::u16string name = Utf8To16(a[1]);
  // This first query passes no buffer and only learns the type and size; the second fills a buffer
  // of that size.
  if (win::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != win::ERROR_SUCCESS) return 1;
  std::vector<win::BYTE> data(size);
  win::RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
  win::RegCloseKey(key);
  // Strings are cut at the first NUL, e.g. "ab" stored as 6 bytes (a, b, NUL in UTF-16) prints
  // "ab"; an odd byte count falls through to hex.
  if ((type == win::REG_SZ || type == win::REG_EXPAND_SZ) && size % 2 == 0) {
    std::u16string s(size / 2, u'\0');
    std::memcpy(s.data(), data.data(), size);
    std::printf("%s\n", Utf16To8(s.substr(0, s.find(u'\0'))).c_str());
  } else if ((type == win::REG_DWORD && size == 4) || (type == win::REG_QWORD && size == 8)) {
    std::uint64_t v = 0;
    // The 4 or 8 bytes fill the start of a zeroed 64-bit integer, so a DWORD holding 1 prints "1";
    // other types or sizes print as upper-case hex pairs.
    std::memcpy(&v, data.data(), size);
    std::printf("%llu\n", static_cast<unsigned long long>(v));
  } else {
    for (auto b : data) std::printf("%02X", b);
    std::printf("\n");
  }
  return 0;
}

int Set(const std::vector<std::string>& a) {
  if (a.size() != 4) return Usage();
  std::vector<win::BYTE> bytes;
  win::DWORD type;
  const std::string& t = a[2];
  if (t == "REG_SZ" || t == "REG_EXPAND_SZ") {
    type = t == "REG_SZ" ? win::REG_SZ : win::REG_EXPAND_SZ;
    std::u16string s = Utf8To16(a[3]);
    // The size includes the terminating NUL: "ab" is 3 UTF-16 units, so 6 bytes.
    bytes.resize((s.size() + 1) * 2);
    std::memcpy(bytes.data(), s.c_str(), bytes.size());
  } else if (t == "REG_DWORD" || t == "REG_QWORD") {
    type = t == "REG_DWORD" ? win::REG_DWORD : win::REG_QWORD;
    // Base 0 accepts decimal, 0x-prefixed hex or 0-prefixed octal; for REG_DWORD only the first 4
    // bytes of the 64-bit value are stored.
    const std::uint64_t v = std::stoull(a[3], nullptr, 0);
    bytes.resize(type == win::REG_DWORD ? 4 : 8);
    std::memcpy(bytes.data(), &v, bytes.size());
  } else if (t == "REG_BINARY") {
    type = win::REG_BINARY;
    // Reads hex pairs, e.g. "0A1B" gives bytes 0x0A and 0x1B; a trailing odd digit is ignored and
    // empty DATA gives a zero-length value.
    for (std::size_t i = 0; i + 1 < a[3].size(); i += 2) bytes.push_back(static_cast<win::BYTE>(std::stoi(a[3].substr(i, 2), nullptr, 16)));
  } else {
    return Usage();
  }
  win::HKEY key;
  // Set opens with create, so writing to a key that does not exist yet makes it.
  if (!Open(a[0], win::KEY_WRITE, true, key)) return 1;
  const auto rc = win::RegSetValueExW(key, Utf8To16(a[1]).c_str(), 0, type, bytes.data(), static_cast<win::DWORD>(bytes.size()));
  win::RegCloseKey(key);
  return rc == win::ERROR_SUCCESS ? 0 : 1;
}

// Deletes children depth-first, always taking index 0 because each deletion shifts the rest down;
// it stops at the first failure and still tries to delete the key, which then fails if children
// remain. A key that cannot be opened gives ERROR_FILE_NOT_FOUND.
win::LSTATUS DeleteTree(win::HKEY root, const std::u16string& path) {
  win::HKEY key;
  if (win::RegOpenKeyExW(root, path.c_str(), 0, win::KEY_READ, &key) != win::ERROR_SUCCESS) return win::ERROR_FILE_NOT_FOUND;
  for (;;) {
    win::WCHAR name[256];
    win::DWORD n = 256;
    if (win::RegEnumKeyExW(key, 0, name, &n, nullptr, nullptr, nullptr, nullptr) != win::ERROR_SUCCESS) break;
    if (DeleteTree(root, path + u"\\" + std::u16string(name, n)) != win::ERROR_SUCCESS) break;
  }
  win::RegCloseKey(key);
  return win::RegDeleteKeyW(root, path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // --machine is recognised only as the very first argument.
  if (args.size() >= 2 && args[0] == "--machine") {
    platform::Machine::Use(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage();
  const std::string cmd = args[0];
  args.erase(args.begin());
  if (cmd == "get" && !args.empty()) return Get(args);
  if (cmd == "set") return Set(args);
  if (cmd == "delete-value" && args.size() == 2) {
    win::HKEY key;
    if (!Open(args[0], win::KEY_WRITE, false, key)) return 1;
    const auto rc = win::RegDeleteValueW(key, Utf8To16(args[1]).c_str());
    win::RegCloseKey(key);
    return rc == win::ERROR_SUCCESS ? 0 : 1;
  }
  if (cmd == "delete-key" && args.size() == 1) {
    win::HKEY root;
    std::u16string rest;
    // An unknown root gives the usage exit (2) here, while Open reports it as a failure (1).
    if (!platform::registry::SplitRootPath(Utf8To16(args[0]), root, rest)) return Usage();
    return DeleteTree(root, rest) == win::ERROR_SUCCESS ? 0 : 1;
  }
  if (cmd == "dump") {
    const auto dump = platform::registry::Dump();
    // Without KEY the whole dump is printed; with KEY, a key that is not found exits 1 with no
    // message.
    const nlohmann::json* node = args.empty() ? &dump : Find(dump, args[0]);
    if (node == nullptr) return 1;
    std::printf("%s\n", node->dump(2).c_str());
    return 0;
  }
  // Accepted forms are "KEY OP" and "KEY --value V OP"; OP is always the last argument.
  if (cmd == "refuse" && (args.size() == 2 || args.size() == 4)) {
    std::optional<std::u16string> value;
    if (args.size() == 4) {
      if (args[1] != "--value") return Usage();
      value = Utf8To16(args[2]);
    }
    const std::string& op = args.back();
    using platform::registry::Refusal;
    Refusal r;
    if (op == "read") r = Refusal::kRead;
    else if (op == "write") r = Refusal::kWrite;
    else if (op == "create") r = Refusal::kCreate;
    else if (op == "delete") r = Refusal::kDelete;
    else return Usage();
    // Without --value, value stays empty, so no value name is passed with the refusal.
    platform::registry::Refuse(Utf8To16(args[0]), value, r);
    return 0;
  }
  if (cmd == "clear-refusals") {
    platform::registry::ClearRefusals();
    return 0;
  }
  return Usage();
}
