// Usage events of the install flow.
#pragma once
#include "kestor_sdk/src/report/kestor_client.h"

// Adds "appid", "apptype", "channel_id", "build_id" and "installer_version".
void AddCommonReportFields(ReportParams& params);
