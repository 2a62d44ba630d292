// The install requests: what goes out on both transports and what comes back.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>

#include "common/http/install_http.h"
#include "platform/winhttp/winhttp.h"
#include "tests/http/http_fixture.h"

namespace {

using http_test::PatientLimits;
using http_test::PatientTimeouts;
using testing_support::HostPath;
using testing_support::ReadHostFile;

// Recorded requests come back as JSON whose headers are an array of [name, value] pairs. Has
// matches both exactly, while Named matches only the name and ignores case.
class InstallHttpTest : public http_test::HttpTest {
 protected:
  static nlohmann::json Headers(const nlohmann::json& request) { return request["headers"]; }
  static bool Has(const nlohmann::json& headers, const std::string& name, const std::string& value) {
    return std::find(headers.begin(), headers.end(), nlohmann::json::array({name, value})) != headers.end();
  }
  static bool Named(const nlohmann::json& headers, const std::string& name) {
    return std::any_of(headers.begin(), headers.end(), [&](const nlohmann::json& h) {
      return strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0;
    });
  }
};

// One answer script serves both the libcurl POST and the WinHTTP POST of the same body.
TEST_F(InstallHttpTest, BothPostsSendTheSameRequest) {
  auto& svc = Serve({{"answers", {{{"body", "{\"code\":0}"}}}}});
  const HttpResult curl = CurlPost(Url(), "{\"a\":1}", PatientLimits());
  EXPECT_EQ(curl.status, 200);
  EXPECT_EQ(curl.error, 0);
  EXPECT_EQ(curl.body, "{\"code\":0}");
  const HttpResult winhttp = WinHttpPost(Url(), "{\"a\":1}", "");
  EXPECT_EQ(winhttp.status, 200);
  EXPECT_EQ(winhttp.error, 0);
  EXPECT_EQ(winhttp.body, "{\"code\":0}");
  // The libcurl request, then WinHTTP's: one, or more when an attempt met the
  // client's own receive time-out on a starved machine (the POST has no other).
  const auto requests = svc.Requests();
  ASSERT_GE(requests.size(), 2u) << nlohmann::json(requests).dump();
  for (const auto& r : requests) {
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], "/v3/pcvmo_client_update");
    EXPECT_EQ(r["body"], "{\"a\":1}");
    // 7 is the length of {"a":1}.
    EXPECT_TRUE(Has(Headers(r), "Content-Length", "7")) << r;
    EXPECT_TRUE(Has(Headers(r), "Doz-Access-Businessid", "pc_vmo")) << r;
    EXPECT_TRUE(Has(Headers(r), "Host", testing_support::kServiceHost)) << r;
  }
  // The first recorded request is libcurl's, which carries neither header. Every later one is a
  // WinHTTP attempt with its own User-Agent.
  EXPECT_FALSE(Named(Headers(requests[0]), "Content-Type"));  // libcurl sends none
  EXPECT_FALSE(Named(Headers(requests[0]), "User-Agent"));
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_TRUE(Has(Headers(requests[i]), "User-Agent", "kelvars_install"));

  // An empty body still says its length.
  CurlPost(Url(), "", PatientLimits());
  EXPECT_TRUE(Has(Headers(svc.Requests().back()), "Content-Length", "0"));
}

TEST_F(InstallHttpTest, FailuresShowInStatusAndError) {
  // A 302 with a Location is handed back as it is, with no error.
  auto& svc = Serve({{"answers", {{{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}}}}});
  const HttpResult redirected = CurlPost(Url(), "{}", PatientLimits());
  EXPECT_EQ(redirected.status, 302);  // not followed
  EXPECT_EQ(redirected.error, 0);

  // The service now closes each connection. The elapsed time decides which outcomes the WinHTTP
  // POST may show.
  svc.SetScript({{"answers", {{{"action", "close"}}}}});
  const auto start = std::chrono::steady_clock::now();
  const HttpResult closed = WinHttpPost(Url(), "{}", "");
  // The POST has no time-out of its own to lengthen: a service held up past
  // the client's 30 s on a busy machine ends an attempt with that time-out
  // instead, and the attempt may not have reached it.
  const bool outlasted = std::chrono::steady_clock::now() - start >= std::chrono::seconds(30);
  const std::string seen = nlohmann::json(svc.Requests()).dump();
  // A POST that gets no answer reports status 404.
  EXPECT_EQ(closed.status, 404);
  // One libcurl request, three WinHTTP attempts.
  if (!outlasted) {
    EXPECT_EQ(closed.error, static_cast<std::int32_t>(win::ERROR_WINHTTP_CONNECTION_ERROR));
    // Four requests: the earlier libcurl POST plus three WinHTTP attempts.
    EXPECT_EQ(svc.Requests().size(), 4u) << seen;
  } else {
    EXPECT_TRUE(closed.error == static_cast<std::int32_t>(win::ERROR_WINHTTP_CONNECTION_ERROR) ||
                closed.error == static_cast<std::int32_t>(win::ERROR_WINHTTP_TIMEOUT))
        << closed.error;
    EXPECT_LE(svc.Requests().size(), 4u) << seen;
  }

  // With the service host repointed at a closed port, libcurl reports status 0 with
  // CURLE_COULDNT_CONNECT. WinHTTP still reports 404, with no error.
  Map(std::string(testing_support::kServiceHost) + ":443", ClosedPort());
  const HttpResult unreachable = CurlPost(Url(), "{}", PatientLimits());
  EXPECT_EQ(unreachable.status, 0);
  EXPECT_EQ(unreachable.error, CURLE_COULDNT_CONNECT);
  const HttpResult never = WinHttpPost(Url(), "{}", "");
  EXPECT_EQ(never.status, 404);
  EXPECT_EQ(never.error, 0);  // a failed send records nothing
}

TEST_F(InstallHttpTest, StalledServiceDoesNotHoldTheCurlPost) {
  Serve({{"answers", {{{"action", "stall"}, {"stall_seconds", 10}}}}});
  CurlLimits limits = PatientLimits();
  // With the low-speed window cut to 1 s, the 10 s stall ends the transfer as
  // CURLE_OPERATION_TIMEDOUT, with no status.
  limits.low_speed_seconds = 1;
  const HttpResult r = CurlPost(Url(), "{}", limits);
  EXPECT_EQ(r.error, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(r.status, 0);
}

TEST_F(InstallHttpTest, WinHttpPostBodyEndsAtTheFirstNul) {
  // The answer holds a NUL after three bytes, and only the bytes before it reach the result.
  Serve({{"answers", {{{"body", "QUJDAERFRg=="}, {"encoding", "base64"}}}}});  // "ABC\0DEF"
  const HttpResult r = WinHttpPost(Url(), "{}", "");
  EXPECT_EQ(r.body, "ABC");
}

TEST_F(InstallHttpTest, DownloadStreamsTheBodyIntoTheFile) {
  // 3 MiB plus 17 bytes (3145745). Filling with (i * 131) >> 3 makes neighbouring bytes differ by
  // 16 or 17, so a misplaced or lost piece changes the file.
  std::string archive(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>((i * 131) >> 3);
  const auto file = root_.parent_path() / "archive.bin";
  testing_support::WriteHostFile(file, archive);
  auto& svc = Serve({{"answers", {{{"file", file.string()}}}}});
  const std::u16string target = u"C:\\Users\\user\\AppData\\Local\\Temp\\a.7z";
  std::vector<double> seen;
  // The download streams into the guest path. The progress callback's return value has no effect,
  // and the last value reported is 100.
  const HttpResult r = WinHttpDownload(
      Url("/a.7z"), target,
      [&](double p) {
        seen.push_back(p);
        return false;  // ignored
      },
      PatientTimeouts());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.error, 0);
  // The body goes to the file, so the result's body stays empty.
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(ReadHostFile(HostPath(target)), archive);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100.0);

  // An empty body makes no file; a missing folder makes none either.
  svc.SetScript({{"answers", {{{"status", 404}, {"body", ""}}}}});
  const std::u16string empty_target = u"C:\\Users\\user\\AppData\\Local\\Temp\\empty.7z";
  // The status is still returned when no file is made.
  const HttpResult none = WinHttpDownloadFile(Url16("/empty.7z"), empty_target, nullptr, PatientTimeouts());
  EXPECT_EQ(none.status, 404);
  EXPECT_FALSE(std::filesystem::exists(HostPath(empty_target)));
  svc.SetScript({{"answers", {{{"body", "data"}}}}});
  const std::u16string lost = u"C:\\no\\such\\folder\\b.7z";
  // With no folder to write into, the answer still reads 200 with no error, yet no file appears.
  const HttpResult nowhere = WinHttpDownloadFile(Url16("/b.7z"), lost, nullptr, PatientTimeouts());
  EXPECT_EQ(nowhere.status, 200);
  EXPECT_EQ(nowhere.error, 0);
  EXPECT_FALSE(std::filesystem::exists(HostPath(lost)));
}

TEST_F(InstallHttpTest, DownloadTimeOutsReplaceTheClients) {
  Serve({{"answers", {{{"action", "stall"}, {"stall_seconds", 10}}}}});
  HttpTimeouts t = PatientTimeouts();
  // The 200 ms receive time-out given here replaces the patient one, so the 10 s stall ends in
  // ERROR_WINHTTP_TIMEOUT with status 404.
  t.receive_timeout = 200;
  const HttpResult r = WinHttpDownloadFile(Url16("/slow.7z"), u"C:\\slow.7z", nullptr, t);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.error, static_cast<std::int32_t>(win::ERROR_WINHTTP_TIMEOUT));
}

}  // namespace
