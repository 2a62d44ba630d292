#!/usr/bin/env python3
"""Draws the Kelvars application icon and writes it as Windows keeps an icon
group in an executable's resources: the group directory (group.bin) and one
image per size (icon-<id>.bin, ids 1 to 5 for 256, 128, 64, 48 and 32 pixels).
The 256-pixel image is a PNG, the others are 32-bit bitmaps with alpha. Each
size is drawn on its own pixel grid, with edges smoothed by their coverage, so
small sizes stay sharp. The output is the same for the same script.

usage: make_icon.py <output-folder>
"""
import math
import os
import struct
import sys

sys.dont_write_bytecode = True  # the build leaves nothing in the source tree
from picture_files import Canvas, dib_32bit, png_rgba  # noqa: E402

SIZES = [256, 128, 64, 48, 32]  # largest first; image ids follow this order from 1
TOP_LEFT = (30, 111, 240)
BOTTOM_RIGHT = (0, 184, 196)
WHITE = (255, 255, 255)


def rounded_square(x, y, size, margin, radius):
    """Signed distance (pixels) from the icon's rounded square; negative inside."""
    half = size / 2 - margin
    qx = abs(x - size / 2) - (half - radius)
    qy = abs(y - size / 2) - (half - radius)
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - radius


def stroke(x, y, x0, y0, x1, y1, width):
    """Signed distance from a straight stroke with round ends."""
    dx, dy = x1 - x0, y1 - y0
    t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) - width / 2


def coverage(distance):
    return max(0.0, min(1.0, 0.5 - distance))


def icon(size):
    """The icon at one size: a blue rounded square with a white K."""
    c = Canvas(size, size)
    margin = max(1.0, size / 32)
    radius = size * 0.22
    width = size * 0.115
    # The K's three strokes in unit coordinates: stem, upper arm, lower leg.
    strokes = [(0.35, 0.26, 0.35, 0.74), (0.39, 0.55, 0.66, 0.27), (0.48, 0.46, 0.67, 0.73)]
    for py in range(size):
        for px in range(size):
            x, y = px + 0.5, py + 0.5
            shape = coverage(rounded_square(x, y, size, margin, radius))
            if shape == 0:
                continue
            letter = max(coverage(stroke(x, y, x0 * size, y0 * size, x1 * size, y1 * size, width))
                         for x0, y0, x1, y1 in strokes)
            t = (x + y) / (2 * size)
            base = [TOP_LEFT[i] + (BOTTOM_RIGHT[i] - TOP_LEFT[i]) * t for i in range(3)]
            colour = [round(base[i] + (WHITE[i] - base[i]) * letter) for i in range(3)]
            c.put(px, py, (*colour, round(255 * shape)))
    return c


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    entries = b""
    for image_id, size in enumerate(SIZES, start=1):
        canvas = icon(size)
        data = png_rgba(canvas) if size == 256 else dib_32bit(canvas)
        with open(os.path.join(out, "icon-%d.bin" % image_id), "wb") as f:
            f.write(data)
        # Width and height 0 stand for 256.
        entries += struct.pack("<BBBBHHIH", size & 0xFF, size & 0xFF, 0, 0, 1, 32, len(data), image_id)
    with open(os.path.join(out, "group.bin"), "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(SIZES)) + entries)


if __name__ == "__main__":
    main()
