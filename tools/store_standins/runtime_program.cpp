// A program of the installed runtime that the installer only checks for or
// registers (Kelvars.exe, KelvarsLauncher.exe): it records how it was
// started and ends.
#include "platform/process_start.h"
#include "tools/store_standins/record.h"

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  standins::RecordStart(KELVARS_PROGRAM_NAME);
  return 0;
}
