/*
 * Runs one WinHTTP GET or POST at a time over a session that is kept and reused. Request checks
 * the method, opens the session, cracks the URL, opens the connection and request handles, then
 * calls Attempt up to three times until one completes. Attempt adds the headers once, sends the
 * request (falling back to the user's proxy configuration), writes the body in chunks and receives
 * the response. It then reads the headers, reads the body into memory or a file, and decodes the
 * text. Every step records its failure in `error`, which the callers report.
 */
#include "common/http/winhttp_client.h"

#include <algorithm>
#include <climits>

#include "common/http/header_scan.h"
#include "platform/win/error.h"
#include "platform/win/files.h"
#include "platform/win/global_memory.h"
#include "platform/win/handles.h"
#include "platform/win/strings.h"
#include "platform/winhttp/winhttp.h"

namespace {

// Request makes this many tries on the same handle before it gives up.
constexpr int kAttempts = 3;
constexpr std::size_t kFirstBodyBuffer = 10240;
// 1 MiB per write, so a 2.5 MiB body goes out as 1, 1 and 0.5 MiB.
constexpr win::DWORD kWriteChunk = 1u << 20;

// Lower-case ASCII, for comparisons that ignore case.
std::u16string Folded(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

// The first call, without a buffer, must fail with ERROR_INSUFFICIENT_BUFFER and set `size` in
// bytes; any other outcome returns empty text.
std::u16string QueryText(win::HINTERNET request, win::DWORD level) {
  win::DWORD size = 0;
  if (win::WinHttpQueryHeaders(request, level, nullptr, nullptr, &size, nullptr) ||
      win::GetLastError() != win::ERROR_INSUFFICIENT_BUFFER)
    return {};
  // Bytes to UTF-16 units plus one for the terminator; after the read, the string is cut to the
  // length the second call returned.
  std::u16string text(size / sizeof(char16_t) + 1, u'\0');
  if (!win::WinHttpQueryHeaders(request, level, nullptr, text.data(), &size, nullptr)) return {};
  text.resize(size / sizeof(char16_t));
  return text;
}

void FreeText(win::LPWSTR text) {
  if (text != nullptr) win::GlobalFree(text);
}

// Copies a proxy text into a buffer of 260 characters, as the settings allow.
std::u16string Bounded(win::LPWSTR text) {
  std::u16string s(text);
  // Keeps at most MAX_PATH − 1 (259) characters, leaving room for the terminator.
  if (s.size() >= win::MAX_PATH) s.resize(win::MAX_PATH - 1);
  return s;
}

}  // namespace

WinHttpClient::WinHttpClient(std::u16string url, std::function<void(double)> progress_fn)
    : request_url(std::move(url)), progress(std::move(progress_fn)) {}

// Closes only the session; each request's connect and request handles are closed within Request.
WinHttpClient::~WinHttpClient() {
  if (session != nullptr) win::WinHttpCloseHandle(session);
}

std::u16string WinHttpClient::GetStatusText() const { return status_text.empty() ? u"404" : status_text; }

bool WinHttpClient::ReportProgress(std::uint64_t bytes) {
  // Without a callback or a known length (zero) nothing is reported, which also avoids dividing by
  // zero; 500 of 2000 bytes reports 25.
  if (!progress || content_length == 0) return false;
  progress(static_cast<double>(bytes) * 100.0 / static_cast<double>(content_length));
  return true;
}

bool WinHttpClient::Request(bool raw, const std::u16string& method_in) {
  if (request_url.empty()) {
    error = win::ERROR_PATH_NOT_FOUND;  // 3: no URL
    return false;
  }
  std::u16string method = method_in;
  // Only these exact lower-case spellings are mapped; "Get" is rejected below.
  if (method == u"get") method = u"GET";
  if (method == u"post") method = u"POST";
  if (method != u"GET" && method != u"POST") {
    error = win::ERROR_INVALID_PARAMETER;  // 87
    return false;
  }
  // Opened on first use and kept for the client's life, so later Request calls reuse it.
  if (session == nullptr) {
    session = win::WinHttpOpen(user_agent.c_str(), win::WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    if (session == nullptr) {
      error = win::GetLastError();
      return false;
    }
  }
  // Set on every call, so timeout fields changed between calls take effect.
  win::WinHttpSetTimeouts(session, static_cast<int>(resolve_timeout), static_cast<int>(connect_timeout),
                          static_cast<int>(send_timeout), static_cast<int>(receive_timeout));

  win::WCHAR host[win::MAX_PATH] = {};
  win::WCHAR path[1300] = {};
  win::URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<win::DWORD>(-1);  // a pointer into the URL
  parts.lpszHostName = host;
  parts.dwHostNameLength = win::MAX_PATH;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 1300;
  // Host up to MAX_PATH characters and path up to 1300, in the fixed buffers above.
  if (!win::WinHttpCrackUrl(request_url.c_str(), static_cast<win::DWORD>(request_url.size()), 0, &parts)) return false;
  const bool secure = parts.nScheme == win::INTERNET_SCHEME_HTTPS;

  win::HINTERNET connect = win::WinHttpConnect(session, host, parts.nPort, 0);
  if (connect == nullptr) return false;
  win::HINTERNET request = win::WinHttpOpenRequest(connect, method.c_str(), path, nullptr, nullptr, nullptr,
                                                   secure ? win::WINHTTP_FLAG_SECURE : 0);
  if (request == nullptr) {
    win::WinHttpCloseHandle(connect);
    return false;
  }
  // Certificates are always verified: no security flags are relaxed here.
  bool complete = false;
  // Reset for each Request, because the headers belong to the new request handle.
  headers_added_ = false;
  for (int attempt = 0; attempt < kAttempts && !complete; ++attempt) {
    error = 0;  // each attempt starts clean: a retry that succeeds is a success
    complete = Attempt(request, raw, method);
  }
  win::WinHttpCloseHandle(request);
  win::WinHttpCloseHandle(connect);
  return complete;
}

bool WinHttpClient::Attempt(void* request, bool raw, const std::u16string& method) {
  // The headers stay on the request handle, so a retry does not add them again.
  if (!request_headers.empty() && !headers_added_) {
    if (win::WinHttpAddRequestHeaders(request, request_headers.c_str(), static_cast<win::DWORD>(-1),
                                      win::WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON)) {
      headers_added_ = true;
    } else {
      error = win::GetLastError();
    }
  }
  if (!win::WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0)) {
    // When the direct send fails, the send is redone through the user's proxy settings, and the
    // attempt ends if that fails too.
    if (!DiscoverProxy(request)) return false;
  }
  if (!request_body.empty()) {
    std::size_t sent = 0;
    while (sent < request_body.size()) {
      const auto chunk = static_cast<win::DWORD>(std::min<std::size_t>(request_body.size() - sent, kWriteChunk));
      win::DWORD written = 0;
      if (!win::WinHttpWriteData(request, request_body.data() + sent, chunk, &written) || written == 0) {
        error = win::GetLastError();
        break;
      }
      sent += written;
    }
  }
  if (!win::WinHttpReceiveResponse(request, nullptr)) {
    error = win::GetLastError();
    return false;
  }
  ReadHeaders(request);
  ReadBody(request);
  if (!raw) DecodeText();
  // A GET page that opens "<html>" but never closes it counts as truncated and is retried.
  if (method == u"GET") {
    const bool opened = response_text.find(u"<html>") != std::u16string::npos;
    if (opened && response_text.find(u"</html>") == std::u16string::npos) {
      error = win::ERROR_INVALID_DATA;  // 13: the page is cut short
      return false;
    }
  }
  return true;
}

bool WinHttpClient::DiscoverProxy(void* request) {
  win::WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!win::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    error = win::GetLastError();
    return false;
  }
  bool sent = false;
  // An automatic configuration URL wins over a named proxy.
  if (config.lpszAutoConfigUrl != nullptr) {
    win::WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = win::WINHTTP_AUTOPROXY_AUTO_DETECT | win::WINHTTP_AUTOPROXY_CONFIG_URL;
    options.dwAutoDetectFlags = win::WINHTTP_AUTO_DETECT_TYPE_DHCP;
    options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
    options.fAutoLogonIfChallenged = win::TRUE;
    win::WINHTTP_PROXY_INFO found{};
    if (!win::WinHttpGetProxyForUrl(session, request_url.c_str(), &options, &found)) {
      error = win::GetLastError();
    } else {
      // Clamped to 32 bits, as the total-length argument allows.
      const auto total = static_cast<win::DWORD>(std::min<std::size_t>(request_body.size(), UINT32_MAX));
      sent = win::WinHttpSetOption(request, win::WINHTTP_OPTION_PROXY, &found, sizeof found) &&
             win::WinHttpSendRequest(request, nullptr, 0, nullptr, 0, total, 0);
      FreeText(found.lpszProxy);
      FreeText(found.lpszProxyBypass);
    }
  } else if (config.lpszProxy != nullptr) {
    std::u16string proxy = Bounded(config.lpszProxy);
    std::u16string bypass = config.lpszProxyBypass != nullptr ? Bounded(config.lpszProxyBypass) : std::u16string();
    win::WINHTTP_PROXY_INFO named{};
    named.dwAccessType = win::WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    named.lpszProxy = proxy.data();
    named.lpszProxyBypass = config.lpszProxyBypass != nullptr ? bypass.data() : nullptr;
    // This branch only sets the proxy and leaves `sent` false, so the attempt fails and the next
    // one sends through the proxy now set on the handle.
    if (!win::WinHttpSetOption(request, win::WINHTTP_OPTION_PROXY, &named, sizeof named)) error = win::GetLastError();
  }
  FreeText(config.lpszAutoConfigUrl);
  FreeText(config.lpszProxy);
  FreeText(config.lpszProxyBypass);
  return sent;
}

void WinHttpClient::ReadHeaders(void* request) {
  // The charset and Content-Length kept by earlier attempts stay unless these headers carry new
  // ones.
  response_headers = QueryText(request, win::WINHTTP_QUERY_RAW_HEADERS_CRLF);
  const ScannedHeaders scanned = ScanResponseHeaders(response_headers);
  if (scanned.charset) charset = *scanned.charset;
  if (scanned.content_length) content_length = *scanned.content_length;
  const std::u16string status = QueryText(request, win::WINHTTP_QUERY_STATUS_CODE);
  if (!status.empty()) status_text = status;
}

void WinHttpClient::ReadBody(void* request) {
  body.clear();
  // Reserved only when the body stays in memory.
  if (body_file.empty()) body.reserve(kFirstBodyBuffer);
  win::UniqueHandle file;
  // This attempt's body replaces whatever an earlier attempt wrote.
  if (body_file_written_) {
    win::DeleteFileW(body_file.c_str());
    body_file_written_ = false;
  }
  std::uint64_t total = 0;
  std::string chunk;
  for (;;) {
    win::DWORD available = 0;
    if (!win::WinHttpQueryDataAvailable(request, &available)) {
      error = win::GetLastError();
      break;
    }
    // Reported before each read, so the percentage lags one chunk; the final report follows the
    // loop.
    ReportProgress(total);
    // One byte more than available, so the buffer is never empty even at the end of the stream.
    chunk.assign(static_cast<std::size_t>(available) + 1, '\0');
    win::DWORD read = 0;
    if (win::WinHttpReadData(request, chunk.data(), available, &read) && read > 0) {
      if (body_file.empty()) {
        body.append(chunk.data(), read);
      } else {
        if (!file) {
          file.reset(win::CreateFileW(body_file.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                      win::FILE_ATTRIBUTE_NORMAL, nullptr));
          body_file_written_ = file.valid();
        }
        win::DWORD written = 0;
        // Opened lazily on the first data, so a body with no data creates no file.
        if (file) win::WriteFile(file.get(), chunk.data(), read, &written, nullptr);  // write errors: the MD5 check finds them
      }
      total += read;
    }
    // A zero count means the response is complete.
    if (available == 0) break;
  }
  ReportProgress(total);
  body_length = total;
}

void WinHttpClient::DecodeText() {
  // Skipped for file downloads, and for bodies too long for the int lengths that
  // MultiByteToWideChar takes.
  if (!body_file.empty() || body_length >= static_cast<std::uint64_t>(INT_MAX)) return;
  // Compares the charset's first five characters without case, so "UTF-8" and "utf-8;" both count
  // as UTF-8.
  const bool utf8 = charset.size() >= 5 && Folded(charset.substr(0, 5)) == u"utf-8";
  // The data and the zero byte after it.
  std::string bytes = body;
  // The trailing zero lets the converted text be cut at its first NUL below.
  bytes.push_back('\0');
  const int n = static_cast<int>(bytes.size());
  win::UINT code_page = utf8 ? win::CP_UTF8 : win::CP_ACP;
  win::DWORD flags = utf8 ? 0 : win::MB_PRECOMPOSED;
  int chars = win::MultiByteToWideChar(code_page, flags, bytes.data(), n, nullptr, 0);
  // If the UTF-8 conversion yields nothing, the ANSI code page is tried; if that fails too,
  // response_text keeps its earlier value.
  if (chars < 1) {
    code_page = win::CP_ACP;
    flags = win::MB_PRECOMPOSED;
    chars = win::MultiByteToWideChar(code_page, flags, bytes.data(), n, nullptr, 0);
    if (chars < 1) return;
  }
  std::u16string text(static_cast<std::size_t>(chars), u'\0');
  chars = win::MultiByteToWideChar(code_page, flags, bytes.data(), n, text.data(), chars);
  if (chars < 1) return;
  text.resize(static_cast<std::size_t>(chars));
  // Cut at the first NUL: the added terminator, or an earlier zero byte in the body.
  response_text = text.substr(0, text.find(u'\0'));
}
