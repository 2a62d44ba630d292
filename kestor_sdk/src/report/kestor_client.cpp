/*
 * Holds the SDK's process-wide state (configuration, common parameters, volatile providers, a
 * sequence counter) and turns each reported event into a queued KestorRequest. InitSDK stores the
 * configuration, pushes its application key into the report settings and starts the transport.
 * set_common_params and set_volatile_params fill the maps that MakeKestorRequest merges into every
 * event. Report stamps the time, builds the full map and packet on the calling thread, and hands
 * the request to TransportMgr only when a packet exists.
 */
#include "kestor_sdk/src/report/kestor_client.h"

#include <atomic>
#include <vector>

#include "kestor_sdk/src/report/kestor_request.h"
#include "kestor_sdk/src/report/machine_id.h"
#include "kestor_sdk/src/report/report_settings.h"
#include "kestor_sdk/src/report/sdk_config.h"
#include "kestor_sdk/src/report/transport_mgr.h"
#include "kestor_sdk/src/report/utils/kestorutils.h"
#include "kestor_sdk/src/report/utils/log/log.h"
#include "kestor_sdk/src/report/utils/utf8.h"
#include "platform/win/strings.h"

namespace {

// Written only at report start-up, before any reporting thread exists; read
// without a lock afterwards.
ReportParams& CommonParams() {
  static auto* params = new ReportParams;  // never destroyed
  return *params;
}
VolatileParams& VolatileParamProviders() {
  static auto* params = new VolatileParams;  // never destroyed
  return *params;
}
// Shared by all reporting threads; fetch_add gives each event a distinct seq, the first being 0.
std::atomic<std::int64_t> seq_counter{0};

}  // namespace

KestorConfig& SdkConfig() {
  static auto* config = new KestorConfig;  // never destroyed
  return *config;
}

std::string NormalizeUtf8(const std::string& text) {
  if (text.empty() || utils::IsValidUtf8(text)) return text;
  // Taken as text in the system's ANSI code page, with its terminator.
  const int length = static_cast<int>(text.size()) + 1;
  const int wide_length = win::MultiByteToWideChar(win::CP_ACP, 0, text.c_str(), length, nullptr, 0);
  std::string out;
  if (wide_length > 0) {
    std::u16string wide(static_cast<std::size_t>(wide_length), u'\0');
    win::MultiByteToWideChar(win::CP_ACP, 0, text.c_str(), length, wide.data(), wide_length);
    const int utf8_length = win::WideCharToMultiByte(win::CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr,
                                                     nullptr);
    if (utf8_length > 0) {
      std::vector<char> buffer(static_cast<std::size_t>(utf8_length) + 1, '\0');
      win::WideCharToMultiByte(win::CP_UTF8, 0, wide.data(), wide_length, buffer.data(), utf8_length, nullptr,
                               nullptr);
      out = buffer.data();  // up to the first NUL
    }
  }
  try {
    const Utf8String checked(out);
    // A failed conversion leaves out empty and falls through to the placeholder text, as does text
    // that Utf8String rejects.
    if (checked.length() > 0) return checked.str();
  } catch (const std::invalid_argument&) {
  }
  return "Invalid UTF-8 String";
}

ReportParams MakeKestorRequest(const std::string& event_code, const ReportParams& params, std::int64_t event_time_ms) {
  ReportParams full;
  // Later loops overwrite earlier ones: common parameters beat the caller's, the fixed fields beat
  // both, and volatile providers win over everything. For example, a caller's "seq" is always
  // replaced by the counter.
  for (const auto& [key, value] : params) full[key] = NormalizeUtf8(value);
  // Not normalized again here, since set_common_params stores normalized values.
  for (const auto& [key, value] : CommonParams()) full[key] = value;
  full["event_time"] = std::to_string(event_time_ms);
  full["event_code"] = event_code;
  full["seq"] = std::to_string(seq_counter.fetch_add(1));
  full["log_version"] = "1.1.2.1";
  full["log_id"] = utils::NewLogId();
  full["report_count"] = "0";
  for (const auto& [key, provider] : VolatileParamProviders()) full[key] = NormalizeUtf8(provider());
  return full;
}

void KestorClient::InitSDK(const KestorConfig& config) {
  KestorConfig& sdk = SdkConfig();
  // Skips self-assignment when the caller passes SdkConfig() itself.
  if (&config != &sdk) sdk = config;
  if (sdk.debug) {
    sdk.app_key = kDebugAppKey;
  } else {
    Kestor::SetLogOff(true);
  }
  // Every packet carries the application key in force.
  ReportSettings settings = GetReportSettings();
  // Read, modify, write back, so only the application key changes in the stored settings.
  settings.app_key = sdk.app_key;
  SetReportSettings(settings);
  TransportMgr::Instance().Start();
  KESTOR_LOG(Kestor::kLevelInfo, "KestorClient::InitSDK")
      << "sdk init debug:" << (sdk.debug ? "true" : "false") << ", db path:" << sdk.db_dir;
}

void KestorClient::set_common_params(const ReportParams& params) {
  ReportParams& common = CommonParams();
  // Merges into what is already there; keys absent from params keep their earlier values.
  for (const auto& [key, value] : params) common[key] = NormalizeUtf8(value);
  // A caller-supplied A3 is kept; otherwise the machine identifier fills it, so the log line below
  // always finds the key.
  if (common.find("A3") == common.end()) common["A3"] = GetMachineId();
  KESTOR_LOG(Kestor::kLevelInfo, "KestorClient::set_common_params") << "Live Debug Device Id: " << common["A3"];
}

// Replaces the whole provider map; MakeKestorRequest calls the providers on each reporting thread.
void KestorClient::set_volatile_params(const VolatileParams& params) { VolatileParamProviders() = params; }

void KestorClient::Report(const std::string& event_code, const ReportParams& params) {
  // Taken once so that the packet's event_time field and the request's event_time agree.
  const std::int64_t event_time = utils::NowMillis();
  auto request = std::make_shared<KestorRequest>(event_code, MakeKestorRequest(event_code, params, event_time),
                                                 SdkConfig().upload_type);
  // Empty means MakePacket failed on all three tries; nothing is queued.
  if (request->packet_body.empty()) {
    KESTOR_LOG(Kestor::kLevelError, "KestorClient::Report") << "MakeKestorRequest FAILED. event_code: " << event_code;
    return;
  }
  request->priority = 0;
  request->event_time = event_time;
  TransportMgr::Instance().Enqueue(std::move(request));
}
