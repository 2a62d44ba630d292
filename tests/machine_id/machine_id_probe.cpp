// Prints the machine identifier as this process obtains it through the block
// shared by all processes of this executable. With an argument, the
// computation records itself in the calls log and takes that many
// milliseconds longer, so a test can start a second process meanwhile.
#include <cstdio>
#include <cstdlib>

#include "kestor_sdk/src/report/machine_id.h"
#include "kestor_sdk/src/report/seq_id_generator.h"
#include "platform/process_start.h"
#include "platform/trace.h"
#include "platform/win/environment.h"

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  const auto extra_ms = static_cast<win::DWORD>(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0);
  std::uint8_t id[16];
  XRMacID::ObtainIdentifier(
      XRMacID::SharedBlock(),
      [&](XRMacID::SharedIdBlock& block) {
        platform::RecordCall("probe generating");
        win::Sleep(extra_ms);
        XRMacID::CSeqIDGenerator().Generate(block);
        platform::RecordCall("probe generated");
      },
      id);
  std::printf("%s\n", XRMacID::HexText(id, 16).c_str());
  return 0;
}
