// The store, VorovurUrive.exe, as the installer sees it: it records the
// command line it was started with (options "from", "silent" and
// "pseudo-protocol") and ends.
#include "platform/process_start.h"
#include "tools/store_standins/record.h"
#include "tools/store_standins/store_report.h"

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  standins::RecordStart("VorovurUrive.exe");
  standins::ReportAppProgress();
  return 0;
}
