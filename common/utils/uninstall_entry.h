// The product's entry in the list of installed programs and its URL class.
#pragma once
#include <string>

namespace utils {

// HKLM ...\Uninstall\<entry>: "DisplayIcon", "DisplayName", "DisplayVersion",
// "Publisher", "UninstallString"; true when all five were written.
bool WriteUninstallEntry(const std::u16string& entry, const std::u16string& uninstall_command,
                         const std::u16string& display_icon, const std::u16string& display_name,
                         const std::u16string& display_version, const std::u16string& publisher);
// HKCR\<scheme> with its "URL Protocol", icon and open command; true when all six writes succeeded.
bool RegisterUrlProtocol(const std::u16string& scheme, const std::u16string& description,
                         const std::u16string& executable);

}  // namespace utils
