// The usage-event builders: what each one reports, with which fields, read
// back from the analytics client's request store. Each case runs in a process
// of its own (as CTest runs them): the client starts and stops once a process.
#include <gtest/gtest.h>

#include <filesystem>

#include "kestor_sdk/src/report/kestor_client.h"
#include "kestor_sdk/src/report/transport_mgr.h"
#include "reporting/report_events.h"
#include "src/global_config.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/reported_events.h"

namespace {

using testing_support::Fields;
using testing_support::ReportedEvent;

class ReportEventsTest : public testing_support::MachineTest {
 protected:
  // Every field the builders read from GlobalConfig is reset here, so each case starts from the
  // same configuration and changes only what it tests.
  void SetUp() override {
    MachineTest::SetUp();
    GlobalConfig& c = GlobalConfig::Instance();
    c.app_id = "";
    c.app_type = 2;
    // A channel of -1 is expected back in WithConfig as 4294967295, its unsigned 32-bit decimal
    // form.
    c.channel_id = -1;
    c.build_id = 1045;
    c.agreement_accepted = false;
    c.create_start_menu_link = true;
    c.create_desktop_link = false;
    c.auto_start = true;
    c.error_code = 0;
    // All detail codes start at zero, which is why the error event expects detail_code_1 and
    // detail_code_3 as "0".
    for (auto& d : c.detail_code) d = 0;
    c.current_component.Set("");
    std::filesystem::create_directories(testing_support::ReportStoreFolder());
    KestorConfig sdk;
    sdk.app_key = "KLVRSINSTALL2318";
    sdk.db_dir = "C:\\Users\\user\\AppData\\Roaming\\Morvane\\Kelvars\\db";
    // The builders read GlobalConfig when they are called, not when the client starts, so a case
    // may still change it afterwards: error_code is set to 2 just before the quit card is
    // reported.
    KestorClient::InitSDK(sdk);
  }
  // Stopping stores every queued event; the uploads fail, so the rows stay.
  static std::vector<ReportedEvent> Events() {
    TransportMgr::Instance().Stop();
    return testing_support::ReportedEvents();
  }
  // The install-configuration fields plus `own`.
  static Fields WithConfig(Fields own) {
    own.insert({{"appid", ""}, {"apptype", "2"}, {"channel_id", "4294967295"}, {"build_id", "1045"},
                {"installer_version", "23.1.8.0"}});
    return own;
  }
  // Every element event is expected under page popup_install; `more` adds the card's own fields,
  // such as setup or source_card_id.
  static Fields Element(const char* card, const char* element, Fields more = {}) {
    more.insert({{"page_id", "popup_install"}, {"card_id", card}, {"element_id", element}});
    return WithConfig(more);
  }
};

// Casting -2 to 32 bits wraps it to 2^32 - 2 = 4294967294, so the conversion prints values as
// unsigned.
TEST_F(ReportEventsTest, UnsignedDecimal) {
  EXPECT_EQ(UIntToString(0), "0");
  EXPECT_EQ(UIntToString(4294967295u), "4294967295");
  EXPECT_EQ(UIntToString(static_cast<std::uint32_t>(-2)), "4294967294");
}

// The bool picks the event code, true giving dt_imp and false dt_imp_end, and each card call
// reports one event per element, in a fixed order.
TEST_F(ReportEventsTest, CardImpressionsReportEachElement) {
  // agreement_accepted is false in SetUp, so authorize_option carries setup=disable.
  ReportStartCardImpression(true);
  // The three options mirror SetUp: start menu true gives enable, desktop false gives disable,
  // auto start true gives enable.
  ReportCustomCardImpression(false);
  ReportInstallingCardImpression(true);
  ReportCompleteCardImpression(false);
  GlobalConfig::Instance().error_code = 2;
  // The quit card adds its source card and the error_code read at call time to each of its three
  // buttons.
  ReportQuitCardImpression(true, "installing_card");
  const auto quit = [](const char* element) {
    return Element("quit_install_card", element, {{"source_card_id", "installing_card"}, {"error_code", "2"}});
  };
  const std::vector<std::pair<std::string, Fields>> expected = {
      {"dt_imp", Element("install_start_card", "install_btn")},
      {"dt_imp", Element("install_start_card", "authorize_option", {{"setup", "disable"}})},
      {"dt_imp", Element("install_start_card", "terms_label")},
      {"dt_imp", Element("install_start_card", "expand_btn")},
      {"dt_imp_end", Element("custom_install_card", "start_menu_option", {{"setup", "enable"}})},
      {"dt_imp_end", Element("custom_install_card", "desktop_link_option", {{"setup", "disable"}})},
      {"dt_imp_end", Element("custom_install_card", "auto_start_option", {{"setup", "enable"}})},
      {"dt_imp", Element("installing_card", "close_btn")},
      {"dt_imp", Element("installing_card", "mini_btn")},
      {"dt_imp_end", Element("install_complete_card", "close_btn")},
      {"dt_imp_end", Element("install_complete_card", "mini_btn")},
      {"dt_imp_end", Element("install_complete_card", "complete_btn")},
      {"dt_imp", quit("close_btn")},
      {"dt_imp", quit("confirm_btn")},
      {"dt_imp", quit("cancel_btn")},
  };
  const auto events = Events();
  // ASSERT ends the case here so the loop never indexes past either vector; codes and fields are
  // then matched in order, with the index printed on a mismatch.
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].code, expected[i].first) << i;
    EXPECT_EQ(events[i].fields, expected[i].second) << i;
  }
}

TEST_F(ReportEventsTest, ClicksAndTheCallersOwnFields) {
  GlobalConfig::Instance().app_id = "com.example.game";
  // The caller's page_id is overridden by the builder's popup_install, while its setup field is
  // kept, as the expectation below shows.
  ReportClick("install_start_card", "authorize_option", {{"setup", "enable"}, {"page_id", "replaced"}});
  ReportClickWithSource("quit_install_card", "cancel_btn", "install_start_card");
  // error_code 3 and duration_time 42 come from the arguments, not from GlobalConfig, whose
  // error_code is still 0.
  ReportQuitClick("quit_install_card", "confirm_btn", "installing_card", 3, 42);
  ReportImpression(true, "old_pcvmo_update_announcement", "update_btn");
  const auto events = Events();
  ASSERT_EQ(events.size(), 4u);
  // WithConfig expects appid to be empty; app swaps in the id set at the start of this case.
  auto app = [](Fields f) {
    f["appid"] = "com.example.game";
    return f;
  };
  // Only the first and last event codes are checked; the middle two are compared by their fields
  // alone.
  EXPECT_EQ(events[0].code, "dt_clck");
  EXPECT_EQ(events[0].fields, app(Element("install_start_card", "authorize_option", {{"setup", "enable"}})));
  EXPECT_EQ(events[1].fields,
            app(Element("quit_install_card", "cancel_btn", {{"source_card_id", "install_start_card"}})));
  EXPECT_EQ(events[2].fields, app(Element("quit_install_card", "confirm_btn",
                                          {{"source_card_id", "installing_card"}, {"error_code", "3"},
                                           {"duration_time", "42"}})));
  EXPECT_EQ(events[3].code, "dt_imp");
  EXPECT_EQ(events[3].fields, app(Element("old_pcvmo_update_announcement", "update_btn")));
}

TEST_F(ReportEventsTest, ErrorEventCarriesTheCodesAndTheComponent) {
  GlobalConfig& c = GlobalConfig::Instance();
  c.error_code = 5;
  c.detail_code[0] = 13;
  // A negative detail code keeps its sign, -404, unlike channel_id, which is printed unsigned.
  c.detail_code[2] = -404;
  c.current_component.Set("kelvars_image");
  ReportInstallError();
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, "dt_error");
  // The error event is fixed to card installing_card, names the current component and lists all
  // four detail codes, zeros included.
  EXPECT_EQ(events[0].fields, WithConfig({{"page_id", "popup_install"},
                                          {"card_id", "installing_card"},
                                          {"current_component", "kelvars_image"},
                                          {"error_code", "5"},
                                          {"detail_code_0", "13"},
                                          {"detail_code_1", "0"},
                                          {"detail_code_2", "-404"},
                                          {"detail_code_3", "0"}}));
}

}  // namespace
