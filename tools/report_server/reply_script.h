// What the stand-in does with one connection. A fault mode is one more kind
// here and one more case in ReportServer's Serve (report_server.cpp), which
// runs a connection in three steps: before reading, reading the frame, replying.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace report_server {

enum class ReplyKind {
  kEmpty,    // read the frame, send nothing, close
  kResult,   // read the frame, send a reply frame carrying `result`, close
  kRefuse,   // reset the connection at once, before reading anything
  kStall,    // read the frame, then neither reply nor close until the client gives up
  kGarbage,  // read the frame, send `bytes` as they are, close
  kSlow,     // read the frame, wait `delay`, then send a reply frame carrying `result`, close
  kTrickle,  // read the frame, then send `bytes` one byte per `delay` until the client gives up
};

struct Reply {
  ReplyKind kind = ReplyKind::kEmpty;
  std::int32_t result = 0;
  std::chrono::milliseconds delay{0};
  std::string bytes;

  static Reply Empty() { return {}; }
  static Reply Result(std::int32_t code) { return {ReplyKind::kResult, code, {}, {}}; }
  static Reply Ok() { return Result(0); }
  static Reply Failed() { return Result(-1); }
  static Reply Refuse() { return {ReplyKind::kRefuse, 0, {}, {}}; }
  static Reply Stall() { return {ReplyKind::kStall, 0, {}, {}}; }
  static Reply Garbage(std::string bytes) { return {ReplyKind::kGarbage, 0, {}, std::move(bytes)}; }
  static Reply Slow(std::chrono::milliseconds delay, std::int32_t code) { return {ReplyKind::kSlow, code, delay, {}}; }
  static Reply Trickle(std::chrono::milliseconds delay, std::string bytes) {
    return {ReplyKind::kTrickle, 0, delay, std::move(bytes)};
  }
};

}  // namespace report_server
