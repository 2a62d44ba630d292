// The WinHTTP layer against the local service: staged calls, failure points
// and their error numbers, raw headers, bodies, redirects, proxies.
#include <gtest/gtest.h>

#include <string>

#include "platform/internal/utf.h"
#include "platform/registry_admin.h"
#include "platform/win/error.h"
#include "platform/win/global_memory.h"
#include "platform/win/registry.h"
#include "platform/winhttp/winhttp.h"
#include "tests/http/http_fixture.h"

namespace {

using namespace win;
using testing_support::kServiceHost;

// One request through the staged calls; each stage's error is kept.
struct Exchange {
  // The three handles are nested: the request comes from the connection, which comes from the
  // session. The destructor closes them innermost first.
  HINTERNET session = nullptr, connect = nullptr, request = nullptr;
  // Run sets at most one of these, naming the stage that stopped it; all stay 0 when it succeeds.
  DWORD send_error = 0, receive_error = 0, read_error = 0;
  std::string body;

  // Patient time-outs; cases about the receive time-out shorten that one.
  Exchange(const std::string& host, const char16_t* verb, const std::u16string& path,
           DWORD receive_timeout = http_test::kPatientMs) {
    // The agent string passed here becomes the User-Agent that the service records.
    session = WinHttpOpen(u"layer-test", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    constexpr int kPatient = static_cast<int>(http_test::kPatientMs);
    // A resolve time-out of 0 means no limit. Connect and send get the patient value, and receive
    // gets the one passed in.
    WinHttpSetTimeouts(session, 0, kPatient, kPatient, static_cast<int>(receive_timeout));
    connect = WinHttpConnect(session, platform::Utf8To16(host).c_str(), INTERNET_DEFAULT_HTTPS_PORT, 0);
    // WINHTTP_FLAG_SECURE makes the request HTTPS on port 443, so certificate checks happen at
    // send.
    request = WinHttpOpenRequest(connect, verb, path.c_str(), nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE);
  }
  ~Exchange() {
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connect);
    WinHttpCloseHandle(session);
  }
  bool Run(const std::string& post_body = "") {
    // The total length is announced at send, and the body follows through WinHttpWriteData. An
    // empty body sends nothing more.
    if (!WinHttpSendRequest(request, nullptr, 0, nullptr, 0, static_cast<DWORD>(post_body.size()), 0)) {
      send_error = GetLastError();
      return false;
    }
    if (!post_body.empty()) {
      DWORD written = 0;
      EXPECT_TRUE(WinHttpWriteData(request, post_body.data(), static_cast<DWORD>(post_body.size()), &written));
    }
    if (!WinHttpReceiveResponse(request, nullptr)) {
      receive_error = GetLastError();
      return false;
    }
    // Reads until WinHttpQueryDataAvailable reports zero bytes, which marks the end of the body. A
    // failure while querying counts as a read error.
    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request, &available)) {
        read_error = GetLastError();
        return false;
      }
      if (available == 0) return true;
      // Each read asks for exactly the bytes reported available, and only the count actually read
      // is appended.
      std::string chunk(available, '\0');
      DWORD read = 0;
      EXPECT_TRUE(WinHttpReadData(request, chunk.data(), available, &read));
      body.append(chunk.data(), read);
    }
  }
  // Two calls. The first has no buffer, fails with ERROR_INSUFFICIENT_BUFFER and gives the size in
  // bytes with the NUL. The second fills that many UTF-16 units and returns the size without the
  // NUL: "200" needs 8 bytes, then reports 6.
  std::u16string Header(DWORD level) {
    DWORD size = 0;
    EXPECT_FALSE(WinHttpQueryHeaders(request, level, nullptr, nullptr, &size, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::u16string text(size / 2, u'\0');
    EXPECT_TRUE(WinHttpQueryHeaders(request, level, nullptr, text.data(), &size, nullptr));
    EXPECT_EQ(size, text.size() * 2 - 2);  // the NUL is not counted on success
    text.resize(size / 2);
    return text;
  }
};

class WinHttpLayerTest : public http_test::HttpTest {};

TEST_F(WinHttpLayerTest, CrackUrlHandsOutThePartsAsAsked) {
  const std::u16string url = u"https://Host.Example:8443/a/b?x=1#f";
  WCHAR host[16];
  WCHAR path[64];
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  // A scheme length of -1 with no buffer asks for a pointer into the URL instead of a copy.
  c.dwSchemeLength = static_cast<DWORD>(-1);
  c.lpszHostName = host;
  // A host buffer of 16 units: "Host.Example" (12 plus the NUL) fits, while the 23-character host
  // below needs 24 and fails.
  c.dwHostNameLength = 16;
  c.lpszUrlPath = path;
  c.dwUrlPathLength = 64;
  ASSERT_TRUE(WinHttpCrackUrl(url.c_str(), 0, 0, &c));
  EXPECT_EQ(c.lpszScheme, url.data());  // a pointer into the URL
  EXPECT_EQ(c.dwSchemeLength, 5u);
  EXPECT_EQ(c.nScheme, INTERNET_SCHEME_HTTPS);
  EXPECT_EQ(std::u16string(host), u"Host.Example");
  EXPECT_EQ(c.nPort, 8443);
  EXPECT_EQ(std::u16string(path), u"/a/b?x=1#f");  // without the extra-info part the query stays in the path

  struct Case {
    const char16_t* url;
    DWORD error;
  };
  // Each URL fails for its own reason: an unknown scheme, no scheme, an empty host, a port above
  // 65535, or a host longer than the 16-unit buffer.
  for (const Case& k : {Case{u"ftp://h/x", ERROR_WINHTTP_UNRECOGNIZED_SCHEME}, Case{u"no scheme", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
                        Case{u"https:///x", ERROR_WINHTTP_INVALID_URL}, Case{u"http://h:99999/", ERROR_WINHTTP_INVALID_URL},
                        Case{u"http://a-much-longer-host-name/", ERROR_INSUFFICIENT_BUFFER}}) {
    URL_COMPONENTS p{};
    p.dwStructSize = sizeof p;
    p.lpszHostName = host;
    p.dwHostNameLength = 16;
    EXPECT_FALSE(WinHttpCrackUrl(k.url, 0, 0, &p)) << platform::Utf16To8(k.url);
    EXPECT_EQ(GetLastError(), k.error) << platform::Utf16To8(k.url);
  }
  URL_COMPONENTS plain{};
  plain.dwStructSize = sizeof plain;
  // With no port in the URL, http gets 80.
  ASSERT_TRUE(WinHttpCrackUrl(u"http://h", 0, 0, &plain));
  EXPECT_EQ(plain.nPort, 80);
}

// Each host meets a different failure, and each fails at send. One is mapped to the service, whose
// certificate names another host. One is mapped to a closed port, and one to a name that cannot
// resolve.
TEST_F(WinHttpLayerTest, ConnectionAndCertificateFailuresSurfaceAtSend) {
  Serve({{"answers", {{{"body", "ok"}}}}});
  // A wrongly named certificate, an unknown CA, nothing listening, no such host.
  Map("wrong.kelvars.test:443", service_->port());
  Map("closed.kelvars.test:443", ClosedPort());
  // This entry maps straight to an unresolvable name rather than to a local port.
  EditMachine([](nlohmann::json& d) { d["network"]["hosts"]["gone.kelvars.test:443"] = "no-such-host.invalid:443"; });
  struct Case {
    std::string host;
    DWORD error;
  };
  for (const Case& k : {Case{"wrong.kelvars.test", ERROR_WINHTTP_SECURE_FAILURE},
                        Case{"closed.kelvars.test", ERROR_WINHTTP_CANNOT_CONNECT},
                        Case{"gone.kelvars.test", ERROR_WINHTTP_NAME_NOT_RESOLVED}}) {
    Exchange x(k.host, u"GET", u"/");
    EXPECT_FALSE(x.Run());
    EXPECT_EQ(x.send_error, k.error) << k.host;
    // Nothing was received, so there are no headers to ask for.
    DWORD size = 0;
    EXPECT_FALSE(WinHttpQueryHeaders(x.request, WINHTTP_QUERY_STATUS_CODE, nullptr, nullptr, &size, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  }
  // These failures stop before any HTTP request, so the service records none.
  EXPECT_TRUE(service_->Requests().empty()) << nlohmann::json(service_->Requests()).dump();

  // Without the test CA only system CAs are trusted, so the service's certificate, issued by the
  // test CA, fails at send.
  EditMachine([](nlohmann::json& d) { d["network"].erase("ca_file"); });  // only the system CAs
  Exchange untrusted(kServiceHost, u"GET", u"/");
  EXPECT_FALSE(untrusted.Run());
  EXPECT_EQ(untrusted.send_error, ERROR_WINHTTP_SECURE_FAILURE);
}

// Three framings of the same 20 bytes: a lower-case length header, chunks of 3 bytes (six of 3 and
// one of 2), and an end at close. The raw headers keep the names' case as sent and end with the
// blank line.
TEST_F(WinHttpLayerTest, HeadersComeAsReceivedAndBodiesAreDecodedByTheirFraming) {
  auto& svc = Serve({{"answers", nlohmann::json::array()}});
  const std::string body = "0123456789abcdefghij";
  struct Case {
    nlohmann::json answer;
    std::string header_line;
  };
  for (const Case& k :
       {Case{{{"body", body}, {"length_header", "content-length"}}, "content-length: 20\r\n"},
        Case{{{"body", body}, {"framing", "chunked"}, {"chunk_size", 3}}, "Transfer-Encoding: chunked\r\n"},
        Case{{{"body", body}, {"framing", "close"}, {"headers", {{"X-Kind", "Close"}}}}, "X-Kind: Close\r\n"}}) {
    svc.SetScript({{"answers", {k.answer}}});
    Exchange x(kServiceHost, u"GET", u"/file");
    ASSERT_TRUE(x.Run()) << k.header_line;
    EXPECT_EQ(x.body, body);
    // WINHTTP_QUERY_RAW_HEADERS_CRLF returns the status line and every header line as received.
    const std::string raw = platform::Utf16To8(x.Header(WINHTTP_QUERY_RAW_HEADERS_CRLF));
    EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
    EXPECT_NE(raw.find(k.header_line), std::string::npos) << raw;
    EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");
    EXPECT_EQ(x.Header(WINHTTP_QUERY_STATUS_CODE), u"200");
  }
}

// Two length values that disagree fail at receive with ERROR_WINHTTP_INVALID_SERVER_RESPONSE and
// no body, whatever their order or the framing. Equal values pass, even written as "20" and "020"
// under names in different case.
TEST_F(WinHttpLayerTest, DifferingContentLengthsAreAnInvalidResponse) {
  auto& svc = Serve({{"answers", nlohmann::json::array()}});
  const std::string body = "0123456789abcdefghij";
  using Lines = std::vector<std::vector<std::string>>;
  struct Case {
    Lines lengths;        // length header lines as sent
    std::string framing;  // "length" adds the service's own "Content-Length: 20" after them
    DWORD receive_error;
  };
  for (const Case& k :
       {Case{{{"Content-Length", "2"}, {"Content-Length", "900000"}}, "close", ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
        Case{{{"Content-Length", "900000"}, {"Content-Length", "2"}}, "close", ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
        Case{{{"content-length", "2"}}, "length", ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
        Case{{{"Content-Length", "20"}, {"Content-Length", "2"}}, "length", ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
        // The same length repeated, also written with a leading zero or another case.
        Case{{{"Content-Length", "20"}, {"CONTENT-LENGTH", "020"}}, "length", 0},
        Case{{{"Content-Length", "20"}, {"Content-Length", "20"}}, "close", 0}}) {
    const std::string shown = nlohmann::json(k.lengths).dump() + " " + k.framing;
    svc.SetScript({{"answers", {{{"body", body}, {"headers", k.lengths}, {"framing", k.framing}}}}});
    Exchange x(kServiceHost, u"GET", u"/file");
    // Run succeeds exactly when no receive error is expected.
    EXPECT_EQ(x.Run(), k.receive_error == 0) << shown;
    EXPECT_EQ(x.receive_error, k.receive_error) << shown;
    EXPECT_EQ(x.body, k.receive_error == 0 ? body : "") << shown;
  }
}

TEST_F(WinHttpLayerTest, ClosedOrStalledServiceFailsAtReceive) {
  // The closed connection lets the send succeed, and the failure shows at receive.
  auto& svc = Serve({{"answers", {{{"action", "close"}}}}});
  {
    Exchange x(kServiceHost, u"POST", u"/v3/pcvmo_client_update");
    EXPECT_FALSE(x.Run("{}"));
    EXPECT_EQ(x.send_error, 0u);
    EXPECT_EQ(x.receive_error, ERROR_WINHTTP_CONNECTION_ERROR);
  }
  svc.SetScript({{"answers", {{{"action", "stall"}, {"stall_seconds", 10}}}}});
  // A 300 ms receive time-out set against the 10 s stall.
  Exchange x(kServiceHost, u"POST", u"/v3/pcvmo_client_update", 300);
  EXPECT_FALSE(x.Run("{}"));
  EXPECT_EQ(x.receive_error, ERROR_WINHTTP_TIMEOUT);
  // A body cut short by the peer is a broken connection, not an end.
  svc.SetScript({{"answers", {{{"body", "short"}, {"headers", {{"Content-Length", "50"}}}, {"framing", "close"}}}}});
  // Content-Length 50 with a 5-byte body, then a close: the shortfall shows when asking for more
  // data.
  Exchange cut(kServiceHost, u"GET", u"/x");
  EXPECT_FALSE(cut.Run());
  EXPECT_EQ(cut.read_error, ERROR_WINHTTP_CONNECTION_ERROR);
}

TEST_F(WinHttpLayerTest, RedirectsAreFollowedAndPostTurnsIntoGet) {
  // Routes answer by path: the update path redirects with a 302 and /keep with a 307, both to
  // /moved.
  auto& svc = Serve({{"routes",
                      {{"/v3/pcvmo_client_update", {{{"status", 302}, {"headers", {{"Location", "/moved?a=1"}}}}}},
                       {"/moved", {{{"body", "arrived"}}}},
                       {"/keep", {{{"status", 307}, {"headers", {{"Location", "/moved"}}}}}}}}});
  Exchange x(kServiceHost, u"POST", u"/v3/pcvmo_client_update");
  ASSERT_TRUE(x.Run("{\"a\":1}"));
  EXPECT_EQ(x.body, "arrived");
  Exchange keep(kServiceHost, u"POST", u"/keep");
  ASSERT_TRUE(keep.Run("{\"b\":2}"));
  const auto requests = svc.Requests();
  // Four requests, in order: the POST, its GET to /moved?a=1 without a body, the POST to /keep,
  // and its repeated POST to /moved.
  ASSERT_EQ(requests.size(), 4u) << nlohmann::json(requests).dump();
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[1]["method"], "GET");
  EXPECT_EQ(requests[1]["path"], "/moved?a=1");
  EXPECT_EQ(requests[1]["body_length"], 0);
  EXPECT_EQ(requests[3]["method"], "POST");  // 307 keeps the method and the body
  EXPECT_EQ(requests[3]["body"], "{\"b\":2}");

  // A redirect from HTTPS to plain HTTP is not followed by default.
  svc.SetScript({{"answers", {{{"status", 301}, {"headers", {{"Location", "http://elsewhere.test/"}}}}}}});
  Exchange down(kServiceHost, u"GET", u"/down");
  // Run succeeds with the 301 itself as the final answer.
  ASSERT_TRUE(down.Run());
  EXPECT_EQ(down.Header(WINHTTP_QUERY_STATUS_CODE), u"301");
}

// Coalescing joins a second value for an existing name with "; ", so X-A goes out once as "1; 2".
// A length of -1 marks the header string as NUL-terminated.
TEST_F(WinHttpLayerTest, AddedHeadersCoalesceAndGoOutWithTheRequest) {
  auto& svc = Serve({{"answers", {{{"body", "ok"}}}}});
  Exchange x(kServiceHost, u"POST", u"/h");
  // The Content-Length of 2 matches the 2-byte body "{}" that Run sends.
  ASSERT_TRUE(WinHttpAddRequestHeaders(x.request, u"X-A: 1\r\nContent-Length: 2\r\n", static_cast<DWORD>(-1),
                                       WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON));
  ASSERT_TRUE(WinHttpAddRequestHeaders(x.request, u"X-A: 2\r\n", static_cast<DWORD>(-1),
                                       WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON));
  EXPECT_FALSE(WinHttpAddRequestHeaders(x.request, u"no colon\r\n", static_cast<DWORD>(-1), 0));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INVALID_HEADER);
  ASSERT_TRUE(x.Run("{}"));
  const auto headers = svc.Requests().at(0)["headers"];
  EXPECT_NE(std::find(headers.begin(), headers.end(), nlohmann::json::array({"X-A", "1; 2"})), headers.end()) << headers;
  // The User-Agent is the agent string given to WinHttpOpen.
  EXPECT_NE(std::find(headers.begin(), headers.end(), nlohmann::json::array({"User-Agent", "layer-test"})),
            headers.end());
  EXPECT_EQ(svc.Requests().at(0)["body"], "{}");
}

// The direct route is closed, so the body can arrive only through the proxy named on the request
// handle.
TEST_F(WinHttpLayerTest, NamedProxyTunnelsTheRequest) {
  auto& svc = Serve({{"answers", {{{"body", "through"}}}}});
  testing_support::ConnectProxy proxy(root_.parent_path() / "proxy",
                                      {std::string(kServiceHost) + ":443=127.0.0.1:" + std::to_string(svc.port())});
  Map("proxy.kelvars.test:3128", proxy.port());
  Map(std::string(kServiceHost) + ":443", ClosedPort());  // no direct way
  Exchange x(kServiceHost, u"GET", u"/p");
  // The list names a proxy per scheme. The https request takes the https entry, and the proxy
  // receives a single CONNECT for the service host on 443.
  std::u16string list = u"http=other:1;https=proxy.kelvars.test:3128";
  WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, list.data(), nullptr};
  ASSERT_TRUE(WinHttpSetOption(x.request, WINHTTP_OPTION_PROXY, &info, sizeof info));
  ASSERT_TRUE(x.Run());
  EXPECT_EQ(x.body, "through");
  ASSERT_EQ(proxy.RequestLines().size(), 1u) << testing::PrintToString(proxy.RequestLines());
  EXPECT_EQ(proxy.RequestLines()[0], std::string("CONNECT ") + kServiceHost + ":443 HTTP/1.1");

  // The bypass list keeps a host off the proxy.
  Exchange bypassed(kServiceHost, u"GET", u"/p");
  // The bypass pattern covers the service host, so this request goes direct to the closed port and
  // fails at send with ERROR_WINHTTP_CANNOT_CONNECT.
  std::u16string bypass = u"*.morvane.com";
  WINHTTP_PROXY_INFO skip{WINHTTP_ACCESS_TYPE_NAMED_PROXY, list.data(), bypass.data()};
  ASSERT_TRUE(WinHttpSetOption(bypassed.request, WINHTTP_OPTION_PROXY, &skip, sizeof skip));
  EXPECT_FALSE(bypassed.Run());
  EXPECT_EQ(bypassed.send_error, ERROR_WINHTTP_CANNOT_CONNECT);
}

// The values come from the user's Internet Settings key; with nothing there, both pointers are
// null.
TEST_F(WinHttpLayerTest, UserProxySettingsComeFromTheRegistry) {
  const std::u16string key = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));  // nothing configured
  EXPECT_EQ(config.lpszProxy, nullptr);
  EXPECT_EQ(config.lpszAutoConfigUrl, nullptr);

  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  auto set_text = [&](const char16_t* name, const std::u16string& v) {
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>(v.size() * 2 + 2));
  };
  set_text(u"ProxyServer", u"proxy.kelvars.test:3128");
  set_text(u"ProxyOverride", u"<local>");
  set_text(u"AutoConfigURL", u"http://wpad.kelvars.test/proxy.pac");
  DWORD off = 0;
  // With ProxyEnable 0 the proxy is left out, yet the auto-config URL is still returned.
  RegSetValueExW(k, u"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), 4);
  ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
  EXPECT_EQ(config.lpszProxy, nullptr);  // switched off
  ASSERT_NE(config.lpszAutoConfigUrl, nullptr);
  EXPECT_EQ(std::u16string(config.lpszAutoConfigUrl), u"http://wpad.kelvars.test/proxy.pac");
  // Strings returned by the call are freed with GlobalFree; here only the auto-config URL was set.
  GlobalFree(config.lpszAutoConfigUrl);

  DWORD on = 1;
  RegSetValueExW(k, u"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4);
  RegCloseKey(k);
  // With ProxyEnable 1, the proxy and the bypass list come back too.
  ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
  ASSERT_NE(config.lpszProxy, nullptr);
  EXPECT_EQ(std::u16string(config.lpszProxy), u"proxy.kelvars.test:3128");
  EXPECT_EQ(std::u16string(config.lpszProxyBypass), u"<local>");
  // All three strings from this call were allocated by it, so each is freed.
  for (LPWSTR p : {config.lpszProxy, config.lpszProxyBypass, config.lpszAutoConfigUrl}) GlobalFree(p);

  // A refused read of the key makes the call fail with ERROR_ACCESS_DENIED, and ClearRefusals
  // lifts the refusal afterwards.
  platform::registry::Refuse(u"HKCU\\" + key, std::nullopt, platform::registry::Refusal::kRead);
  EXPECT_FALSE(WinHttpGetIEProxyConfigForCurrentUser(&config));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  platform::registry::ClearRefusals();
}

// Three scripts: one names a proxy with DIRECT after it, one always answers DIRECT, and one
// returns a value only for plain host names, which the service URL's host is not.
TEST_F(WinHttpLayerTest, AutoConfigScriptNamesTheProxy) {
  testing_support::ComponentService pac(
      root_.parent_path() / "pac",
      {{"routes",
        {{"/proxy.pac",
          {{{"body", "function FindProxyForURL(url, host) {\n  return \"PROXY proxy.kelvars.test:3128; DIRECT\";\n}\n"}}}},
         {"/direct.pac", {{{"body", "function FindProxyForURL(url, host) { return 'DIRECT'; }"}}}},
         {"/computed.pac",
          {{{"body", "function FindProxyForURL(url, host) { if (isPlainHostName(host)) return 'DIRECT'; }"}}}}}}},
      true);
  // The script URLs use plain HTTP on port 80, so that port is mapped to the script service.
  // Another host's port 80 points where nothing listens.
  Map("wpad.kelvars.test:80", pac.port());
  Map("nowhere.kelvars.test:80", ClosedPort());
  HINTERNET session = WinHttpOpen(u"t", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
  constexpr int kPatient = static_cast<int>(http_test::kPatientMs);
  WinHttpSetTimeouts(session, 0, kPatient, kPatient, kPatient);  // the script's fetch
  auto find = [&](const char16_t* script_url, WINHTTP_PROXY_INFO& info) {
    WINHTTP_AUTOPROXY_OPTIONS o{};
    // Both detection over DHCP and the given script URL are requested.
    o.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL;
    o.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP;
    o.lpszAutoConfigUrl = script_url;
    // info is reset before each call, so no pointer from an earlier result is read.
    info = WINHTTP_PROXY_INFO{};
    return WinHttpGetProxyForUrl(session, Url16().c_str(), &o, &info);
  };
  WINHTTP_PROXY_INFO info;
  ASSERT_TRUE(find(u"http://wpad.kelvars.test/proxy.pac", info));
  // Only the proxy's host and port are placed in lpszProxy; the trailing DIRECT is not.
  EXPECT_EQ(info.dwAccessType, WINHTTP_ACCESS_TYPE_NAMED_PROXY);
  EXPECT_EQ(std::u16string(info.lpszProxy), u"proxy.kelvars.test:3128");
  GlobalFree(info.lpszProxy);
  ASSERT_TRUE(find(u"http://wpad.kelvars.test/direct.pac", info));
  // A script answering only DIRECT gives the no-proxy access type.
  EXPECT_EQ(info.dwAccessType, WINHTTP_ACCESS_TYPE_NO_PROXY);
  // A script that returns nothing for this host fails as a bad script.
  EXPECT_FALSE(find(u"http://wpad.kelvars.test/computed.pac", info));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT);
  EXPECT_FALSE(find(u"http://nowhere.kelvars.test/proxy.pac", info));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT);
  WinHttpCloseHandle(session);
}

}  // namespace
