// The skin zip the installer carries as ZIPRES 102: the three layouts with the
// controls the windows look up, and the pictures at the sizes they are drawn at.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::ReadHostFile;

// Reads every entry of a zip held in memory into a map from path to bytes. EXPECT is used in place
// of ASSERT because ASSERT cannot return from a function that returns a value.
std::map<std::string, std::string> ZipEntries(const std::string& zip) {
  std::map<std::string, std::string> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_memory(a, zip.data(), zip.size()), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    // The buffer is sized from the entry's recorded size, and the read must fill it exactly.
    std::string bytes(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
    EXPECT_EQ(archive_read_data(a, bytes.data(), bytes.size()), static_cast<la_ssize_t>(bytes.size()));
    out[archive_entry_pathname(entry)] = bytes;
  }
  archive_read_free(a);
  return out;
}

// PNG stores its numbers most significant byte first; bytes 00 00 02 98 give 664. Each byte passes
// through uint8_t, so a char above 0x7F is not sign-extended.
std::uint32_t BigEndian32(const std::string& b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint8_t(b[at + 3]);
}

// Expected size and kind of one picture under img/ in the skin.
struct Picture {
  int width;
  int height;
  int colour_type;  // PNG colour type: 6 RGBA, 3 palette; 0: a Windows icon
};

// Built once, on the first call, by the lambda; maps each file name under img/ to its expected
// size and kind.
const std::map<std::string, Picture>& Pictures() {
  static const std::map<std::string, Picture> pictures = [] {
    std::map<std::string, Picture> p = {
        {"app_logo.png", {104, 104, 3}},          {"bkg_main.png", {664, 480, 6}},
        {"bkg_custom_install.png", {664, 596, 6}}, {"bkg_message.png", {464, 220, 6}},
        {"custom_install_edit.png", {614, 32, 6}}, {"feedback_icon.png", {17, 17, 6}},
        {"process_normal.png", {614, 4, 6}},      {"process_light.png", {614, 4, 6}},
        {"vmo_title.png", {88, 17, 6}},           {"vmo.png", {48, 48, 0}},
        {"carousel_enable_btn.png", {12, 12, 6}}, {"carousel_disable_btn.png", {12, 12, 6}},
        {"normal_opt.png", {16, 16, 6}},          {"select_opt.png", {16, 16, 6}},
        {"main_app_btn_disable.png", {148, 42, 6}},
        // Named by the layouts or the code; the archive supplies them at their siblings' sizes.
        {"main_btn_disable.png", {148, 42, 6}},   {"bkg_old_update_announcement.png", {464, 480, 6}},
    };
    // Each of these buttons has a normal and a hover picture of the same size: 10 names per state,
    // 20 in all.
    for (const char* state : {"normal", "hover"}) {
      const std::string s = state;
      p["browse_btn_" + s + ".png"] = {72, 28, 6};
      p["cancel_btn_" + s + ".png"] = {112, 40, 6};
      p["confirm_btn_" + s + ".png"] = {112, 40, 6};
      p["close_btn_" + s + ".png"] = {16, 16, 6};
      p["minimum_btn_" + s + ".png"] = {16, 16, 6};
      p["expand_down_btn_" + s + ".png"] = {16, 16, 6};
      p["expand_up_btn_" + s + ".png"] = {16, 16, 6};
      p["main_app_btn_" + s + ".png"] = {148, 42, 6};
      p["main_btn_" + s + ".png"] = {148, 42, 6};
      p["update_right_now_" + s + ".png"] = {208, 56, 6};
    }
    // carousel_0.png to carousel_3.png, all at the carousel label's 485 x 210.
    for (int i = 0; i < 4; ++i) p["carousel_" + std::to_string(i) + ".png"] = {485, 210, 6};
    return p;
  }();
  return pictures;
}

TEST(SkinTest, InstallerCarriesTheSkinWithEveryPicture) {
  const std::string zip = ReadHostFile(KELVARS_SKIN_ZIP);
  ASSERT_FALSE(zip.empty());
  // The zip must appear byte for byte inside the installer executable, so the pictures checked are
  // the ones it carries.
  EXPECT_NE(ReadHostFile(testing_support::BinPath("VederozIrorurivo.exe")).find(zip), std::string::npos);

  const auto entries = ZipEntries(zip);
  std::set<std::string> names;
  for (const auto& [name, bytes] : entries) names.insert(name);
  std::set<std::string> expected{"kelvar_install_ui.xml", "kelvar_install_messagebox.xml",
                                 "kelvar_install_update_announcement.xml"};
  // Expected entries are exactly the three layouts plus one img/ entry per picture; any extra or
  // missing file fails the set comparison.
  for (const auto& [file, picture] : Pictures()) expected.insert("img/" + file);
  // 17 listed pictures, 20 button states and 4 carousel images give 41.
  EXPECT_EQ(Pictures().size(), 41u);
  EXPECT_EQ(names, expected);

  for (const auto& [file, picture] : Pictures()) {
    SCOPED_TRACE(file);
    const std::string& b = entries.at("img/" + file);
    // Icons are checked by their header: 6 bytes of ICONDIR and one 16-byte entry make the 22
    // bytes required.
    if (picture.colour_type == 0) {
      // ICONDIR (reserved 0, type 1, one image) and its entry: 48 x 48, 32 bits per pixel.
      ASSERT_GE(b.size(), 22u);
      EXPECT_EQ(b.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
      EXPECT_EQ(std::uint8_t(b[6]), picture.width);
      EXPECT_EQ(std::uint8_t(b[7]), picture.height);
      // Byte 12 is the low byte of the entry's bit count, 6 bytes into the entry after width,
      // height, colour count, reserved and planes.
      EXPECT_EQ(std::uint8_t(b[12]), 32);
      continue;
    }
    // 33 bytes: 8 of signature, 4 of chunk length, 4 of chunk type, 13 of IHDR data and 4 of CRC.
    // Width and height sit at 16 and 20, bit depth at 24 and colour type at 25.
    ASSERT_GE(b.size(), 33u);
    EXPECT_EQ(b.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(b.substr(12, 4), "IHDR");
    EXPECT_EQ(BigEndian32(b, 16), std::uint32_t(picture.width));
    EXPECT_EQ(BigEndian32(b, 20), std::uint32_t(picture.height));
    EXPECT_EQ(int(b[25]), picture.colour_type);
  }
}

TEST(SkinTest, LayoutsNameTheControlsAndPicturesTheWindowsUse) {
  const auto entries = ZipEntries(ReadHostFile(KELVARS_SKIN_ZIP));
  struct Layout {
    const char* file;
    const char* window;
    std::vector<std::string> names;
  } layouts[] = {
      {"kelvar_install_ui.xml",
       R"(<Window size="664,480" maxinfo="664,596" caption="0,0,0,48")",
       {"main_card", "mini_btn", "close_btn", "main_logo_card", "app_logo_card", "app_install_name_label",
        "app_install_tips_label", "carousel_card_0", "carousel_label", "carousel_card_1", "carousel_0_btn",
        "carousel_1_btn", "carousel_2_btn", "carousel_3_btn", "install_start_card", "install_btn",
        "authorize_option", "agreement_label", "policy_label", "expand_btn", "expand_label", "custom_install_card",
        "install_path_edit", "browse_btn", "start_menu_option", "desktop_link_option", "auto_start_option",
        "installing_card", "installing_precent_label", "feedback_icon", "feedback_label", "installing_progress",
        "installing_brand_hint", "install_complete_card", "complete_btn"}},
      {"kelvar_install_messagebox.xml",
       R"(<Window size="464,220" caption="0,0,0,32")",
       {"close_btn", "title_label", "content_label", "feedback_icon", "feedback_label", "confirm_btn", "cancel_btn"}},
      {"kelvar_install_update_announcement.xml", R"(<Window size="464,480" caption="0,0,0,32")", {"update_btn"}},
  };
  // The leading space keeps name_attr from matching inside longer attribute names. image_attr has
  // none, so bkimage="img/..." references are caught too.
  const std::regex name_attr(R"re( name="([^"]+)")re"), image_attr(R"re(image="img/([^"]+)")re");
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.file);
    const std::string& text = entries.at(l.file);
    // rfind from position 0 checks only the start: a UTF-8 byte order mark directly before the XML
    // declaration.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"", 0), 0u);
    EXPECT_NE(text.find(l.window), std::string::npos);
    std::vector<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), name_attr), end; it != end; ++it) {
      const std::string name = (*it)[1];
      if (name != "微软雅黑") names.push_back(name);  // font faces use the same attribute
    }
    // Compared as a sequence, so both the order of the controls in the file and any repeated name
    // matter.
    EXPECT_EQ(names, l.names);
    for (std::sregex_iterator it(text.begin(), text.end(), image_attr), end; it != end; ++it) {
      const std::string picture = (*it)[1];
      // Every picture a layout references must be present in the archive.
      EXPECT_TRUE(entries.count("img/" + picture)) << picture;
    }
  }
  // How the main window first looks: the install button disabled and grey, the agreement unticked,
  // the three custom-install choices ticked, the browse button over the end of the folder box.
  const std::string& ui = entries.at("kelvar_install_ui.xml");
  // Each fragment is searched for as exact text, so attribute order and spacing in the layout must
  // match byte for byte.
  for (const char* fragment :
       {R"(name="install_btn" padding="258,0,0,0" width="148" height="42" text="立即安装" textcolor="#ffA9A9A9" font="0" enabled="false")",
        R"(name="authorize_option" padding="24,3,0,0" width="16" height="16" selected="false")",
        R"(name="start_menu_option" padding="24,0,0,0" width="16" height="16" selected="true")",
        R"(name="desktop_link_option" padding="16,0,0,0" width="16" height="16" selected="true")",
        R"(name="auto_start_option" padding="16,0,0,0" width="16" height="16" selected="true")",
        R"(float="true" pos="563,2,635,30")", R"(textpadding="12,0,90,0")",
        R"(name="carousel_label" padding="101, 0, 0, 78" width="485" height="210" bkimage="img/carousel_0.png")"})
    EXPECT_NE(ui.find(fragment), std::string::npos) << fragment;
}

}  // namespace
