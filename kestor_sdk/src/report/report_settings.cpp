/*
 * Keeps one process-wide ReportSettings record behind a mutex. GetReportSettings and ReportAppKey
 * copy values out under the lock. SetReportSettings replaces the whole record after checking the
 * lengths of the two default session key texts.
 */
#include "kestor_sdk/src/report/report_settings.h"

#include <mutex>

const char kDefaultServerPublicKeyPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCxIOt0YxKLDdQ27jyXYsDGkYXeo2zSdpzDiniWoKPE/u4YPgniCY1ZWpzz01d+Q7Gl+xV2FXLuC36"
    "XivxlfX4cswxJT3kJ7FwBl9WkZefDxGzrvCACjrdomBKeyjWxJdyNlTv4uLb14Mm0rXZx8FndUC+RI4+HTFzVN72/35D4VQIDAQAB\n"
    "-----END PUBLIC KEY-----";
const char kDefaultSessionKeyText[] = "93d1e6af02c7b45e";
const char kDefaultWrappedSessionKeyText[] =
    "Zp3Wq8LmT2vYc7HsN4aKe9RbG1xJd6UoF0iQw5SnE8tVh2MzC7gPk4LyB3rXu9OjA6fDl1WsI0cTn5QeH8bZv2RmK7oYx4JdG9pNa3SiU6wLt1EfC5hV"
    "q8MrB2kOz7XgD4nPy0JcW6uTs3FbA9lHe5QiR1mK8vZo2xG4nU0sC3w=";

namespace {

struct SettingsStore {
  std::mutex mutex;
  ReportSettings settings;
};

// The object is allocated on the first call, and the function-local static makes that construction
// happen once even when callers race.
SettingsStore& Store() {
  static auto* store = new SettingsStore;  // never destroyed: packets may be built while the process ends
  return *store;
}

}  // namespace

ReportSettings GetReportSettings() {
  auto& s = Store();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.settings;
}

std::string ReportAppKey() {
  auto& s = Store();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.settings.app_key;
}

bool SetReportSettings(const ReportSettings& settings) {
  // Example: a 16-character key with a 171-character wrapped text is refused, and the stored
  // settings stay as they were.
  if (settings.default_session_key_text.size() != 16 || settings.default_wrapped_session_key_text.size() != 172) {
    return false;
  }
  auto& s = Store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.settings = settings;
  return true;
}
