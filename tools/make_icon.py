#!/usr/bin/env python3
"""Draws the program's icon (a photo frame with a check badge) and writes
resources/Quorvel.ico (16 to 256 pixels), the desktop's icons resources/icons/quorvel-N.png
(48, 64, 128 and 256 pixels) and the same shapes as resources/icons/quorvel.svg.

Only the standard library is used: every size is rasterised from the same shapes with
4 x 4 samples per pixel, so small sizes stay crisp instead of being scaled down.

    python3 tools/make_icon.py
"""

import math
import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
DESKTOP_SIZES = (48, 64, 128, 256)
SAMPLES = 4

NAVY = (0x17, 0x32, 0x4D, 255)
SKY = (0xC9, 0xE0, 0xF5, 255)
FAR_HILL = (0x5C, 0x95, 0xE8, 255)
NEAR_HILL = (0x17, 0x69, 0xE0, 255)
SUN = (0xF5, 0xC5, 0x42, 255)
BADGE = (0x1F, 0x9D, 0x6A, 255)
WHITE = (255, 255, 255, 255)

# The shapes, in unit coordinates with y downwards, from the back to the front.
FRAME = (0.04, 0.12, 0.90, 0.82, 0.09)  # left, top, right, bottom, corner radius
PHOTO = (0.11, 0.19, 0.83, 0.75, 0.035)
SUN_DISC = (0.64, 0.34, 0.07)  # centre x, centre y, radius
FAR_HILL_POINTS = ((0.36, 0.75), (0.58, 0.50), (0.83, 0.75))
NEAR_HILL_POINTS = ((0.11, 0.75), (0.36, 0.44), (0.60, 0.75))
BADGE_DISC = (0.74, 0.72, 0.22)
BADGE_RING = 0.035
CHECK_POINTS = ((0.645, 0.725), (0.715, 0.795), (0.845, 0.645))
CHECK_HALF_WIDTH = 0.034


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
    bx, by, br = BADGE_DISC
    if in_circle(x, y, bx, by, br):
        if in_circle(x, y, bx, by, br - BADGE_RING):
            check = CHECK_POINTS
            if near_segment(x, y, *check[0], *check[1], CHECK_HALF_WIDTH) or near_segment(
                x, y, *check[1], *check[2], CHECK_HALF_WIDTH
            ):
                return WHITE
            return BADGE
        return WHITE
    if not in_rounded_rect(x, y, *FRAME):
        return None
    if not in_rounded_rect(x, y, *PHOTO):
        return NAVY
    if in_polygon(x, y, NEAR_HILL_POINTS):
        return NEAR_HILL
    if in_polygon(x, y, FAR_HILL_POINTS):
        return FAR_HILL
    if in_circle(x, y, *SUN_DISC):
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


def svg_text(size=256):
    """The same shapes as colour_at, painted from the back to the front."""

    def number(value):
        return f"{value * size:.2f}".rstrip("0").rstrip(".")

    def colour(rgba):
        return "#%02X%02X%02X" % rgba[:3]

    def rect(box, fill, extra=""):
        left, top, right, bottom, radius = box
        return (
            f'<rect x="{number(left)}" y="{number(top)}" width="{number(right - left)}" '
            f'height="{number(bottom - top)}" rx="{number(radius)}"{extra} fill="{colour(fill)}"/>'
        )

    def circle(cx, cy, r, fill):
        return f'<circle cx="{number(cx)}" cy="{number(cy)}" r="{number(r)}" fill="{colour(fill)}"/>'

    def points(shape):
        return " ".join(f"{number(x)},{number(y)}" for x, y in shape)

    bx, by, br = BADGE_DISC
    lines = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
        f'viewBox="0 0 {size} {size}">',
        "  <title>Quorvel</title>",
        '  <clipPath id="photo">',
        "    " + rect(PHOTO, SKY),
        "  </clipPath>",
        "  " + rect(FRAME, NAVY),
        "  " + rect(PHOTO, SKY),
        '  <g clip-path="url(#photo)">',
        "    " + circle(*SUN_DISC, SUN),
        f'    <polygon points="{points(FAR_HILL_POINTS)}" fill="{colour(FAR_HILL)}"/>',
        f'    <polygon points="{points(NEAR_HILL_POINTS)}" fill="{colour(NEAR_HILL)}"/>',
        "  </g>",
        "  " + circle(bx, by, br, WHITE),
        "  " + circle(bx, by, br - BADGE_RING, BADGE),
        f'  <polyline points="{points(CHECK_POINTS)}" fill="none" stroke="{colour(WHITE)}" '
        f'stroke-width="{number(2 * CHECK_HALF_WIDTH)}" stroke-linecap="round" '
        'stroke-linejoin="round"/>',
        "</svg>",
    ]
    return "\n".join(lines) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    resources = os.path.join(here, "..", "resources")
    icons = os.path.join(resources, "icons")
    os.makedirs(icons, exist_ok=True)
    images = dict((size, render(size)) for size in SIZES)
    with open(os.path.join(resources, "Quorvel.ico"), "wb") as out:
        out.write(ico_bytes(sorted(images.items())))
    for size in DESKTOP_SIZES:
        with open(os.path.join(icons, f"quorvel-{size}.png"), "wb") as out:
            out.write(png_bytes(images[size]))
    with open(os.path.join(icons, "quorvel.svg"), "w", encoding="utf-8") as out:
        out.write(svg_text())


if __name__ == "__main__":
    main()
