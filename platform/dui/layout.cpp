// The kit's box rules. A vertical box stacks its shown children from the top,
// a horizontal one from the left; a child's padding is its outer margin
// (left, top, right, bottom), a fixed width or height is kept, and the
// children without a size along the box's direction share what is left
// equally. Across the direction a child fills the box minus its margins
// unless it has a fixed size. Floating children take no room: `pos` places
// them relative to their box's top-left corner. Hidden children (and all
// under them) take no room and get an empty rectangle. A plain Container puts
// every child over its whole area. Nothing is clipped to its box: a child
// may reach past its box's edge, as the carousel picture does.
#include <algorithm>
#include <vector>

#include "platform/dui/rect.h"
#include "platform/dui/render.h"

namespace dui::detail {
namespace {

constexpr win::RECT kNowhere{0, 0, 0, 0};

// Far past any screen. A box's sums run in 64 bits (many children of large
// numbers pass the int range) and land within this, so every rectangle's
// width and the sums made from it later fit an int.
constexpr long long kMaxPlace = 1 << 29;

int ToPlace(long long v) { return static_cast<int>(std::clamp(v, -kMaxPlace, kMaxPlace)); }

void Place(WindowCore& core, CControlUI& c, const win::RECT& rect);

void Move(WindowCore& core, CControlUI& c, const win::RECT& rect) {
  const win::RECT before = c.GetPos();
  if (SameRect(before, rect)) return;
  core.Invalidate(before);
  core.Invalidate(rect);
  c.SetPos(rect);
}

void Hide(WindowCore& core, CControlUI& c) {
  Move(core, c, kNowhere);
  if (const auto* box = dynamic_cast<const CContainerUI*>(&c))
    for (int i = 0; i < box->GetCount(); ++i) Hide(core, *box->GetItemAt(i));
}

win::RECT FloatRect(const CControlUI& c, const win::RECT& box) {
  const win::RECT pos = c.GetFloatPos();
  int w = pos.right - pos.left;
  int h = pos.bottom - pos.top;
  if (w <= 0) w = c.GetFixedWidth();
  if (h <= 0) h = c.GetFixedHeight();
  const int x = box.left + pos.left;
  const int y = box.top + pos.top;
  return {x, y, x + std::max(w, 0), y + std::max(h, 0)};
}

win::RECT InnerArea(const CContainerUI& box, const win::RECT& rect) {
  const win::RECT inset = box.GetInset();
  return {rect.left + inset.left, rect.top + inset.top, rect.right - inset.right, rect.bottom - inset.bottom};
}

// Hidden and floating children take no room in their box: places them and
// says so.
bool PlaceOutOfFlow(WindowCore& core, CControlUI& c, const win::RECT& box_rect) {
  if (!c.IsVisible()) Hide(core, c);
  else if (c.IsFloat()) Place(core, c, FloatRect(c, box_rect));
  else return false;
  return true;
}

// A plain container: every child covers the whole area, less its margins.
void PlaceStacked(WindowCore& core, const CContainerUI& box, const win::RECT& rect) {
  const win::RECT area = InnerArea(box, rect);
  for (int i = 0; i < box.GetCount(); ++i) {
    CControlUI* c = box.GetItemAt(i);
    if (PlaceOutOfFlow(core, *c, rect)) continue;
    const win::RECT m = c->GetPadding();
    const int w = c->GetFixedWidth() > 0 ? c->GetFixedWidth() : std::max(0, Width(area) - m.left - m.right);
    const int h = c->GetFixedHeight() > 0 ? c->GetFixedHeight() : std::max(0, Height(area) - m.top - m.bottom);
    Place(core, *c, {area.left + m.left, area.top + m.top, area.left + m.left + w, area.top + m.top + h});
  }
}

// Lays out the children of a box whose rectangle is `rect`.
void PlaceChildren(WindowCore& core, const CContainerUI& box, const win::RECT& rect, bool vertical) {
  const win::RECT area = InnerArea(box, rect);
  const long long length = std::max(0, vertical ? Height(area) : Width(area));
  const long long across = std::max(0, vertical ? Width(area) : Height(area));

  std::vector<CControlUI*> flow;
  long long used = 0;
  long long sharers = 0;
  for (int i = 0; i < box.GetCount(); ++i) {
    CControlUI* c = box.GetItemAt(i);
    if (PlaceOutOfFlow(core, *c, rect)) continue;
    const win::RECT m = c->GetPadding();
    const long long fixed = vertical ? c->GetFixedHeight() : c->GetFixedWidth();
    used += (vertical ? 0LL + m.top + m.bottom : 0LL + m.left + m.right) + fixed;
    if (fixed == 0) ++sharers;
    flow.push_back(c);
  }
  const long long child_padding = box.GetChildPadding();
  if (flow.size() > 1) used += child_padding * static_cast<long long>(flow.size() - 1);
  const long long rest = std::max(0LL, length - used);

  long long at = vertical ? area.top : area.left;
  long long sharer = 0;
  for (CControlUI* c : flow) {
    const win::RECT m = c->GetPadding();
    long long size = vertical ? c->GetFixedHeight() : c->GetFixedWidth();
    if (size == 0) {
      // Equal shares; the rounding goes to the later ones.
      size = rest * (sharer + 1) / sharers - rest * sharer / sharers;
      ++sharer;
    }
    long long thickness = vertical ? c->GetFixedWidth() : c->GetFixedHeight();
    if (thickness == 0) thickness = std::max(0LL, across - (vertical ? 0LL + m.left + m.right : 0LL + m.top + m.bottom));
    win::RECT r;
    if (vertical) {
      at += m.top;
      const long long left = 0LL + area.left + m.left;
      r = {ToPlace(left), ToPlace(at), ToPlace(left + thickness), ToPlace(at + size)};
      at += size + m.bottom;
    } else {
      at += m.left;
      const long long top = 0LL + area.top + m.top;
      r = {ToPlace(at), ToPlace(top), ToPlace(at + size), ToPlace(top + thickness)};
      at += size + m.right;
    }
    at += child_padding;
    Place(core, *c, r);
  }
}

void Place(WindowCore& core, CControlUI& c, const win::RECT& rect) {
  Move(core, c, rect);
  const auto* box = dynamic_cast<const CContainerUI*>(&c);
  if (box == nullptr) return;
  if (dynamic_cast<const CVerticalLayoutUI*>(box) != nullptr) PlaceChildren(core, *box, rect, true);
  else if (dynamic_cast<const CHorizontalLayoutUI*>(box) != nullptr) PlaceChildren(core, *box, rect, false);
  else PlaceStacked(core, *box, rect);
}

CControlUI* Hit(CControlUI& c, int x, int y) {
  if (!c.IsVisible()) return nullptr;
  if (const auto* box = dynamic_cast<const CContainerUI*>(&c))
    for (int i = box->GetCount() - 1; i >= 0; --i)  // later children lie on top
      if (CControlUI* hit = Hit(*box->GetItemAt(i), x, y)) return hit;
  return c.TakesMouse() && Contains(c.GetPos(), x, y) ? &c : nullptr;
}

}  // namespace

void WindowCore::Invalidate(const win::RECT& rect) {
  dirty = true;
  if (IsEmpty(rect)) return;
  display_damage = Union(display_damage, rect);
  picture_damage = Union(picture_damage, rect);
}

void Layout(WindowCore& core) {
  const bool resized = core.width != core.laid_out_width || core.height != core.laid_out_height;
  if (!core.needs_layout && !resized) return;
  core.needs_layout = false;
  core.laid_out_width = core.width;
  core.laid_out_height = core.height;
  if (resized) core.Invalidate({0, 0, core.width, core.height});
  if (!core.root) return;
  CControlUI& root = *core.root;
  if (!root.IsVisible()) {
    Hide(core, root);
    return;
  }
  const win::RECT m = root.GetPadding();
  Place(core, root, {m.left, m.top, core.width - m.right, core.height - m.bottom});
}

CControlUI* ControlAt(WindowCore& core, int x, int y) {
  Layout(core);
  if (!core.root || x < 0 || y < 0 || x >= core.width || y >= core.height) return nullptr;
  return Hit(*core.root, x, y);
}

void SetFocus(WindowCore& core, CControlUI* control) {
  if (core.focus == control) return;
  if (core.focus != nullptr) core.Invalidate(core.focus->GetPos());
  core.focus = control;
  if (control != nullptr) core.Invalidate(control->GetPos());
}

win::RECT TakeDamage(WindowCore& core) {
  Layout(core);
  const win::RECT damage = Intersect(core.display_damage, {0, 0, core.width, core.height});
  core.display_damage = kNowhere;
  return damage;
}

}  // namespace dui::detail
