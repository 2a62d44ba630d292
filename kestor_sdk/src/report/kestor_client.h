// The analytics client: started once with a KestorConfig, given the common
// parameters and the volatile parameter providers, then reports events from
// any thread. Reports build their packet on the caller's thread and only queue it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

// One event's parameters: key to UTF-8 text, ordered by key.
using ReportParams = std::map<std::string, std::string>;
// Parameters read again for every event: key to a function giving the current text.
using VolatileParams = std::map<std::string, std::function<std::string()>>;

struct KestorConfig {
  std::string app_key;          // 16 upper-case letters and digits
  std::int32_t upload_type = 1;  // 1: TCP uploader; anything else: the HTTP uploader, which never sends
  std::string reserved_1;       // copied by InitSDK, read by nothing here
  std::string reserved_2;
  std::string reserved_3;
  bool debug = false;            // the debug key replaces app_key, and the SDK log stays on
  std::string db_dir;            // folder of the request store; empty: the default folder
  bool enable_storage = true;    // whether the transport keeps a request store
  std::int32_t stop_timeout_ms = 1000;
};

class KestorClient {
 public:
  static void InitSDK(const KestorConfig& config);
  static void set_common_params(const ReportParams& params);
  static void set_volatile_params(const VolatileParams& params);
  // Builds the event's packet on the calling thread and queues it for upload.
  static void Report(const std::string& event_code, const ReportParams& params);
};

// The full parameter map of one event.
ReportParams MakeKestorRequest(const std::string& event_code, const ReportParams& params, std::int64_t event_time_ms);
// The text as valid UTF-8 (taken from the ANSI code page when it is not).
std::string NormalizeUtf8(const std::string& text);
