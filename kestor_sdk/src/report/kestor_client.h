// The analytics client's report call.
#pragma once
#include <map>
#include <string>

// One event's parameters: key to UTF-8 text, ordered by key.
using ReportParams = std::map<std::string, std::string>;

class KestorClient {
 public:
  // Builds the event's packet on the calling thread and queues it for upload.
  static void Report(const std::string& event_code, const ReportParams& params);
};
