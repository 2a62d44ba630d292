/*
 * Reads INI-style profile files for GetPrivateProfileStringA and GetPrivateProfileIntA.
 * ReadProfileFile converts the ANSI name to UTF-16, places a bare name in the Windows folder, maps
 * it to a host path and reads the whole file. FindValue then scans the lines for the section
 * header and key, both compared without case, and returns the first match trimmed and unquoted.
 * The file is reread on every call.
 */
#include "platform/win/profile.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/internal/paths.h"
#include "platform/win/environment.h"
#include "platform/win/strings.h"

namespace win {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A bare file name lives in the Windows folder.
std::optional<std::string> ReadProfileFile(const char* file_name) {
  if (file_name == nullptr || *file_name == '\0') return std::nullopt;
  int n = MultiByteToWideChar(CP_ACP, 0, file_name, -1, nullptr, 0);
  // n counts the terminating NUL; the n > 0 guard keeps the buffer non-empty when the conversion
  // fails.
  std::u16string path(static_cast<std::size_t>(n > 0 ? n : 1), u'\0');
  MultiByteToWideChar(CP_ACP, 0, file_name, -1, path.data(), n);
  path.resize(path.find(u'\0'));
  // A name without a backslash, slash or colon is bare: "app.ini" becomes "<Windows
  // folder>\app.ini".
  if (path.find_first_of(u"\\/:") == std::u16string::npos) {
    WCHAR windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    path = std::u16string(windows) + u"\\" + path;
  }
  platform::MappedPath mp;
  if (platform::MapPath(path, mp) != ERROR_SUCCESS) return std::nullopt;
  std::ifstream in(mp.host, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<std::string> FindValue(const char* section, const char* key, const char* file_name) {
  const auto text = ReadProfileFile(file_name);
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  bool in_section = false;
  while (std::getline(lines, line)) {
    const std::string t = Trim(line);
    if (!t.empty() && t[0] == '[') {
      const auto close = t.find(']');
      // Every header resets in_section, and a header without ']' uses the rest of the line; "[
      // Main ]" matches "main".
      in_section = SameName(Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)), section);
      continue;
    }
    if (!in_section) continue;
    const auto eq = t.find('=');
    // Lines without '=' are skipped.
    if (eq == std::string::npos || !SameName(Trim(t.substr(0, eq)), key)) continue;
    std::string value = Trim(t.substr(eq + 1));
    // Only a matching pair of quotes is stripped: "\"a b\"" gives a b, while "'a\"" stays as it
    // is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // The first matching key wins, and later duplicates are ignored.
    return value;
  }
  return std::nullopt;
}

}  // namespace

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* default_value, char* buffer,
                               DWORD size, const char* file_name) {
  // A zero-size buffer gets no write at all, not even the terminator.
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (section == nullptr || key == nullptr) return 0;
  std::string value;
  if (auto found = FindValue(section, key, file_name)) {
    value = *found;
  } else if (default_value != nullptr) {
    value = default_value;
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
  }
  // The value is truncated to leave room for the NUL: with size 4, "hello" copies "hel" and
  // returns 3.
  const std::size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

UINT GetPrivateProfileIntA(const char* section, const char* key, int default_value, const char* file_name) {
  if (section == nullptr || key == nullptr) return static_cast<UINT>(default_value);
  const auto found = FindValue(section, key, file_name);
  if (!found) return static_cast<UINT>(default_value);
  const std::string& v = *found;
  std::size_t i = 0;
  bool negative = false;
  // At most one sign is read, and parsing stops at the first non-digit: "12ab" gives 12, while
  // "abc" or an empty value gives 0, not the default.
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  std::uint32_t n = 0;
  for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i)
    n = n * 10 + static_cast<std::uint32_t>(v[i] - '0');  // wraps as the 32-bit system conversion does
  // A negative value is returned in two's complement: "-5" gives 4294967291, which is -5 as an
  // int.
  return negative ? static_cast<UINT>(0u - n) : static_cast<UINT>(n);
}

}  // namespace win
