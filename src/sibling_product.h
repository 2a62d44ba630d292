// The sibling phone-manager product that the store replaces.
#pragma once

// Its uninstall key under HKLM (a fixed GUID of that product, in braces).
constexpr const char16_t* kSiblingUninstallKey =
    u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7D3A9C52-4E1B-4F86-A0C7-2B95E6D14F38}";
