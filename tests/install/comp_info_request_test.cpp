// Install::RequestCompInfo against the service: the request, the host choice,
// the fallback, and the error and detail codes of every kind of answer.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "common/product_paths.h"
#include "common/utils/registry.h"
#include "platform/winhttp/winhttp.h"
#include "src/global_config.h"
#include "tests/install/install_fixture.h"

namespace {

using namespace install_test;
using testing_support::ListAnswer;

class CompInfoRequestTest : public InstallTest {
 protected:
  bool Request(Install& install) { return install.RequestCompInfo(); }
  // The four slots are atomics read with load(); copying them into a plain array lets one
  // EXPECT_EQ compare all of them.
  static std::array<std::int32_t, 4> Details() {
    const auto& d = GlobalConfig::Instance().detail_code;
    return {d[0].load(), d[1].load(), d[2].load(), d[3].load()};
  }
};

TEST_F(CompInfoRequestTest, RequestCarriesIdentifierSceneAndChannel) {
  auto& svc = Serve({{"answers", {ListAnswer({Component(1, "Kelvars")})}}});
  std::vector<nlohmann::json> last;  // each request's last exchange
  // The second run sends channel -1, which must reach the service as the unsigned 32-bit value
  // 4294967295.
  for (const std::int32_t channel : {3000, -1}) {
    ResetCodes();
    GlobalConfig::Instance().channel_id = channel;
    // Only requests made after this count belongs to this run, since the service keeps every
    // request it has seen.
    const std::size_t before = svc.Requests().size();
    RecordingNotify notify;
    Install install(notify);
    ASSERT_TRUE(Request(install));
    // libcurl's exchange; when that failed, WinHTTP's with the same body (and
    // libcurl's only where it got as far as the service).
    const auto requests = svc.Requests();
    const std::size_t made = requests.size() - before;
    // A success with a nonzero error code means libcurl failed and WinHTTP was used, so the
    // service may have seen one request from each transport.
    const bool fell_back = GlobalConfig::Instance().ErrorCode() != 0;
    ASSERT_TRUE(made == 1 || (fell_back && made == 2)) << testing::PrintToString(requests);
    last.push_back(requests.back());
  }
  const std::string body = last[0]["body"];
  // The body is this template with a 32-character guid between the quotes: 9 characters of prefix,
  // then 32 lowercase hex digits, then the rest from offset 41.
  ASSERT_EQ(body.size(), std::string(R"({"guid":"","scene":2,"supply_channel":3000})").size() + 32) << body;
  EXPECT_EQ(body.substr(0, 9), R"({"guid":")");
  EXPECT_EQ(body.substr(41), R"(","scene":2,"supply_channel":3000})");
  EXPECT_EQ(body.substr(9, 32).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(last[1]["body"].get<std::string>().find(R"("supply_channel":4294967295})"), std::string::npos);
  EXPECT_EQ(last[0]["path"], "/v3/pcvmo_client_update");
}

// The cases run in order against the same key, each overwriting api_debug_mode, so only the value
// set in that case decides the host.
TEST_F(CompInfoRequestTest, OnlyAQwordOneSelectsTheTestHost) {
  auto& svc = Serve({{"answers", {ListAnswer({Component(1, "Kelvars")})}}});
  const std::u16string key = ProductPaths::Instance().ProductKey();
  struct Case {
    const char* what;
    std::function<void()> set;
    const char* host;
  };
  const Case cases[] = {
      {"no value", [] {}, testing_support::kServiceHost},
      {"REG_QWORD 1", [&] { utils::WriteRegQword(win::HKEY_LOCAL_MACHINE, key, u"api_debug_mode", 1); },
       testing_support::kServiceTestHost},
      {"REG_QWORD 2", [&] { utils::WriteRegQword(win::HKEY_LOCAL_MACHINE, key, u"api_debug_mode", 2); },
       testing_support::kServiceHost},
      {"REG_DWORD 1",
       [&] {
         win::HKEY k = nullptr;
         win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_WRITE, &k);
         const win::DWORD one = 1;
         win::RegSetValueExW(k, u"api_debug_mode", 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&one), 4);
         win::RegCloseKey(k);
       },
       testing_support::kServiceHost},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.set();
    RecordingNotify notify;
    Install install(notify);
    ASSERT_TRUE(Request(install));
    // The chosen host is seen in the last request's headers, which are stored as [name, value]
    // pairs.
    const auto headers = svc.Requests().back()["headers"];
    EXPECT_NE(std::find(headers.begin(), headers.end(), nlohmann::json::array({"Host", k.host})), headers.end())
        << headers;
  }
}

TEST_F(CompInfoRequestTest, KeepsTheComponentsOfTypeOneInOrder) {
  // Only type 1 is kept, and true and 1.0 count as it, but type 2, a missing type and the string
  // "1" are dropped; the expected total is 1000 + 2 + 5 = 1007.
  Serve({{"answers",
          {ListAnswer({Component(2, "Box"), Component(1, "Kelvars", 1000), {{"name", "untyped"}},
                       Component(true, "Image", 2.9), Component("1", "Quoted"), Component(1.0, "Applet", 5)},
                      "9.8.7.6")}}});
  RecordingNotify notify;
  Install install(notify);
  ASSERT_TRUE(Request(install));
  ASSERT_EQ(install.comps.size(), 3u);
  EXPECT_EQ(install.comps[0].name, "Kelvars");
  EXPECT_EQ(install.comps[0].size, 1000u);
  EXPECT_EQ(install.comps[0].url, "https://files.kelvars.test/Kelvars.7z");
  EXPECT_EQ(install.comps[0].md5, "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(install.comps[0].version, "1.0.0.7");
  EXPECT_EQ(install.comps[0].type, 1);
  EXPECT_EQ(install.comps[1].name, "Image");  // a boolean true counts as 1
  EXPECT_EQ(install.comps[1].size, 2u);       // a fraction is cut toward zero
  EXPECT_EQ(install.comps[2].name, "Applet");
  EXPECT_EQ(install.total_size, 1007u);
  EXPECT_EQ(GlobalConfig::Instance().comp_version.Get(), "9.8.7.6");
  EXPECT_EQ(GlobalConfig::Instance().ErrorCode(), 0);
}

TEST_F(CompInfoRequestTest, EveryKindOfAnswerEndsWithItsCodes) {
  using Details4 = std::array<std::int32_t, 4>;
  const auto list = ListAnswer({Component(2, "Kelvars")});
  // merge_patch adds the framing fields to a copy, so the component list itself stays the same.
  auto with = [&](const nlohmann::json& patch) {
    nlohmann::json answer = list;
    answer.merge_patch(patch);
    return answer;
  };
  const auto close = nlohmann::json{{"action", "close"}};
  // The cast lets the WinHTTP error be compared with the int32 detail slots.
  const auto winhttp_closed = static_cast<std::int32_t>(win::ERROR_WINHTTP_CONNECTION_ERROR);
  struct Case {
    const char* what;
    nlohmann::json script;
    bool ok;
    std::int32_t error;
    Details4 details;
  };
  // The first two detail slots hold libcurl's results and the last two hold WinHTTP's; error 1
  // marks that WinHTTP was used, even after a success, and error 6 marks an answer that was
  // refused.
  const Case cases[] = {
      // First: the service remembers which transports it has seen.
      {"libcurl closed, WinHTTP answers on its retry",
       {{"fail_first_per_transport", true}, {"fail_answer", close}, {"answers", {list}}}, true, 1, {0, CURLE_GOT_NOTHING, 0, 0}},
      {"all components of type 2", {{"answers", {list}}}, true, 0, {0, 0, 0, 0}},
      {"code 0.0", {{"answers", {{{"json", {{"code", 0.0}, {"data", {{"version", "1"}, {"components", nlohmann::json::array({Component(2, "a")})}}}}}}}}},
       true, 0, {0, 0, 0, 0}},
      {"chunked answer", {{"answers", {with({{"framing", "chunked"}})}}}, true, 0, {0, 0, 0, 0}},
      {"lower-case content-length", {{"answers", {with({{"length_header", "content-length"}})}}},
       true, 0, {0, 0, 0, 0}},
      {"302: libcurl does not follow, WinHTTP does",
       {{"routes", {{"/v3/pcvmo_client_update", {{{"status", 302}, {"headers", {{"Location", "/v3/moved"}}}}}},
                    {"/v3/moved", {list}}}}},
       true, 1, {302, 0, 0, 0}},
      {"service error on both", {{"answers", {{{"status", 503}, {"body", "busy"}}}}}, false, 1, {503, 0, 503, 0}},
      {"client error on both", {{"answers", {{{"status", 404}, {"body", ""}}}}}, false, 1, {404, 0, 404, 0}},
      {"closed without answer", {{"answers", {close}}}, false, 1, {0, CURLE_GOT_NOTHING, 404, winhttp_closed}},
      {"code as a string", {{"answers", {{{"json", {{"code", "0"}, {"data", {{"version", "1"}, {"components", nlohmann::json::array({Component(1, "a")})}}}}}}}}},
       false, 6, {0, 0, 0, 0}},
      {"code missing", {{"answers", {{{"json", {{"data", {{"version", "1"}, {"components", nlohmann::json::array({Component(1, "a")})}}}}}}}}}, false, 6,
       {0, 0, 0, 0}},
      {"not JSON", {{"answers", {{{"body", "<html><body>maintenance"}}}}}, false, 6, {0, 0, 0, 0}},
      {"empty component list", {{"answers", {ListAnswer({})}}}, false, 6, {0, 0, 0, 0}},
      {"components not a list", {{"answers", {{{"json", {{"code", 0}, {"data", {{"version", "1"}, {"components", {{"a", 1}}}}}}}}}}},
       false, 6, {0, 0, 0, 0}},
      {"name with path parts", {{"answers", {ListAnswer({Component(1, "..\\..\\Windows\\evil")})}}}, false, 6, {0, 0, 0, 0}},
      {"device name", {{"answers", {ListAnswer({Component(1, "con")})}}}, false, 6, {0, 0, 0, 0}},
      {"size that does not fit", {{"answers", {ListAnswer({Component(1, "a", -1)})}}}, false, 6, {0, 0, 0, 0}},
      {"kept element without its URL",
       {{"answers", {ListAnswer({{{"type", 1}, {"name", "a"}, {"size", 1}, {"md5", "x"}, {"version", "1"}}})}}}, false, 6,
       {0, 0, 0, 0}},
  };
  // The service starts with the first case's script, which depends on no transport having been
  // seen yet, so that case must stay first; SetScript swaps in each later script.
  auto& svc = Serve(cases[0].script);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The codes are global, so they are cleared before each case so that no case inherits them
    // from an earlier one.
    ResetCodes();
    svc.SetScript(k.script);
    RecordingNotify notify;
    Install install(notify);
    EXPECT_EQ(Request(install), k.ok);
    EXPECT_EQ(GlobalConfig::Instance().ErrorCode(), k.error);
    EXPECT_EQ(Details(), k.details);
  }
}

}  // namespace
