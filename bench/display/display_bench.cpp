// The main window on a real X server (an Xvfb of its own), against a plain
// X window filled by cairo in the same run: the time from creating the window
// to its first frame on the server, and the cost of a progress update on the
// installing card (drawn, copied to the server and published) against
// redrawing the whole window.
// usage: display_bench [rounds]
#include <X11/Xlib.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dui/display.h"
#include "platform/dui/window.h"
#include "platform/dui/window_core.h"
#include "platform/machine.h"
#include "platform/ui_kit.h"
#include "tools/xvfb/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

class MainWindow : public dui::WindowImplBase {
 public:
  std::u16string GetWindowClassName() const override { return u"bench_window"; }
  std::u16string GetSkinFile() override { return u"kelvar_install_ui.xml"; }
};

// A plain window of the same size: mapped, and filled by cairo once exposed.
double PlainFirstFrame(Display* dpy) {
  const auto start = Clock::now();
  XSetWindowAttributes a{};
  a.event_mask = ExposureMask;
  const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 664, 480, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWEventMask, &a);
  XMapWindow(dpy, w);
  XEvent e;
  do XWindowEvent(dpy, w, ExposureMask, &e);
  while (e.type != Expose);
  cairo_surface_t* s = cairo_xlib_surface_create(dpy, w, DefaultVisual(dpy, DefaultScreen(dpy)), 664, 480);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.9, 0.95, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  XSync(dpy, False);
  const double ms = Since(start);
  XDestroyWindow(dpy, w);
  XSync(dpy, False);
  return ms;
}

double PlainFill(Display* dpy, cairo_surface_t* s, int i) {
  const auto start = Clock::now();
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, (i % 2) * 0.5, 0.5, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  XSync(dpy, False);
  return Since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
  xvfb::Server server;
  if (server.name().empty()) {
    std::fprintf(stderr, "display_bench: %s\n", server.error().c_str());
    return 1;
  }
  // A per-process directory under the temp folder keeps this run's machine state apart from other
  // runs; it is removed at the end of main.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("display_bench." + std::to_string(::getpid()));
  platform::Machine::Use(root);
  // Points the UI's display setting at the private server, so the windows created below appear on
  // that Xvfb.
  platform::EditDescription(root, [&](nlohmann::json& d) { d["ui"]["display"] = server.name(); });
  // The whole skin zip is read into a string that stays alive until main returns, and PaintManager
  // is given a pointer to it so windows can load their layout and pictures.
  std::ifstream in(KELVARS_SKIN_ZIP, std::ios::binary);
  const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  dui::PaintManager::SetResourceZip(zip.data(), zip.size());
  // A separate Xlib connection to the same server, used only for the plain windows.
  Display* dpy = XOpenDisplay(server.name().c_str());
  // The current thread's event loop; RunOnce pumps it so the main window can draw and publish
  // frames.
  auto loop = dui::detail::CurrentThreadLoop();

  // Creation to the first frame on the server.
  std::vector<double> first, plain;
  // Each round times a plain window first and then a main window, so both figures come from the
  // same server state and the same number of rounds.
  for (int i = 0; i < rounds; ++i) {
    plain.push_back(PlainFirstFrame(dpy));
    const auto start = Clock::now();
    MainWindow window;
    // The window lives only for this iteration, so every round measures a fresh creation,
    // including its first paint.
    const win::HWND hwnd = window.Create(nullptr, u"bench", win::WS_POPUP | win::WS_VISIBLE, 0);
    window.CenterWindow();
    // The loop on the next line pumps the event loop in steps of up to 100 ms until the frame
    // counter leaves zero, meaning the first frame was drawn and published.
    auto core = dui::detail::LocalWindow(hwnd);
    while (dui::detail::DisplayFrames(*core) == 0) dui::detail::RunOnce(*loop, std::chrono::milliseconds(100));
    // Called before the clock stops, as XSync is in PlainFirstFrame, so both first-frame figures
    // end at the same kind of point.
    dui::detail::DisplayRoundTrip(*core);
    // The first round also pays one-time costs such as decoding pictures and setting up fonts, so
    // it is reported on its own through first.front().
    first.push_back(Since(start));
  }

  // Progress updates on the installing card against whole-window redraws.
  MainWindow window;
  // One window is reused for every update pass that follows.
  const win::HWND hwnd = window.Create(nullptr, u"bench", win::WS_POPUP | win::WS_VISIBLE, 0);
  auto core = dui::detail::LocalWindow(hwnd);
  // Shows the installing card as the window would: two cards are hidden, the carousel cards and
  // the installing card are shown.
  for (auto name : {u"main_logo_card", u"install_start_card"}) core->Find(name)->SetVisible(false);
  for (auto name : {u"carousel_card_0", u"carousel_card_1", u"installing_card"}) core->Find(name)->SetVisible(true);
  auto* bar = dynamic_cast<dui::CProgressUI*>(core->Find(u"installing_progress"));
  while (dui::detail::DisplayFrames(*core) == 0) dui::detail::RunOnce(*loop, std::chrono::milliseconds(100));
  // A pass records the frame count, runs the loop once with a zero timeout so it never blocks, and
  // then does a round trip. If the count did not move, nothing was drawn and the time covers only
  // an idle loop, so a warning is printed.
  auto pass = [&] {
    const auto start = Clock::now();
    const std::uint64_t frames = dui::detail::DisplayFrames(*core);
    dui::detail::RunOnce(*loop, std::chrono::milliseconds(0));
    dui::detail::DisplayRoundTrip(*core);
    if (dui::detail::DisplayFrames(*core) == frames) std::fprintf(stderr, "display_bench: a pass drew nothing\n");
    return Since(start);
  };
  std::vector<double> update, whole, fill;
  for (int i = 0; i < rounds * 10; ++i) {
    // Values cycle from 1 to 100 (i=99 gives 100, i=100 gives 1), so each step differs from the
    // last and the bar always has something new to draw.
    bar->SetValue(i % 100 + 1);
    update.push_back(pass());
    // Invalidating the full client rectangle makes the second pass of each step redraw the whole
    // window, which gives the baseline for the partial update.
    core->Invalidate({0, 0, core->width, core->height});
    whole.push_back(pass());
  }
  // A plain window created once and reused for every fill, the counterpart of the reused main
  // window.
  const Window plain_window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 664, 480, 0, 0, 0);
  XMapWindow(dpy, plain_window);
  cairo_surface_t* plain_surface =
      cairo_xlib_surface_create(dpy, plain_window, DefaultVisual(dpy, DefaultScreen(dpy)), 664, 480);
  // The same number of fills as update passes, so the medians come from samples of equal size.
  for (int i = 0; i < rounds * 10; ++i) fill.push_back(PlainFill(dpy, plain_surface, i));
  // Only the cairo surface is released here; closing the display connection below also frees the
  // windows it created.
  cairo_surface_destroy(plain_surface);

  std::printf("main window 664x480 on %s, %d windows, %d updates (medians)\n", server.name().c_str(), rounds,
              rounds * 10);
  std::printf("  creation to first frame on the server, the first window  %8.3f ms (pictures decoded, fonts set up)\n",
              first.front());
  // Ratios are taken between medians, so a few slow rounds do not skew them.
  std::printf("  creation to first frame on the server                    %8.3f ms  (%.1fx a plain window's)\n",
              Median(first), Median(first) / Median(plain));
  std::printf("  plain X window mapped and filled by cairo                %8.3f ms\n", Median(plain));
  std::printf("  progress update: drawn, copied, published                %8.3f ms  (%.1fx a plain fill)\n",
              Median(update), Median(update) / Median(fill));
  std::printf("  whole window redrawn, copied, published                  %8.3f ms  (%.1fx a plain fill)\n",
              Median(whole), Median(whole) / Median(fill));
  std::printf("  plain cairo fill of a window of that size                %8.3f ms\n", Median(fill));
  XCloseDisplay(dpy);
  std::error_code ec;
  // The error_code overload is used so a failed cleanup is ignored instead of throwing at exit.
  std::filesystem::remove_all(root, ec);
  return 0;
}
