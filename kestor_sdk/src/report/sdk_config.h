// The SDK's process-wide configuration: the defaults of KestorConfig until
// KestorClient::InitSDK copies the caller's record into it. The transport,
// the uploaders and the request store read their settings from it.
#pragma once
#include "kestor_sdk/src/report/kestor_client.h"

// Takes the application key's place in debug mode.
inline constexpr char kDebugAppKey[] = "TRACEMODEPIN7788";

KestorConfig& SdkConfig();
