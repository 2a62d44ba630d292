#!/usr/bin/env python3
"""Makes the skin zip of the installer windows: the three layouts of
resources/skin/ at the root and the 35 pictures under img/, drawn here at the
sizes the layouts expect. The output is the same for the same input (fixed
entry times and order), so the installer does not change from build to build.

usage: make_skin.py <skin-folder> <output.zip>
"""
import math
import os
import struct
import sys
import zipfile
import zlib

LAYOUTS = ["kelvar_install_ui.xml", "kelvar_install_messagebox.xml", "kelvar_install_update_announcement.xml"]

BLUE = (0, 128, 255, 255)
BLUE_LIGHT = (64, 160, 255, 255)
GREY = (169, 169, 169, 255)
LINE = (217, 217, 217, 255)
WHITE = (255, 255, 255, 255)
DARK = (89, 89, 89, 255)
CLEAR = (0, 0, 0, 0)


class Canvas:
    def __init__(self, w, h, fill=CLEAR):
        self.w, self.h = w, h
        self.px = [list(fill) for _ in range(w * h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = list(c)

    def rect(self, x0, y0, x1, y1, c, radius=0):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                if radius and not inside_round(x, y, x0, y0, x1, y1, radius):
                    continue
                self.put(x, y, c)

    def circle(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.put(x, y, c)

    def line(self, x0, y0, x1, y1, c, width=1.5):
        for y in range(self.h):
            for x in range(self.w):
                if segment_distance(x + 0.5, y + 0.5, x0, y0, x1, y1) <= width / 2:
                    self.put(x, y, c)

    def gradient(self, top, bottom):
        for y in range(self.h):
            t = y / max(1, self.h - 1)
            c = [round(top[i] + (bottom[i] - top[i]) * t) for i in range(4)]
            for x in range(self.w):
                self.px[y * self.w + x] = list(c)

    def rgba_rows(self):
        rows = []
        for y in range(self.h):
            row = bytearray()
            for x in range(self.w):
                row += bytes(self.px[y * self.w + x])
            rows.append(bytes(row))
        return rows


def inside_round(x, y, x0, y0, x1, y1, r):
    cx = min(max(x + 0.5, x0 + r), x1 - r)
    cy = min(max(y + 0.5, y0 + r), y1 - r)
    return (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r


def segment_distance(px, py, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    t = 0 if dx == dy == 0 else max(0, min(1, ((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_rgba(canvas):
    raw = b"".join(b"\x00" + row for row in canvas.rgba_rows())
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def png_palette(canvas):
    colours = []
    index = {}
    raw = bytearray()
    for row in canvas.rgba_rows():
        raw.append(0)
        for x in range(canvas.w):
            c = row[4 * x:4 * x + 4]
            if c not in index:
                index[c] = len(colours)
                colours.append(c)
            raw.append(index[c])
    if len(colours) > 256:
        raise SystemExit("palette picture with more than 256 colours")
    plte = b"".join(c[:3] for c in colours)
    trns = bytes(c[3] for c in colours)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 3, 0, 0, 0)) +
            chunk(b"PLTE", plte) + chunk(b"tRNS", trns) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def ico_32bit(canvas):
    """A Windows icon with one 32-bit image: BGRA rows bottom-up and an AND mask."""
    w, h = canvas.w, canvas.h
    xor = bytearray()
    for row in reversed(canvas.rgba_rows()):
        for x in range(w):
            r, g, b, a = row[4 * x:4 * x + 4]
            xor += bytes((b, g, r, a))
    mask_stride = ((w + 31) // 32) * 4
    mask = bytes(mask_stride * h)  # all visible; the alpha channel decides
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + bytes(xor) + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", w, h, 0, 0, 1, 32, len(image), 22) + image


def button(w, h, fill, border=None):
    c = Canvas(w, h)
    if border:
        c.rect(0, 0, w, h, border, radius=4)
        c.rect(1, 1, w - 1, h - 1, fill, radius=3)
    else:
        c.rect(0, 0, w, h, fill, radius=4)
    return c


def cross(colour):
    c = Canvas(16, 16)
    c.line(3, 3, 13, 13, colour)
    c.line(13, 3, 3, 13, colour)
    return c


def minimise(colour):
    c = Canvas(16, 16)
    c.line(3, 8, 13, 8, colour)
    return c


def arrow(colour, up):
    c = Canvas(16, 16)
    if up:
        c.line(3, 10, 8, 5, colour)
        c.line(8, 5, 13, 10, colour)
    else:
        c.line(3, 6, 8, 11, colour)
        c.line(8, 11, 13, 6, colour)
    return c


def tick_box(selected):
    c = Canvas(16, 16)
    if selected:
        c.rect(0, 0, 16, 16, BLUE, radius=3)
        c.line(4, 8, 7, 11, WHITE, 2)
        c.line(7, 11, 12, 5, WHITE, 2)
    else:
        c.rect(0, 0, 16, 16, (191, 191, 191, 255), radius=3)
        c.rect(1, 1, 15, 15, WHITE, radius=2)
    return c


def background(w, h):
    c = Canvas(w, h)
    c.gradient((232, 243, 255, 255), WHITE)
    return c


def logo(w, h, colour, label_colour=WHITE):
    c = Canvas(w, h)
    r = min(w, h) // 2
    c.rect(0, 0, w, h, colour, radius=r // 2)
    c.circle(w / 2, h / 2, r * 0.45, label_colour)
    c.circle(w / 2, h / 2, r * 0.25, colour)
    return c


def carousel(i):
    tints = [(0, 128, 255, 255), (0, 170, 140, 255), (250, 140, 20, 255), (150, 90, 220, 255)]
    c = Canvas(485, 210)
    c.rect(0, 0, 485, 210, (245, 248, 252, 255), radius=8)
    c.rect(24, 24, 200, 186, tints[i], radius=8)
    for n in range(4):
        c.rect(224, 40 + 36 * n, 460 - 40 * (n % 2), 56 + 36 * n, LINE, radius=4)
    return c


def pictures():
    p = {}
    p["app_logo.png"] = ("palette", logo(104, 104, (0, 150, 136, 255)))
    p["bkg_main.png"] = ("rgba", background(664, 480))
    p["bkg_custom_install.png"] = ("rgba", background(664, 596))
    p["bkg_message.png"] = ("rgba", background(464, 220))
    p["browse_btn_normal.png"] = ("rgba", button(72, 28, WHITE, BLUE))
    p["browse_btn_hover.png"] = ("rgba", button(72, 28, (230, 242, 255, 255), BLUE))
    p["cancel_btn_normal.png"] = ("rgba", button(112, 40, WHITE, LINE))
    p["cancel_btn_hover.png"] = ("rgba", button(112, 40, (245, 245, 245, 255), LINE))
    p["confirm_btn_normal.png"] = ("rgba", button(112, 40, BLUE))
    p["confirm_btn_hover.png"] = ("rgba", button(112, 40, BLUE_LIGHT))
    for i in range(4):
        p["carousel_%d.png" % i] = ("rgba", carousel(i))
    on = Canvas(12, 12)
    on.circle(6, 6, 4, BLUE)
    off = Canvas(12, 12)
    off.circle(6, 6, 4, LINE)
    p["carousel_enable_btn.png"] = ("rgba", on)
    p["carousel_disable_btn.png"] = ("rgba", off)
    p["close_btn_normal.png"] = ("rgba", cross(DARK))
    p["close_btn_hover.png"] = ("rgba", cross((230, 60, 60, 255)))
    p["minimum_btn_normal.png"] = ("rgba", minimise(DARK))
    p["minimum_btn_hover.png"] = ("rgba", minimise(BLUE))
    edit = Canvas(614, 32)
    edit.rect(0, 0, 614, 32, (242, 242, 242, 255), radius=4)
    p["custom_install_edit.png"] = ("rgba", edit)
    p["expand_down_btn_normal.png"] = ("rgba", arrow(BLUE, False))
    p["expand_down_btn_hover.png"] = ("rgba", arrow(BLUE_LIGHT, False))
    p["expand_up_btn_normal.png"] = ("rgba", arrow(BLUE, True))
    p["expand_up_btn_hover.png"] = ("rgba", arrow(BLUE_LIGHT, True))
    feedback = Canvas(17, 17)
    feedback.circle(8.5, 8.5, 7.5, BLUE)
    feedback.rect(8, 4, 10, 10, WHITE)
    feedback.rect(8, 11, 10, 13, WHITE)
    p["feedback_icon.png"] = ("rgba", feedback)
    p["main_app_btn_normal.png"] = ("rgba", button(148, 42, BLUE))
    p["main_app_btn_hover.png"] = ("rgba", button(148, 42, BLUE_LIGHT))
    p["main_app_btn_disable.png"] = ("rgba", button(148, 42, (232, 232, 232, 255)))
    p["main_btn_normal.png"] = ("rgba", button(148, 42, BLUE))
    p["main_btn_hover.png"] = ("rgba", button(148, 42, BLUE_LIGHT))
    p["main_btn_disable.png"] = ("rgba", button(148, 42, (232, 232, 232, 255)))
    p["bkg_old_update_announcement.png"] = ("rgba", background(464, 480))
    p["update_right_now_normal.png"] = ("rgba", button(208, 56, BLUE))
    p["update_right_now_hover.png"] = ("rgba", button(208, 56, BLUE_LIGHT))
    p["normal_opt.png"] = ("rgba", tick_box(False))
    p["select_opt.png"] = ("rgba", tick_box(True))
    track = Canvas(614, 4)
    track.rect(0, 0, 614, 4, (232, 232, 232, 255), radius=2)
    fill = Canvas(614, 4)
    fill.rect(0, 0, 614, 4, BLUE, radius=2)
    p["process_normal.png"] = ("rgba", track)
    p["process_light.png"] = ("rgba", fill)
    title = Canvas(88, 17)
    for i in range(5):
        title.rect(2 + 17 * i, 3, 15 + 17 * i, 14, BLUE if i == 0 else DARK, radius=2)
    p["vmo_title.png"] = ("rgba", title)
    p["vmo.png"] = ("ico", logo(48, 48, BLUE))
    return p


def encode(kind, canvas):
    return {"rgba": png_rgba, "palette": png_palette, "ico": ico_32bit}[kind](canvas)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    skin, out = sys.argv[1], sys.argv[2]
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        def add(name, data):
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
        for name in LAYOUTS:
            with open(os.path.join(skin, name), "rb") as f:
                add(name, f.read())
        for name, (kind, canvas) in sorted(pictures().items()):
            add("img/" + name, encode(kind, canvas))
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
