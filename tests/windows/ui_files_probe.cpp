// Does one thing with the windows' files of the machine that KELVARS_MACHINE
// names, so a test can watch from outside that no file in <machine>/ui, nor
// one in place of calls.log, holds the process or its memory:
//   find <class>          FindWindowW: "window <hwnd>" or "no window"
//   show <hwnd> <SW_*>    ShowWindow of another process's window: "shown <result>"
//   window <skin.zip>     a window "ui_probe" of the skin's main layout in its
//                         modal loop, until a command closes it: "closed <code>"
// Last it prints the peak of its resident memory (tools/peak_memory). Its
// address space is bounded, so a file read without end cannot take the
// host's memory (not under the sanitizers, which reserve far more).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ui_kit.h"
#include "platform/win/ui.h"
#include "tools/peak_memory/peak_memory.h"

namespace {

class ProbeWindow : public dui::WindowImplBase {
 public:
  std::u16string GetWindowClassName() const override { return u"ui_probe"; }
  std::u16string GetSkinFile() override { return u"kelvar_install_ui.xml"; }
};

}  // namespace

int main(int argc, char** argv) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const rlimit bound{rlim_t{4} << 30, rlim_t{4} << 30};
  ::setrlimit(RLIMIT_AS, &bound);
#endif
  const std::string what = argc > 2 ? argv[1] : "";
  if (what == "find") {
    const std::u16string name(argv[2], argv[2] + std::char_traits<char>::length(argv[2]));
    const win::HWND found = win::FindWindowW(name.c_str(), nullptr);
    if (found == nullptr) std::printf("no window\n");
    else std::printf("window %ju\n", static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(found)));
  } else if (what == "show" && argc > 3) {
    const auto hwnd = reinterpret_cast<win::HWND>(static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10)));
    std::printf("shown %d\n", win::ShowWindow(hwnd, std::atoi(argv[3])));
  } else if (what == "window") {
    std::ifstream in(argv[2], std::ios::binary);
    const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    dui::PaintManager::SetResourceZip(zip.data(), zip.size());
    ProbeWindow window;
    if (window.Create(nullptr, u"probe", 0x96C80000, 0) == nullptr) {
      std::printf("not created\n");
      return 1;
    }
    std::printf("closed %u\n", window.ShowModal());
  } else {
    std::fprintf(stderr, "usage: ui_files_probe find <class> | show <hwnd> <SW_*> | window <skin.zip>\n");
    return 2;
  }
  testing_support::PrintPeakResident();
  return 0;
}
