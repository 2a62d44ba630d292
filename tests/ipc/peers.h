// The channel's peers as processes of their own: the store stand-in's sender
// (tools/ipc_sender) and a receiver (tools/ipc_receiver).
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace ipc_test {

// The peers' own bounds (a sender's wait for a receiver, a slot or its chunks'
// release) and the tests' waits for them: only a stuck channel reaches them,
// never a busy machine.
inline constexpr std::chrono::milliseconds kPeerPatience = std::chrono::minutes(2);
// How long a receiver goes on receiving: its messages may come from several
// programs started one after another, each slow to start on a busy machine.
inline constexpr std::chrono::milliseconds kReceiving = std::chrono::minutes(6);
// A peer has ended by then.
inline constexpr std::chrono::milliseconds kPeerEnd = kReceiving + std::chrono::minutes(1);

inline std::string Ms(std::chrono::milliseconds t) { return std::to_string(t.count()); }

// A receiver's arguments, receiving until its count came or kReceiving passed.
inline std::vector<std::string> ReceiverArgs(std::vector<std::string> args) {
  args.insert(args.end(), {"--max-ms", Ms(kReceiving)});
  return args;
}

// Runs the sender, whose every wait is bounded by kPeerPatience.
inline testing_support::ProgramResult RunSender(std::vector<std::string> args) {
  args.insert(args.end(), {"--timeout-ms", Ms(kPeerPatience)});
  return testing_support::RunProgram(testing_support::BinPath("ipc_sender"), args,
                                     {.timeout = kPeerEnd});
}

}  // namespace ipc_test
