#!/usr/bin/env python3
"""Draws the product mark as the 32 x 32 favicon and the 180 x 180 home-screen icon and
prints both PNGs in base64, for the literals in app/html/brand.h. Standard library only.

The mark, in a 32-unit box (the same geometry as the vector mark of MARK_STYLE): a rounded
square in #16181A, a slanted accent bar from (23, 7) to (14, 25), three short accent ticks
at x 7 to 10.5 along the left.
"""
import base64
import math
import struct
import zlib

INK = (0x16, 0x18, 0x1A)
ACCENT = (0xFE, 0xDB, 0x1E)
CORNER = 7.0
BAR = ((23.0, 7.0), (14.0, 25.0), 1.8)  # ends and half width
TICKS = [((7.0, y), (10.5, y), 1.3) for y in (10.5, 16.0, 21.5)]


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def inside_square(px, py):
    qx = max(abs(px - 16.0) - (16.0 - CORNER), 0.0)
    qy = max(abs(py - 16.0) - (16.0 - CORNER), 0.0)
    return math.hypot(qx, qy) <= CORNER


def sample(px, py):
    if not inside_square(px, py):
        return None
    for a, b, half in [BAR] + TICKS:
        if segment_distance(px, py, a, b) <= half:
            return ACCENT
    return INK


def pixels(size, oversample=4):
    rows = []
    for y in range(size):
        row = bytearray([0])  # PNG filter: none
        for x in range(size):
            r = g = b = covered = 0
            for sy in range(oversample):
                for sx in range(oversample):
                    px = (x + (sx + 0.5) / oversample) * 32.0 / size
                    py = (y + (sy + 0.5) / oversample) * 32.0 / size
                    colour = sample(px, py)
                    if colour:
                        r, g, b, covered = r + colour[0], g + colour[1], b + colour[2], covered + 1
            n = oversample * oversample
            if covered:
                row += bytes([r // covered, g // covered, b // covered, round(255 * covered / n)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels(size), 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    for size in (32, 180):
        print(f"{size}: {base64.b64encode(png(size)).decode()}")
