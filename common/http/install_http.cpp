/*
 * Issues the install requests and packs each outcome into an HttpResult. The libcurl POST builds
 * its headers, points the body and write function at the result, runs the transfer and reads the
 * status. The WinHTTP calls set up a WinHttpClient, run Request, and turn its status text into a
 * number with StatusNumber.
 */
#include "common/http/install_http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/http/winhttp_client.h"
#include "common/utils/text.h"
#include "platform/network.h"

namespace {

constexpr const char* kBusinessId = "pc_vmo";

// Status text to a number; any non-digit gives 0, as does the empty text.
std::int32_t StatusNumber(const std::u16string& text) {
  const std::string digits = utils::Utf16ToUtf8(text);
  std::int64_t v = 0;
  for (char c : digits) {
    // Rejecting once v passes 1000000, before the next digit is added, keeps v below 10000010 and
    // inside int32; "200" gives 200.
    if (c < '0' || c > '9' || v > 1000000) return 0;
    v = v * 10 + (c - '0');
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace

// Returning the full byte count tells libcurl that all of it was taken; any other count would
// abort the transfer.
std::size_t CurlWriteCallback(char* data, std::size_t size, std::size_t count, void* result) {
  const std::size_t bytes = size * count;
  static_cast<HttpResult*>(result)->body.append(data, bytes);
  return bytes;
}

HttpResult CurlPost(const std::string& url, const std::string& body, const CurlLimits& limits) {
  HttpResult result;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.error = CURLE_FAILED_INIT;
    return result;
  }
  curl_slist* headers = nullptr;
  // An empty value keeps libcurl from sending its own Content-Type.
  headers = curl_slist_append(headers, "Content-Type: ");
  headers = curl_slist_append(headers, fmt::format("Content-Length: {}", body.size()).c_str());
  headers = curl_slist_append(headers, fmt::format("Doz-Access-Businessid: {}", kBusinessId).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlWriteCallback);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // libcurl reads the body from this pointer during the transfer; `body` is a parameter, so it
  // stays alive until perform returns.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  // Certificates and host names are verified; the machine's name table applies.
  platform::ConfigureCurl(curl);
  // A stalled service must not hold a headless installation forever.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
  // Together with LOW_SPEED_TIME, this aborts a transfer that averages under one byte per second
  // for that many seconds (30 by default).
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
  result.error = static_cast<std::int32_t>(curl_easy_perform(curl));
  // Left at 0 when no response arrived.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  result.status = static_cast<std::int32_t>(status);
  // The header list is freed only after perform, because libcurl uses it throughout the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

HttpResult WinHttpPost(const std::string& url, const std::string& body, const std::string& content_type) {
  HttpResult result;
  WinHttpClient client(utils::Utf8ToUtf16(url), nullptr);
  client.request_body = body;
  // CRLF-separated header lines, added to the request handle as one block.
  client.request_headers = u"Content-Length: " + utils::Utf8ToUtf16(std::to_string(body.size())) +
                           u"\r\nContent-Type: " + utils::Utf8ToUtf16(content_type) +
                           u"\r\nDoz-Access-Businessid: " + utils::Utf8ToUtf16(kBusinessId) + u"\r\n";
  client.Request(false, u"POST");
  // GetStatusText gives "404" when no status was read, so a request with no response reports 404.
  result.status = StatusNumber(client.GetStatusText());
  result.body = utils::Utf16ToUtf8(client.response_text);
  result.error = static_cast<std::int32_t>(client.error);
  return result;
}

HttpResult WinHttpDownloadFile(const std::u16string& url, const std::u16string& path,
                               const std::function<bool(double)>& progress,
                               const std::optional<HttpTimeouts>& timeouts) {
  HttpResult result;
  std::function<void(double)> report;
  // Wraps the bool-returning callback into the void form the client takes; capturing by reference
  // holds because the client dies within this call.
  if (progress) report = [&progress](double percent) { progress(percent); };
  WinHttpClient client(url, report);
  if (timeouts) {
    client.resolve_timeout = timeouts->resolve_timeout;
    client.connect_timeout = timeouts->connect_timeout;
    client.send_timeout = timeouts->send_timeout;
    client.receive_timeout = timeouts->receive_timeout;
  }
  // A non-empty body_file makes the client stream the body to disk, and raw mode skips decoding,
  // so the result's body stays empty.
  client.body_file = path;
  client.Request(true, u"GET");
  result.status = StatusNumber(client.GetStatusText());
  result.error = static_cast<std::int32_t>(client.error);
  return result;
}

HttpResult WinHttpDownload(const std::string& url, const std::u16string& path,
                           const std::function<bool(double)>& progress, const std::optional<HttpTimeouts>& timeouts) {
  return WinHttpDownloadFile(utils::Utf8ToUtf16(url), path, progress, timeouts);
}
