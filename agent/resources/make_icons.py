#!/usr/bin/env python3
"""Draws the agent's pictures: the program icon, the static tray icon, eight tray animation frames, the logo
and the update button picture.

Icons are .ico files of 32-bit BGRA images with an AND mask; the two pictures are 24-bit bitmaps.
Usage: make_icons.py OUTPUT_DIR
"""
import math
import struct
import sys
from pathlib import Path

BLUE = (0x1E, 0x6F, 0xD9)
LIGHT = (0x9C, 0xD1, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF)


def coverage(distance, radius):
    """Anti-aliased coverage of a pixel centre at distance from a disc edge of that radius."""
    return max(0.0, min(1.0, radius - distance + 0.5))


def draw(size, frame=None):
    """A blue disc with a white down arrow; frames add a light dot running round the rim."""
    pixels = []
    centre = (size - 1) / 2
    radius = size / 2 - 0.5
    for y in range(size):
        row = []
        for x in range(size):
            d = math.hypot(x - centre, y - centre)
            alpha = coverage(d, radius)
            colour = BLUE
            # Arrow: a shaft and a head pointing down.
            u, v = (x - centre) / size, (y - centre) / size
            if (abs(u) <= 0.09 and -0.32 <= v <= 0.05) or (0.0 <= v <= 0.3 and abs(u) <= 0.3 - v):
                colour = WHITE
            if frame is not None:
                angle = 2 * math.pi * frame / 8 - math.pi / 2
                dx, dy = centre + 0.68 * radius * math.cos(angle), centre + 0.68 * radius * math.sin(angle)
                if math.hypot(x - dx, y - dy) <= size * 0.16:
                    colour = LIGHT
            row.append((colour, int(round(alpha * 255))))
        pixels.append(row)
    return pixels


def image_bytes(size, pixels):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for row in reversed(pixels):
        for (r, g, b), a in row:
            xor += bytes((b, g, r, a))
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(stride)
        for x, (_, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(xor) + bytes(mask)


def write_icon(path, sizes, frame=None):
    images = [(size, image_bytes(size, draw(size, frame))) for size in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    path.write_bytes(bytes(out))


def write_bitmap(path, width, height, colour_at):
    """A bottom-up 24-bit BMP whose pixels colour_at(x, y) gives."""
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = colour_at(x, y)
            row += bytes((b, g, r))
        rows += row + bytes(stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(rows), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    path.write_bytes(header + info + bytes(rows))


def logo(x, y):
    """The disc of the icon at the left, then three bars standing for the name."""
    disc = draw(32)
    if x < 32:
        colour, alpha = disc[y][x]
        return tuple(int(c * alpha / 255 + 0xF0 * (255 - alpha) / 255) for c in colour)
    if 40 <= x < 92 and y in range(9, 13) or 40 <= x < 80 and y in range(15, 19) or 40 <= x < 86 and y in range(21, 25):
        return BLUE
    return (0xF0, 0xF0, 0xF0)


def update_button(x, y):
    """A green bar with a darker rim and a white down arrow at its left."""
    if x in (0, 171) or y in (0, 25):
        return (0x1E, 0x7A, 0x34)
    u, v = x - 14, y - 13
    if (abs(u) <= 2 and -8 <= v <= 1) or (0 <= v <= 7 and abs(u) <= 7 - v):
        return WHITE
    shade = 0xA8 - y * 2
    return (0x2E, shade, 0x4A)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    write_icon(out / "main.ico", [32, 16])
    write_icon(out / "tray.ico", [16])
    for i in range(1, 9):
        write_icon(out / f"frame{i}.ico", [16], frame=i - 1)
    write_bitmap(out / "logo.bmp", 96, 32, logo)
    write_bitmap(out / "update.bmp", 172, 26, update_button)


if __name__ == "__main__":
    main()
