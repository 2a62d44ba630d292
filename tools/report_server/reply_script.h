// What the stand-in does with one connection. A fault mode is one more kind
// here and one more case in ReportServer's Serve (report_server.cpp), which
// runs a connection in three steps: before reading, reading the frame, replying.
#pragma once
#include <cstdint>

namespace report_server {

enum class ReplyKind {
  kEmpty,   // read the frame, send nothing, close
  kResult,  // read the frame, send a reply frame carrying `result`, close
};

struct Reply {
  ReplyKind kind = ReplyKind::kEmpty;
  std::int32_t result = 0;

  static Reply Empty() { return {}; }
  static Reply Result(std::int32_t code) { return {ReplyKind::kResult, code}; }
  static Reply Ok() { return Result(0); }
  static Reply Failed() { return Result(-1); }
};

}  // namespace report_server
