#!/usr/bin/env python3
"""Draws the launcher's application icon and writes it as a .ico file.

The artwork is computed, not stored: a blue disc with a golden "V", rendered at 256, 48, 32
and 16 pixels into 8-bit palette images (BMP format inside the .ico, with a 1-bit mask).
The output is byte-for-byte the same on every run, so the build can regenerate it.

Usage: make_icon.py OUTPUT.ico
"""
import os
import struct
import sys

SIZES = (256, 48, 32, 16)
SAMPLES = 4  # per axis, for smooth edges inside the image (the mask itself is 1-bit)


def palette():
    """Index 0: background (masked out). 1..127: blues dark to light. 128..255: golds."""
    colours = [(0, 0, 0)]
    for i in range(127):
        t = i / 126
        colours.append((int(20 + 60 * t), int(40 + 110 * t), int(110 + 140 * t)))
    for i in range(128):
        t = i / 127
        colours.append((int(150 + 105 * t), int(100 + 130 * t), int(10 + 90 * t)))
    return colours


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    cx, cy = ax + t * dx, ay + t * dy
    return ((px - cx) ** 2 + (py - cy) ** 2) ** 0.5


def shade(u, v):
    """Colour index of a point in the unit square (v downwards), 0 outside the disc."""
    r = ((u - 0.5) ** 2 + (v - 0.5) ** 2) ** 0.5
    if r > 0.48:
        return 0
    stroke = min(distance_to_segment(u, v, 0.27, 0.25, 0.5, 0.77),
                 distance_to_segment(u, v, 0.73, 0.25, 0.5, 0.77))
    if stroke < 0.075:
        return 128 + int(127 * (1.0 - v * 0.8))
    if r > 0.44:
        return 127  # light rim
    return 1 + int(110 * (1.0 - r / 0.44) * (1.0 - 0.4 * v))


def render(size):
    """Rows top-down of (index, opaque) per pixel."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            hits = []
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    u = (x + (sx + 0.5) / SAMPLES) / size
                    v = (y + (sy + 0.5) / SAMPLES) / size
                    hits.append(shade(u, v))
            inside = [h for h in hits if h]
            if len(inside) * 2 < len(hits):
                row.append((0, False))
                continue
            golds = [h for h in inside if h >= 128]
            group = golds if len(golds) * 2 >= len(inside) else [h for h in inside if h < 128]
            row.append((sum(group) // len(group), True))
        rows.append(row)
    return rows


def bitmap(size, colours):
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in colours)
    stride = (size + 3) & ~3
    mask_stride = ((size + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bottom-up, as in every DIB
        pixels += bytes(index for index, _ in row) + bytes(stride - size)
        bits = bytearray(mask_stride)
        for x, (_, opaque) in enumerate(row):
            if not opaque:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + table + bytes(pixels) + bytes(mask)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    colours = palette()
    images = [bitmap(size, colours) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        side = size if size < 256 else 0  # 0 stands for 256 in the directory
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 8, len(image), offset)
        offset += len(image)
    out += b"".join(images)
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
