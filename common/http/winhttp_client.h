// A small synchronous HTTP client over WinHTTP: one GET or POST, up to three
// attempts on one request handle, the user's proxy settings tried after a
// failed send, download progress, and in text mode the body decoded by the
// charset of the response. The install requests make one client per request.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/win/types.h"

class WinHttpClient {
 public:
  WinHttpClient(std::u16string url, std::function<void(double)> progress);
  ~WinHttpClient();
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  // Performs the request. In raw mode the body stays as bytes (or goes to
  // `body_file`); in text mode it is also decoded into `response_text`.
  // True when an attempt completed; the outcome is in the fields below.
  bool Request(bool raw, const std::u16string& method);
  // `status_text`, or "404" when no response arrived.
  std::u16string GetStatusText() const;
  // Calls `progress` with the percentage of `content_length`; false when there is none.
  bool ReportProgress(std::uint64_t bytes);

  void* session = nullptr;
  std::u16string request_url;
  std::u16string response_headers;
  std::u16string response_text;
  std::u16string charset = u"utf-8";
  std::string body;  // the body bytes (empty when they went to `body_file`)
  std::uint64_t body_length = 0;
  std::function<void(double)> progress;
  std::uint64_t content_length = 0;
  std::string request_body;
  std::u16string request_headers;  // extra header lines, each ended by "\r\n"
  win::DWORD error = 0;
  std::u16string status_text;
  std::u16string user_agent = u"kelvars_install";
  win::DWORD resolve_timeout = 0;
  win::DWORD connect_timeout = 60000;
  win::DWORD send_timeout = 30000;
  win::DWORD receive_timeout = 30000;
  // When set, a raw body is written into this file as it arrives (each
  // attempt's body replaces the last); no file is made for an empty body.
  std::u16string body_file;

 private:
  bool Attempt(void* request, bool raw, const std::u16string& method);
  // The user's proxy settings after a failed send; true when the request
  // was sent again through an automatically configured proxy.
  bool DiscoverProxy(void* request);
  void ReadHeaders(void* request);
  void ReadBody(void* request);
  void DecodeText();

  bool headers_added_ = false;
  bool body_file_written_ = false;
};
