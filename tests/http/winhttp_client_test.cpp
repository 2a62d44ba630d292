// The WinHTTP client: attempts and their errors, progress, charsets, the
// completeness check, the user's proxy after a failed send.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/http/header_scan.h"
#include "common/http/winhttp_client.h"
#include "platform/win/registry.h"
#include "platform/winhttp/winhttp.h"
#include "tests/http/http_fixture.h"

namespace {

using http_test::Patient;
using testing_support::kServiceHost;

class WinHttpClientTest : public http_test::HttpTest {};

TEST_F(WinHttpClientTest, OnlyGetAndPostInTheirTwoSpellingsAreSent) {
  auto& svc = Serve({{"answers", {{{"body", "ok"}}}}});
  struct Case {
    std::u16string method;
    win::DWORD error;
  };
  // Of the five spellings, only "get", "post" and "GET" are sent. "Get" and "PUT" end with error
  // 87 and status text 404 without reaching the service, which therefore records three requests.
  for (const Case& k : {Case{u"get", 0}, Case{u"post", 0}, Case{u"GET", 0}, Case{u"Get", 87}, Case{u"PUT", 87}}) {
    WinHttpClient client(Url16(), nullptr);
    Patient(client);
    client.Request(false, k.method);
    EXPECT_EQ(client.error, k.error);
    EXPECT_EQ(client.GetStatusText(), k.error == 0 ? u"200" : u"404");
  }
  EXPECT_EQ(svc.Requests().size(), 3u) << nlohmann::json(svc.Requests()).dump();
  WinHttpClient empty(u"", nullptr);
  empty.Request(false, u"GET");
  EXPECT_EQ(empty.error, 3u);
}

// With a Content-Length header, the callback reports from 0 to 100 in non-decreasing steps, and
// body_length matches the 1000 bytes.
TEST_F(WinHttpClientTest, ProgressFollowsTheContentLengthHeader) {
  auto& svc = Serve({{"answers", {{{"body", std::string(1000, 'x')}}}}});
  std::vector<double> seen;
  WinHttpClient client(Url16("/file"), [&](double p) { seen.push_back(p); });
  Patient(client);
  ASSERT_TRUE(client.Request(true, u"GET"));
  EXPECT_EQ(client.body_length, 1000u);
  EXPECT_EQ(client.body, std::string(1000, 'x'));
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), 0.0);
  EXPECT_EQ(seen.back(), 100.0);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);

  // Without the header as the expression spells it there is no progress.
  for (const nlohmann::json& answer : {nlohmann::json{{"body", "abc"}, {"length_header", "content-length"}},
                                       nlohmann::json{{"body", "abc"}, {"framing", "chunked"}}}) {
    // A lower-case length header and chunked framing each deliver the body, yet report no
    // progress.
    svc.SetScript({{"answers", {answer}}});
    seen.clear();
    WinHttpClient quiet(Url16("/file"), [&](double p) { seen.push_back(p); });
    Patient(quiet);
    ASSERT_TRUE(quiet.Request(true, u"GET"));
    EXPECT_EQ(quiet.body, "abc");
    EXPECT_TRUE(seen.empty());
  }
}

// The same text is sent three ways: as UTF-8 with a charset, as UTF-8 with no Content-Type at all,
// and as GBK named in the header. Each decodes to the same UTF-16 text, so an answer without a
// charset is read as UTF-8.
TEST_F(WinHttpClientTest, TextIsDecodedByTheCharsetOfTheResponse) {
  auto& svc = Serve({{"answers", nlohmann::json::array()}});
  const std::string text = "墨岚云匣";
  struct Case {
    nlohmann::json headers;
    std::string encoding;
  };
  for (const Case& k : {Case{{{"Content-Type", "text/plain; charset=UTF-8"}}, "utf-8"},
                        Case{nlohmann::json::array(), "utf-8"},
                        Case{{{"Content-Type", "application/json; charset=gbk"}}, "gbk"}}) {
    svc.SetScript({{"answers", {{{"body", text}, {"encoding", k.encoding}, {"headers", k.headers}}}}});
    WinHttpClient client(Url16(), nullptr);
    Patient(client);
    ASSERT_TRUE(client.Request(false, u"POST"));
    EXPECT_EQ(client.response_text, u"墨岚云匣") << k.encoding;  // the machine's ANSI code page is 936
  }
}

// A page that stops before its closing tag is refused as incomplete. All three attempts are made,
// and the client ends with error 13, while the whole page succeeds.
TEST_F(WinHttpClientTest, HtmlPageWithoutItsEndIsRetriedAndFailsWith13) {
  auto& svc = Serve({{"answers", {{{"body", "<html><body>cut"}}}}});
  WinHttpClient client(Url16("/page"), nullptr);
  Patient(client);
  EXPECT_FALSE(client.Request(false, u"GET"));
  EXPECT_EQ(client.error, 13u);
  EXPECT_EQ(svc.Requests().size(), 3u) << nlohmann::json(svc.Requests()).dump();
  svc.SetScript({{"answers", {{{"body", "<html><body>whole</body></html>"}}}}});
  WinHttpClient whole(Url16("/page"), nullptr);
  Patient(whole);
  EXPECT_TRUE(whole.Request(false, u"GET"));
  EXPECT_EQ(whole.error, 0u);
}

// Header values from a server can be as long as the head allows (64 KiB);
// scanning them must neither recurse per character nor lose the ordinary results.
TEST_F(WinHttpClientTest, LongHeaderValuesAreScannedWhole) {
  // Two 30000-character values. The charset is taken whole, while the 30000-digit length fits no
  // count and is dropped. Together the two values push the raw headers past 60000 characters.
  const std::string long_charset(30000, 'x');
  const std::string many_digits(30000, '7');
  auto& svc = Serve({{"answers",
                      {{{"body", "long heads"},
                        {"framing", "close"},
                        {"headers", {{"Content-Type", "text/plain; charset=" + long_charset},
                                     {"X-Echo", "Content-Length: " + many_digits}}}}}}});
  WinHttpClient client(Url16(), nullptr);
  Patient(client);
  ASSERT_TRUE(client.Request(false, u"GET"));
  EXPECT_EQ(client.charset, std::u16string(long_charset.begin(), long_charset.end()));
  EXPECT_EQ(client.content_length, 0u);  // far beyond any count: not taken
  EXPECT_EQ(client.response_text, u"long heads");
  EXPECT_GT(client.response_headers.size(), 60000u);

  // Many empty "charset=" before a real one, and a page too long for a matcher that recurses.
  std::string repeated;
  // 3000 copies of "charset=;" (27000 characters) each give an empty value. The scan passes them
  // and takes gbk from the later Content-Type.
  for (int i = 0; i < 3000; ++i) repeated += "charset=;";
  svc.SetScript({{"answers",
                  {{{"body", "<html>" + std::string(100000, ' ') + "</html>"},
                    {"headers", {{"X-Echo", repeated}, {"Content-Type", "text/html; charset=gbk"}}}}}}});
  WinHttpClient page(Url16("/page"), nullptr);
  Patient(page);
  ASSERT_TRUE(page.Request(false, u"GET"));
  EXPECT_EQ(page.charset, u"gbk");
  // 100013 is the page's length: 6 for "<html>", plus 100000 spaces, plus 7 for "</html>".
  EXPECT_EQ(page.content_length, 100013u);
  EXPECT_EQ(page.error, 0u);
}

// The first answer closes the connection and the second succeeds, so the retry counts as a
// success. Both recorded attempts carry the same Content-Length and body.
TEST_F(WinHttpClientTest, RetryThatSucceedsIsASuccessAndSendsItsHeadersOnce) {
  auto& svc = Serve({{"answers", {{{"action", "close"}}, {{"body", "{\"code\":0}"}}}}});
  WinHttpClient client(Url16(), nullptr);
  Patient(client);
  client.request_body = "{\"x\":1}";
  client.request_headers = u"Content-Length: 7\r\nContent-Type: \r\nDoz-Access-Businessid: pc_vmo\r\n";
  EXPECT_TRUE(client.Request(false, u"POST"));
  EXPECT_EQ(client.error, 0u);
  EXPECT_EQ(client.GetStatusText(), u"200");
  EXPECT_EQ(client.response_text, u"{\"code\":0}");
  const auto requests = svc.Requests();
  ASSERT_EQ(requests.size(), 2u) << nlohmann::json(requests).dump();
  for (const auto& r : requests) {
    const auto& headers = r["headers"];
    EXPECT_NE(std::find(headers.begin(), headers.end(), nlohmann::json::array({"Content-Length", "7"})), headers.end())
        << headers;
    EXPECT_EQ(r["body"], "{\"x\":1}");
  }
}

TEST_F(WinHttpClientTest, StalledServiceEndsWithATimeOut) {
  Serve({{"answers", {{{"action", "stall"}, {"stall_seconds", 10}}}}});
  WinHttpClient client(Url16(), nullptr);
  Patient(client);
  // The 200 ms receive time-out cuts the 10 s stall short, so the POST fails with
  // ERROR_WINHTTP_TIMEOUT and status text 404.
  client.receive_timeout = 200;
  EXPECT_FALSE(client.Request(false, u"POST"));
  EXPECT_EQ(client.error, win::ERROR_WINHTTP_TIMEOUT);
  EXPECT_EQ(client.GetStatusText(), u"404");
}

// The direct route is closed and the proxy only tunnels to the service. The answer can therefore
// arrive only after the client turns to the user's proxy from the registry, and that proxy sees
// exactly one request line.
TEST_F(WinHttpClientTest, FailedSendIsRetriedThroughTheUsersProxy) {
  auto& svc = Serve({{"answers", {{{"body", "via proxy"}}}}});
  testing_support::ConnectProxy proxy(root_.parent_path() / "proxy",
                                      {std::string(kServiceHost) + ":443=127.0.0.1:" + std::to_string(svc.port())});
  Map("proxy.kelvars.test:3128", proxy.port());
  Map(std::string(kServiceHost) + ":443", ClosedPort());  // the direct way is closed
  win::HKEY k = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k, nullptr),
            win::ERROR_SUCCESS);
  const std::u16string server = u"proxy.kelvars.test:3128";
  // REG_SZ sizes are in bytes and include the terminating NUL: two bytes per UTF-16 unit, plus
  // two.
  win::RegSetValueExW(k, u"ProxyServer", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(server.c_str()),
                      static_cast<win::DWORD>(server.size() * 2 + 2));
  const win::DWORD on = 1;
  win::RegSetValueExW(k, u"ProxyEnable", 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&on), 4);
  win::RegCloseKey(k);

  WinHttpClient client(Url16(), nullptr);
  Patient(client);
  EXPECT_TRUE(client.Request(false, u"GET"));
  EXPECT_EQ(client.response_text, u"via proxy");
  EXPECT_EQ(client.error, 0u);
  EXPECT_EQ(proxy.RequestLines().size(), 1u) << testing::PrintToString(proxy.RequestLines());
}

// The ordinary results: the first value that has text, case-sensitive names,
// values that do not fit left out.
TEST(HeaderScanTest, TakesTheFirstValueThatHasText) {
  struct Case {
    std::u16string headers;
    std::optional<std::u16string> charset;
    std::optional<std::uint64_t> length;
  };
  // The charset cases set these rules. A value of letters, digits, '_' and '-' stops at ';' or
  // '=', so "charset=charset=abc" yields "charset". A quoted or non-ASCII value is empty and
  // skipped, and only lower-case "charset=" counts.
  const Case cases[] = {
      {u"Content-Type: a; charset=GBK\r\nX: b; charset=gbk\r\nY: charset=utf-8\r\n", u"GBK", std::nullopt},
      {u"Content-Type: text/html; charset=\"utf-8\"\r\nX: charset=big5\r\n", u"big5", std::nullopt},
      {u"charset=charset=abc", u"charset", std::nullopt},
      {u"Content-Type: text/plain; charset=utf-8;q=1", u"utf-8", std::nullopt},
      {u"Content-Type: text/plain; Charset=gbk; CHARSET=x", std::nullopt, std::nullopt},
      {u"charset=\u00e9\r\ncharset=_a-1", u"_a-1", std::nullopt},
      {u"Content-Length: 1234\r\nContent-Length: 5\r\n", std::nullopt, 1234},
      {u"content-length: 5\r\nContent-Length:7\r\n", std::nullopt, std::nullopt},
      {u"Content-Length: x\r\nX-Content-Length: 0042 \r\n", std::nullopt, 42},
      {u"Content-Length: 18446744073709551615", std::nullopt, 18446744073709551615u},
      {u"Content-Length: 18446744073709551616\r\nContent-Length: 3", std::nullopt, std::nullopt},
      {u"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const ScannedHeaders s = ScanResponseHeaders(c.headers);
    EXPECT_EQ(s.charset, c.charset) << testing::PrintToString(c.headers);
    EXPECT_EQ(s.content_length, c.length) << testing::PrintToString(c.headers);
  }
  // An empty marker finds nothing, whatever the predicate.
  EXPECT_EQ(FirstRunAfter(u"ab", u"", [](char16_t) { return true; }), std::nullopt);
}

}  // namespace
