// Drawing of the controls with cairo and pango. Each shown control draws, in
// this order: its background colour, its background image (stretched over
// its rectangle), the image of its state, its text, its border; children
// are drawn after their box, later siblings over earlier ones.
#include <algorithm>
#include <cmath>

#include "platform/dui/fonts.h"
#include "platform/dui/images.h"
#include "platform/dui/rect.h"
#include "platform/dui/render.h"
#include "platform/dui/render_cache.h"
#include "platform/dui/skin_problems.h"
#include "platform/dui/skin_zip.h"
#include "platform/internal/utf.h"
#include "platform/ui_kit.h"

// After the layer's headers: glib defines TRUE and FALSE as macros.
#include <cairo.h>
#include <pango/pangocairo.h>

namespace dui::detail {
namespace {

void SetColor(cairo_t* cr, win::DWORD argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
}

void FillRect(cairo_t* cr, const win::RECT& r, win::DWORD argb) {
  if ((argb >> 24) == 0 || IsEmpty(r)) return;
  SetColor(cr, argb);
  cairo_rectangle(cr, r.left, r.top, Width(r), Height(r));
  cairo_fill(cr);
}

// A border `size` pixels wide inside `r`.
void StrokeRect(cairo_t* cr, const win::RECT& r, win::DWORD argb, int size) {
  if ((argb >> 24) == 0 || size <= 0 || IsEmpty(r)) return;
  SetColor(cr, argb);
  cairo_set_line_width(cr, size);
  cairo_rectangle(cr, r.left + size / 2.0, r.top + size / 2.0, Width(r) - size, Height(r) - size);
  cairo_stroke(cr);
}

// A picture stretched over `r`.
void DrawPicture(cairo_t* cr, cairo_surface_t* picture, const win::RECT& r) {
  if (picture == nullptr || IsEmpty(r)) return;
  const int w = cairo_image_surface_get_width(picture);
  const int h = cairo_image_surface_get_height(picture);
  if (w <= 0 || h <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, r.left, r.top, Width(r), Height(r));
  cairo_clip(cr);
  cairo_translate(cr, r.left, r.top);
  const bool stretched = w != Width(r) || h != Height(r);
  if (stretched) cairo_scale(cr, static_cast<double>(Width(r)) / w, static_cast<double>(Height(r)) / h);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_pattern_t* p = cairo_get_source(cr);
  cairo_pattern_set_filter(p, stretched ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);  // no fading at stretched edges
  cairo_paint(cr);
  cairo_restore(cr);
}

void DrawImage(WindowCore& core, cairo_t* cr, const std::u16string& attribute, const win::RECT& r) {
  if (!attribute.empty()) DrawPicture(cr, Picture(core, attribute), r);
}

PangoFontDescription* FontOf(WindowCore& core, int id) {
  RenderCache& cache = CacheOf(core);
  if (auto it = cache.fonts.find(id); it != cache.fonts.end()) return it->second;
  if (id >= 0 && !core.look.fonts.contains(id))
    ReportSkinProblemOnce(platform::Utf16To8(core.class_name) + ": font " + std::to_string(id) +
                          " not declared, drawn with the default font");
  PangoFontDescription* d = NewFontDescription(FontFor(core.look, id));
  cache.fonts[id] = d;
  return d;
}

struct TextStyle {
  int font = -1;
  win::DWORD color = 0xFF000000;
  Align align = Align::kLeft;
  VAlign valign = VAlign::kCenter;
  bool wrap = false;
  bool ellipsis = false;
  bool underline = false;
};

PangoLayout* MakeLayout(WindowCore& core, cairo_t* cr, const std::string& text, const TextStyle& style, int width) {
  PangoContext* context = ThreadTextContext();
  pango_cairo_update_context(cr, context);
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_font_description(layout, FontOf(core, style.font));
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  if (style.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  if (style.wrap || style.ellipsis) {
    pango_layout_set_width(layout, std::max(width, 1) * PANGO_SCALE);
    pango_layout_set_alignment(layout, style.align == Align::kCenter  ? PANGO_ALIGN_CENTER
                                       : style.align == Align::kRight ? PANGO_ALIGN_RIGHT
                                                                      : PANGO_ALIGN_LEFT);
    if (style.wrap) pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    else pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  return layout;
}

// Draws `text` inside `box` (clipped to it); returns the left edge it was
// drawn at, for a caret. `scroll_to_end` shows the end of a line too long
// for the box, as an edit box does around its caret.
double DrawText(WindowCore& core, cairo_t* cr, const std::string& text, const win::RECT& box, const TextStyle& style,
                bool scroll_to_end = false) {
  if (IsEmpty(box)) return box.left;
  PangoLayout* layout = MakeLayout(core, cr, text, style, Width(box));
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  // A layout of a fixed width aligns its lines itself.
  const bool self_aligned = style.wrap || style.ellipsis;
  double x = box.left;
  if (!self_aligned) {
    if (scroll_to_end && logical.width > Width(box)) x = box.right - logical.width - 1;
    else if (style.align == Align::kCenter) x = box.left + (Width(box) - logical.width) / 2.0;
    else if (style.align == Align::kRight) x = box.right - logical.width;
  }
  double y = box.top;
  if (style.valign == VAlign::kCenter) y = box.top + (Height(box) - logical.height) / 2.0;
  else if (style.valign == VAlign::kBottom) y = box.bottom - logical.height;
  x = std::round(x);
  y = std::round(y);
  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, Width(box), Height(box));
  cairo_clip(cr);
  SetColor(cr, style.color);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  return x;
}

win::RECT Shrink(const win::RECT& r, const win::RECT& by) {
  return {r.left + by.left, r.top + by.top, r.right - by.right, r.bottom - by.bottom};
}

TextStyle StyleOf(const CLabelUI& label, Align default_align) {
  TextStyle s;
  s.font = label.GetFont();
  s.color = !label.IsEnabled() && label.GetDisabledTextColor() != 0 ? label.GetDisabledTextColor() : label.GetTextColor();
  s.align = label.GetAlign() == Align::kDefault ? default_align : label.GetAlign();
  s.wrap = label.IsWordBreak();
  s.ellipsis = label.IsEndEllipsis() && !s.wrap;
  // Several lines start at the top unless valign says otherwise.
  s.valign = label.GetVAlign() != VAlign::kDefault ? label.GetVAlign() : s.wrap ? VAlign::kTop : VAlign::kCenter;
  return s;
}

// The image of a button's state: disabled, pushed, hot, or normal, each
// falling back to the normal image when the skin gives none.
const std::u16string& StateImage(const CButtonUI& b) {
  const std::u16string* image = &b.GetNormalImage();
  if (!b.IsEnabled()) {
    if (!b.GetDisabledImage().empty()) image = &b.GetDisabledImage();
  } else if (b.IsPushed() && !b.GetPushedImage().empty()) {
    image = &b.GetPushedImage();
  } else if ((b.IsHot() || b.IsPushed()) && !b.GetHotImage().empty()) {
    image = &b.GetHotImage();
  }
  if (const auto* option = dynamic_cast<const COptionUI*>(&b); option != nullptr && option->IsSelected()) {
    if (b.IsEnabled() && b.IsHot() && !option->GetSelectedHotImage().empty()) return option->GetSelectedHotImage();
    if (!option->GetSelectedImage().empty()) return option->GetSelectedImage();
  }
  return *image;
}

// The background colour of a control's state: a button's hot or pushed
// colour when the skin gives one, else its normal colour.
win::DWORD StateBkColor(const CControlUI& c) {
  const auto* b = dynamic_cast<const CButtonUI*>(&c);
  if (b == nullptr || !b->IsEnabled()) return c.GetBkColor();
  if (b->IsPushed() && b->GetPushedBkColor() != 0) return b->GetPushedBkColor();
  if ((b->IsHot() || b->IsPushed()) && b->GetHotBkColor() != 0) return b->GetHotBkColor();
  return c.GetBkColor();
}

void PaintProgress(WindowCore& core, cairo_t* cr, const CProgressUI& p, const win::RECT& r) {
  // In 64 bits: the skin's value, minimum and maximum may lie far apart.
  const long long span = static_cast<long long>(p.GetMaxValue()) - p.GetMinValue();
  if (span <= 0 || p.GetForeImage().empty()) return;
  const long long done = static_cast<long long>(p.GetValue()) - p.GetMinValue();
  const double share = std::clamp(static_cast<double>(done) / static_cast<double>(span), 0.0, 1.0);
  win::RECT filled = r;
  if (p.IsHorizontal()) filled.right = r.left + static_cast<int>(std::lround(Width(r) * share));
  else filled.top = r.bottom - static_cast<int>(std::lround(Height(r) * share));
  if (IsEmpty(filled)) return;
  // The fore image covers the whole bar and shows up to the value.
  cairo_save(cr);
  cairo_rectangle(cr, filled.left, filled.top, Width(filled), Height(filled));
  cairo_clip(cr);
  DrawImage(core, cr, p.GetForeImage(), r);
  cairo_restore(cr);
}

// The pixel column of a caret before byte `at` of `text` drawn from `origin`:
// the first whole column after the advance of the text before it that this
// text's ink does not reach. A glyph whose ink runs to its advance ("c")
// would otherwise touch the caret and read as another ("d").
int CaretColumn(WindowCore& core, cairo_t* cr, const std::string& text, std::size_t at, const TextStyle& style,
                double origin) {
  PangoLayout* whole = MakeLayout(core, cr, text, style, 0);
  PangoRectangle cursor;
  pango_layout_get_cursor_pos(whole, static_cast<int>(at), &cursor, nullptr);
  g_object_unref(whole);
  double column = origin + cursor.x / static_cast<double>(PANGO_SCALE);
  PangoLayout* before = MakeLayout(core, cr, text.substr(0, at), style, 0);
  PangoRectangle ink;
  pango_layout_get_extents(before, &ink, nullptr);
  g_object_unref(before);
  if (ink.width > 0) column = std::max(column, origin + (ink.x + ink.width) / static_cast<double>(PANGO_SCALE));
  return static_cast<int>(std::ceil(column));
}

void PaintEdit(WindowCore& core, cairo_t* cr, const CEditUI& edit, const win::RECT& r) {
  if (edit.GetBkImage().empty()) FillRect(cr, r, edit.GetNativeBkColor());
  const bool focused = core.focus == &edit;
  // The text as shown (masked in a password box), and where the caret
  // (WindowCore::caret) stands in it.
  const std::u16string shown = edit.GetShownText();
  const std::size_t caret = std::min(core.caret, shown.size());
  const std::string text = platform::Utf16To8(shown);
  const std::size_t caret_byte = platform::Utf16To8(std::u16string_view(shown).substr(0, caret)).size();
  TextStyle style = StyleOf(edit, Align::kLeft);
  style.wrap = false;
  style.ellipsis = false;
  const win::RECT box = Shrink(r, edit.GetTextPadding());
  const double origin = DrawText(core, cr, text, box, style, focused);
  if (!focused) return;
  StrokeRect(cr, r, edit.GetFocusBorderColor(), 1);
  if (IsEmpty(box)) return;
  // The caret where typing goes, one pixel wide, as tall as the font's line.
  const double size = FontFor(core.look, edit.GetFont()).size;
  const int column = std::clamp(CaretColumn(core, cr, text, caret_byte, style, origin), static_cast<int>(box.left),
                                static_cast<int>(box.right) - 1);
  const double top = std::round(box.top + (Height(box) - size * 1.25) / 2);
  SetColor(cr, style.color);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, column + 0.5, top);
  cairo_line_to(cr, column + 0.5, top + std::round(size * 1.25));
  cairo_stroke(cr);
}

void PaintOwn(WindowCore& core, cairo_t* cr, CControlUI& c, const win::RECT& r) {
  cairo_save(cr);
  cairo_rectangle(cr, r.left, r.top, Width(r), Height(r));
  cairo_clip(cr);
  FillRect(cr, r, StateBkColor(c));
  DrawImage(core, cr, c.GetBkImage(), r);
  if (auto* edit = dynamic_cast<CEditUI*>(&c)) {
    PaintEdit(core, cr, *edit, r);
  } else if (auto* label = dynamic_cast<CLabelUI*>(&c)) {
    const auto* button = dynamic_cast<CButtonUI*>(&c);
    if (button != nullptr) DrawImage(core, cr, StateImage(*button), r);
    if (auto* progress = dynamic_cast<CProgressUI*>(&c)) PaintProgress(core, cr, *progress, r);
    if (!label->GetText().empty()) {
      const Align align = button != nullptr || dynamic_cast<CProgressUI*>(&c) != nullptr ? Align::kCenter : Align::kLeft;
      DrawText(core, cr, platform::Utf16To8(label->GetText()), Shrink(r, label->GetTextPadding()), StyleOf(*label, align));
    }
  }
  StrokeRect(cr, r, c.GetBorderColor(), c.GetBorderSize());
  cairo_restore(cr);
}

void PaintTree(WindowCore& core, cairo_t* cr, CControlUI& c, const win::RECT& clip) {
  if (!c.IsVisible()) return;
  const win::RECT r = c.GetPos();
  if (!IsEmpty(Intersect(r, clip))) PaintOwn(core, cr, c, r);
  // Children may reach past their box, so they are visited whatever the box's place.
  if (auto* box = dynamic_cast<CContainerUI*>(&c))
    for (int i = 0; i < box->GetCount(); ++i) PaintTree(core, cr, *box->GetItemAt(i), clip);
}

}  // namespace

RenderCache::~RenderCache() {
  for (auto& [name, picture] : pictures)
    if (picture != nullptr) cairo_surface_destroy(picture);
  for (auto& [id, font] : fonts) pango_font_description_free(font);
  if (frame != nullptr) cairo_surface_destroy(frame);
}

RenderCache& CacheOf(WindowCore& core) {
  if (!core.render) core.render = std::make_shared<RenderCache>();
  return *core.render;
}

cairo_surface_t* Picture(WindowCore& core, const std::u16string& attribute) {
  RenderCache& cache = CacheOf(core);
  const std::string file = ImageFile(platform::Utf16To8(attribute));
  if (auto it = cache.pictures.find(file); it != cache.pictures.end()) return it->second;
  std::string bytes, error;
  cairo_surface_t* picture = nullptr;
  if (PaintManager::GetSkinZip()->Read(file, kMaxPictureFile, bytes, error))
    picture = DecodePicture(bytes, kMaxWindowPictureBytes - cache.picture_bytes, error);
  if (picture == nullptr) ReportSkinProblemOnce("picture " + file + " not drawn: " + error);
  else cache.picture_bytes += DecodedBytes(picture);
  cache.pictures[file] = picture;
  return picture;
}

win::RECT ShadowMargins(const WindowCore& core) {
  const WindowLook& l = core.look;
  if (!l.shadow || l.shadow_size <= 0) return {0, 0, 0, 0};
  return {std::max(0, l.shadow_size - l.shadow_dx), std::max(0, l.shadow_size - l.shadow_dy),
          std::max(0, l.shadow_size + l.shadow_dx), std::max(0, l.shadow_size + l.shadow_dy)};
}

void PaintShadow(const WindowCore& core, cairo_t* cr, int x, int y) {
  const WindowLook& l = core.look;
  if (!l.shadow || l.shadow_size <= 0 || core.width <= 0 || core.height <= 0) return;
  const double alpha = ((l.shadow_color >> 24) & 0xFF) / 255.0;
  cairo_save(cr);
  // Outside the client area only: the window covers the rest.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, x - l.shadow_size + l.shadow_dx - 1, y - l.shadow_size + l.shadow_dy - 1,
                  core.width + 2 * l.shadow_size + 2, core.height + 2 * l.shadow_size + 2);
  cairo_rectangle(cr, x, y, core.width, core.height);
  cairo_clip(cr);
  // The client area moved by the offset, grown one pixel at a time: each
  // layer adds a little darkness, most near the window.
  for (int ring = l.shadow_size - 1; ring >= 0; --ring) {
    cairo_set_source_rgba(cr, ((l.shadow_color >> 16) & 0xFF) / 255.0, ((l.shadow_color >> 8) & 0xFF) / 255.0,
                          (l.shadow_color & 0xFF) / 255.0, alpha * 0.3);
    cairo_rectangle(cr, x + l.shadow_dx - ring, y + l.shadow_dy - ring, core.width + 2 * ring, core.height + 2 * ring);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void Paint(WindowCore& core, cairo_t* cr) {
  Layout(core);
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  const win::RECT clip{static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(y1)),
                       static_cast<int>(std::ceil(x2)), static_cast<int>(std::ceil(y2))};
  cairo_save(cr);
  // A see-through window shows nothing where no control draws; others are white there.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (core.look.transparent) cairo_set_source_rgba(cr, 0, 0, 0, 0);
  else cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_restore(cr);
  if (core.root) PaintTree(core, cr, *core.root, clip);
}

}  // namespace dui::detail
