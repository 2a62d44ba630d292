// The sibling phone-manager product that the store replaces: where it is
// installed and its removal after the store-replacement installation.
#pragma once
#include <string>

// Its uninstall key under HKLM (a fixed GUID of that product, in braces).
constexpr const char16_t* kSiblingUninstallKey =
    u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7D3A9C52-4E1B-4F86-A0C7-2B95E6D14F38}";
// Its per-user key under HKCU.
constexpr const char16_t* kSiblingUserKey = u"Software\\Morvane\\DIVozarEvuzoza";
constexpr const char* kSiblingExeName = "DIVozarEvuzoza.exe";

// "InstallPath" of its uninstall key; empty when absent.
std::u16string GetPhoneManagerInstallPath();
// Ends its running processes, runs its uninstaller from its folder and waits
// for it, then removes the folder when the uninstaller left it behind. Never
// fails and never logs.
void UninstallPhoneManager();
// Whether a recorded install folder may be removed with everything in it: a
// full path below a drive's root ("D:\Apps\PhoneManager"), without "." or
// ".." parts.
bool IsRemovableProductFolder(const std::u16string& path);
