#!/usr/bin/env python3
"""Draws the program's icon (a rounded box with a band and a clasp) as PNG files of the given sizes.

Usage: draw_icon.py OUT_DIR SIZE...   writes OUT_DIR/SIZExSIZE.png
"""
import struct
import sys
import zlib


def inside_rounded(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and left <= x <= right and top <= y <= bottom


def pixel(u, v):
    """Colour at the unit-square point (u, v); transparent outside the box."""
    if not inside_rounded(u, v, 0.08, 0.14, 0.92, 0.90, 0.10):
        return (0, 0, 0, 0)
    if 0.30 <= v <= 0.40:
        return (0x1f, 0x4e, 0x8c, 255)  # the band
    if 0.42 <= u <= 0.58 and 0.30 <= v <= 0.55:
        return (0xf2, 0xb1, 0x34, 255)  # the clasp
    return (0x3a, 0x7b, 0xd5, 255) if v < 0.30 else (0x5b, 0x9b, 0xf0, 255)


def png(size):
    samples = 4
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = pixel((x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size)
                    for i in range(3):
                        acc[i] += c[i] * c[3]
                    acc[3] += c[3]
            n = samples * samples
            alpha = acc[3] / n
            colour = [int(acc[i] / acc[3]) if acc[3] else 0 for i in range(3)]
            row += bytes(colour + [int(round(alpha))])
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


def main():
    out = sys.argv[1]
    for size in map(int, sys.argv[2:]):
        with open(f"{out}/{size}x{size}.png", "wb") as f:
            f.write(png(size))


if __name__ == "__main__":
    main()
