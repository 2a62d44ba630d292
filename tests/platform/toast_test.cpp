// The toast kit on a desktop: a private session bus with the test
// notification service (tools/notify_daemon). Toasts show there with their
// texts and duration, and what the user does comes back to their handler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/internal/utf.h"
#include "platform/trace.h"
#include "platform/wintoast.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/notification_service.h"
#include "tests/support/ui_driver.h"

namespace {

using WinToastLib::IWinToastHandler;
using WinToastLib::WinToast;
using WinToastLib::WinToastTemplate;

// What a toast's handler heard, "gone" once the kit let go of it.
struct Heard {
  std::mutex mutex;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

class RecordingHandler : public IWinToastHandler {
 public:
  explicit RecordingHandler(std::shared_ptr<Heard> heard) : heard_(std::move(heard)) {}
  ~RecordingHandler() override { heard_->Add("gone"); }
  void toastActivated() const override { heard_->Add("activated"); }
  void toastActivated(int action) const override { heard_->Add("action " + std::to_string(action)); }
  void toastDismissed(DismissalReason reason) const override {
    heard_->Add("dismissed " + std::to_string(static_cast<int>(reason)));
  }
  void toastFailed() const override { heard_->Add("failed"); }

 private:
  std::shared_ptr<Heard> heard_;
};

class DesktopToastTest : public testing_support::MachineTest {
 protected:
  static void SetUpTestSuite() {
    desktop_ = new testing_support::NotificationService;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop_->address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_FALSE(desktop_->address().empty());
    // A busy machine may keep the desktop's answer past the kit's 2 s: only
    // the case about that bound keeps it.
    EditMachine([](nlohmann::json& d) { d["ui"]["toast_show_ms"] = 60000; });
  }

  static bool Initialize() {
    WinToast* kit = WinToast::instance();
    kit->setAppName(u"墨岚云匣安装器");
    kit->setAppUserModelId(u"墨岚云匣安装器");
    return kit->initialize();
  }
  // Shows a two-line toast; its id, and what its handler hears in `heard`.
  static std::int64_t Show(const std::u16string& title, const std::shared_ptr<Heard>& heard,
                           WinToastTemplate::Duration duration = WinToastTemplate::Duration::kLong,
                           WinToastTemplate::AudioOption audio = WinToastTemplate::AudioOption::kDefault) {
    WinToastTemplate toast(WinToastTemplate::Type::kText02);
    toast.setTextField(title, WinToastTemplate::TextField::kFirstLine);
    toast.setTextField(u"墨岚云匣将为您在电脑上启动手机软件，请稍候", WinToastTemplate::TextField::kSecondLine);
    toast.setAudioPath(u"ms-winsoundevent:Notification.Default");
    toast.setAudioOption(audio);
    toast.setDuration(duration);
    return WinToast::instance()->showToast(toast, std::make_unique<RecordingHandler>(heard));
  }
  // The notification the desktop was shown with this summary.
  static nlohmann::json ShownAs(const std::string& summary) {
    nlohmann::json found;
    testing_support::Eventually([&] {
      for (const auto& n : desktop_->Shown())
        if (n["summary"] == summary) found = n;
      return !found.is_null();
    });
    return found;
  }
  static bool Heard(const std::shared_ptr<::Heard>& heard, const std::vector<std::string>& events) {
    return testing_support::Eventually([&] { return heard->Events() == events; });
  }
  static bool Recorded(const std::string& line) {
    for (const auto& call : platform::RecordedCalls())
      if (call.find(line) != std::string::npos) return true;
    return false;
  }

  static testing_support::NotificationService* desktop_;
};

testing_support::NotificationService* DesktopToastTest::desktop_ = nullptr;

TEST_F(DesktopToastTest, ToastsShowWithTheirTextsDurationAndSound) {
  ASSERT_TRUE(Initialize());
  struct Case {
    const char* title;
    WinToastTemplate::Duration duration;
    WinToastTemplate::AudioOption audio;
    int expire_ms;
    bool silent;
  };
  const Case cases[] = {
      {"墨岚云匣开始下载", WinToastTemplate::Duration::kLong, WinToastTemplate::AudioOption::kDefault, 25000, false},
      {"short and silent", WinToastTemplate::Duration::kShort, WinToastTemplate::AudioOption::kSilent, 7000, true},
      {"as the system likes", WinToastTemplate::Duration::kSystem, WinToastTemplate::AudioOption::kDefault, -1, false},
  };
  std::int64_t last_id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto heard = std::make_shared<::Heard>();
    const std::int64_t id = Show(platform::Utf8To16(c.title), heard, c.duration, c.audio);
    EXPECT_GT(id, last_id);
    last_id = id;
    const nlohmann::json n = ShownAs(c.title);
    EXPECT_EQ(n["body"], "墨岚云匣将为您在电脑上启动手机软件，请稍候");
    EXPECT_EQ(n["app_name"], "墨岚云匣安装器");
    EXPECT_EQ(n["expire_timeout"], c.expire_ms);
    EXPECT_EQ(n["hints"].contains("suppress-sound"), c.silent);
    EXPECT_NE(std::find(n["actions"].begin(), n["actions"].end(), "default"), n["actions"].end());
    // The calls log keeps every toast, as on a machine without a desktop.
    EXPECT_TRUE(Recorded(std::string("wintoast.show 墨岚云匣安装器 | ") + c.title + " | "));
    EXPECT_TRUE(heard->Events().empty());  // nothing happened to it yet
  }
}

TEST_F(DesktopToastTest, ClicksAndClosesReachTheHandlerOnce) {
  ASSERT_TRUE(Initialize());
  struct Case {
    const char* title;
    int close_reason;  // 0: clicked
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"clicked", 0, {"activated", "gone"}},
      {"expired", 1, {"dismissed 2", "gone"}},         // kTimedOut
      {"dismissed", 2, {"dismissed 0", "gone"}},       // kUserCanceled
      {"closed on request", 3, {"dismissed 1", "gone"}},  // kApplicationHidden
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto heard = std::make_shared<::Heard>();
    ASSERT_GT(Show(platform::Utf8To16(c.title), heard), 0);
    const auto id = ShownAs(c.title)["id"].get<std::uint32_t>();
    if (c.close_reason == 0) {
      desktop_->Click(id);  // the desktop also closes a clicked notification
    } else {
      desktop_->Close(id, static_cast<std::uint32_t>(c.close_reason));
    }
    EXPECT_TRUE(Heard(heard, c.heard)) << testing::PrintToString(heard->Events());
  }
}

TEST_F(DesktopToastTest, RefusedToastFails) {
  ASSERT_TRUE(Initialize());
  desktop_->Refuse(true);
  auto heard = std::make_shared<::Heard>();
  EXPECT_EQ(Show(u"refused", heard), -1);
  desktop_->Refuse(false);
  EXPECT_EQ(heard->Events(), (std::vector<std::string>{"failed", "gone"}));
  EXPECT_TRUE(Recorded("wintoast.show 墨岚云匣安装器 | refused | "));
  EXPECT_TRUE(Recorded("wintoast.failed "));
  // The next one shows again.
  EXPECT_GT(Show(u"after the refusal", heard), 0);
  ShownAs("after the refusal");
}

TEST_F(DesktopToastTest, UnansweredToastFailsWithinItsBound) {
  EditMachine([](nlohmann::json& d) { d["ui"].erase("toast_show_ms"); });
  ASSERT_TRUE(Initialize());
  desktop_->NeverReply(true);
  auto heard = std::make_shared<::Heard>();
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t id = Show(u"unanswered", heard);
  const auto took = std::chrono::steady_clock::now() - start;
  desktop_->NeverReply(false);
  EXPECT_EQ(id, -1);
  // The kit's bound (2 s) ended it: not sooner, and well before ten times the
  // bound or D-Bus's own time-out of a call (25 s).
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(heard->Events(), (std::vector<std::string>{"failed", "gone"}));
  EXPECT_TRUE(Recorded("wintoast.failed not shown within 2000 ms"));
  // The call that still waits for its answer holds nothing up: the next toast shows.
  EditMachine([](nlohmann::json& d) { d["ui"]["toast_show_ms"] = 60000; });
  auto next = std::make_shared<::Heard>();
  EXPECT_GT(Show(u"answered again", next), 0);
  ShownAs("answered again");
  EXPECT_TRUE(next->Events().empty());
}

TEST_F(DesktopToastTest, DescriptionCanKeepToastsOffTheDesktop) {
  EditMachine([](nlohmann::json& d) { d["ui"]["desktop_notifications"] = false; });
  ASSERT_TRUE(Initialize());
  const std::size_t before = desktop_->Shown().size();
  auto heard = std::make_shared<::Heard>();
  EXPECT_GT(Show(u"only in the log", heard), 0);
  EXPECT_TRUE(Recorded("wintoast.show 墨岚云匣安装器 | only in the log | "));
  // Another toast that does reach the desktop comes after it: the first never did.
  EditMachine([](nlohmann::json& d) { d["ui"]["desktop_notifications"] = true; });
  ASSERT_TRUE(Initialize());
  EXPECT_GT(Show(u"on the desktop", heard), 0);
  ShownAs("on the desktop");
  const auto shown = desktop_->Shown();
  std::vector<std::string> summaries;
  for (const auto& n : shown) summaries.push_back(n.value("summary", ""));
  ASSERT_EQ(shown.size(), before + 1) << testing::PrintToString(summaries);
  EXPECT_EQ(shown.back()["summary"], "on the desktop");
}

}  // namespace
