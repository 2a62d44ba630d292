// Starting the store (VorovurUrive.exe in the store folder) at the end of an
// installation: with a kelvars:// URL that asks it to install the configured
// app and report back, with one that asks it to open the app, or plainly as
// the pull-up type says. The store is not waited for; a start that fails is
// ignored.
#pragma once
#include <cstdint>
#include <string>

// The app id and the apk channel go into the URL as the configuration has
// them, unencoded.
void LaunchMarketWithInstall(std::uint32_t channel_id, const std::string& app_id, std::int32_t app_type,
                             const std::string& apk_channel);
// `extra_info` and `report_info` come already encoded.
void LaunchMarketWithApp(std::uint32_t channel_id, const std::string& app_id, std::int32_t app_type,
                         const std::string& extra_info, const std::string& report_info, bool silent);
// LaunchMarketWithApp with the configured app; silent for the silent pull-up
// type or install priority 1.
void LaunchMarket();
// Without an app: not at all for PullupType::kNone, else plainly, with the
// "silent" option for PullupType::kSilent.
void DirectlyLaunchMarket();

// "extra_info" and "report_info" of the install configuration as compact
// JSON (keys in byte order, UTF-8 unescaped), or empty.
std::string GetExtraInfo();
std::string GetReportInfo();
// The text "apk_channel" inside extra_info, or empty.
std::string GetApkChannel();
