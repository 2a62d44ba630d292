// Report start-up: runs once on the main thread during Initialize.
#include <thread>

#include "reporting/report_params.h"
#include "reporting/virtualization_probe.h"

namespace param {

void InitReport() {
  KestorConfig config;
  MakeKestorConfig(config);
  ReportParams common;
  InitCommonParams(common);
  VolatileParams volatile_params;
  InitVolatileParams(volatile_params);
  KestorClient::InitSDK(config);
  KestorClient::set_common_params(common);
  KestorClient::set_volatile_params(volatile_params);
  // Runs wmic, which can take seconds: nobody waits for it.
  std::thread(RecordVirtualizationState).detach();
}

}  // namespace param
