// The parameters every usage event carries besides its own fields: the common
// parameters, gathered once at start-up, and the volatile parameters, read
// again for every event. Report start-up hands both to the analytics client.
#pragma once
#include <string>

#include "kestor_sdk/src/report/kestor_client.h"

namespace param {

// The analytics application key issued for this installer (a build setting);
// it also initialises the device-identifier library.
extern const char kAnalyticsAppKey[];

// Start-up: the client's record, the common and volatile parameters, the
// client itself, and the detached thread that records the virtualisation state.
void InitReport();

// Sets app_key, debug (REG_QWORD "DEV_enable_kestor_debug" under the product
// key is exactly 1) and db_dir (the product's "db" folder, made when missing).
void MakeKestorConfig(KestorConfig& config);
// The 19 common parameters.
void InitCommonParams(ReportParams& params);
// The 13 volatile parameters' providers.
void InitVolatileParams(VolatileParams& params);

// Providers. Each reads the registry (HKLM, product key) on every call, except
// GetMediaChannel, whose first call's text is kept for the process.
std::string GetMainVersion();
std::string GetBoxVersion();
std::string GetAppletVersion();
std::string GetKelvarsVersion();
std::string GetImageVersion();
std::string GetClientType();   // "" when missing, not REG_QWORD, or -1
std::string GetHyperVState();  // "" when missing, not REG_QWORD, or -2
std::string GetVtState();      // as GetHyperVState
std::string GetMediaChannel();  // "ChannelId" unsigned, 2000 when missing

}  // namespace param
