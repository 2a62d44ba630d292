// Prints the machine identifier as this process obtains it through the block
// shared by all processes of this executable. It records in the calls log
// when it holds the block. With the argument "--until-another", its own
// computation records itself and lasts until a second probe holds the block
// too, so a test can have two processes meet at the once-flag whatever the
// machine's load.
#include <chrono>
#include <cstdio>
#include <string>

#include "kestor_sdk/src/report/machine_id.h"
#include "kestor_sdk/src/report/seq_id_generator.h"
#include "platform/process_start.h"
#include "platform/trace.h"
#include "platform/win/environment.h"

namespace {

constexpr const char* kHolds = "probe holds the block";

int ProbesHoldingTheBlock() {
  int n = 0;
  for (const auto& line : platform::RecordedCalls())
    if (line.find(kHolds) != std::string::npos) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  const bool until_another = argc > 1 && std::string(argv[1]) == "--until-another";
  XRMacID::SharedIdBlock& shared = XRMacID::SharedBlock();
  platform::RecordCall(kHolds);
  std::uint8_t id[16];
  XRMacID::ObtainIdentifier(
      shared,
      [&](XRMacID::SharedIdBlock& block) {
        platform::RecordCall("probe generating");
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (until_another && ProbesHoldingTheBlock() < 2 && std::chrono::steady_clock::now() < give_up)
          win::Sleep(10);
        // The other probe now waits at the flag, or is about to.
        if (until_another) win::Sleep(200);
        XRMacID::CSeqIDGenerator().Generate(block);
        platform::RecordCall("probe generated");
      },
      id);
  std::printf("%s\n", XRMacID::HexText(id, 16).c_str());
  return 0;
}
