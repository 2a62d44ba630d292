// The layout markup of the UI kit, and what the kit does with a layout: any
// bytes either parse into a tree or fail with a reason; a tree that is a
// window is built, laid out, hit-tested, pressed on and drawn (with pictures
// that exist, are missing, are broken or are large, in a zip of many
// entries), and nothing crashes or runs away.
#include <cairo.h>

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dui/markup.h"
#include "platform/dui/pointer_input.h"
#include "platform/dui/render.h"
#include "platform/dui/window_look.h"
#include "platform/machine.h"
#include "platform/ui_kit.h"
#include "tools/hostile_skins/hostile_skins.h"
#include "tools/zip_writer/zip_writer.h"

namespace {

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string SmallPng() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 6);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 0, 0.5, 1, 0.75);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(s, Append, &png);
  cairo_surface_destroy(s);
  return png;
}

// The pictures a fuzzed layout may name: img/a.png (good), img/b.png (cut
// short), img/c.png (4096 x 4096 decoded: a few of its spellings pass a
// window's budget for pictures); any other name is missing, looked up among
// 20000 entries. Faults go to the calls log of a machine of the fuzzer's own,
// removed when it ends.
void SetUpSkin() {
  static const bool done = [] {
    static const std::filesystem::path machine =
        std::filesystem::temp_directory_path() / ("kelvars-fuzz-skin-" + std::to_string(::getpid()));
    platform::Machine::Use(machine);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(machine, ec);
    });
    const std::string good = SmallPng();
    std::map<std::string, std::string> files{{"img/a.png", good},
                                             {"img/b.png", good.substr(0, good.size() / 2)},
                                             {"img/c.png", testing_support::BlankPng(4096, 4096)}};
    for (int i = 0; i < 20000; ++i) files["img/filler_" + std::to_string(i) + ".png"] = "x";
    const std::string zip = testing_support::MakeZip(files);
    dui::PaintManager::SetResourceZip(zip.data(), zip.size());
    return true;
  }();
  (void)done;
}

void LayOutAndDraw(const dui::MarkupNode& doc) {
  dui::detail::WindowCore core;
  std::string error;
  if (!dui::detail::BuildFromLayout(doc, core, error)) {
    if (error.empty()) __builtin_trap();  // a failure without its reason
    return;
  }
  // Drawing cost grows with the area; the rules do not.
  core.width = std::min(core.width, 300);
  core.height = std::min(core.height, 300);
  for (int y = 0; y < core.height; y += 37)
    for (int x = 0; x < core.width; x += 41) {
      dui::detail::PointerState pointer;
      (void)dui::detail::PointerPressed(core, pointer, x, y);
      dui::detail::PointerReleased(core, pointer, x, y);
    }
  if (dui::detail::UpdateFrame(core) == nullptr && core.width > 0 && core.height > 0) __builtin_trap();
  // Hiding the first child moves the rest; only what changed is drawn again.
  if (auto* box = dynamic_cast<dui::CContainerUI*>(core.root.get()); box != nullptr && box->GetCount() > 0) {
    box->GetItemAt(0)->SetVisible(!box->GetItemAt(0)->IsVisible());
    box->GetItemAt(0)->SetHot(true);
    (void)dui::detail::UpdateFrame(core);
  }
  (void)dui::detail::TakeDamage(core);
}

}  // namespace

// Pango and fontconfig lose a few blocks of their own when they set up fonts
// for a face they have not met (each fuzzed Font element is one); the leak
// checker looks only at ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetUpSkin();
  dui::MarkupNode root;
  std::string error;
  const bool ok = dui::ParseMarkup(std::string_view(reinterpret_cast<const char*>(data), size), root, error);
  if (ok != error.empty()) __builtin_trap();  // a result and its reason disagree
  if (ok) LayOutAndDraw(root);
  return 0;
}
