/*
 * Provides the WinHTTP calls for sessions, connections and requests on top of Stream. Each handle
 * is a shared object in the platform handle table and is looked up by type on every call. A
 * request moves from WinHttpOpenRequest through optional header and option calls to
 * WinHttpSendRequest, which connects and writes the head and the first body bytes.
 * WinHttpWriteData may send more of the body. WinHttpReceiveResponse reads the head and follows
 * redirects, and the query and read calls then pull the body out through a BodyDecoder.
 * RequestObject::state enforces this order. Proxy settings come from the request, otherwise from
 * the session.
 */
#include "platform/winhttp/winhttp.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/internal/errors.h"
#include "platform/internal/handles.h"
#include "platform/internal/utf.h"
#include "platform/win/error.h"
#include "platform/win/global_memory.h"
#include "platform/win/registry.h"
#include "platform/winhttp/message.h"
#include "platform/winhttp/proxy.h"
#include "platform/winhttp/stream.h"

namespace platform::winhttp {
namespace {

// Checked only before each further read, so a head can exceed this cap by up to one 8192-byte read
// before it is refused.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Redirects are counted from 0, so ten redirects are followed and the eleventh fails with
// ERROR_WINHTTP_REDIRECT_FAILED.
constexpr int kMaxRedirects = 10;
// A written body is kept for a redirect that must send it again, up to this size.
constexpr std::size_t kMaxKeptBody = 1 << 20;

// Once stored, `access` is either NO_PROXY or NAMED_PROXY; `list` and `bypass` are used only with
// NAMED_PROXY.
struct ProxySetting {
  win::DWORD access = win::WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::string list;
  std::string bypass;
};

// Its timeouts are copied into each request when the request is opened, so later changes here
// affect only requests opened afterwards.
class SessionObject : public KernelObject {
 public:
  std::string agent;
  ProxySetting proxy;
  Timeouts timeouts;
};

// Holds its session through a shared pointer, so closing the session handle does not end the
// session while connections still use it. The host is stored without brackets.
class ConnectObject : public KernelObject {
 public:
  std::shared_ptr<SessionObject> session;
  std::string host;
  win::INTERNET_PORT port = 0;
};

// The host is stored without brackets. The path starts with '/' and can carry the query.
struct Target {
  bool secure = false;
  std::string host;
  std::uint16_t port = 80;
  std::string path = "/";
};

// `verb` and `target` keep what the request was opened with. `current` and `current_verb` start
// from them on each send and change as redirects are followed.
class RequestObject : public KernelObject {
 public:
  enum class State { kOpen, kSent, kResponded };

  std::shared_ptr<ConnectObject> connect;
  std::string verb;
  Target target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<ProxySetting> proxy;  // WINHTTP_OPTION_PROXY on the request
  win::DWORD redirect_policy = win::WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  Timeouts timeouts;

  // Moves from kOpen to kSent on a successful send and to kResponded on a successful receive. A
  // failed receive goes back to kOpen.
  State state = State::kOpen;
  Stream stream;
  Target current;
  std::string current_verb;
  bool through_proxy = false;  // plain HTTP through a proxy: absolute request targets
  // Holds the declared Content-Length, or otherwise the larger of the total length and the
  // optional length given to the send call.
  std::uint64_t body_expected = 0;
  // Keeps the body bytes already sent so they can be sent again on a 307 or 308 redirect. The copy
  // stops growing past kMaxKeptBody, and `body_copy_complete` is then cleared.
  std::string body_copy;
  bool body_copy_complete = true;
  ResponseHead head;
  BodyDecoder decoder;
  std::string leftover;  // connection bytes read past the head
  // `pending_offset` counts the bytes of `pending` already handed to the caller.
  std::string pending;   // decoded body bytes not yet read
  std::size_t pending_offset = 0;
  bool body_end = false;
};

// --- helpers ------------------------------------------------------------

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compares names with ASCII case folding, so "content-type" matches "Content-Type".
bool SameName(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

win::BOOL Fail(win::DWORD code) { return platform::Fail(code); }

// Callers treat an empty result as "not this kind of handle" and then ask LookupHandle to tell a
// wrong type apart from an unknown handle.
template <typename T>
std::shared_ptr<T> Object(win::HINTERNET h) {
  return HandleAs<T>(h);
}

// Returns the first header whose name matches.
std::optional<std::string> HeaderOf(const std::vector<std::pair<std::string, std::string>>& headers,
                                    const std::string& name) {
  for (const auto& [k, v] : headers)
    if (SameName(k, name)) return v;
  return std::nullopt;
}

// Removes every header of that name, not just the first.
void RemoveHeader(std::vector<std::pair<std::string, std::string>>& headers, const std::string& name) {
  headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, name); }),
                headers.end());
}

// Puts brackets around any host that contains a colon and leaves out the port when it is the
// scheme's default. For example, host "::1" with port 8443 over TLS gives "[::1]:8443", and
// "example.org" on port 80 over plain HTTP gives "example.org".
std::string HostHeader(const Target& t) {
  const bool default_port = t.port == (t.secure ? 443 : 80);
  const std::string host = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
  return default_port ? host : host + ":" + std::to_string(t.port);
}

// Holds offsets and lengths in UTF-16 units into the URL being cracked. User and password stay at
// zero length when the URL has none, and the host keeps any brackets.
struct CrackedUrl {
  bool secure = false;
  std::size_t scheme_begin = 0, scheme_len = 0;
  std::size_t user_begin = 0, user_len = 0;
  std::size_t pass_begin = 0, pass_len = 0;
  std::size_t host_begin = 0, host_len = 0;
  std::uint16_t port = 0;
  std::size_t path_begin = 0, path_len = 0;
  std::size_t extra_begin = 0, extra_len = 0;
};

win::DWORD Crack(std::u16string_view url, CrackedUrl& c) {
  const auto sep = url.find(u"://");
  if (sep == std::u16string_view::npos || sep == 0) return win::ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
  const std::string scheme = Lower(Utf16To8(url.substr(0, sep)));
  if (scheme == "https") {
    c.secure = true;
  } else if (scheme != "http") {
    return win::ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
  }
  c.scheme_begin = 0;
  c.scheme_len = sep;
  const std::size_t auth_begin = sep + 3;
  std::size_t auth_end = url.find_first_of(u"/?#", auth_begin);
  if (auth_end == std::u16string_view::npos) auth_end = url.size();
  std::u16string_view auth = url.substr(auth_begin, auth_end - auth_begin);
  std::size_t host_off = 0;
  if (const auto at = auth.rfind(u'@'); at != std::u16string_view::npos) {
    const auto colon = auth.substr(0, at).find(u':');
    c.user_begin = auth_begin;
    c.user_len = colon == std::u16string_view::npos ? at : colon;
    if (colon != std::u16string_view::npos) {
      c.pass_begin = auth_begin + colon + 1;
      c.pass_len = at - colon - 1;
    }
    host_off = at + 1;
  }
  std::u16string_view hostport = auth.substr(host_off);
  std::size_t host_len = hostport.size();
  c.port = c.secure ? 443 : 80;
  std::size_t search_from = 0;
  if (!hostport.empty() && hostport[0] == u'[') {
    const auto close = hostport.find(u']');
    if (close == std::u16string_view::npos) return win::ERROR_WINHTTP_INVALID_URL;
    // Starting the search at ']' keeps the colons inside an IPv6 literal from being taken for the
    // port separator.
    search_from = close;
  }
  if (const auto colon = hostport.find(u':', search_from); colon != std::u16string_view::npos) {
    host_len = colon;
    const std::u16string_view digits = hostport.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return win::ERROR_WINHTTP_INVALID_URL;
    unsigned long v = 0;
    for (char16_t d : digits) {
      if (d < u'0' || d > u'9') return win::ERROR_WINHTTP_INVALID_URL;
      v = v * 10 + (d - u'0');
    }
    if (v == 0 || v > 65535) return win::ERROR_WINHTTP_INVALID_URL;
    c.port = static_cast<std::uint16_t>(v);
  }
  if (host_len == 0) return win::ERROR_WINHTTP_INVALID_URL;
  c.host_begin = auth_begin + host_off;
  c.host_len = host_len;
  c.path_begin = auth_end;
  // The extra part begins at the '?' or '#' itself, and the path ends just before it.
  std::size_t extra = url.find_first_of(u"?#", auth_end);
  if (extra == std::u16string_view::npos) extra = url.size();
  c.path_len = extra - auth_end;
  c.extra_begin = extra;
  c.extra_len = url.size() - extra;
  return 0;
}

// Hands out one URL part as WinHttpCrackUrl does.
bool Give(std::u16string_view url, std::size_t begin, std::size_t len, win::LPWSTR& ptr, win::DWORD& cap) {
  if (cap == 0 && ptr == nullptr) return true;  // not asked for
  if (ptr == nullptr) {
    ptr = const_cast<win::LPWSTR>(url.data() + begin);
    cap = static_cast<win::DWORD>(len);
    return true;
  }
  if (cap <= len) {
    cap = static_cast<win::DWORD>(len + 1);
    return false;
  }
  std::memcpy(ptr, url.data() + begin, len * sizeof(char16_t));
  ptr[len] = 0;
  cap = static_cast<win::DWORD>(len);
  return true;
}

std::optional<Target> TargetOfUrl(const std::string& url) {
  const std::u16string w = Utf8To16(url);
  CrackedUrl c;
  if (Crack(w, c) != 0) return std::nullopt;
  Target t;
  t.secure = c.secure;
  t.host = Utf16To8(w.substr(c.host_begin, c.host_len));
  if (t.host.size() > 2 && t.host.front() == '[' && t.host.back() == ']') t.host = t.host.substr(1, t.host.size() - 2);
  t.port = c.port;
  t.path = Utf16To8(w.substr(c.path_begin));
  if (t.path.empty() || t.path[0] != '/') t.path = "/" + t.path;
  return t;
}

// Where a Location header sends a request from `from`.
std::optional<Target> Resolve(const Target& from, const std::string& location) {
  const std::string lower = Lower(location);
  if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) return TargetOfUrl(location);
  if (location.rfind("//", 0) == 0) return TargetOfUrl((from.secure ? "https:" : "http:") + location);
  if (location.find("://") != std::string::npos) return std::nullopt;  // another scheme
  Target t = from;
  if (!location.empty() && location[0] == '/') {
    t.path = location;
  } else {
    std::string base = from.path.substr(0, from.path.find_first_of("?#"));
    base = base.substr(0, base.rfind('/') + 1);
    t.path = base + location;
  }
  return t;
}

// A proxy option set on the request replaces the session's setting entirely, including its bypass
// list.
std::optional<ProxyServer> ProxyFor(const RequestObject& r, const Target& t) {
  const ProxySetting& s = r.proxy ? *r.proxy : r.connect->session->proxy;
  if (s.access != win::WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::nullopt;
  return PickProxy(s.list, s.bypass, t.secure, t.host);
}

// The head ends at whichever comes first, CRLF CRLF or LF LF. Bytes after the head stay in
// `buffered` for the body decoder. A close before the head is complete gives
// ERROR_WINHTTP_CONNECTION_ERROR.
win::DWORD ReadHead(Stream& stream, std::string& buffered, std::string& head_text, win::DWORD timeout_ms,
                    bool& got_any) {
  got_any = !buffered.empty();
  for (;;) {
    auto end = buffered.find("\r\n\r\n");
    std::size_t end_len = 4;
    if (const auto lf = buffered.find("\n\n"); lf != std::string::npos && (end == std::string::npos || lf < end)) {
      end = lf;
      end_len = 2;
    }
    if (end != std::string::npos) {
      head_text = buffered.substr(0, end + end_len);
      buffered.erase(0, end + end_len);
      return 0;
    }
    if (buffered.size() > kMaxHeadBytes) return win::ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    char buf[8192];
    std::size_t got = 0;
    if (win::DWORD e = stream.ReadSome(buf, sizeof buf, got, timeout_ms); e != 0) return e;
    if (got == 0) return win::ERROR_WINHTTP_CONNECTION_ERROR;
    got_any = true;
    buffered.append(buf, got);
  }
}

// Opens the connection for the request's current target and sends its head.
win::DWORD Dispatch(RequestObject& r, const void* optional, std::size_t optional_size) {
  r.stream.Close();
  r.head = ResponseHead{};
  r.leftover.clear();
  r.pending.clear();
  r.pending_offset = 0;
  r.body_end = false;
  const Target& t = r.current;
  const auto proxy = ProxyFor(r, t);
  // Through a tunnel the HTTPS request looks like a direct one, so only plain HTTP uses the
  // absolute form.
  r.through_proxy = proxy.has_value() && !t.secure;
  if (proxy) {
    if (win::DWORD e = r.stream.Connect(proxy->host, proxy->port, r.timeouts.connect); e != 0) return e;
    if (t.secure) {
      const std::string host = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
      const std::string authority = host + ":" + std::to_string(t.port);
      std::string connect = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
      if (!r.connect->session->agent.empty()) connect += "User-Agent: " + r.connect->session->agent + "\r\n";
      connect += "\r\n";
      if (win::DWORD e = r.stream.WriteAll(connect.data(), connect.size(), r.timeouts.send); e != 0) return e;
      std::string buffered, head_text;
      bool got_any = false;
      if (ReadHead(r.stream, buffered, head_text, r.timeouts.receive, got_any) != 0)
        return win::ERROR_WINHTTP_CANNOT_CONNECT;
      ResponseHead answer;
      if (!ParseResponseHead(head_text, answer) || answer.status / 100 != 2 || !buffered.empty())
        return win::ERROR_WINHTTP_CANNOT_CONNECT;
    }
  } else {
    if (win::DWORD e = r.stream.Connect(t.host, t.port, r.timeouts.connect); e != 0) return e;
  }
  if (t.secure) {
    // The TLS handshake uses the connect timeout and checks the certificate against the target
    // host, not the proxy.
    if (win::DWORD e = r.stream.StartTls(t.host, r.timeouts.connect); e != 0) return e;
  }
  std::string head = r.current_verb + " ";
  head += r.through_proxy ? "http://" + HostHeader(t) + t.path : t.path;
  head += " HTTP/1.1\r\nConnection: Keep-Alive\r\n";
  for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
  if (!r.connect->session->agent.empty() && !HeaderOf(r.headers, "User-Agent"))
    head += "User-Agent: " + r.connect->session->agent + "\r\n";
  // Adds a length when the caller gave none and there is a body or the verb is POST or PUT, so a
  // POST without a body sends "Content-Length: 0".
  if (!HeaderOf(r.headers, "Content-Length") &&
      (r.body_expected > 0 || r.current_verb == "POST" || r.current_verb == "PUT"))
    head += "Content-Length: " + std::to_string(r.body_expected) + "\r\n";
  if (!HeaderOf(r.headers, "Host")) head += "Host: " + HostHeader(t) + "\r\n";
  head += "\r\n";
  if (win::DWORD e = r.stream.WriteAll(head.data(), head.size(), r.timeouts.send); e != 0) return e;
  // Only the first body bytes go out here; any further bytes come later through WinHttpWriteData.
  if (optional_size > 0) {
    if (win::DWORD e = r.stream.WriteAll(optional, optional_size, r.timeouts.send); e != 0) return e;
  }
  return 0;
}

// Reads decoded body bytes into `pending` until some are there or the body ended.
win::DWORD Fill(RequestObject& r) {
  // Resets the buffer once it has been fully read, so it does not keep growing across calls.
  if (r.pending_offset >= r.pending.size()) {
    r.pending.clear();
    r.pending_offset = 0;
  }
  if (!r.leftover.empty()) {
    std::string bytes;
    bytes.swap(r.leftover);
    const auto st = r.decoder.Feed(bytes.data(), bytes.size(), r.pending);
    if (st == BodyDecoder::Status::kBad) return win::ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    if (st == BodyDecoder::Status::kDone) r.body_end = true;
  }
  // Catches bodies that need no reading at all: no body, or a length that has already reached
  // zero.
  if (r.decoder.Done()) r.body_end = true;
  while (r.pending.empty() && !r.body_end) {
    char buf[16384];
    std::size_t got = 0;
    if (win::DWORD e = r.stream.ReadSome(buf, sizeof buf, got, r.timeouts.receive); e != 0) return e;
    if (got == 0) {
      if (!r.decoder.CompleteAtClose()) return win::ERROR_WINHTTP_CONNECTION_ERROR;
      r.body_end = true;
      break;
    }
    const auto st = r.decoder.Feed(buf, got, r.pending);
    if (st == BodyDecoder::Status::kBad) return win::ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    if (st == BodyDecoder::Status::kDone) r.body_end = true;
  }
  if (r.body_end) r.stream.Close();
  return 0;
}

// Reads the final head, skipping 1xx interim answers other than 101, and chooses the body decoder
// from the status and the verb. It then follows redirects while the policy allows. A redirect
// without a usable Location, one to another scheme, or one from HTTPS to HTTP that the policy
// refuses becomes the final response rather than an error.
win::DWORD Receive(RequestObject& r) {
  for (int redirects = 0;; ++redirects) {
    std::string head_text;
    for (;;) {
      bool got_any = false;
      if (win::DWORD e = ReadHead(r.stream, r.leftover, head_text, r.timeouts.receive, got_any); e != 0) return e;
      if (!ParseResponseHead(head_text, r.head)) return win::ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
      if (r.head.status >= 100 && r.head.status < 200 && r.head.status != 101) continue;  // interim answers
      break;
    }
    bool bad = false;
    r.decoder = DecoderFor(r.head, r.current_verb, bad);
    if (bad) return win::ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    const int s = r.head.status;
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    const auto location = r.head.Header("Location");
    if (!redirect || !location || r.redirect_policy == win::WINHTTP_OPTION_REDIRECT_POLICY_NEVER) return 0;
    const auto next = Resolve(r.current, *location);
    if (!next) return 0;
    if (r.current.secure && !next->secure &&
        r.redirect_policy != win::WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS)
      return 0;
    if (redirects >= kMaxRedirects) return win::ERROR_WINHTTP_REDIRECT_FAILED;
    // A 301, 302 or 303 turns any verb other than GET or HEAD into a GET without a body, and drops
    // its Content-Length and Content-Type. A 307 or 308 keeps the verb and the body; for example,
    // a POST answered by 303 is sent again as a GET.
    const bool keep_method = s == 307 || s == 308;
    if (!keep_method && r.current_verb != "GET" && r.current_verb != "HEAD") {
      r.current_verb = "GET";
      r.body_expected = 0;
      r.body_copy.clear();
      r.body_copy_complete = true;
      RemoveHeader(r.headers, "Content-Length");
      RemoveHeader(r.headers, "Content-Type");
    }
    // The whole body must have been kept. For example, a declared length of 100 with only 60 bytes
    // written fails here.
    if (r.body_expected > 0 && (!r.body_copy_complete || r.body_copy.size() != r.body_expected))
      return win::ERROR_WINHTTP_REDIRECT_FAILED;  // the body cannot be sent again
    r.current = *next;
    const std::string body = r.body_copy;
    // Each redirect is sent on a new connection, and the next pass of the loop reads its head.
    if (win::DWORD e = Dispatch(r, body.data(), body.size()); e != 0) return e;
  }
}

// Raw headers, status code and status text come straight from the parsed head. Content type,
// content length, location and custom names use the first matching header. `found` is false for
// levels that are not handled and for headers that are absent.
std::u16string HeaderText(const RequestObject& r, win::DWORD level, win::LPCWSTR name, bool& found) {
  found = true;
  switch (level) {
    case win::WINHTTP_QUERY_RAW_HEADERS_CRLF:
      return Utf8To16(r.head.raw);
    case win::WINHTTP_QUERY_STATUS_CODE:
      return Utf8To16(std::to_string(r.head.status));
    case win::WINHTTP_QUERY_STATUS_TEXT:
      return Utf8To16(r.head.status_text);
    default:
      break;
  }
  std::string header;
  switch (level) {
    case win::WINHTTP_QUERY_CONTENT_TYPE: header = "Content-Type"; break;
    case win::WINHTTP_QUERY_CONTENT_LENGTH: header = "Content-Length"; break;
    case win::WINHTTP_QUERY_LOCATION: header = "Location"; break;
    case win::WINHTTP_QUERY_CUSTOM: header = name != nullptr ? Utf16To8(name) : std::string(); break;
    default: found = false; return {};
  }
  const auto v = r.head.Header(header);
  found = v.has_value();
  return v ? Utf8To16(*v) : std::u16string();
}

// The zero-filled allocation is one unit longer than the text, so the copy ends with a NUL. The
// caller owns the returned memory.
win::LPWSTR GlobalText(const std::string& text) {
  const std::u16string w = Utf8To16(text);
  auto* p = static_cast<win::LPWSTR>(win::GlobalAlloc(win::GMEM_ZEROINIT, (w.size() + 1) * sizeof(char16_t)));
  if (p != nullptr) std::memcpy(p, w.data(), w.size() * sizeof(char16_t));
  return p;
}

// Queries twice, first for the size and then for the data. Only REG_SZ and REG_EXPAND_SZ values
// are accepted, and REG_EXPAND_SZ values are not expanded. The byte size is halved to give UTF-16
// units, the text is cut at the first NUL, and an empty result counts as absent.
std::optional<std::string> RegText(win::HKEY key, const char16_t* name) {
  win::DWORD type = 0, size = 0;
  if (win::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != win::ERROR_SUCCESS) return std::nullopt;
  if ((type != win::REG_SZ && type != win::REG_EXPAND_SZ) || size < 2) return std::nullopt;
  std::u16string w(size / 2, u'\0');
  if (win::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<win::BYTE*>(w.data()), &size) !=
      win::ERROR_SUCCESS)
    return std::nullopt;
  w.resize(std::min<std::size_t>(w.size(), size / 2));
  w = w.substr(0, w.find(u'\0'));
  if (w.empty()) return std::nullopt;
  return Utf16To8(w);
}

// A plain GET through this layer, for proxy auto-config scripts.
std::optional<std::string> FetchText(const std::shared_ptr<SessionObject>& session, const std::string& url) {
  const auto t = TargetOfUrl(url);
  if (!t) return std::nullopt;
  auto c = std::make_shared<ConnectObject>();
  c->session = session;
  c->host = t->host;
  c->port = t->port;
  RequestObject r;
  r.connect = c;
  r.verb = r.current_verb = "GET";
  r.target = r.current = *t;
  r.timeouts = session->timeouts;
  r.proxy = ProxySetting{};  // scripts are fetched directly
  if (Dispatch(r, nullptr, 0) != 0 || Receive(r) != 0 || r.head.status != 200) return std::nullopt;
  std::string text;
  for (;;) {
    if (Fill(r) != 0) return std::nullopt;
    if (r.pending.empty()) break;
    text += r.pending.substr(r.pending_offset);
    r.pending.clear();
    r.pending_offset = 0;
    // The size is checked after each append, so the text can pass 1 MiB by one fill before it is
    // refused.
    if (text.size() > (1u << 20)) return std::nullopt;
  }
  return text;
}

}  // namespace
}  // namespace platform::winhttp

namespace win {

using namespace platform::winhttp;

// Flags must be zero.
HINTERNET WinHttpOpen(LPCWSTR agent, DWORD access_type, LPCWSTR proxy, LPCWSTR proxy_bypass, DWORD flags) {
  if (flags != 0 || (access_type != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY && access_type != WINHTTP_ACCESS_TYPE_NO_PROXY &&
                     access_type != WINHTTP_ACCESS_TYPE_NAMED_PROXY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (access_type == WINHTTP_ACCESS_TYPE_NAMED_PROXY && (proxy == nullptr || *proxy == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto s = std::make_shared<SessionObject>();
  s->agent = agent != nullptr ? platform::Utf16To8(agent) : std::string();
  // The default proxy of WinHTTP itself is a direct connection on this machine.
  s->proxy.access = access_type == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? access_type : WINHTTP_ACCESS_TYPE_NO_PROXY;
  // The list and the bypass are stored even without NAMED_PROXY, but ProxyFor ignores them then.
  if (proxy != nullptr) s->proxy.list = platform::Utf16To8(proxy);
  if (proxy_bypass != nullptr) s->proxy.bypass = platform::Utf16To8(proxy_bypass);
  SetLastError(ERROR_SUCCESS);
  return platform::AddHandle(s);
}

// Values of -1 and 0 both mean no limit. The call applies to session and request handles, and a
// connect handle gives ERROR_WINHTTP_INCORRECT_HANDLE_TYPE. Requests already opened keep their own
// copy of the session's timeouts.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolve_ms, int connect_ms, int send_ms, int receive_ms) {
  if (resolve_ms < -1 || connect_ms < -1 || send_ms < -1 || receive_ms < -1) return Fail(ERROR_INVALID_PARAMETER);
  auto to_ms = [](int v) { return v <= 0 ? DWORD{0} : static_cast<DWORD>(v); };
  Timeouts t{to_ms(connect_ms), to_ms(send_ms), to_ms(receive_ms)};
  if (auto s = Object<SessionObject>(handle)) {
    s->timeouts = t;
    return TRUE;
  }
  if (auto r = Object<RequestObject>(handle)) {
    r->timeouts = t;
    return TRUE;
  }
  if (platform::LookupHandle(handle)) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
  return Fail(ERROR_INVALID_HANDLE);
}

BOOL WinHttpCrackUrl(LPCWSTR url, DWORD url_length, DWORD /*flags*/, URL_COMPONENTS* c) {
  if (url == nullptr || c == nullptr || c->dwStructSize != sizeof(URL_COMPONENTS)) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string_view u = url_length == 0 ? std::u16string_view(url) : std::u16string_view(url, url_length);
  CrackedUrl parts;
  if (DWORD e = Crack(u, parts); e != 0) return Fail(e);
  const bool want_extra = c->dwExtraInfoLength != 0 || c->lpszExtraInfo != nullptr;
  const std::size_t path_len = want_extra ? parts.path_len : parts.path_len + parts.extra_len;
  bool ok = true;
  ok &= Give(u, parts.scheme_begin, parts.scheme_len, c->lpszScheme, c->dwSchemeLength);
  ok &= Give(u, parts.host_begin, parts.host_len, c->lpszHostName, c->dwHostNameLength);
  ok &= Give(u, parts.user_begin, parts.user_len, c->lpszUserName, c->dwUserNameLength);
  ok &= Give(u, parts.pass_begin, parts.pass_len, c->lpszPassword, c->dwPasswordLength);
  ok &= Give(u, parts.path_begin, path_len, c->lpszUrlPath, c->dwUrlPathLength);
  if (want_extra) ok &= Give(u, parts.extra_begin, parts.extra_len, c->lpszExtraInfo, c->dwExtraInfoLength);
  c->nScheme = parts.secure ? INTERNET_SCHEME_HTTPS : INTERNET_SCHEME_HTTP;
  c->nPort = parts.port;
  if (!ok) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return TRUE;
}

HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD /*reserved*/) {
  auto s = Object<SessionObject>(session);
  if (!s) {
    SetLastError(platform::LookupHandle(session) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (server == nullptr || *server == 0) {
    SetLastError(ERROR_WINHTTP_INVALID_URL);
    return nullptr;
  }
  auto c = std::make_shared<ConnectObject>();
  c->session = s;
  c->host = platform::Utf16To8(server);
  // Removes brackets, so "[::1]" is stored as "::1".
  if (c->host.size() > 2 && c->host.front() == '[' && c->host.back() == ']') c->host = c->host.substr(1, c->host.size() - 2);
  c->port = port;
  SetLastError(ERROR_SUCCESS);
  return platform::AddHandle(c);
}

// The verb defaults to GET and must be printable ASCII without spaces. The object name gets a
// leading '/', and a space or control character in it is refused. INTERNET_DEFAULT_PORT becomes
// 443 or 80 depending on WINHTTP_FLAG_SECURE.
HINTERNET WinHttpOpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR object_name, LPCWSTR /*version*/,
                             LPCWSTR /*referrer*/, const WCHAR** /*accept_types*/, DWORD flags) {
  auto c = Object<ConnectObject>(connect);
  if (!c) {
    SetLastError(platform::LookupHandle(connect) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto r = std::make_shared<RequestObject>();
  r->connect = c;
  r->verb = verb != nullptr && *verb != 0 ? platform::Utf16To8(verb) : "GET";
  for (char ch : r->verb) {
    if (ch <= ' ' || ch >= 127) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  r->target.secure = (flags & WINHTTP_FLAG_SECURE) != 0;
  r->target.host = c->host;
  r->target.port = c->port != INTERNET_DEFAULT_PORT ? c->port : (r->target.secure ? 443 : 80);
  std::string path = object_name != nullptr ? platform::Utf16To8(object_name) : std::string();
  if (path.empty() || path[0] != '/') path = "/" + path;
  for (char ch : path) {
    if (static_cast<unsigned char>(ch) <= ' ') {
      SetLastError(ERROR_WINHTTP_INVALID_URL);
      return nullptr;
    }
  }
  r->target.path = path;
  r->timeouts = c->session->timeouts;
  SetLastError(ERROR_SUCCESS);
  return platform::AddHandle(r);
}

// Accepts session and request handles only. For the proxy option, NO_PROXY and DEFAULT_PROXY both
// become a direct connection, and a request stores the setting as an override of its session's.
// For the timeout options, 0xFFFFFFFF becomes 0, meaning no limit. The redirect policy is accepted
// only on a request and only up to WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS.
BOOL WinHttpSetOption(HINTERNET handle, DWORD option, void* buffer, DWORD buffer_length) {
  auto obj = platform::LookupHandle(handle);
  if (!obj) return Fail(ERROR_INVALID_HANDLE);
  auto session = std::dynamic_pointer_cast<SessionObject>(obj);
  auto request = std::dynamic_pointer_cast<RequestObject>(obj);
  if (!session && !request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
  switch (option) {
    case WINHTTP_OPTION_PROXY: {
      if (buffer == nullptr || buffer_length < sizeof(WINHTTP_PROXY_INFO)) return Fail(ERROR_INSUFFICIENT_BUFFER);
      WINHTTP_PROXY_INFO info;
      std::memcpy(&info, buffer, sizeof info);
      ProxySetting p;
      if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        if (info.lpszProxy == nullptr || *info.lpszProxy == 0) return Fail(ERROR_INVALID_PARAMETER);
        p.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        p.list = platform::Utf16To8(info.lpszProxy);
        if (info.lpszProxyBypass != nullptr) p.bypass = platform::Utf16To8(info.lpszProxyBypass);
      } else if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NO_PROXY &&
                 info.dwAccessType != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY) {
        return Fail(ERROR_INVALID_PARAMETER);
      }
      if (request) {
        request->proxy = p;
      } else {
        session->proxy = p;
      }
      return TRUE;
    }
    case WINHTTP_OPTION_REDIRECT_POLICY:
    case WINHTTP_OPTION_CONNECT_TIMEOUT:
    case WINHTTP_OPTION_SEND_TIMEOUT:
    case WINHTTP_OPTION_RECEIVE_TIMEOUT: {
      if (buffer == nullptr || buffer_length < sizeof(DWORD)) return Fail(ERROR_INSUFFICIENT_BUFFER);
      DWORD v = 0;
      std::memcpy(&v, buffer, sizeof v);
      Timeouts& t = request ? request->timeouts : session->timeouts;
      if (option == WINHTTP_OPTION_REDIRECT_POLICY) {
        if (!request || v > WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS) return Fail(ERROR_INVALID_PARAMETER);
        request->redirect_policy = v;
      } else if (option == WINHTTP_OPTION_CONNECT_TIMEOUT) {
        t.connect = v == 0xFFFFFFFFu ? 0 : v;
      } else if (option == WINHTTP_OPTION_SEND_TIMEOUT) {
        t.send = v == 0xFFFFFFFFu ? 0 : v;
      } else {
        t.receive = v == 0xFFFFFFFFu ? 0 : v;
      }
      return TRUE;
    }
    default:
      return Fail(ERROR_WINHTTP_INVALID_OPTION);
  }
}

// A length of 0xFFFFFFFF means the text ends with a NUL. Every line is parsed before any header is
// applied, so one bad line rejects the whole call without changes. Lines are split at LF, a
// trailing CR is removed and blank lines are skipped. Names must be printable ASCII without
// spaces, values must not contain CR, LF or NUL, and leading blanks are cut from values.
BOOL WinHttpAddRequestHeaders(HINTERNET request, LPCWSTR headers, DWORD length, DWORD modifiers) {
  auto r = Object<RequestObject>(request);
  if (!r) return Fail(platform::LookupHandle(request) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
  if (headers == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string_view text =
      length == 0xFFFFFFFFu ? std::u16string_view(headers) : std::u16string_view(headers, length);
  const std::string all = platform::Utf16To8(text);
  std::vector<std::pair<std::string, std::string>> parsed;
  std::size_t pos = 0;
  while (pos < all.size()) {
    auto end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return Fail(ERROR_WINHTTP_INVALID_HEADER);
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    for (char ch : name)
      if (ch <= ' ' || ch >= 127) return Fail(ERROR_WINHTTP_INVALID_HEADER);
    for (char ch : value)
      if (ch == '\r' || ch == '\n' || ch == '\0') return Fail(ERROR_WINHTTP_INVALID_HEADER);
    parsed.emplace_back(std::move(name), std::move(value));
  }
  // REPLACE removes every header of that name and adds the new one unless the value is empty, so
  // an empty value deletes the header. ADD_IF_NEW fails on an existing name, after earlier lines
  // of the same call have already been applied. The coalesce flags extend the first match; for
  // example, "Accept: a" with "Accept: b" under the comma flag gives "a, b". Otherwise a duplicate
  // is appended.
  for (auto& header : parsed) {
    const std::string& name = header.first;
    const std::string& value = header.second;
    auto it = std::find_if(r->headers.begin(), r->headers.end(), [&](const auto& h) { return SameName(h.first, name); });
    if (modifiers & WINHTTP_ADDREQ_FLAG_REPLACE) {
      RemoveHeader(r->headers, name);
      if (!value.empty()) r->headers.emplace_back(name, value);
    } else if (it != r->headers.end() && (modifiers & WINHTTP_ADDREQ_FLAG_ADD_IF_NEW)) {
      return Fail(ERROR_WINHTTP_HEADER_ALREADY_EXISTS);
    } else if (it != r->headers.end() && (modifiers & WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON)) {
      it->second += "; " + value;
    } else if (it != r->headers.end() && (modifiers & WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA)) {
      it->second += ", " + value;
    } else {
      r->headers.emplace_back(name, value);
    }
  }
  return TRUE;
}

// Starts over from the opened target and verb, so sending again ignores earlier redirects. Without
// a Content-Length header, a total length of 10 with 4 optional bytes declares 10, writes 4 now
// and leaves 6 for WinHttpWriteData.
BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headers_length, void* optional,
                        DWORD optional_length, DWORD total_length, std::uintptr_t /*context*/) {
  auto r = Object<RequestObject>(request);
  if (!r) return Fail(platform::LookupHandle(request) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
  if (headers != nullptr && headers_length != 0 &&
      !WinHttpAddRequestHeaders(request, headers, headers_length, WINHTTP_ADDREQ_FLAG_ADD))
    return FALSE;
  if (optional == nullptr) optional_length = 0;
  r->state = RequestObject::State::kOpen;
  r->current = r->target;
  r->current_verb = r->verb;
  const auto declared = HeaderOf(r->headers, "Content-Length");
  const auto declared_length = declared ? ParseLength(*declared) : std::nullopt;
  r->body_expected = declared_length ? *declared_length : std::max<std::uint64_t>(total_length, optional_length);
  r->body_copy.assign(static_cast<const char*>(optional), optional_length);
  r->body_copy_complete = true;
  if (DWORD e = Dispatch(*r, optional, optional_length); e != 0) {
    r->stream.Close();
    return Fail(e);
  }
  r->state = RequestObject::State::kSent;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Allowed only after a successful send. The bytes are not checked against the declared length. A
// failed write closes the connection, but the state stays kSent.
BOOL WinHttpWriteData(HINTERNET request, const void* buffer, DWORD to_write, DWORD* written) {
  auto r = Object<RequestObject>(request);
  if (!r) return Fail(platform::LookupHandle(request) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
  if (written != nullptr) *written = 0;
  if (r->state != RequestObject::State::kSent) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (buffer == nullptr && to_write > 0) return Fail(ERROR_INVALID_PARAMETER);
  if (DWORD e = r->stream.WriteAll(buffer, to_write, r->timeouts.send); e != 0) {
    r->stream.Close();
    return Fail(e);
  }
  if (r->body_copy.size() + to_write <= kMaxKeptBody) {
    r->body_copy.append(static_cast<const char*>(buffer), to_write);
  } else {
    r->body_copy_complete = false;
  }
  if (written != nullptr) *written = to_write;
  return TRUE;
}

// On failure the connection is closed and the request goes back to kOpen, so receiving again needs
// a new send.
BOOL WinHttpReceiveResponse(HINTERNET request, void* /*reserved*/) {
  auto r = Object<RequestObject>(request);
  if (!r) return Fail(platform::LookupHandle(request) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
  if (r->state != RequestObject::State::kSent) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (DWORD e = Receive(*r); e != 0) {
    r->stream.Close();
    r->state = RequestObject::State::kOpen;
    return Fail(e);
  }
  r->state = RequestObject::State::kResponded;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Modifier flags sit in the high 16 bits and the query level in the low 16. With a number flag,
// the text is parsed as decimal; for example, status "404" gives 404, and the 32-bit form keeps
// only the low bits. Without one, the length is in bytes: a buffer that is too small gets the size
// including the NUL, and success reports the size without it. For example, "text/html" needs 20
// bytes and reports 18.
BOOL WinHttpQueryHeaders(HINTERNET request, DWORD info_level, LPCWSTR name, void* buffer, DWORD* buffer_length,
                         DWORD* /*index*/) {
  auto r = Object<RequestObject>(request);
  if (!r) return Fail(platform::LookupHandle(request) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
  if (buffer_length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (r->state != RequestObject::State::kResponded) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  const DWORD modifiers = info_level & 0xFFFF0000u;
  const DWORD level = info_level & 0xFFFFu;
  bool found = false;
  const std::u16string text = HeaderText(*r, level, name, found);
  if (!found) return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
  if (modifiers & (WINHTTP_QUERY_FLAG_NUMBER | WINHTTP_QUERY_FLAG_NUMBER64)) {
    const bool wide = (modifiers & WINHTTP_QUERY_FLAG_NUMBER64) != 0;
    const DWORD need = wide ? 8 : 4;
    if (buffer == nullptr || *buffer_length < need) {
      *buffer_length = need;
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    const auto v = ParseLength(platform::Utf16To8(text));
    if (!v) return Fail(ERROR_WINHTTP_INVALID_HEADER);
    if (wide) {
      const std::uint64_t n = *v;
      std::memcpy(buffer, &n, 8);
    } else {
      const DWORD n = static_cast<DWORD>(*v);
      std::memcpy(buffer, &n, 4);
    }
    *buffer_length = need;
    return TRUE;
  }
  const DWORD need = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  if (buffer == nullptr || *buffer_length < need) {
    *buffer_length = need;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.c_str(), need);
  *buffer_length = need - sizeof(char16_t);
  return TRUE;
}

// Reads more only when everything pending has been handed out. A result of TRUE with 0 available
// means the body has ended. The count is capped at 0x7FFFFFFF.
BOOL WinHttpQueryDataAvailable(HINTERNET request, DWORD* available) {
  auto r = Object<RequestObject>(request);
  if (!r) return Fail(platform::LookupHandle(request) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
  if (available != nullptr) *available = 0;
  if (r->state != RequestObject::State::kResponded) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (r->pending_offset >= r->pending.size()) {
    if (DWORD e = Fill(*r); e != 0) {
      r->stream.Close();
      return Fail(e);
    }
  }
  if (available != nullptr)
    *available = static_cast<DWORD>(std::min<std::size_t>(r->pending.size() - r->pending_offset, 0x7FFFFFFF));
  return TRUE;
}

// Fills at most once per call and copies only what is pending, so it can return fewer bytes than
// asked for. Zero bytes with TRUE means the body has ended.
BOOL WinHttpReadData(HINTERNET request, void* buffer, DWORD to_read, DWORD* read) {
  auto r = Object<RequestObject>(request);
  if (!r) return Fail(platform::LookupHandle(request) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
  if (read != nullptr) *read = 0;
  if (r->state != RequestObject::State::kResponded) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (buffer == nullptr && to_read > 0) return Fail(ERROR_INVALID_PARAMETER);
  if (r->pending_offset >= r->pending.size()) {
    if (DWORD e = Fill(*r); e != 0) {
      r->stream.Close();
      return Fail(e);
    }
  }
  const std::size_t n = std::min<std::size_t>(to_read, r->pending.size() - r->pending_offset);
  if (n > 0) std::memcpy(buffer, r->pending.data() + r->pending_offset, n);
  r->pending_offset += n;
  if (read != nullptr) *read = static_cast<DWORD>(n);
  return TRUE;
}

// Removes only the table entry. An object still held elsewhere stays alive, such as a connection
// referred to by an open request.
BOOL WinHttpCloseHandle(HINTERNET handle) {
  auto obj = platform::LookupHandle(handle);
  if (!obj) return Fail(ERROR_INVALID_HANDLE);
  if (!std::dynamic_pointer_cast<SessionObject>(obj) && !std::dynamic_pointer_cast<ConnectObject>(obj) &&
      !std::dynamic_pointer_cast<RequestObject>(obj))
    return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
  platform::RemoveHandle(handle);
  return TRUE;
}

// A missing settings key counts as success with an empty configuration. The auto-config URL is
// read whether or not the proxy is enabled; the server and the bypass list are read only when
// ProxyEnable is a non-zero REG_DWORD. Each string is allocated by GlobalText.
BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
  if (config == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *config = WINHTTP_CURRENT_USER_IE_PROXY_CONFIG{};
  HKEY key = nullptr;
  const LSTATUS open = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                     0, KEY_READ, &key);
  if (open == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) return TRUE;  // nothing configured
  if (open != ERROR_SUCCESS) return Fail(static_cast<DWORD>(open));
  DWORD type = 0, enabled = 0, size = sizeof enabled;
  const bool proxy_on = RegQueryValueExW(key, u"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enabled),
                                         &size) == ERROR_SUCCESS &&
                        type == REG_DWORD && enabled != 0;
  if (auto url = RegText(key, u"AutoConfigURL")) config->lpszAutoConfigUrl = GlobalText(*url);
  if (proxy_on) {
    if (auto server = RegText(key, u"ProxyServer")) config->lpszProxy = GlobalText(*server);
    if (auto bypass = RegText(key, u"ProxyOverride")) config->lpszProxyBypass = GlobalText(*bypass);
  }
  RegCloseKey(key);
  return TRUE;
}

// The URL only has to be http or https; a constant script gives the same answer for every URL.
// Only the config-URL mode is served. The script is fetched directly, its constant answer is read,
// and the first entry is used: DIRECT becomes NO_PROXY, and a server becomes NAMED_PROXY with that
// server and no bypass list.
BOOL WinHttpGetProxyForUrl(HINTERNET session, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                           WINHTTP_PROXY_INFO* proxy_info) {
  auto s = Object<SessionObject>(session);
  if (!s) return Fail(platform::LookupHandle(session) ? ERROR_WINHTTP_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
  if (url == nullptr || options == nullptr || proxy_info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!TargetOfUrl(platform::Utf16To8(url))) return Fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  const bool config_url = (options->dwFlags & WINHTTP_AUTOPROXY_CONFIG_URL) != 0 && options->lpszAutoConfigUrl != nullptr;
  if (!config_url) return Fail(ERROR_WINHTTP_AUTODETECTION_FAILED);  // no detection service answers here
  const auto script = FetchText(s, platform::Utf16To8(options->lpszAutoConfigUrl));
  if (!script) return Fail(ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT);
  const auto answer = ConstantPacAnswer(*script);
  const auto proxy = answer ? FirstPacProxy(*answer) : std::nullopt;
  if (!proxy) return Fail(ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT);
  *proxy_info = WINHTTP_PROXY_INFO{};
  if (proxy->empty()) {
    proxy_info->dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  } else {
    proxy_info->dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    proxy_info->lpszProxy = GlobalText(*proxy);
  }
  return TRUE;
}

}  // namespace win
