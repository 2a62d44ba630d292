// The product's entry in the system's list of installed programs, and the
// URL class that hands "kelvars://" links to the launcher.
#pragma once
#include <string>

namespace registration {

// What the install engine passes.
constexpr const char16_t* kEntryName = u"Kelvars";  // uninstall entry and URL scheme alike
constexpr const char16_t* kDisplayName = u"墨岚云匣";
constexpr const char16_t* kPublisher = u"Morvane Network Technology Co., Ltd.";
constexpr const char16_t* kProtocolDescription = u"Kelvars class";

}  // namespace registration

// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<entry_name>:
// "DisplayIcon", "DisplayName", "DisplayVersion", "Publisher", then
// "UninstallString", each attempted; true when all five were written.
// "UninstallString" is written quoted (the path holds blanks), unless the
// command already starts with a quote.
bool WriteUninstallEntry(const std::u16string& entry_name, const std::u16string& uninstall_command,
                         const std::u16string& display_icon, const std::u16string& display_name,
                         const std::u16string& display_version, const std::u16string& publisher);

// HKCR\<scheme> with its description, "URL Protocol", DefaultIcon and
// shell\open\command = "\"<executable>\" \"%1\"", each step attempted; true
// when all six succeeded.
bool RegisterUrlProtocol(const std::u16string& scheme, const std::u16string& description,
                         const std::u16string& executable_path);
