"""Picture files as the skin and the executable's icon keep them: PNG (RGBA
or palette), and Windows icon images (a 32-bit bitmap with its mask, and an
icon file of one such image). Each takes a picture with `w`, `h` and
`rgba_rows()` (rows of straight RGBA bytes). Our own encoder, so the same
pixels always give the same bytes."""
import struct
import zlib


class Canvas:
    """A picture set pixel by pixel."""

    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [list(fill) for _ in range(w * h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = list(c)

    def rgba_rows(self):
        return [b"".join(bytes(self.px[y * self.w + x]) for x in range(self.w)) for y in range(self.h)]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_rgba(picture):
    raw = b"".join(b"\x00" + row for row in picture.rgba_rows())
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", picture.w, picture.h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def png_palette(picture):
    """A palette PNG; colours are rounded ever more coarsely until 256 do."""
    rows = picture.rgba_rows()
    for step in (1, 2, 4, 8, 16, 32):
        colours, index, raw = [], {}, bytearray()
        for row in rows:
            raw.append(0)
            for x in range(picture.w):
                c = bytes(min(255, (v + step // 2) // step * step) for v in row[4 * x:4 * x + 4])
                if c not in index:
                    index[c] = len(colours)
                    colours.append(c)
                raw.append(index[c] if index[c] < 256 else 0)
        if len(colours) <= 256:
            break
    else:
        raise SystemExit("palette picture with more than 256 colours")
    plte = b"".join(c[:3] for c in colours)
    trns = bytes(c[3] for c in colours)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", picture.w, picture.h, 8, 3, 0, 0, 0)) +
            chunk(b"PLTE", plte) + chunk(b"tRNS", trns) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def dib_32bit(picture):
    """A 32-bit icon image as Windows keeps it: the bitmap header (height
    doubled), BGRA rows bottom-up and an AND mask that the alpha channel
    overrides."""
    w, h = picture.w, picture.h
    xor = bytearray()
    for row in reversed(picture.rgba_rows()):
        for x in range(w):
            r, g, b, a = row[4 * x:4 * x + 4]
            xor += bytes((b, g, r, a))
    mask_stride = ((w + 31) // 32) * 4
    mask = bytes(mask_stride * h)  # all visible; the alpha channel decides
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + bytes(xor) + mask


def ico_32bit(picture):
    """A Windows icon file with one 32-bit image."""
    image = dib_32bit(picture)
    return (struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", picture.w, picture.h, 0, 0, 1, 32, len(image), 22) +
            image)
