/*
 * Builds usage events for the install popup and passes them to KestorClient::Report. Each builder
 * fills a ReportParams map with page, card and element ids, adds common fields from GlobalConfig
 * and picks the event name. Source and error variants add their fields and then hand off to
 * ReportImpression or ReportClick. Card-level helpers send one impression per element on that
 * card. ReportEnvStatus gathers hypervisor, virtualization and board data into an "env_status"
 * event without the common fields.
 */
#include "reporting/report_events.h"

#include "platform/win/processor_features.h"
#include "reporting/virtualization_probe.h"
#include "src/global_config.h"

namespace {

// Every window event and the error event carry this page id.
constexpr const char* kPageId = "popup_install";

const char* EventOf(bool begin) { return begin ? "dt_imp" : "dt_imp_end"; }
const char* Setting(bool enabled) { return enabled ? "enable" : "disable"; }

// Written after the caller's fields, so these three keys override any the caller passed.
void SetElement(ReportParams& params, std::string_view card, std::string_view element) {
  params["page_id"] = kPageId;
  params["card_id"] = std::string(card);
  params["element_id"] = std::string(element);
}

void ImpressionWithSetup(bool begin, std::string_view card, std::string_view element, bool enabled) {
  // The option's state is sent as "setup": "enable" or "disable".
  ReportImpression(begin, card, element, {{"setup", Setting(enabled)}});
}

// Sent as the text "1" or "0".
std::string FeatureFlag(win::DWORD feature) { return win::IsProcessorFeaturePresent(feature) == 1 ? "1" : "0"; }

}  // namespace

std::string UIntToString(std::uint32_t value) { return std::to_string(value); }

void AddCommonReportFields(ReportParams& params) {
  const GlobalConfig& config = GlobalConfig::Instance();
  params["appid"] = config.app_id;
  // Values are cast to 32-bit unsigned before printing, so a negative one prints wrapped, e.g. -1
  // as 4294967295.
  params["apptype"] = UIntToString(static_cast<std::uint32_t>(config.app_type));
  params["channel_id"] = UIntToString(static_cast<std::uint32_t>(config.channel_id));
  params["build_id"] = UIntToString(static_cast<std::uint32_t>(config.build_id));
  params["installer_version"] = config.installer_version;
}

// params is taken by value, so the caller's map is untouched; common fields are added last and
// override caller keys of the same name.
void ReportImpression(bool begin, std::string_view card, std::string_view element, ReportParams params) {
  SetElement(params, card, element);
  AddCommonReportFields(params);
  KestorClient::Report(EventOf(begin), params);
}

void ReportImpressionWithSource(bool begin, std::string_view card, std::string_view element,
                                std::string_view source_card, std::int32_t error_code, ReportParams params) {
  // Set before ReportImpression, which keeps them because it writes only the page, card, element
  // and common keys.
  params["source_card_id"] = std::string(source_card);
  params["error_code"] = std::to_string(error_code);
  ReportImpression(begin, card, element, std::move(params));
}

void ReportClick(std::string_view card, std::string_view element, ReportParams params) {
  SetElement(params, card, element);
  AddCommonReportFields(params);
  KestorClient::Report("dt_clck", params);
}

void ReportClickWithSource(std::string_view card, std::string_view element, std::string_view source_card,
                           ReportParams params) {
  params["source_card_id"] = std::string(source_card);
  ReportClick(card, element, std::move(params));
}

void ReportQuitClick(std::string_view card, std::string_view element, std::string_view source_card,
                     std::int32_t error_code, std::int32_t duration_seconds, ReportParams params) {
  // Kept through ReportClick for the same reason; duration_time is in seconds.
  params["error_code"] = std::to_string(error_code);
  params["duration_time"] = std::to_string(duration_seconds);
  params["source_card_id"] = std::string(source_card);
  ReportClick(card, element, std::move(params));
}

void ReportTitleButtonsImpression(bool begin, std::string_view card) {
  ReportImpression(begin, card, "close_btn");
  ReportImpression(begin, card, "mini_btn");
}

void ReportStartCardImpression(bool begin) {
  const GlobalConfig& config = GlobalConfig::Instance();
  ReportImpression(begin, "install_start_card", "install_btn");
  // The agreement option's impression carries its state at the time of the call.
  ImpressionWithSetup(begin, "install_start_card", "authorize_option", config.agreement_accepted);
  ReportImpression(begin, "install_start_card", "terms_label");
  ReportImpression(begin, "install_start_card", "expand_btn");
}

void ReportCustomCardImpression(bool begin) {
  const GlobalConfig& config = GlobalConfig::Instance();
  ImpressionWithSetup(begin, "custom_install_card", "start_menu_option", config.create_start_menu_link);
  ImpressionWithSetup(begin, "custom_install_card", "desktop_link_option", config.create_desktop_link);
  ImpressionWithSetup(begin, "custom_install_card", "auto_start_option", config.auto_start);
}

void ReportInstallingCardImpression(bool begin) { ReportTitleButtonsImpression(begin, "installing_card"); }

void ReportCompleteCardImpression(bool begin) {
  ReportTitleButtonsImpression(begin, "install_complete_card");
  ReportImpression(begin, "install_complete_card", "complete_btn");
}

void ReportQuitCardImpression(bool begin, std::string_view source_card) {
  // Read once so all three impressions carry the same code.
  const std::int32_t error_code = GlobalConfig::Instance().ErrorCode();
  for (const char* element : {"close_btn", "confirm_btn", "cancel_btn"})
    ReportImpressionWithSource(begin, "quit_install_card", element, source_card, error_code);
}

void ReportInstallError(ReportParams params) {
  const GlobalConfig& config = GlobalConfig::Instance();
  params["page_id"] = kPageId;
  params["card_id"] = "installing_card";
  // The component being installed when the error is reported.
  params["current_component"] = config.current_component.Get();
  params["error_code"] = std::to_string(config.ErrorCode());
  // Sends detail_code_0 to detail_code_3, each loaded atomically on its own.
  for (int i = 0; i < 4; ++i) params["detail_code_" + std::to_string(i)] = std::to_string(config.detail_code[i].load());
  AddCommonReportFields(params);
  KestorClient::Report("dt_error", params);
}

void ReportEnvStatus(const std::string& source) {
  // The two wmic queries run here at most once per process; this can take seconds.
  const int hypervisor = GetHypervisorPresent();
  // These two flags come from IsProcessorFeaturePresent as text, between the probe calls whose
  // numbers are sent in decimal.
  const std::string vt_state = FeatureFlag(win::PF_VIRT_FIRMWARE_ENABLED);
  const int vt_support = GetVtSupport();
  const std::string ept_state = FeatureFlag(win::PF_SECOND_LEVEL_ADDRESS_TRANSLATION);
  // Bound to the reference GetBaseBoardVendor returns and copied into params below.
  const std::string& board_vendor = GetBaseBoardVendor();
  ReportParams params;
  params["source"] = source;
  params["hyperv_state"] = std::to_string(hypervisor);
  params["vt_state"] = vt_state;
  params["vt_support"] = std::to_string(vt_support);
  params["ept_state"] = ept_state;
  params["base_board_vendor"] = board_vendor;
  // No page id or common fields: only the source and the five environment values.
  KestorClient::Report("env_status", params);
}

// The source name is fixed, so every report from this thread names the same executable.
void EnvStatusThread() { ReportEnvStatus("VederozIrorurivo.exe"); }
