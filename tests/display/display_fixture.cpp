/*
 * Sets up a private X server, a client that watches and drives its screen, and a window manager,
 * then points the machine's windows at that display. Helpers find a window of the last-started
 * installer and click the middle of a control, using the rectangle the window publishes. Skin
 * pictures are read from the skin zip as PNGs and turned into non-premultiplied ARGB. Tests can
 * then compare these pictures with pixels grabbed from the screen through Over, Near and
 * ShareShowing.
 */
#include "tests/display/display_fixture.h"

#include <cairo.h>

#include <fstream>
#include <iterator>

#include "platform/dui/skin_zip.h"

namespace display_test {

// The screen and the window manager need the server's name, so the server comes first; an empty
// name stops the setup here.
void DisplayTest::SetUp() {
  WindowsTest::SetUp();
  x_ = std::make_unique<testing_support::XServer>();
  ASSERT_FALSE(x_->name().empty());
  screen_ = std::make_unique<testing_support::XScreen>(x_->name());
  wm_ = std::make_unique<testing_support::WindowManager>(x_->name());
  UseDisplay();
}

void DisplayTest::UseDisplay() {
  EditMachine([&](nlohmann::json& d) {
    d["ui"]["display"] = x_->name();
    d["ui"]["time_scale_percent"] = 2;
  });
}

// At least one program must have been started, since the last entry of programs_ is used.
XWindow DisplayTest::OnScreen(const std::string& window_class, const std::vector<XWindow>& known) {
  return screen_->AwaitWindow(programs_.back()->pid(), window_class, known);
}

bool HasName(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A published [left, top, right, bottom] becomes {x, y, width, height}: [10, 20, 110, 50] gives
// {10, 20, 100, 30}; a missing or malformed one records a failure and gives an empty rectangle.
XRect RectOf(const UiWindow& window, const std::string& control) {
  const nlohmann::json r = window.Control(control)["rect"];
  if (!r.is_array() || r.size() != 4) {
    ADD_FAILURE() << control << " has no rectangle";
    return {};
  }
  const int left = r[0], top = r[1], right = r[2], bottom = r[3];
  return {left, top, right - left, bottom - top};
}

void DisplayTest::Click(XWindow window, const UiWindow& published, const std::string& control) {
  const XRect r = RectOf(published, control);
  // Halves are integer: a control 101 wide at x 10 is clicked at 60.
  screen_->Click(window, r.x + r.width / 2, r.y + r.height / 2);
}

namespace {
// Cursor over the PNG bytes for cairo's read callback; the string must outlive the decode.
struct Reader {
  const std::string* bytes;
  std::size_t at = 0;
};
cairo_status_t ReadBytes(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<Reader*>(closure);
  // A request past the end is an error rather than a short read, since the callback must fill all
  // `length` bytes.
  if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(r->bytes->data() + r->at, length, data);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

SkinPicture ReadSkinPicture(const std::string& name) {
  std::ifstream in(KELVARS_SKIN_ZIP, std::ios::binary);
  const std::vector<unsigned char> zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string bytes, error;
  SkinPicture out;
  if (!dui::ReadZipEntry(zip, name, bytes, error)) {
    ADD_FAILURE() << name << ": " << error;
    return out;
  }
  Reader reader{&bytes};
  // cairo decodes into premultiplied ARGB32, one native 32-bit word per pixel with alpha in the
  // top byte.
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadBytes, &reader);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    out.width = cairo_image_surface_get_width(s);
    out.height = cairo_image_surface_get_height(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) {
        const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
        const std::uint32_t a = p >> 24;
        // Rounded division undoes the premultiplication: alpha 128 with a stored 64 gives (16320 +
        // 64) / 128 = 128; alpha 0 gives 0.
        auto unmultiplied = [&](int shift) { return a == 0 ? 0u : (((p >> shift) & 0xFF) * 255 + a / 2) / a; };
        out.argb.push_back((a << 24) | (unmultiplied(16) << 16) | (unmultiplied(8) << 8) | unmultiplied(0));
      }
  } else {
    ADD_FAILURE() << name << " is not a PNG picture";
  }
  // The surface is destroyed on both paths, the failed one included.
  cairo_surface_destroy(s);
  return out;
}

std::uint32_t Over(std::uint32_t top, std::uint32_t under) {
  const std::uint32_t a = top >> 24;
  std::uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const std::uint32_t t = (top >> shift) & 0xFF, u = (under >> shift) & 0xFF;
    // Straight alpha blend rounded to nearest: white at alpha 128 over black gives (32640 + 127) /
    // 255 = 128; the result has no alpha byte.
    out |= ((t * a + u * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

double ShareShowing(const testing_support::XPicture& shown, const SkinPicture& picture,
                    const testing_support::XPicture& before, const SkinPicture& other) {
  int told = 0, same = 0;
  for (int y = 0; y < std::min(shown.height, picture.height); ++y)
    for (int x = 0; x < std::min(shown.width, picture.width); ++x) {
      // `before` and `other` are indexed at the same point, so they must be at least as large as
      // the compared area.
      const std::uint32_t p = picture.at(x, y);
      std::uint32_t expected;
      if ((p >> 24) == 255) expected = p & 0xFFFFFF;
      else if ((other.at(x, y) >> 24) == 0) expected = Over(p, before.at(x, y));
      else continue;
      ++told;
      same += Near(expected, shown.at(x, y));
    }
  // When no pixel can be told, the share is 0.
  return told == 0 ? 0 : static_cast<double>(same) / told;
}

}  // namespace display_test
