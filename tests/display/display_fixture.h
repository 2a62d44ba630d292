// The real installer with its windows on an X server of the test's own,
// driven with the test's own mouse and keyboard at the places where the
// windows show their controls.
#pragma once
#include <memory>
#include <string>

#include "tests/support/x_display.h"
#include "tests/windows/windows_fixture.h"

namespace display_test {

using testing_support::UiWindow;
using testing_support::XRect;
using testing_support::XWindow;

// The window class of the folder picker.
inline constexpr const char* kPickerClass = "folder_picker";

class DisplayTest : public windows_test::WindowsTest {
 protected:
  void SetUp() override;
  // The machine's windows go to the test's X server (again after NextMachine).
  void UseDisplay();

  // A window of the installer started last, on the screen.
  XWindow OnScreen(const std::string& window_class, const std::vector<XWindow>& known = {});
  // A click at the middle of a control.
  void Click(XWindow window, const UiWindow& published, const std::string& control);
  // The window keeps 664 x `height`: the window manager lets the user
  // neither resize nor maximise it.
  void ExpectFixedSize(XWindow window, int height);

  std::unique_ptr<testing_support::XServer> x_;
  std::unique_ptr<testing_support::XScreen> screen_;
  std::unique_ptr<testing_support::WindowManager> wm_;
};

// A control's rectangle as the window publishes it (client coordinates).
XRect RectOf(const UiWindow& window, const std::string& control);
// `names` holds `name`.
bool HasName(const std::vector<std::string>& names, const std::string& name);

// A picture of the skin (0xAARRGGBB, not premultiplied), by its name in the skin zip.
struct SkinPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
  std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y * width + x)]; }
};
SkinPicture ReadSkinPicture(const std::string& name);

// `top` drawn over `under` (0xRRGGBB).
std::uint32_t Over(std::uint32_t top, std::uint32_t under);
// Whether two colours differ by at most `tolerance` in each channel.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 2);

// The share of the pixels of `shown` (a control's rectangle on the screen)
// that `picture` drawn over `before` (the same rectangle showing another
// picture, `other`) gives, among those that can be told: where `picture` is
// opaque, or `other` left what lies beneath in view.
double ShareShowing(const testing_support::XPicture& shown, const SkinPicture& picture,
                    const testing_support::XPicture& before, const SkinPicture& other);

}  // namespace display_test
