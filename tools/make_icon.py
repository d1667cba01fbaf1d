#!/usr/bin/env python3
"""Draws the program's icon (a photo frame with a check badge) and writes
resources/Quorvel.ico (16 to 256 pixels) and resources/quorvel.png (256 pixels).

Only the standard library is used: every size is rasterised from the same shapes with
4 x 4 samples per pixel, so small sizes stay crisp instead of being scaled down.

    python3 tools/make_icon.py
"""

import math
import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
SAMPLES = 4

NAVY = (0x17, 0x32, 0x4D, 255)
SKY = (0xC9, 0xE0, 0xF5, 255)
FAR_HILL = (0x5C, 0x95, 0xE8, 255)
NEAR_HILL = (0x17, 0x69, 0xE0, 255)
SUN = (0xF5, 0xC5, 0x42, 255)
BADGE = (0x1F, 0x9D, 0x6A, 255)
WHITE = (255, 255, 255, 255)


def in_rounded_rect(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def in_circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def near_segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half_width * half_width


def colour_at(x, y):
    """The colour of the icon at (x, y) in unit coordinates, or None where it is clear."""
    badge = (0.74, 0.72, 0.22)
    if in_circle(x, y, badge[0], badge[1], badge[2]):
        if in_circle(x, y, badge[0], badge[1], badge[2] - 0.035):
            check = ((0.645, 0.725), (0.715, 0.795), (0.845, 0.645))
            if near_segment(x, y, *check[0], *check[1], 0.034) or near_segment(
                x, y, *check[1], *check[2], 0.034
            ):
                return WHITE
            return BADGE
        return WHITE
    if not in_rounded_rect(x, y, 0.04, 0.12, 0.90, 0.82, 0.09):
        return None
    if not in_rounded_rect(x, y, 0.11, 0.19, 0.83, 0.75, 0.035):
        return NAVY
    if in_polygon(x, y, ((0.11, 0.75), (0.36, 0.44), (0.60, 0.75))):
        return NEAR_HILL
    if in_polygon(x, y, ((0.36, 0.75), (0.58, 0.50), (0.83, 0.75))):
        return FAR_HILL
    if in_circle(x, y, 0.64, 0.34, 0.07):
        return SUN
    return SKY


def render(size):
    """Rows of (r, g, b, a) with straight alpha."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    y = (py * SAMPLES + sy + 0.5) * step
                    c = colour_at(x, y)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 255
            count = SAMPLES * SAMPLES
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                covered = a / 255
                row.append(
                    (round(r / covered), round(g / covered), round(b / covered), round(a / count))
                )
        rows.append(row)
    return rows


def png_bytes(rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(v for pixel in row for v in pixel) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def dib_bytes(rows):
    """A 32-bit bottom-up bitmap with its AND mask, as icon entries carry it."""
    height, width = len(rows), len(rows[0])
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(
        bytes(v for (r, g, b, a) in row for v in (b, g, r, a)) for row in reversed(rows)
    )
    mask_row_bytes = ((width + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row_bytes)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def ico_bytes(images):
    entries = []
    for size, rows in images:
        data = png_bytes(rows) if size >= 256 else dib_bytes(rows)
        entries.append((size, data))
    offset = 6 + 16 * len(entries)
    directory = struct.pack("<HHH", 0, 1, len(entries))
    blobs = b""
    for size, data in entries:
        edge = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return directory + blobs


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    resources = os.path.join(here, "..", "resources")
    os.makedirs(resources, exist_ok=True)
    images = [(size, render(size)) for size in SIZES]
    with open(os.path.join(resources, "Quorvel.ico"), "wb") as out:
        out.write(ico_bytes(images))
    with open(os.path.join(resources, "quorvel.png"), "wb") as out:
        out.write(png_bytes(images[-1][1]))


if __name__ == "__main__":
    main()
