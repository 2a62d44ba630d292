// Drawing the installing card of the main window at 664 x 480 with the real
// skin, against a plain cairo fill of the same surface in the same run:
// the first frame (pictures decoded, fonts set up), a full frame, a progress
// update (only the bar is drawn again: the damaged area is printed), and the
// PNG encoding of the window's picture that publishing does (against cairo's
// own PNG writer).
// usage: render_bench [skin.zip] [rounds]
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/dui/fonts.h"
#include "platform/dui/markup.h"
#include "platform/dui/png_writer.h"
#include "platform/dui/rect.h"
#include "platform/dui/render.h"
#include "platform/dui/skin_zip.h"
#include "platform/dui/window_look.h"
#include "platform/ui_kit.h"

namespace {

using Clock = std::chrono::steady_clock;

// Average milliseconds of `rounds` runs of `work`.
double Ms(int rounds, const std::function<void(int)>& work) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) work(i);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

cairo_status_t Discard(void* closure, const unsigned char*, unsigned int length) {
  *static_cast<std::size_t*>(closure) += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string zip_file = argc > 1 ? argv[1] : KELVARS_SKIN_ZIP;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  std::ifstream in(zip_file, std::ios::binary);
  const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  dui::PaintManager::SetResourceZip(zip.data(), zip.size());
  std::string text, error;
  dui::MarkupNode doc;
  dui::detail::WindowCore core;
  if (!dui::PaintManager::GetSkinZip()->Read("kelvar_install_ui.xml", dui::kMaxSkinFile, text, error) ||
      !dui::ParseMarkup(text, doc, error) || !dui::detail::BuildFromLayout(doc, core, error)) {
    std::fprintf(stderr, "skin: %s\n", error.c_str());
    return 1;
  }
  // The installing card, as the window shows it.
  for (auto name : {u"main_logo_card", u"install_start_card"}) core.Find(name)->SetVisible(false);
  for (auto name : {u"carousel_card_0", u"carousel_card_1", u"installing_card"}) core.Find(name)->SetVisible(true);
  core.Find(u"installing_precent_label")->SetText(u"42.00% 正在下载，请稍后...");
  auto* bar = dynamic_cast<dui::CProgressUI*>(core.Find(u"installing_progress"));

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, core.width, core.height);
  cairo_t* cr = cairo_create(surface);
  const auto first_start = Clock::now();
  (void)dui::detail::ThreadTextContext();
  const double fonts = std::chrono::duration<double, std::milli>(Clock::now() - first_start).count();
  dui::detail::Paint(core, cr);
  const double first = std::chrono::duration<double, std::milli>(Clock::now() - first_start).count();

  const double fill = Ms(rounds, [&](int i) {
    cairo_set_source_rgb(cr, (i % 2) * 0.5, 0.5, 1);
    cairo_paint(cr);
    cairo_surface_flush(surface);
  });
  const double frame = Ms(rounds, [&](int) {
    dui::detail::Paint(core, cr);
    cairo_surface_flush(surface);
  });

  (void)dui::detail::UpdateFrame(core);  // the window's own picture, drawn whole once
  long damaged = 0;
  const double update = Ms(rounds, [&](int i) {
    bar->SetValue(i % 101);
    win::RECT redrawn;
    (void)dui::detail::UpdateFrame(core, &redrawn);
    damaged = std::max<long>(damaged, static_cast<long>(dui::detail::Width(redrawn)) * dui::detail::Height(redrawn));
  });
  std::size_t png_bytes = 0, cairo_png_bytes = 0;
  cairo_surface_t* picture = dui::detail::UpdateFrame(core);
  const double encode = Ms(std::max(1, rounds / 10), [&](int) { png_bytes = dui::detail::EncodePng(picture).size(); });
  const double cairo_encode = Ms(std::max(1, rounds / 10), [&](int) {
    cairo_png_bytes = 0;
    cairo_surface_write_to_png_stream(picture, Discard, &cairo_png_bytes);
  });

  const long area = static_cast<long>(core.width) * core.height;
  std::printf("installing card %dx%d, %d rounds\n", core.width, core.height, rounds);
  std::printf("  first frame (pictures decoded, fonts set up)  %8.3f ms  (font set-up %.3f ms)\n", first, fonts);
  std::printf("  plain cairo fill of the surface               %8.3f ms\n", fill);
  std::printf("  full frame                                    %8.3f ms  (%.1fx the fill)\n", frame, frame / fill);
  std::printf("  progress update, only what changed            %8.3f ms  (%.1fx the fill)\n", update, update / fill);
  std::printf("    damaged area per update                     %8ld px  (%.2f%% of the window)\n", damaged,
              100.0 * damaged / area);
  std::printf("  PNG of the picture as published (%zu bytes)  %8.3f ms  (cairo's own writer: %.3f ms, %zu bytes)\n",
              png_bytes, encode, cairo_encode, cairo_png_bytes);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return 0;
}
