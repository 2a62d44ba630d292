// The analytics client's record and the common parameters.
#include "reporting/report_params.h"

#include <cstring>
#include <thread>

#include "common/product_paths.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "kestor_sdk/src/report/machine_id.h"
#include "platform/win/processor_features.h"
#include "platform/win/system_info.h"
#include "reporting/gpu_probe.h"
#include "reporting/system_probe.h"
#include "reporting/tovix_client.h"

namespace param {

// This key also initialises the identifier library through InitTovix, so both uses read the same
// build setting.
const char kAnalyticsAppKey[] = KELVARS_REPORT_APP_KEY;

void MakeKestorConfig(KestorConfig& config) {
  const ProductPaths& paths = ProductPaths::Instance();
  config.app_key = kAnalyticsAppKey;
  // debug is on only when the value can be read and equals 1. A missing value (an empty optional)
  // or any other number compares unequal, so debug stays off.
  config.debug = utils::ReadRegQword(win::HKEY_LOCAL_MACHINE, paths.ProductKey(), u"DEV_enable_kestor_debug") ==
                 std::optional<std::uint64_t>(1);
  config.db_dir = utils::Utf16ToUtf8(paths.GetDbDir());
}

namespace {

// Counts active processors across all processor groups. If that call returns 0, the count from
// GetSystemInfo is used instead.
std::string LogicalProcessors() {
  win::DWORD count = win::GetActiveProcessorCount(win::ALL_PROCESSOR_GROUPS);
  if (count == 0) {
    win::SYSTEM_INFO info{};
    win::GetSystemInfo(&info);
    count = info.dwNumberOfProcessors;
  }
  return std::to_string(static_cast<std::int32_t>(count));
}

// kUnknown falls through to "Unknown", and so does any value outside the enum.
const char* VendorText(CpuVendor vendor) {
  switch (vendor) {
    case CpuVendor::kIntel: return "Intel";
    case CpuVendor::kAmd: return "AMD";
    case CpuVendor::kOther: return "Other";
    case CpuVendor::kUnknown: break;
  }
  return "Unknown";
}

// Empty when the identifier library cannot be initialised. Otherwise the text runs to the first
// NUL, but never past 36 characters.
std::string DeviceIdentifier() {
  if (!InitTovix()) return "";
  const char* id = TovixClient::Instance().GetId();
  return std::string(id, strnlen(id, 36));
}

}  // namespace

void InitCommonParams(ReportParams& params) {
  params["architecture"] = GetCpuArchitecture();
  params["biz_id"] = "Kelvars";
  // hardware_concurrency returns 0 when the count cannot be determined, which gives "0".
  params["cpu_core_number"] = std::to_string(std::thread::hardware_concurrency());
  params["logic_cpu_core_number"] = LogicalProcessors();
  params["dpi"] = GetDpiText();
  params["guid"] = GetMachineId();
  params["locale"] = utils::Utf16ToUtf8(GetLocaleName());
  params["system_type"] = "windows";
  params["system_version"] = GetOsVersion();
  params["physical_memory"] = std::to_string(GetPhysicalMemoryGiB());
  params["resolution"] = GetScreenResolution();
  params["session_id"] = NewGuidString();
  // A missing "InstallSource" value gives the empty default.
  params["install_source"] =
      utils::Utf16ToUtf8(utils::ReadRegString(ProductPaths::Instance().ProductKey(), u"InstallSource", u""));
  // The first use loads and initialises the identifier library; when that fails, the value is "".
  params["t36"] = DeviceIdentifier();
  CpuVendor vendor = CpuVendor::kUnknown;
  std::string brand;
  GetCpuVendor(vendor, brand);
  params["cpu_vendor"] = VendorText(vendor);
  params["cpu_model"] = brand;
  const OpenglInfo gpu = FetchOpenglInfo();
  params["graphics_type"] = gpu.GraphicsType();
  params["graphics_vendor"] = gpu.GraphicsVendor();
  // Keeps the text before the first space, so "4.6.0 Build 1" gives "4.6.0". Without a space, find
  // returns npos and the whole string is kept.
  params["opengl_version"] = gpu.OpenglVersion().substr(0, gpu.OpenglVersion().find(' '));
}

}  // namespace param
