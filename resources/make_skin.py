#!/usr/bin/env python3
"""Makes the skin zip of the installer windows: the three layouts of
resources/skin/ at the root and the 41 pictures under img/, drawn here with
cairo (Debian's python3-cairo) at the sizes the layouts expect. The output is
the same for the same input and the same cairo and fonts (fixed entry times
and order, our own PNG encoder in picture_files.py), so the installer does not
change from build to build.

usage: make_skin.py <skin-folder> <output.zip>
"""
import math
import os
import sys
import zipfile

import cairo

sys.dont_write_bytecode = True  # the build leaves nothing in the source tree
from picture_files import ico_32bit, png_palette, png_rgba  # noqa: E402

LAYOUTS = ["kelvar_install_ui.xml", "kelvar_install_messagebox.xml", "kelvar_install_update_announcement.xml"]

FACE = "WenQuanYi Micro Hei"  # what the kit draws the skin's Windows face with


def rgb(hex_colour, alpha=1.0):
    v = int(hex_colour.lstrip("#"), 16)
    return ((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, alpha


BLUE = "#0080ff"
BLUE_DARK = "#0068e0"
BLUE_LIGHT = "#339bff"
INK = "#262626"
GREY_TEXT = "#6b7280"
LINE = "#dfe4ea"


# ---- drawing helpers -------------------------------------------------------

def canvas(w, h):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    return s, cairo.Context(s)


def rounded(cr, x, y, w, h, r):
    r = min(r, w / 2, h / 2)
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr.close_path()


def vertical(y0, y1, *stops):
    g = cairo.LinearGradient(0, y0, 0, y1)
    for i, colour in enumerate(stops):
        g.add_color_stop_rgba(i / max(1, len(stops) - 1), *(rgb(colour) if isinstance(colour, str) else colour))
    return g


def fill(cr, source):
    if isinstance(source, str):
        cr.set_source_rgba(*rgb(source))
    elif isinstance(source, tuple):
        cr.set_source_rgba(*source)
    else:
        cr.set_source(source)
    cr.fill()


def stroke(cr, colour, width):
    cr.set_source_rgba(*(rgb(colour) if isinstance(colour, str) else colour))
    cr.set_line_width(width)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    cr.stroke()


def text(cr, x, y, s, size, colour, bold=False, centre=False):
    """Draws `s` with its baseline at y; centre: x is the middle of the text."""
    cr.select_font_face(FACE, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    cr.set_font_size(size)
    if centre:
        x -= cr.text_extents(s).x_advance / 2
    cr.move_to(x, y)
    cr.set_source_rgba(*(rgb(colour) if isinstance(colour, str) else colour))
    cr.show_text(s)


def cloud(cr, cx, cy, s):
    """A cloud of width about 2s centred on (cx, cy)."""
    cr.new_sub_path()
    cr.arc(cx - 0.45 * s, cy + 0.12 * s, 0.42 * s, 0, 2 * math.pi)
    cr.new_sub_path()
    cr.arc(cx + 0.1 * s, cy - 0.12 * s, 0.55 * s, 0, 2 * math.pi)
    cr.new_sub_path()
    cr.arc(cx + 0.58 * s, cy + 0.18 * s, 0.36 * s, 0, 2 * math.pi)
    rounded(cr, cx - 0.85 * s, cy + 0.05 * s, 1.75 * s, 0.49 * s, 0.24 * s)


def mark(cr, x, y, size):
    """The store's mark: a blue tile with a white cloud holding a small box."""
    rounded(cr, x, y, size, size, size * 0.24)
    fill(cr, vertical(y, y + size, "#40a4ff", BLUE_DARK))
    cr.set_fill_rule(cairo.FILL_RULE_WINDING)
    cloud(cr, x + size * 0.5, y + size * 0.5, size * 0.3)
    fill(cr, "#ffffff")
    rounded(cr, x + size * 0.41, y + size * 0.5, size * 0.18, size * 0.14, size * 0.03)
    fill(cr, BLUE)


def window_background(cr, w, h, tint_height):
    """A window's face: rounded corners (see-through beyond them), a light
    blue wash at the top fading to white, and a thin border."""
    rounded(cr, 0, 0, w, h, 8)
    cr.save()
    cr.clip()
    cr.set_source_rgba(*rgb("#ffffff"))
    cr.paint()
    cr.rectangle(0, 0, w, tint_height)
    fill(cr, vertical(0, tint_height, "#e3efff", "#f3f8ff", (1, 1, 1, 0)))
    # Two soft rings in the top-right corner.
    for cx, cy, r, a in ((w - 60, -30, 150, 0.35), (w + 10, 70, 110, 0.25)):
        cr.arc(cx, cy, r, 0, 2 * math.pi)
        fill(cr, rgb("#cfe4ff", a))
    cr.restore()
    rounded(cr, 0.5, 0.5, w - 1, h - 1, 7.5)
    stroke(cr, LINE, 1)


# ---- the pictures ------------------------------------------------------------

def background(w, h):
    s, cr = canvas(w, h)
    window_background(cr, w, h, 300)
    return s


def message_background():
    s, cr = canvas(464, 220)
    window_background(cr, 464, 220, 120)
    return s


def announcement_background():
    w, h = 464, 480
    s, cr = canvas(w, h)
    rounded(cr, 0, 0, w, h, 8)
    cr.save()
    cr.clip()
    cr.set_source_rgb(1, 1, 1)
    cr.paint()
    cr.rectangle(0, 0, w, 224)
    fill(cr, vertical(0, 224, "#2d8fff", "#0a63dc"))
    for cx, cy, r, a in ((w - 40, 10, 130, 0.12), (40, 230, 90, 0.10), (w - 120, 200, 50, 0.10)):
        cr.arc(cx, cy, r, 0, 2 * math.pi)
        fill(cr, (1, 1, 1, a))
    cr.restore()
    mark(cr, w / 2 - 36, 40, 72)
    text(cr, w / 2, 160, "墨岚云匣 全新升级", 26, "#ffffff", bold=True, centre=True)
    text(cr, w / 2, 192, "手机助手升级为墨岚云匣，安卓应用在电脑上畅快使用", 13, (1, 1, 1, 0.85), centre=True)
    points = ["海量安卓应用，一键下载安装", "多个应用同时运行，互不干扰", "原有应用与数据自动保留"]
    for i, line in enumerate(points):
        y = 262 + 32 * i
        cr.arc(104, y - 5, 4, 0, 2 * math.pi)
        fill(cr, BLUE)
        text(cr, 118, y, line, 15, "#404040")
    rounded(cr, 0.5, 0.5, w - 1, h - 1, 7.5)
    stroke(cr, LINE, 1)
    return s


def filled_button(w, h, top, bottom, radius=6):
    s, cr = canvas(w, h)
    rounded(cr, 0, 0, w, h, radius)
    fill(cr, vertical(0, h, top, bottom))
    return s


def main_button(state, app=False):
    w, h = 148, 42
    if state == "disable":
        s, cr = canvas(w, h)
        rounded(cr, 0, 0, w, h, 6)
        fill(cr, "#e8e8e8")
    else:
        s = filled_button(w, h, *(("#2a94ff", "#0070e8") if state == "normal" else ("#4fa8ff", "#1a84f5")))
        cr = cairo.Context(s)
    if app:  # the app flavour: a small app tile left of the text
        glyph = "#bfbfbf" if state == "disable" else "#ffffff"
        rounded(cr, 14.5, 12.5, 17, 17, 4)
        stroke(cr, glyph, 1.6)
        cr.move_to(20.5, 16.5)
        cr.line_to(26.5, 21)
        cr.line_to(20.5, 25.5)
        cr.close_path()
        fill(cr, glyph)
    return s


def outline_button(w, h, face, border, radius=4):
    s, cr = canvas(w, h)
    rounded(cr, 0.5, 0.5, w - 1, h - 1, radius)
    cr.set_source_rgba(*rgb(face))
    cr.fill_preserve()
    stroke(cr, border, 1)
    return s


def update_button(hover):
    return filled_button(208, 56, *(("#4fa8ff", "#1a84f5") if hover else ("#2a94ff", "#0070e8")), radius=28)


def cross(colour):
    s, cr = canvas(16, 16)
    cr.move_to(3.5, 3.5)
    cr.line_to(12.5, 12.5)
    cr.move_to(12.5, 3.5)
    cr.line_to(3.5, 12.5)
    stroke(cr, colour, 1.6)
    return s


def minimise(colour):
    s, cr = canvas(16, 16)
    cr.move_to(3, 8.5)
    cr.line_to(13, 8.5)
    stroke(cr, colour, 1.6)
    return s


def chevron(colour, up):
    s, cr = canvas(16, 16)
    if up:
        cr.move_to(3.5, 10.5)
        cr.line_to(8, 6)
        cr.line_to(12.5, 10.5)
    else:
        cr.move_to(3.5, 6)
        cr.line_to(8, 10.5)
        cr.line_to(12.5, 6)
    stroke(cr, colour, 1.8)
    return s


def tick_box(selected):
    s, cr = canvas(16, 16)
    if selected:
        rounded(cr, 0, 0, 16, 16, 3)
        fill(cr, BLUE)
        cr.move_to(4, 8.2)
        cr.line_to(7, 11.2)
        cr.line_to(12.2, 5.2)
        stroke(cr, "#ffffff", 1.8)
    else:
        rounded(cr, 0.5, 0.5, 15, 15, 2.5)
        cr.set_source_rgb(1, 1, 1)
        cr.fill_preserve()
        stroke(cr, "#bfbfbf", 1)
    return s


def dot(colour, r):
    s, cr = canvas(12, 12)
    cr.arc(6, 6, r, 0, 2 * math.pi)
    fill(cr, colour)
    return s


def feedback_icon():
    s, cr = canvas(17, 17)
    rounded(cr, 1, 2, 15, 11, 3)
    cr.move_to(4, 12)
    cr.line_to(4, 16)
    cr.line_to(8, 12)
    cr.close_path()
    fill(cr, BLUE)
    for x in (5, 8.5, 12):
        cr.arc(x, 7.5, 1.2, 0, 2 * math.pi)
        fill(cr, "#ffffff")
    return s


def edit_box():
    s, cr = canvas(614, 32)
    rounded(cr, 0.5, 0.5, 613, 31, 4)
    cr.set_source_rgba(*rgb("#f5f7fa"))
    cr.fill_preserve()
    stroke(cr, LINE, 1)
    return s


def bar(colour):
    s, cr = canvas(614, 4)
    rounded(cr, 0, 0, 614, 4, 2)
    fill(cr, colour)
    return s


def title_picture():
    s, cr = canvas(88, 17)
    mark(cr, 0, 0, 17)
    text(cr, 22, 14, "墨岚云匣", 13, INK, bold=True)
    return s


def store_logo():
    """The store logo as a 48 x 48 icon that the layout stretches to 120 x
    160: drawn in those final proportions and squeezed into the icon."""
    s, cr = canvas(48, 48)
    cr.scale(48 / 120, 48 / 160)
    # A soft shadow under the tile.
    g = cairo.RadialGradient(60, 146, 0, 60, 146, 44)
    g.add_color_stop_rgba(0, 0, 0.2, 0.5, 0.18)
    g.add_color_stop_rgba(1, 0, 0.2, 0.5, 0)
    cr.save()
    cr.translate(60, 146)
    cr.scale(1, 0.2)
    cr.translate(-60, -146)
    cr.arc(60, 146, 44, 0, 2 * math.pi)
    cr.set_source(g)
    cr.fill()
    cr.restore()
    mark(cr, 12, 22, 96)
    return s


def app_logo():
    s, cr = canvas(104, 104)
    rounded(cr, 0, 0, 104, 104, 24)
    fill(cr, "#00a58e")
    rounded(cr, 22, 32, 60, 40, 14)
    fill(cr, "#ffffff")
    for cx in (38, 66):
        cr.arc(cx, 52, 6, 0, 2 * math.pi)
        fill(cr, "#00a58e")
    return s


def carousel(i):
    slides = [
        ("#e8f2ff", "海量安卓应用", "应用商店一键下载，电脑上直接使用"),
        ("#e6f7f2", "畅玩手游大作", "键鼠操控，大屏显示更清晰"),
        ("#fff3e6", "多开同时运行", "多个应用同时打开，互不干扰"),
        ("#f1ecff", "流畅稳定运行", "虚拟化加速，启动更快更省心"),
    ]
    tints = ["#1a86ff", "#00a58e", "#f08a1c", "#7a5cf0"]
    wash, title, subtitle = slides[i]
    tint = tints[i]
    w, h = 485, 210
    s, cr = canvas(w, h)
    rounded(cr, 0, 0, w, h, 10)
    g = cairo.LinearGradient(0, 0, w, h)
    g.add_color_stop_rgba(0, *rgb(wash))
    g.add_color_stop_rgba(1, *rgb("#ffffff"))
    fill(cr, g)
    cr.save()
    rounded(cr, 0, 0, w, h, 10)
    cr.clip()
    cr.arc(90, 105, 120, 0, 2 * math.pi)
    fill(cr, rgb(tint, 0.08))
    cr.restore()
    # The picture on the left, the words on the right.
    if i == 0:  # a grid of app tiles
        colours = ["#1a86ff", "#00a58e", "#f08a1c", "#7a5cf0", "#ef4b6c", "#20b2e8"]
        for n, c in enumerate(colours):
            x, y = 42 + 54 * (n % 3), 50 + 56 * (n // 3)
            rounded(cr, x, y, 42, 42, 11)
            fill(cr, c)
            rounded(cr, x + 13, y + 13, 16, 16, 4)
            fill(cr, (1, 1, 1, 0.85))
    elif i == 1:  # a game pad
        cr.set_fill_rule(cairo.FILL_RULE_WINDING)
        rounded(cr, 40, 70, 150, 74, 37)
        fill(cr, vertical(70, 144, "#19c0a6", "#008f7a"))
        cr.rectangle(68, 100, 30, 10)
        cr.rectangle(78, 90, 10, 30)
        fill(cr, "#ffffff")
        for cx, cy, c in ((150, 95, "#ffd25a"), (166, 111, "#ff7a7a"), (134, 111, "#8fd3ff"), (150, 127, "#ffffff")):
            cr.arc(cx, cy, 7, 0, 2 * math.pi)
            fill(cr, c)
    elif i == 2:  # windows side by side
        for n, (dx, dy) in enumerate(((30, 46), (62, 70), (94, 94))):
            rounded(cr, dx, dy, 120, 80, 8)
            cr.set_source_rgba(1, 1, 1, 1)
            cr.fill_preserve()
            stroke(cr, rgb(tint, 0.9), 1.5)
            rounded(cr, dx, dy, 120, 18, 8)
            fill(cr, rgb(tint, 0.25 + 0.25 * n))
    else:  # a speed dial
        cx, cy, r = 112, 126, 70
        cr.arc(cx, cy, r, math.pi, 2 * math.pi)
        stroke(cr, rgb(tint, 0.2), 14)
        cr.arc(cx, cy, r, math.pi, 1.78 * math.pi)
        stroke(cr, tint, 14)
        cr.move_to(cx, cy)
        cr.line_to(cx + 52 * math.cos(1.72 * math.pi), cy + 52 * math.sin(1.72 * math.pi))
        stroke(cr, INK, 5)
        cr.arc(cx, cy, 9, 0, 2 * math.pi)
        fill(cr, INK)
    text(cr, 244, 96, title, 26, "#1f2937", bold=True)
    text(cr, 244, 128, subtitle, 14, GREY_TEXT)
    rounded(cr, 244, 148, 36, 4, 2)
    fill(cr, tint)
    return s


def pictures():
    p = {}
    p["app_logo.png"] = ("palette", app_logo())
    p["bkg_main.png"] = ("rgba", background(664, 480))
    p["bkg_custom_install.png"] = ("rgba", background(664, 596))
    p["bkg_message.png"] = ("rgba", message_background())
    p["bkg_old_update_announcement.png"] = ("rgba", announcement_background())
    p["browse_btn_normal.png"] = ("rgba", outline_button(72, 28, "#ffffff", BLUE))
    p["browse_btn_hover.png"] = ("rgba", outline_button(72, 28, "#e6f2ff", BLUE))
    p["cancel_btn_normal.png"] = ("rgba", outline_button(112, 40, "#ffffff", "#d0d5dc", 6))
    p["cancel_btn_hover.png"] = ("rgba", outline_button(112, 40, "#f2f4f7", "#b8bfc8", 6))
    p["confirm_btn_normal.png"] = ("rgba", filled_button(112, 40, "#2a94ff", "#0070e8"))
    p["confirm_btn_hover.png"] = ("rgba", filled_button(112, 40, "#4fa8ff", "#1a84f5"))
    for i in range(4):
        p["carousel_%d.png" % i] = ("rgba", carousel(i))
    p["carousel_enable_btn.png"] = ("rgba", dot(BLUE, 4))
    p["carousel_disable_btn.png"] = ("rgba", dot("#cdd5df", 3.5))
    p["close_btn_normal.png"] = ("rgba", cross("#595959"))
    p["close_btn_hover.png"] = ("rgba", cross("#e84a4a"))
    p["minimum_btn_normal.png"] = ("rgba", minimise("#595959"))
    p["minimum_btn_hover.png"] = ("rgba", minimise(BLUE))
    p["custom_install_edit.png"] = ("rgba", edit_box())
    p["expand_down_btn_normal.png"] = ("rgba", chevron(BLUE, False))
    p["expand_down_btn_hover.png"] = ("rgba", chevron(BLUE_LIGHT, False))
    p["expand_up_btn_normal.png"] = ("rgba", chevron(BLUE, True))
    p["expand_up_btn_hover.png"] = ("rgba", chevron(BLUE_LIGHT, True))
    p["feedback_icon.png"] = ("rgba", feedback_icon())
    for state in ("normal", "hover", "disable"):
        p["main_app_btn_%s.png" % state] = ("rgba", main_button(state, app=True))
        p["main_btn_%s.png" % state] = ("rgba", main_button(state))
    p["normal_opt.png"] = ("rgba", tick_box(False))
    p["select_opt.png"] = ("rgba", tick_box(True))
    p["process_normal.png"] = ("rgba", bar("#e3e8ef"))
    p["process_light.png"] = ("rgba", bar(BLUE))
    p["update_right_now_normal.png"] = ("rgba", update_button(False))
    p["update_right_now_hover.png"] = ("rgba", update_button(True))
    p["vmo_title.png"] = ("rgba", title_picture())
    p["vmo.png"] = ("ico", store_logo())
    return p


# ---- encoding ------------------------------------------------------------------

class SurfacePicture:
    """A cairo surface as the picture files take it."""

    def __init__(self, surface):
        self.surface = surface
        self.w, self.h = surface.get_width(), surface.get_height()

    def rgba_rows(self):
        """Rows of straight (not premultiplied) RGBA bytes."""
        s = self.surface
        s.flush()
        stride = s.get_stride()
        data = bytes(s.get_data())
        rows = []
        for y in range(self.h):
            row = bytearray(4 * self.w)
            for x in range(self.w):
                b, g, r, a = data[y * stride + 4 * x:y * stride + 4 * x + 4]  # native ARGB32, little-endian
                if a:
                    r, g, b = (min(255, (c * 255 + a // 2) // a) for c in (r, g, b))
                row[4 * x:4 * x + 4] = bytes((r, g, b, a))
            rows.append(bytes(row))
        return rows


def encode(kind, surface):
    return {"rgba": png_rgba, "palette": png_palette, "ico": ico_32bit}[kind](SurfacePicture(surface))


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
        for name, (kind, surface) in sorted(pictures().items()):
            add("img/" + name, encode(kind, surface))
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
