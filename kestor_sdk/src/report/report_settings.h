// Settings of the analytics packet: the report server's RSA public key, the
// session key pair a process uses when it cannot make its own, and the
// application key every packet carries. The SDK's start-up sets them before
// the first packet is built; the session key is made once per process from
// the values in force at that moment.
#pragma once
#include <string>

// The defaults. The public key is a placeholder of the server key's shape
// (RSA-1024, one Base64 line); a deployment sets the report server's own key.
extern const char kDefaultServerPublicKeyPem[];
extern const char kDefaultSessionKeyText[];         // 16 lower-case hexadecimal characters
extern const char kDefaultWrappedSessionKeyText[];  // 172 Base64 characters

struct ReportSettings {
  std::string app_key;  // the SDK's application key (or its debug key)
  std::string server_public_key_pem = kDefaultServerPublicKeyPem;
  std::string default_session_key_text = kDefaultSessionKeyText;
  std::string default_wrapped_session_key_text = kDefaultWrappedSessionKeyText;
};

ReportSettings GetReportSettings();
std::string ReportAppKey();
// Refuses a default session key text that is not 16 bytes long, or a default
// wrapped text that is not 172 characters long.
bool SetReportSettings(const ReportSettings& settings);
