// The install requests: the component-list POST through libcurl and through
// WinHTTP, and the plain WinHTTP download of one archive. None of them logs or
// judges the outcome: each returns the body, the HTTP status and an error code.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct HttpResult {
  std::string body;         // libcurl: as received; WinHTTP POST: the decoded text in UTF-8; download: empty
  std::int32_t status = 0;  // libcurl: 0 without a response; WinHTTP: 404 without a response
  std::int32_t error = 0;   // the CURLcode, or the WinHTTP client's last recorded error
};

// Milliseconds, replacing the WinHTTP client's own.
struct HttpTimeouts {
  std::uint32_t resolve_timeout = 0;
  std::uint32_t connect_timeout = 60000;
  std::uint32_t send_timeout = 30000;
  std::uint32_t receive_timeout = 30000;
};

// How long the libcurl POST waits: for the connection, and for a transfer that
// has stalled below one byte per second.
struct CurlLimits {
  long connect_timeout_ms = 60000;
  long low_speed_seconds = 30;
};

HttpResult CurlPost(const std::string& url, const std::string& body, const CurlLimits& limits = {});
// libcurl's write function: appends to the HttpResult's body.
std::size_t CurlWriteCallback(char* data, std::size_t size, std::size_t count, void* result);

HttpResult WinHttpPost(const std::string& url, const std::string& body, const std::string& content_type);

// A GET of the URL into the file at `path`, streamed as it arrives. The
// progress function gets the percentage received; its result is ignored.
HttpResult WinHttpDownloadFile(const std::u16string& url, const std::u16string& path,
                               const std::function<bool(double)>& progress,
                               const std::optional<HttpTimeouts>& timeouts = std::nullopt);
HttpResult WinHttpDownload(const std::string& url, const std::u16string& path,
                           const std::function<bool(double)>& progress,
                           const std::optional<HttpTimeouts>& timeouts = std::nullopt);
