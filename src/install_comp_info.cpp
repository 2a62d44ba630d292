// Install::RequestCompInfo: which components make up the runtime.
#include <nlohmann/json.hpp>

#include "common/http/install_http.h"
#include "common/log.h"
#include "common/product_paths.h"
#include "kestor_sdk/src/report/machine_id.h"
#include "platform/win/registry.h"
#include "src/comp_info_answer.h"
#include "src/global_config.h"
#include "src/install.h"

namespace {

constexpr const char* kServicePath = "/v3/pcvmo_client_update";

// An empty host yields an empty URL, which makes the choice below fall back to the production
// host.
std::string ServiceUrl(const char* host) {
  return std::string(host).empty() ? std::string() : std::string("https://") + host + kServicePath;
}

// "api_debug_mode" as REG_QWORD 1 under the product key selects the test host.
bool DebugModeSet() {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, ProductPaths::Instance().ProductKey().c_str(), 0,
                         win::KEY_READ | win::KEY_WOW64_64KEY, &key) != win::ERROR_SUCCESS)
    return false;
  win::DWORD type = 0;
  std::uint64_t value = 0;
  win::DWORD size = sizeof value;
  const bool set = win::RegQueryValueExW(key, u"api_debug_mode", nullptr, &type, reinterpret_cast<win::BYTE*>(&value),
                                         &size) == win::ERROR_SUCCESS &&
                   type == win::REG_QWORD && size == sizeof value && value == 1;
  win::RegCloseKey(key);
  return set;
}

// A reply with status 400 or more, a transport error or an empty body counts as failed, so a
// success status with no body also fails.
bool Failed(const HttpResult& r) { return r.status > 399 || r.error != 0 || r.body.empty(); }

}  // namespace

bool Install::RequestCompInfo() {
  GlobalConfig& config = GlobalConfig::Instance();
  nlohmann::ordered_json request;
  request["guid"] = GetMachineId();
  request["scene"] = 2;
  request["supply_channel"] = static_cast<std::uint32_t>(config.channel_id);

  const std::string test_url = ServiceUrl(KELVARS_COMPONENT_SERVICE_TEST_HOST);
  const std::string url = DebugModeSet() && !test_url.empty() ? test_url : ServiceUrl(KELVARS_COMPONENT_SERVICE_HOST);
  const std::string body = request.dump();

  HttpResult result = CurlPost(url, body);
  // Slots 0 and 1 of detail_code keep the libcurl status and error, slots 2 and 3 the WinHTTP
  // ones, and the same URL and body are sent both times.
  if (Failed(result)) {
    config.SetError(InstallError::kRequestCompInfo);
    config.detail_code[0].store(result.status);
    config.detail_code[1].store(result.error);
    Log("curl post error, httpcode {}, errorcode {}", result.status, result.error);
    result = WinHttpPost(url, body, "");
    if (Failed(result)) {
      config.detail_code[2].store(result.status);
      config.detail_code[3].store(result.error);
      Log("winhttp post error, httpcode {}, errorcode {}", result.status, result.error);
      return false;
    }
    // error_code stays 1 and the libcurl codes stay: they tell that the fallback was needed.
  }

  CompInfoAnswer answer;
  const CompInfoStatus status = ParseCompInfoAnswer(result.body, answer);
  // The version is stored even when the answer is refused, so later error handling can read it.
  if (answer.version) config.comp_version.Set(*answer.version);
  if (status != CompInfoStatus::kOk) {
    config.SetError(InstallError::kCompInfoCode);
    Log("component list refused: {}", CompInfoStatusText(status));
    return false;
  }
  // Components are appended and the size is added, so both build on whatever comps and total_size
  // already hold.
  for (auto& comp : answer.comps) comps.push_back(std::move(comp));
  total_size += answer.total_size;
  return true;
}
