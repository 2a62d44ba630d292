// Usage events of the windows and the install flow: each builder fills the
// event's fields (window and error events also the install-configuration
// fields) and hands the event to KestorClient::Report.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "kestor_sdk/src/report/kestor_client.h"

// The 32-bit value taken as unsigned, in decimal.
std::string UIntToString(std::uint32_t value);
// Adds "appid", "apptype", "channel_id", "build_id" and "installer_version".
void AddCommonReportFields(ReportParams& params);

// `begin`: "dt_imp" when true, "dt_imp_end" when false.
void ReportImpression(bool begin, std::string_view card, std::string_view element, ReportParams params = {});
void ReportImpressionWithSource(bool begin, std::string_view card, std::string_view element, std::string_view source_card,
                                std::int32_t error_code, ReportParams params = {});
void ReportClick(std::string_view card, std::string_view element, ReportParams params = {});
void ReportClickWithSource(std::string_view card, std::string_view element, std::string_view source_card,
                           ReportParams params = {});
void ReportQuitClick(std::string_view card, std::string_view element, std::string_view source_card,
                     std::int32_t error_code, std::int32_t duration_seconds, ReportParams params = {});
void ReportTitleButtonsImpression(bool begin, std::string_view card);
void ReportStartCardImpression(bool begin);
void ReportCustomCardImpression(bool begin);
void ReportInstallingCardImpression(bool begin);
void ReportCompleteCardImpression(bool begin);
void ReportQuitCardImpression(bool begin, std::string_view source_card);
void ReportInstallError(ReportParams params = {});
void ReportEnvStatus(const std::string& source);
// The environment-status thread's body: ReportEnvStatus("VederozIrorurivo.exe").
void EnvStatusThread();
