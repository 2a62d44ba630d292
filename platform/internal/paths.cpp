/*
 * Turns Windows paths into host paths and back. FullWindowsPath normalises text against the
 * current directory, which is kept in g_cwd and filled on first use from the host's. MapPath then
 * takes the drive's host folder from DriveRoot and walks the components, matching existing names
 * without case until one is missing. WindowsPathOf goes the other way: a path under the drives
 * folder takes its one-letter folder as drive, anything else lands under Z:.
 */
#include "platform/internal/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/internal/utf.h"
#include "platform/machine.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Guards g_cwd, which CurrentDirectory fills and SetCurrentDirectoryPath replaces from any thread.
std::mutex g_cwd_mutex;
// Empty until first use; never destroyed, as detached threads may start programs while the process ends.
std::u16string& g_cwd = *new std::u16string;

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
// Meant for letters checked by IsLetter or taken from a full path: 'c' minus 32 is 'C'.
char Upper(char16_t c) { return static_cast<char>(c >= u'a' ? c - 32 : c); }

fs::path DriveRoot(char letter, bool& ok, bool& read_only) {
  const Machine& m = Machine::Current();
  if (const auto drive = m.Drive(letter)) {
    ok = true;
    read_only = drive->type == DriveType::kCdrom;
    return m.DriveDir(letter);
  }
  // A letter with no drive in the description works only for Z:, which is the writable host root.
  ok = letter == kHostDrive;
  read_only = false;
  return "/";
}

// "\\?\C:\..." or the NT form "\??\C:\...", with either separator.
bool IsLongForm(std::u16string_view p) {
  const auto sep = [](char16_t c) { return c == u'\\' || c == u'/'; };
  return p.size() >= 4 && sep(p[0]) && (sep(p[1]) || p[1] == u'?') && p[2] == u'?' && sep(p[3]);
}

// Finds an existing entry of `dir` whose name matches `name` without case.
bool FindNoCase(const fs::path& dir, const std::string& name, std::string& found) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  const std::u16string want = Utf8To16(name);
  bool hit = false;
  // The first match wins; when two names differ only in case, readdir's order decides which.
  while (dirent* e = ::readdir(d)) {
    if (EqualsNoCase(Utf8To16(e->d_name), want)) {
      found = e->d_name;
      hit = true;
      break;
    }
  }
  ::closedir(d);
  return hit;
}

}  // namespace

bool IsForbiddenNameChar(char16_t c) {
  return c < 32 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

std::u16string CurrentDirectory() {
  std::lock_guard<std::mutex> lock(g_cwd_mutex);
  if (g_cwd.empty()) {
    std::error_code ec;
    g_cwd = WindowsPathOf(fs::current_path(ec));
  }
  return g_cwd;
}

void SetCurrentDirectoryPath(std::u16string full) {
  std::lock_guard<std::mutex> lock(g_cwd_mutex);
  g_cwd = std::move(full);
}

win::DWORD FullWindowsPath(std::u16string_view in, std::u16string& full) {
  if (in.empty()) return win::ERROR_PATH_NOT_FOUND;
  std::u16string p(in);
  for (auto& c : p)
    if (c == u'/') c = u'\\';
  if (IsLongForm(p)) {
    p.erase(0, 4);
    if (p.rfind(u"UNC\\", 0) == 0) return win::ERROR_BAD_PATHNAME;
  } else if (p.rfind(u"\\\\", 0) == 0) {
    return win::ERROR_BAD_PATHNAME;  // network shares do not exist on this machine
  }
  char drive;
  std::u16string rest;
  if (p.size() >= 2 && IsLetter(p[0]) && p[1] == u':') {
    drive = Upper(p[0]);
    rest = p.substr(2);
    // Drive-relative "D:x" resolves against the current directory when it is on drive D, else
    // against D's root: "C:x" with cwd "C:\w" gives "\w\x".
    if (rest.empty() || rest[0] != u'\\') {
      std::u16string cwd = CurrentDirectory();
      rest = (Upper(cwd[0]) == drive ? cwd.substr(2) + u"\\" : u"\\") + rest;
    }
  } else {
    std::u16string cwd = CurrentDirectory();
    drive = Upper(cwd[0]);
    // A rooted "\x" keeps the current drive; a relative "x" with cwd "D:\w" becomes "\w\x".
    rest = p[0] == u'\\' ? p : cwd.substr(2) + u"\\" + p;
  }
  std::vector<std::u16string> parts;
  std::size_t i = 0;
  // The <= reads the piece after the last separator; ".." above the root is dropped, so "C:\..\a"
  // gives "C:\a".
  while (i <= rest.size()) {
    std::size_t j = rest.find(u'\\', i);
    if (j == std::u16string::npos) j = rest.size();
    std::u16string name = rest.substr(i, j - i);
    i = j + 1;
    if (name.empty() || name == u".") continue;
    if (name == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    // Windows drops trailing dots and blanks from names.
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
    // A name of only dots and blanks, such as "..." or " ", disappears.
    if (name.empty()) continue;
    for (char16_t c : name)
      if (IsForbiddenNameChar(c)) return win::ERROR_INVALID_NAME;
    parts.push_back(std::move(name));
  }
  // The result is "X:\" plus the parts joined by backslashes, with no trailing separator except at
  // the root.
  full.assign(1, static_cast<char16_t>(drive));
  full += u":\\";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) full += u'\\';
    full += parts[k];
  }
  return win::ERROR_SUCCESS;
}

win::DWORD MapPath(std::u16string_view path, MappedPath& out) {
  std::u16string full;
  if (win::DWORD e = FullWindowsPath(path, full); e != win::ERROR_SUCCESS) return e;
  bool ok = false;
  bool read_only = false;
  fs::path host = DriveRoot(static_cast<char>(full[0]), ok, read_only);
  if (!ok) return win::ERROR_PATH_NOT_FOUND;
  // Once a component is missing nothing below it exists, so later names are used as given without
  // asking the disk.
  bool resolving = true;
  std::size_t i = 3;
  while (i < full.size()) {
    std::size_t j = full.find(u'\\', i);
    if (j == std::u16string::npos) j = full.size();
    std::string name = Utf16To8(std::u16string_view(full).substr(i, j - i));
    i = j + 1;
    if (resolving) {
      struct stat st;
      fs::path exact = host / name;
      // lstat, so a link counts as existing under its own name; only when the exact spelling is
      // missing is the folder scanned.
      if (::lstat(exact.c_str(), &st) != 0) {
        std::string found;
        if (FindNoCase(host, name, found)) {
          name = found;
        } else {
          resolving = false;  // the rest does not exist yet
        }
      }
    }
    host /= name;
  }
  out.host = std::move(host);
  out.full = std::move(full);
  out.drive = static_cast<char>(out.full[0]);
  // Taken from the caller's text, because the full form no longer has the "\\?\" prefix.
  out.long_form = IsLongForm(path);
  out.read_only = read_only;
  return win::ERROR_SUCCESS;
}

bool PastPathLimit(const MappedPath& path, std::size_t limit, std::size_t more) {
  // "C:\a" (4 characters) with limit 260 and more 256 sums to 260, which reaches the limit.
  return !path.long_form && path.full.size() + more >= limit;
}

std::u16string WindowsPathOf(const fs::path& host_in) {
  const fs::path host = fs::absolute(host_in).lexically_normal();
  const fs::path drives = Machine::Current().DrivesDir().lexically_normal();
  auto rel = host.lexically_relative(drives);
  std::u16string out;
  // The first piece must be the one-character drive folder; ".." or a longer name means the path
  // lies outside the drives folder.
  if (!rel.empty() && *rel.begin() != ".." && rel.begin()->string().size() == 1) {
    auto it = rel.begin();
    out = Utf8To16(it->string()) + u":\\";
    ++it;
    bool first = true;
    for (; it != rel.end(); ++it) {
      if (it->empty() || *it == ".") continue;
      if (!first) out += u'\\';
      out += Utf8To16(it->string());
      first = false;
    }
    return out;
  }
  out = u"Z:";
  for (auto it = host.begin(); it != host.end(); ++it) {
    if (*it == "/") continue;
    if (it->empty()) continue;
    out += u'\\';
    out += Utf8To16(it->string());
  }
  if (out.size() == 2) out += u'\\';
  return out;
}

char VolumeDeviceLetter(std::u16string_view p) {
  // Exactly six characters: "\\.\C:\" with a trailing separator is not a volume device.
  if ((p.rfind(u"\\\\.\\", 0) == 0 || p.rfind(u"\\\\?\\", 0) == 0) && p.size() == 6 && IsLetter(p[4]) &&
      p[5] == u':')
    return Upper(p[4]);
  return 0;
}

long PhysicalDriveNumber(std::u16string_view p) {
  if (!(p.rfind(u"\\\\.\\", 0) == 0 || p.rfind(u"\\\\?\\", 0) == 0)) return -1;
  std::u16string_view rest = p.substr(4);
  constexpr std::u16string_view kName = u"PHYSICALDRIVE";
  if (rest.size() <= kName.size() || !EqualsNoCase(rest.substr(0, kName.size()), kName)) return -1;
  long n = 0;
  for (char16_t c : rest.substr(kName.size())) {
    // The bound stops n before it could overflow; a name with no digits already failed the size
    // check.
    if (c < u'0' || c > u'9' || n > 1000000) return -1;
    n = n * 10 + (c - u'0');
  }
  return n;
}

}  // namespace platform
