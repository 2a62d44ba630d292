// Stateless probes of the machine for the report parameters, the feedback
// link and the IPC packet ids. Each asks the system again on every call and
// never fails: every probe has a fallback text.
#pragma once
#include <cstdint>
#include <string>

// Report texts: "Unknown", "Intel", "AMD", "Other".
enum class CpuVendor : std::int32_t { kUnknown = 0, kIntel = 1, kAmd = 2, kOther = 3 };

// "x86", "ARM", "IA64", "x64", "ARM64" or "Unknown".
std::string GetCpuArchitecture();
// Fills `brand` (passed empty) with the processor's brand text and `vendor`
// from it: kUnknown without a brand, else Intel before AMD before other.
void GetCpuVendor(CpuVendor& vendor, std::string& brand);
// "10.0.19045"; "" when the version cannot be asked.
std::string GetOsVersion();
// "zh-CN"; a part that cannot be read is "DEFAULT_VALUE".
std::u16string GetLocaleName();
// Whole GiB of installed memory.
std::int32_t GetPhysicalMemoryGiB();
// "2560x1440" for the primary screen.
std::string GetScreenResolution();
// Horizontal over vertical pixel density, two decimals, "." always: "1.00".
std::string GetDpiText();
// A fresh GUID, 36 upper-case characters with hyphens, no braces; all zeros
// when none can be made.
std::string NewGuidString();
