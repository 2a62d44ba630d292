/*
 * Writes two registry areas through utils::WriteRegString: the machine-wide uninstall entry and
 * the URL class under HKEY_CLASSES_ROOT. Each write runs even after an earlier one failed, and the
 * results are ANDed, so a partial failure still leaves the other values written.
 */
#include "src/registration.h"

#include <fmt/format.h>

#include "common/utils/registry.h"
#include "common/utils/text.h"

bool WriteUninstallEntry(const std::u16string& entry_name, const std::u16string& uninstall_command,
                         const std::u16string& display_icon, const std::u16string& display_name,
                         const std::u16string& display_version, const std::u16string& publisher) {
  // The entry name goes through UTF-8 only to pass through fmt::format.
  const std::u16string key = utils::Utf8ToUtf16(
      fmt::format("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{}", utils::Utf16ToUtf8(entry_name)));
  // Windows splits an unquoted value with blanks at the first blank it can run.
  const std::u16string command =
      !uninstall_command.empty() && uninstall_command[0] == u'"' ? uninstall_command : u"\"" + uninstall_command + u"\"";
  const win::HKEY root = win::HKEY_LOCAL_MACHINE;
  bool ok = utils::WriteRegString(root, key, u"DisplayIcon", display_icon);
  // The write comes before && ok, so a failure earlier never short-circuits the later writes.
  ok = utils::WriteRegString(root, key, u"DisplayName", display_name) && ok;
  ok = utils::WriteRegString(root, key, u"DisplayVersion", display_version) && ok;
  ok = utils::WriteRegString(root, key, u"Publisher", publisher) && ok;
  ok = utils::WriteRegString(root, key, u"UninstallString", command) && ok;
  return ok;
}

bool RegisterUrlProtocol(const std::u16string& scheme, const std::u16string& description,
                         const std::u16string& executable_path) {
  const win::HKEY root = win::HKEY_CLASSES_ROOT;
  const std::u16string shell = scheme + u"\\shell";
  const std::u16string open = shell + u"\\open";
  // For executable C:\a\b.exe this gives "C:\a\b.exe" "%1", and the shell puts the opened link in
  // place of %1.
  const std::u16string command =
      utils::Utf8ToUtf16(fmt::format("\"{}\" \"%1\"", utils::Utf16ToUtf8(executable_path)));
  bool ok = utils::WriteRegString(root, scheme, u"", description);
  ok = utils::WriteRegString(root, scheme, u"URL Protocol", executable_path) && ok;
  // ",1" selects icon index 1 inside the executable.
  ok = utils::WriteRegString(root, scheme + u"\\DefaultIcon", u"", executable_path + u",1") && ok;
  // The shell and open keys get empty default values; only the command key carries a real value.
  ok = utils::WriteRegString(root, shell, u"", u"") && ok;
  ok = utils::WriteRegString(root, open, u"", u"") && ok;
  ok = utils::WriteRegString(root, open + u"\\command", u"", command) && ok;
  return ok;
}
