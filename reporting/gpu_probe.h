// The graphics adapter as OpenGL describes it, read through a hidden window's
// rendering context and kept in the registry for 7 days per user: the texts
// under the product key's "Env" subkey (HKLM), the time of the last query as
// "FetchOpenglInfo" under the product key's "Duration" subkey in HKCU.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct OpenglInfo {
  std::string vendor;           // GL_VENDOR
  std::string renderer;         // GL_RENDERER
  std::string version = "0.0.0";  // GL_VERSION up to its first blank
  std::string vendor_class;     // ClassifyGpuVendor of vendor and renderer

  const std::string& GraphicsType() const { return renderer; }
  const std::string& OpenglVersion() const { return version; }
  // vendor_class, or the raw vendor text when the class is "UNKNOWN".
  const std::string& GraphicsVendor() const { return vendor_class == "UNKNOWN" ? vendor : vendor_class; }
};

// Milliseconds since 1970-01-01 UTC.
using MillisecondClock = std::function<std::uint64_t()>;
std::uint64_t SystemClockMilliseconds();

// The cached texts while the stamp is at most 7 days old, else a fresh query
// (saved when it found a renderer) and a new stamp.
OpenglInfo FetchOpenglInfo(const MillisecondClock& now = SystemClockMilliseconds);
// Fills vendor, renderer and version through a hidden window's OpenGL context;
// any step that fails leaves them as they are.
void QueryOpenglStrings(OpenglInfo& info);
// "NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft" or "UNKNOWN".
std::string ClassifyGpuVendor(const std::string& vendor, const std::string& renderer);

void LoadOpenglInfoCache(OpenglInfo& info);
// Writes the three texts only when the renderer is not empty.
void SaveOpenglInfoCache(const OpenglInfo& info);

// Where the time of a timed operation is kept: HKCU, the product key's
// "Duration" subkey, a value named after the operation.
struct DurationKey {
  std::u16string key_path;
  std::u16string value_name;
};
DurationKey MakeDurationKey(std::string_view operation);
// The stamp in milliseconds; 0 when missing or not a REG_QWORD.
std::uint64_t ReadDurationStamp(std::string_view operation);
void WriteDurationStamp(std::string_view operation, std::uint64_t milliseconds);
