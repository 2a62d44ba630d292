// Opens the window of a hostile skin (tools/hostile_skins) in the machine
// that KELVARS_MACHINE names, so a test or the benchmark can bound its time
// and memory from outside. Creating the window lays it out, draws it and
// publishes its state and picture. Each x,y argument is then a press of the
// mouse there, answered with what it hit. Last it prints the peak of its
// resident memory (tools/peak_memory).
// usage: hostile_skin_window <skin.zip> [x,y ...]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dui/pointer_input.h"
#include "platform/dui/window_core.h"
#include "platform/internal/utf.h"
#include "platform/ui_kit.h"
#include "tools/hostile_skins/hostile_skins.h"
#include "tools/peak_memory/peak_memory.h"

namespace {

class HostileWindow : public dui::WindowImplBase {
 public:
  std::u16string GetWindowClassName() const override { return u"hostile"; }
  std::u16string GetSkinFile() override { return platform::Utf8To16(testing_support::kHostileLayout); }
};

const char* PressAt(dui::detail::WindowCore& core, int x, int y) {
  dui::detail::PointerState pointer;
  const dui::detail::Press press = dui::detail::PointerPressed(core, pointer, x, y);
  dui::detail::PointerReleased(core, pointer, x, y);
  return press == dui::detail::Press::kCaption ? "caption" : press == dui::detail::Press::kControl ? "control" : "nothing";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hostile_skin_window <skin.zip> [x,y ...]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  dui::PaintManager::SetResourceZip(zip.data(), zip.size());
  HostileWindow window;
  if (window.Create(nullptr, u"hostile", 0x96C80000, 0) == nullptr) {
    std::printf("not created\n");
  } else {
    std::printf("created\n");
    auto core = dui::detail::LocalWindow(window.GetHWND());
    for (int i = 2; i < argc; ++i) {
      int x = 0, y = 0;
      if (std::sscanf(argv[i], "%d,%d", &x, &y) == 2) std::printf("press %d,%d: %s\n", x, y, PressAt(*core, x, y));
    }
  }
  testing_support::PrintPeakResident();
  return 0;
}
