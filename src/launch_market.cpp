/*
 * Starts the store executable from the store folder, with command-line options built from a string
 * map, and does not wait for it. Two of the functions hand the store a custom-scheme URL in the
 * "pseudo-protocol" option, one asking it to install an app and one asking it to open one. The
 * other function starts it plainly, by pull-up type. The getters take members of the JSON text in
 * GlobalConfig::install_source, and GetApkChannel parses GetExtraInfo's output again.
 */
#include "src/launch_market.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/product_paths.h"
#include "common/utils/process.h"
#include "common/utils/text.h"
#include "src/global_config.h"

namespace {

// Sent as the "from" option on every start of the store.
constexpr const char* kFrom = "12";

void StartStore(const utils::CommandOptions& options) {
  const std::u16string store = ProductPaths::Instance().GetStoreDir() + u"\\VorovurUrive.exe";
  utils::ShellExecuteOpen(store, utils::BuildCommandLine(options), false, u"");
}

// The member `key` of the install configuration, re-serialised; empty when absent.
std::string InstallSourceMember(const char* key) {
  const std::string& source = GlobalConfig::Instance().install_source;
  if (source.empty()) return {};
  // With exceptions off, text that is not JSON gives a discarded value instead of throwing.
  const auto json = nlohmann::json::parse(source, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains(key)) return {};
  try {
    // Each member is re-serialised, so a text member keeps its quotes: {"report_info":"abc"} gives
    // "\"abc\"", and {"extra_info":{"b":1,"a":2}} gives {"a":2,"b":1}. Invalid UTF-8 is replaced
    // instead of throwing.
    return json[key].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

}  // namespace

void LaunchMarketWithInstall(std::uint32_t channel_id, const std::string& app_id, std::int32_t app_type,
                             const std::string& apk_channel) {
  // app_type prints as a decimal number, and the other values go in as given.
  const std::string url = fmt::format(
      "kelvars://app/installAndNoticeDownloader?vmo_downloader_channel_id={}&pkgname={}&gameType={}&apk_channel={}"
      "&silent=1",
      channel_id, app_id, app_type, apk_channel);
  // The "silent" option goes in empty on every install start, apart from the silent=1 already in
  // the URL.
  StartStore({{"from", kFrom}, {"silent", ""}, {"pseudo-protocol", url}});
}

void LaunchMarketWithApp(std::uint32_t channel_id, const std::string& app_id, std::int32_t app_type,
                         const std::string& extra_info, const std::string& report_info, bool silent) {
  const std::string url = fmt::format(
      "kelvars://app/callAppAutoAdaptiveEnv?vmo_downloader_channel_id={}&pkg_name={}&game_type={}&extra_info={}"
      "&report_info={}&silent={}",
      channel_id, app_id, app_type, extra_info, report_info, silent ? 1 : 0);
  StartStore({{"from", kFrom}, {"silent", ""}, {"pseudo-protocol", url}});
}

void LaunchMarket() {
  const GlobalConfig& config = GlobalConfig::Instance();
  // Either condition alone is enough; for example, a non-silent pull-up with install priority 1
  // still opens the app silently.
  const bool silent = config.pullup_type == static_cast<std::int32_t>(PullupType::kSilent) ||
                      config.install_priority.load() == 1;
  // Both values are encoded here because LaunchMarketWithApp takes them already encoded.
  const std::string report = utils::UrlEncode(GetReportInfo());
  const std::string extra = utils::UrlEncode(GetExtraInfo());
  LaunchMarketWithApp(static_cast<std::uint32_t>(config.channel_id), config.app_id, config.app_type, extra, report,
                      silent);
}

void DirectlyLaunchMarket() {
  const GlobalConfig& config = GlobalConfig::Instance();
  if (config.pullup_type == static_cast<std::int32_t>(PullupType::kNone)) {
    Log("NotifyMarketLaunch canceled.PullupType::kNone");
    return;
  }
  utils::CommandOptions options{{"from", kFrom}};
  // Any other pull-up type passes only "from".
  if (config.pullup_type == static_cast<std::int32_t>(PullupType::kSilent)) options["silent"] = "";
  StartStore(options);
}

std::string GetExtraInfo() { return InstallSourceMember("extra_info"); }

std::string GetReportInfo() { return InstallSourceMember("report_info"); }

std::string GetApkChannel() {
  const std::string extra = GetExtraInfo();
  if (extra.empty()) return {};
  // Because GetExtraInfo re-serialises, an extra_info kept as a JSON text parses back to a string,
  // not an object, and gives empty.
  const auto json = nlohmann::json::parse(extra, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {};
  const auto it = json.find("apk_channel");
  // An apk_channel that is not a text, such as a number, also gives empty.
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}
