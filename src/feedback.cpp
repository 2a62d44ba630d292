/*
 * Builds and opens the feedback page address. The query carries a nickname ending in the machine
 * id's last four characters, a fixed avatar, the machine id, the CPU brand with display adapters
 * and memory, the versions, the OS version, and a customInfo of source, state and extra.
 * FeedbackStateText loads each atomic on its own, so its values may come from slightly different
 * moments.
 */
#include "src/feedback.h"

#include <fmt/format.h>

#include <set>

#include "common/product_paths.h"
#include "common/utils/process.h"
#include "common/utils/text.h"
#include "kestor_sdk/src/report/machine_id.h"
#include "platform/win/display_devices.h"
#include "platform/win/system_info.h"
#include "reporting/system_probe.h"
#include "src/global_config.h"
#include "src/web_pages.h"

namespace {

// Keeps customInfo at four fields: source "s" with an empty extra gives "s|state-…|null|null".
std::string OrNull(const std::string& text) { return text.empty() ? "null" : text; }

// The distinct descriptions of the display adapters, in byte order, joined by ";".
std::string DisplayAdapters() {
  std::set<std::string> names;
  // Counts up until EnumDisplayDevicesW fails at the first index past the last adapter; the set
  // drops repeated names and sorts them.
  for (win::DWORD i = 0;; ++i) {
    win::DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    if (!win::EnumDisplayDevicesW(nullptr, i, &device, win::EDD_GET_DEVICE_INTERFACE_NAME)) break;
    names.insert(utils::Utf16ToUtf8(device.DeviceString));
  }
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ";") + n;
  return out;
}

std::uint64_t MemoryGiB() {
  win::MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!win::GlobalMemoryStatusEx(&status)) return 0;
  // Whole GiB, truncated: 15.9 GiB reports 15; 0 when the query fails.
  return status.ullTotalPhys >> 30;
}

}  // namespace

std::string FeedbackStateText() {
  const GlobalConfig& config = GlobalConfig::Instance();
  return fmt::format("state-{}-code-{}-d0-{}-d1-{}-d2-{}-d3-{}", config.install_phase.load(), config.ErrorCode(),
                     config.detail_code[0].load(), config.detail_code[1].load(), config.detail_code[2].load(),
                     config.detail_code[3].load());
}

std::string BuildFeedbackUrl(const std::string& machine_id, const std::string& source, const std::string& state,
                             const std::string& extra, const std::string& version) {
  // The machine id "ABCDEF12" gives the suffix "EF12"; an id shorter than four characters is used
  // whole.
  const std::string nickname =
      fmt::format("{}{}", "隐士", machine_id.size() >= 4 ? machine_id.substr(machine_id.size() - 4) : machine_id);
  const std::string avatar =
      fmt::format("\"{}/static/desktop/img/products/def-product-logo.png\"", web_pages::kFeedbackSite);
  CpuVendor vendor = CpuVendor::kUnknown;
  std::string brand;
  GetCpuVendor(vendor, brand);
  const std::string client_info = fmt::format("{}|{}|{}", brand, DisplayAdapters(), MemoryGiB());
  std::string client_version = version;
  // Without a given version, the main version and the runtime component's version are joined by
  // "|".
  if (client_version.empty()) {
    const ProductPaths& paths = ProductPaths::Instance();
    client_version = fmt::format("{}|{}", utils::Utf16ToUtf8(paths.GetMainVersion()),
                                 utils::Utf16ToUtf8(paths.GetComponentVersion(ProductComponent::kRuntime)));
  }
  const std::string os_version = fmt::format("windows|{}", GetOsVersion());
  const std::string custom_info = fmt::format("{}|{}|{}|{}", OrNull(source), OrNull(state), OrNull(extra), "null");
  // The site reads the values as plain text; only what would cut, split or
  // change the query (a "#" or "&" in a driver's text, say) is encoded.
  const auto encode = utils::UrlEncodeQueryBreakers;
  return fmt::format("{}/product/{}?nickname={}&avatar={}&openid={}&clientInfo={}&clientVersion={}&osVersion={}"
                     "&customInfo={}",
                     web_pages::kFeedbackSite, web_pages::kFeedbackProductId, encode(nickname), encode(avatar),
                     encode(machine_id), encode(client_info), encode(client_version), encode(os_version),
                     encode(custom_info));
}

void OnClickFeedback() {
  const std::string url = BuildFeedbackUrl(GetMachineId(), "kelvars-install", FeedbackStateText(), "",
                                           GlobalConfig::Instance().installer_version);
  utils::ShellExecuteOpen(utils::Utf8ToUtf16(url), u"", false, u"");
}
