#include "platform/dui/fonts.h"

#include <strings.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/dui/skin_problems.h"

// After the layer's headers: glib defines TRUE and FALSE as macros.
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

namespace dui::detail {
namespace {

// Windows faces of the skins and what stands in for them; every pattern
// also ends with the stand-in, so glyphs no other face has still come from it.
constexpr const char* kFontSetUp = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias binding="same"><family>微软雅黑</family><prefer><family>WenQuanYi Micro Hei</family></prefer></alias>
  <alias binding="same"><family>Microsoft YaHei</family><prefer><family>WenQuanYi Micro Hei</family></prefer></alias>
  <alias binding="same"><family>宋体</family><prefer><family>WenQuanYi Micro Hei</family></prefer></alias>
  <alias binding="same"><family>SimSun</family><prefer><family>WenQuanYi Micro Hei</family></prefer></alias>
  <match target="pattern"><edit name="family" mode="append_last"><string>WenQuanYi Micro Hei</string></edit></match>
</fontconfig>
)";

}  // namespace
}  // namespace dui::detail

// The leak checker of sanitizer builds; absent (null) in others.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

// Read by ThreadSanitizer builds only. Pango sets fontconfig up on a thread
// of its own and waits for it with GLib's futex-based locks, which the race
// checker cannot see, so fontconfig's string reads look like races.
extern "C" const char* __tsan_default_suppressions() { return "race:libfontconfig.so\n"; }

namespace dui::detail {
namespace {

// Loads the machine's font configuration; fontconfig leaks a few blocks
// while it parses the system's files, which the leak checker is told to
// overlook (the configuration itself lives as long as the process).
FcConfig* LoadSystemConfig() {
  if (__lsan_disable != nullptr) __lsan_disable();
  FcConfig* c = FcInitLoadConfigAndFonts();
  if (__lsan_enable != nullptr) __lsan_enable();
  return c;
}

FcConfig* KitConfig() {
  static FcConfig* config = [] {
    FcConfig* c = LoadSystemConfig();
    if (c == nullptr) return c;
    if (!FcConfigParseAndLoadFromMemory(c, reinterpret_cast<const FcChar8*>(kFontSetUp), FcFalse))
      ReportSkinProblemOnce("font set-up not loaded");
    // The process's current configuration too, so nothing loads the
    // system's files a second time (Pango would, on a thread of its own).
    FcConfigSetCurrent(c);
    return c;
  }();
  return config;
}

// The family fontconfig gives for `face`, after the kit's substitutions.
std::string MatchedFamily(FcConfig* config, const std::string& face, std::string* wanted) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcChar8* first = nullptr;
  if (wanted != nullptr && FcPatternGetString(pattern, FC_FAMILY, 0, &first) == FcResultMatch)
    *wanted = reinterpret_cast<const char*>(first);
  FcResult result;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  std::string family;
  FcChar8* name = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
    family = reinterpret_cast<const char*>(name);
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

// Whether the machine has `face` (directly or through the kit's aliases).
bool HaveFace(const std::string& face) {
  static auto* mutex = new std::mutex;
  static auto* known = new std::map<std::string, bool>;
  std::lock_guard<std::mutex> lock(*mutex);
  if (auto it = known->find(face); it != known->end()) return it->second;
  if (known->size() >= 256) known->clear();  // skins name a handful; keep a hostile one from growing this
  FcConfig* config = KitConfig();
  bool have = false;
  if (config != nullptr) {
    std::string wanted;
    const std::string got = MatchedFamily(config, face, &wanted);
    have = !got.empty() && strcasecmp(got.c_str(), wanted.c_str()) == 0;
  }
  (*known)[face] = have;
  return have;
}

struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};

}  // namespace

PangoContext* ThreadTextContext() {
  thread_local std::unique_ptr<PangoContext, GObjectUnref> context = [] {
    // The configuration first: a new font map sets fontconfig up on a thread
    // of its own unless a current configuration is there already, and that
    // load would both repeat ours and leak the blocks ours keeps from the
    // leak checker.
    FcConfig* config = KitConfig();
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (map == nullptr) map = pango_cairo_font_map_new();
    if (config != nullptr && PANGO_IS_FC_FONT_MAP(map))
      pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    PangoContext* c = pango_font_map_create_context(map);
    g_object_unref(map);  // the context holds it
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(c, options);
    cairo_font_options_destroy(options);
    if (!HaveFace(kStandInFace))
      ReportSkinProblemOnce(std::string("stand-in font face \"") + kStandInFace + "\" not installed");
    return std::unique_ptr<PangoContext, GObjectUnref>(c);
  }();
  return context.get();
}

PangoFontDescription* NewFontDescription(const FontSpec& font) {
  PangoFontDescription* d = pango_font_description_new();
  std::string face = font.face.empty() ? kStandInFace : font.face;
  if (!HaveFace(face)) {
    ReportSkinProblemOnce("font face \"" + face + "\" not found, drawn with \"" + kStandInFace + "\"");
    face = kStandInFace;
  }
  pango_font_description_set_family(d, face.c_str());
  pango_font_description_set_absolute_size(d, font.size * PANGO_SCALE);
  pango_font_description_set_weight(d, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

FontSpec FontFor(const WindowLook& look, int id) {
  if (id >= 0)
    if (const auto it = look.fonts.find(id); it != look.fonts.end()) return it->second;
  if (look.default_font) return look.fonts.at(*look.default_font);
  FontSpec kit;
  kit.id = -1;
  kit.face = kStandInFace;
  kit.size = 12;
  return kit;
}

}  // namespace dui::detail
