// Rectangle arithmetic of the kit (client coordinates, right and bottom
// exclusive; empty when right <= left or bottom <= top).
#pragma once
#include <algorithm>

#include "platform/win/ui.h"

namespace dui::detail {

inline bool IsEmpty(const win::RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

inline bool SameRect(const win::RECT& a, const win::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline win::RECT Union(const win::RECT& a, const win::RECT& b) {
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

inline win::RECT Intersect(const win::RECT& a, const win::RECT& b) {
  const win::RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
  return IsEmpty(r) ? win::RECT{0, 0, 0, 0} : r;
}

inline bool Contains(const win::RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

inline int Width(const win::RECT& r) { return r.right - r.left; }
inline int Height(const win::RECT& r) { return r.bottom - r.top; }

// A skin's geometry (padding, sizes, positions, the caption) beyond this is
// no window's: kept within it, the layout's sums stay far from overflow.
inline constexpr int kMaxCoordinate = 1 << 15;

inline int ClampCoordinate(int v) { return std::clamp(v, -kMaxCoordinate, kMaxCoordinate); }

inline win::RECT ClampRect(const win::RECT& r) {
  return {ClampCoordinate(r.left), ClampCoordinate(r.top), ClampCoordinate(r.right), ClampCoordinate(r.bottom)};
}

}  // namespace dui::detail
