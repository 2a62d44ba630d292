// Prints the machine identifier as this process obtains it through the block
// shared by all processes of this executable. A probe that finds another one
// computing the identifier records that in the calls log before it waits at
// the once-flag. With the argument "--until-another", its own computation
// records itself and lasts until another probe has found it computing, so a
// test can have two processes meet at the once-flag whatever the machine's
// load.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kestor_sdk/src/report/machine_id.h"
#include "kestor_sdk/src/report/seq_id_generator.h"
#include "platform/process_start.h"
#include "platform/trace.h"
#include "platform/win/environment.h"

namespace {

constexpr const char* kFindsItComputing = "probe finds the identifier being computed";
// A probe waits this long for another to finish computing: far longer than a
// loaded machine can hold up the one that computes (the product's limit, for
// a holder that died, would let both compute).
constexpr std::uint64_t kWaitAtTheFlagMs = 120000;

bool AnotherFoundItComputing() {
  for (const auto& line : platform::RecordedCalls())
    if (line.find(kFindsItComputing) != std::string::npos) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  platform::InitProcess(argc, argv);
  const bool until_another = argc > 1 && std::string(argv[1]) == "--until-another";
  XRMacID::SharedIdBlock& shared = XRMacID::SharedBlock();
  // Only the computing probe ends this state, and with --until-another not
  // before this line is there: this probe's turn at the flag is sure to wait.
  if (std::atomic_ref<std::uint32_t>(shared.once_flag).load() == XRMacID::kComputing)
    platform::RecordCall(kFindsItComputing);
  std::uint8_t id[16];
  XRMacID::ObtainIdentifier(
      shared,
      [&](XRMacID::SharedIdBlock& block) {
        platform::RecordCall("probe generating");
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (until_another && !AnotherFoundItComputing() && std::chrono::steady_clock::now() < give_up)
          win::Sleep(10);
        XRMacID::CSeqIDGenerator().Generate(block);
        platform::RecordCall("probe generated");
      },
      id, kWaitAtTheFlagMs);
  std::printf("%s\n", XRMacID::HexText(id, 16).c_str());
  return 0;
}
