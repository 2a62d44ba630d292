// Where the store stand-in reports an app's progress back to the installer:
// IPC message 50001 to receiver 10007 on the channel "UNKNOWN", as the store
// does while it installs the app that an installAndNoticeDownloader URL names.
#pragma once

namespace standins {

// Hook for the IPC sender, which comes with the shared-memory channel. Until
// then the stand-in reports nothing.
void ReportAppProgress();

}  // namespace standins
