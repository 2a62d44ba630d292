/*
 * Reads, writes and deletes registry values through a Key wrapper, which closes every handle it is
 * given when it goes out of scope. Reads open keys with kReadAccess, which asks for the 64-bit
 * view. Writes go through OpenForWrite, which opens a key or creates it. String values are checked
 * byte by byte before they are turned into text. QWORDs are built from, and split into, 8 bytes
 * with the least significant byte first. DeleteRegTree empties a key depth-first before deleting
 * it.
 */
#include "common/utils/registry.h"

#include <cstring>
#include <vector>

namespace utils {
namespace {

// KEY_WOW64_64KEY selects the 64-bit view even from a 32-bit process.
constexpr win::REGSAM kReadAccess = win::KEY_READ | win::KEY_WOW64_64KEY;

// Closes a key on every path.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) win::RegCloseKey(key_);
  }
  // Copying is deleted so that each handle is closed exactly once.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // This is the slot the open and create calls store their new handle in.
  win::HKEY* out() { return &key_; }
  win::HKEY get() const { return key_; }

 private:
  win::HKEY key_ = nullptr;
};

// A plain open is tried first. Creation asks for read and write access, so the last attempt opens
// with write access alone, which is all the later writes need.
bool OpenForWrite(win::HKEY root, const std::u16string& key_path, Key& key) {
  if (win::RegOpenKeyExW(root, key_path.c_str(), 0, win::KEY_WRITE, key.out()) == win::ERROR_SUCCESS) return true;
  if (win::RegCreateKeyExW(root, key_path.c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                           win::KEY_READ | win::KEY_WRITE, nullptr, key.out(), nullptr) == win::ERROR_SUCCESS)
    return true;
  return win::RegOpenKeyExW(root, key_path.c_str(), 0, win::KEY_WRITE, key.out()) == win::ERROR_SUCCESS;
}

bool IsString(win::DWORD type) { return type == win::REG_SZ || type == win::REG_EXPAND_SZ; }

}  // namespace

std::u16string ReadRegString(const std::u16string& key_path, const std::u16string& value_name,
                             const std::u16string& default_value) {
  Key key;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, key_path.c_str(), 0, kReadAccess, key.out()) != win::ERROR_SUCCESS)
    return default_value;
  win::DWORD type = 0, size = 0;
  // This query passes no buffer and only returns the type and byte size. A size below 2 cannot
  // hold even one UTF-16 unit, so the default is returned.
  if (win::RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type, nullptr, &size) != win::ERROR_SUCCESS ||
      !IsString(type) || size < 2)
    return default_value;
  // An odd byte count is rounded down to whole UTF-16 units, for example 7 becomes 6.
  std::vector<win::BYTE> buf(size & ~1u, 0);
  // got starts as the buffer's capacity and comes back as the number of bytes written. If the
  // value grew since the first query, the read fails and the default is returned.
  win::DWORD got = static_cast<win::DWORD>(buf.size());
  if (win::RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type, buf.data(), &got) != win::ERROR_SUCCESS ||
      !IsString(type) || (got % 2) != 0)
    return default_value;
  // A value with no bytes returns empty text rather than the default.
  if (got == 0) return {};
  std::u16string text(got / 2, u'\0');
  std::memcpy(text.data(), buf.data(), got);
  // The last unit must be a NUL. For example, "ab" stored in 4 bytes without its terminator ends
  // in 'b', so the default is returned.
  if (text.back() != u'\0') return default_value;
  // Only the text before the first NUL is kept, so "a\0b\0" reads as "a".
  return text.substr(0, text.find(u'\0'));
}

std::optional<std::uint64_t> ReadRegQword(win::HKEY root, const std::u16string& key_path,
                                          const std::u16string& value_name) {
  Key key;
  if (win::RegOpenKeyExW(root, key_path.c_str(), 0, kReadAccess, key.out()) != win::ERROR_SUCCESS) return std::nullopt;
  win::BYTE bytes[8] = {};
  // size offers 8 bytes. A larger value makes the read fail, and a shorter one leaves the
  // zero-filled high bytes at zero.
  win::DWORD type = 0, size = sizeof bytes;
  if (win::RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type, bytes, &size) != win::ERROR_SUCCESS ||
      type != win::REG_QWORD)
    return std::nullopt;
  std::uint64_t value = 0;
  // For example, stored bytes 01 02 followed by zeros give 0x0201.
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];  // least significant first
  return value;
}

bool WriteRegString(win::HKEY root, const std::u16string& key_path, const std::u16string& value_name,
                    const std::u16string& value) {
  Key key;
  if (!OpenForWrite(root, key_path, key)) return false;
  // This returns after OpenForWrite, so the call only makes sure the key exists.
  if (value_name.empty() && value.empty()) return true;
  // The byte count includes the terminating NUL, so "ab" is written as (2+1)*2 = 6 bytes.
  const auto bytes = static_cast<win::DWORD>((value.size() + 1) * sizeof(char16_t));
  return win::RegSetValueExW(key.get(), value_name.c_str(), 0, win::REG_SZ,
                             reinterpret_cast<const win::BYTE*>(value.c_str()), bytes) == win::ERROR_SUCCESS;
}

bool WriteRegQword(win::HKEY root, const std::u16string& key_path, const std::u16string& value_name,
                   std::uint64_t value) {
  Key key;
  if (!OpenForWrite(root, key_path, key)) return false;
  win::BYTE bytes[8];
  // For example, 0x0201 is written as 01 02 followed by six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<win::BYTE>(value >> (8 * i));  // least significant first
  return win::RegSetValueExW(key.get(), value_name.c_str(), 0, win::REG_QWORD, bytes, 8) == win::ERROR_SUCCESS;
}

bool DeleteRegTree(const std::u16string& key_path) {
  // RegDeleteKeyW only removes a key that has no subkeys, so this fast path is enough for a leaf
  // key.
  if (win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, key_path.c_str()) == win::ERROR_SUCCESS) return true;
  Key key;
  const win::LSTATUS open =
      win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, key_path.c_str(), 0, kReadAccess, key.out());
  // A missing key counts as deleted. Any other open error returns false.
  if (open != win::ERROR_SUCCESS) return open == win::ERROR_FILE_NOT_FOUND;
  // The prefix avoids a doubled separator when key_path already ends in "\".
  const std::u16string prefix = !key_path.empty() && key_path.back() == u'\\' ? key_path : key_path + u"\\";
  for (;;) {
    win::WCHAR name[260];
    win::DWORD chars = 260;
    // Index 0 each time: every deletion shifts the remaining subkeys.
    if (win::RegEnumKeyExW(key.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr) != win::ERROR_SUCCESS) break;
    // A subkey that fails to delete ends the loop. The final delete below then fails because that
    // subkey remains.
    if (!DeleteRegTree(prefix + std::u16string(name, chars))) break;
  }
  return win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, key_path.c_str()) == win::ERROR_SUCCESS;
}

}  // namespace utils
