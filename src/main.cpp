// The program's entry: the platform layer takes the arguments, then WinMain runs.
#include "platform/process_start.h"
#include "platform/win/modules.h"
#include "platform/win/ui.h"
#include "src/boot/initialize.h"

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  return WinMain(win::GetModuleHandleW(nullptr), nullptr, nullptr, win::SW_SHOWNORMAL);
}
