// A whole installation by mouse and keyboard alone, on a real X server: the
// result is the same as the same choices made through the command channel.
#include <gtest/gtest.h>

#include <thread>

#include "platform/internal/utf.h"
#include "platform/registry_admin.h"
#include "tests/display/display_fixture.h"
#include "tools/store_standins/record.h"

namespace display_test {
namespace {

using windows_test::ControlIs;
using windows_test::kBoxClass;
using windows_test::kMainClass;

constexpr std::uint64_t GiB = 1ull << 30;

// C and D spin, E is the solid-state drive that start-up recommends: a folder
// on D brings the drive advice.
void DescribeDrives(nlohmann::json& d) {
  auto disk = [](unsigned device, bool solid) {
    return nlohmann::json{{"type", 3},       {"device_number", device},       {"free_bytes", 100 * GiB},
                          {"trim", solid},   {"seek_penalty", !solid},        {"rotation_rate", solid ? 1 : 7200}};
  };
  d["drives"]["C"] = disk(0, false);
  d["drives"]["D"] = disk(1, false);
  d["drives"]["E"] = disk(2, true);
}

// What an installation leaves behind: the product's registry keys, the
// installed files, the setup programs' and the store's command lines.
struct Outcome {
  nlohmann::json registry;
  std::vector<std::string> files;
  nlohmann::json setups;
  nlohmann::json store;
};

nlohmann::json Subtree(const nlohmann::json& dump, const std::vector<std::string>& path) {
  const nlohmann::json* node = &dump;
  for (const auto& part : path) {
    bool found = false;
    for (const auto& [name, child] : (*node)["keys"].items())
      if (platform::EqualsNoCase(platform::Utf8To16(name), platform::Utf8To16(part))) {
        node = &child;
        found = true;
        break;
      }
    if (!found) return nullptr;
  }
  return *node;
}

}  // namespace

class DisplayFlowTest : public DisplayTest {
 protected:
  Outcome Result(const std::u16string& install_dir) {
    Outcome o;
    const nlohmann::json dump = platform::registry::Dump();
    const nlohmann::json machine = dump["HKEY_LOCAL_MACHINE"];
    o.registry["product"] = Subtree(machine, {"SOFTWARE", "Morvane"});
    o.registry["uninstall"] = Subtree(machine, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Uninstall", "Kelvars"});
    o.registry["protocol"] = Subtree(machine, {"SOFTWARE", "Classes", "Kelvars"});
    const auto root = testing_support::HostPath(install_dir);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      o.files.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(o.files.begin(), o.files.end());
    for (const auto& setup : standins::ReadRecords("Setup.exe")) o.setups.push_back(setup["args"]);
    for (const auto& start : StoreStarts(1)) o.store.push_back(start["args"]);
    return o;
  }
};

TEST_F(DisplayFlowTest, InstallByMouseAndKeyboardEqualsTheCommandChannelInstall) {
  const std::u16string chosen = u"D:\\游戏\\Kelvars";
  EditMachine(DescribeDrives);
  // The archives come slowly enough for the progress to be seen moving: each
  // in some 2.5 s, whatever the size of the build's sample programs (ten
  // times larger under the sanitizers).
  nlohmann::json list = SampleComponents();
  for (auto& c : list) {
    const std::string url = c["url"];
    const std::int64_t rate = std::max<std::int64_t>(c["size"].get<std::int64_t>() * 2 / 5, 1);
    c["url"] = ArchiveUrl(url.substr(url.rfind('/') + 1), "rate=" + std::to_string(rate));
  }
  ServeList(list);
  screen_->PrepareCharacters("游戏");
  auto& installer = Start();
  const UiWindow main = Window(kMainClass);
  main.Await();
  const XWindow w = OnScreen(kMainClass);

  // The terms, then the custom panel: the window grows on the screen.
  Click(w, main, "authorize_option");
  main.Await(ControlIs("install_btn", "enabled", true));
  Click(w, main, "expand_btn");
  main.Await(ControlIs("custom_install_card", "shown", true));
  EXPECT_TRUE(testing_support::Eventually([&] { return screen_->Geometry(w).height == 580; }));

  // The picker: the folder typed in its path box (a folder that does not exist yet).
  Click(w, main, "browse_btn");
  const UiWindow picker(installer.pid(), kPickerClass);
  picker.Await([](const nlohmann::json& s) { return s["state"] == "open"; });
  const XWindow p = OnScreen(kPickerClass);
  EXPECT_EQ(screen_->TransientFor(p), w);
  EXPECT_FALSE(main.State()["enabled"]);
  // It stays above the main window, which takes no clicks meanwhile.
  EXPECT_TRUE(screen_->IsAbove(p, w));
  Click(w, main, "mini_btn");
  EXPECT_TRUE(screen_->IsAbove(p, w));
  Click(p, picker, "picker_path_edit");
  screen_->Key("End");
  for (int i = 0; i < 3; ++i) screen_->Key("BackSpace");  // "C:\" goes
  screen_->Type("D:\\游戏");
  picker.Await(ControlIs("picker_path_edit", "text", "D:\\游戏"));
  Click(p, picker, "picker_ok_btn");

  // D spins: the advice box comes up over the main window; its button takes the click.
  const UiWindow box = Window(kBoxClass);
  box.Await();
  const XWindow b = OnScreen(kBoxClass);
  EXPECT_EQ(screen_->TransientFor(b), w);
  Click(b, box, "confirm_btn");
  box.Await(windows_test::Closed());
  main.Await(ControlIs("install_path_edit", "text", "D:\\游戏\\Kelvars"));
  EXPECT_FALSE(main.State()["minimized"]) << "the click while the picker was up";
  EXPECT_TRUE(std::filesystem::is_directory(testing_support::HostPath(u"D:\\游戏")));

  // Installing: the bar on the screen is filled as far as the published value
  // says (each archive fills it from the start again).
  Click(w, main, "install_btn");
  main.Await(ControlIs("installing_card", "shown", true));
  EXPECT_TRUE(testing_support::Eventually([&] { return screen_->Geometry(w).height == 480; }));
  const XRect bar = RectOf(main, "installing_progress");
  // A column is filled when the screen shows the fore picture there rather than the track.
  const SkinPicture fore = ReadSkinPicture("img/process_light.png");
  const SkinPicture track = ReadSkinPicture("img/process_normal.png");
  auto filled_on_screen = [&] {
    const int y = bar.height / 2;
    const testing_support::XPicture row = screen_->Grab(w, {bar.x, bar.y + y, bar.width, 1});
    auto distance = [](std::uint32_t one, std::uint32_t two) {
      int d = 0;
      for (int shift : {16, 8, 0}) d += std::abs(static_cast<int>((one >> shift) & 0xFF) - static_cast<int>((two >> shift) & 0xFF));
      return d;
    };
    int filled = 0;
    for (int x = 0; x < row.width; ++x)
      filled += distance(row.at(x), fore.at(x, y) & 0xFFFFFF) < distance(row.at(x), track.at(x, y) & 0xFFFFFF);
    return 100.0 * filled / bar.width;
  };
  std::vector<int> seen;
  testing_support::Eventually([&] {
    const int value = main.Control("installing_progress")["value"];
    if (value >= 100) return true;
    if (value < 3 || value > 97) return false;
    const double shown = filled_on_screen();
    // A pass draws on the screen before it publishes its state: the screen
    // may already show a value that only a later state says (states are
    // published at a bounded rate, so one can be skipped).
    int next = value;
    testing_support::Eventually([&] { return (next = main.Control("installing_progress")["value"]) != value; },
                                std::chrono::seconds(10));
    // On a busy machine the next archive may have begun meanwhile (the bar
    // starts again): the screen shows a value of the one or of the other.
    const bool within = next >= value ? shown >= value - 1.0 && shown <= next + 1.0
                                      : shown >= value - 1.0 || shown <= next + 1.0;
    EXPECT_TRUE(within) << "the screen shows " << shown << "%, the state says " << value << " then " << next;
    if (seen.empty() || seen.back() != value) seen.push_back(value);
    return false;
  });
  EXPECT_GE(seen.size(), 2u) << "the progress was not seen moving part-way";

  main.Await(ControlIs("install_complete_card", "shown", true), testing_support::kProgramPatience);
  Click(w, main, "complete_btn");
  EXPECT_EQ(Finish(), 0);
  const Outcome by_screen = Result(chosen);

  // The same choices through the command channel, on a machine of its own.
  NextMachine("channel");
  ServeSamples();
  UseDisplay();
  EditMachine(DescribeDrives);
  Start();
  const UiWindow again = Window(kMainClass);
  again.Await();
  EXPECT_EQ(again.Click("authorize_option"), "ok");
  EXPECT_EQ(again.Click("expand_btn"), "ok");
  EXPECT_EQ(again.Click("browse_btn"), "running");
  again.Await([](const nlohmann::json& m) { return !m["folder_picker"].is_null(); });
  EXPECT_EQ(again.Send({{"pick_folder", "D:\\游戏"}}), "ok");
  const UiWindow box_again = Window(kBoxClass);
  box_again.Await();
  EXPECT_EQ(box_again.Click("confirm_btn"), "ok");
  again.Await(ControlIs("install_path_edit", "text", "D:\\游戏\\Kelvars"));
  EXPECT_EQ(again.Click("install_btn"), "ok");
  again.Await(ControlIs("install_complete_card", "shown", true), testing_support::kProgramPatience);
  EXPECT_EQ(again.Click("complete_btn"), "ok");
  EXPECT_EQ(Finish(), 0);
  const Outcome by_channel = Result(chosen);

  EXPECT_FALSE(by_screen.registry["product"].is_null());
  EXPECT_EQ(by_screen.registry, by_channel.registry);
  EXPECT_FALSE(by_screen.files.empty());
  EXPECT_EQ(by_screen.files, by_channel.files);
  EXPECT_EQ(by_screen.setups.size(), 3u) << by_screen.setups.dump();
  EXPECT_EQ(by_screen.setups, by_channel.setups);
  EXPECT_EQ(by_screen.store, by_channel.store);
}

}  // namespace display_test
