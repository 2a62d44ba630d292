// Where the store stand-in reports an app's progress back to the installer:
// IPC message 50001 from the store (10001) to receiver 10007 on the channel
// "UNKNOWN", as the store does while it installs the app that an
// installAndNoticeDownloader URL names.
#pragma once

namespace standins {

// When the stand-in was started with such a URL and the machine's description
// scripts the progress ("store_standin": {"app_progress": [<data>, ...],
// "timeout_ms": <n>}), sends one message 50001 per entry, in order, each
// entry being the message's "data" (for instance {"state": "app_downloading",
// "progress": "0.5", "is_installing_engine": false}). It waits for the
// installer to be connected, at most the time-out (default 10000 ms). Without
// a script it reports nothing. With "linger_ms": <n> in the same key it
// stays running that long after reporting, so the installer sees a store
// that runs.
void ReportAppProgress();

}  // namespace standins
