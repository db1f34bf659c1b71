#!/usr/bin/env python3
"""Draws the images of the phone's page as PNG files (and the favicon as an ICO holding a PNG).

    phone.png    48x48  a telephone handset on a blue disc
    dude3.png    24x24  a person
    clock.png    24x24  a clock face
    favicon.ico  16x16  the handset on a blue disc

Run it from anywhere; the files land beside this script. Standard library only: every pixel is
sampled 4x4 times, so the edges come out smooth.
"""
import math
import os
import struct
import zlib

BLUE = (0x21, 0x96, 0xF3)
NAVY = (0x1F, 0x4E, 0x8C)
WHITE = (0xFF, 0xFF, 0xFF)
AMBER = (0xFF, 0xC1, 0x07)
DARK = (0x33, 0x33, 0x33)


def png(width, height, rgba):
    raw = b"".join(b"\x00" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def render(size, layers):
    """layers: list of (colour, inside(x, y) with x, y in 0..1)."""
    pixels = []
    samples = 4
    for py in range(size):
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    colour = None
                    for c, inside in layers:
                        if inside(x, y):
                            colour = c
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            n = samples * samples
            if a:
                pixels += [round(r / a), round(g / a), round(b / a), round(255 * a / n)]
            else:
                pixels += [0, 0, 0, 0]
    return pixels


def disc(cx, cy, radius):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def ring(cx, cy, outer, inner):
    return lambda x, y: inner ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= outer ** 2


def handset(x, y):
    # An arc of a thick ring (the grip) with two rounded ear and mouth pieces, tilted.
    dx, dy = x - 0.5, y - 0.5
    angle = math.radians(-45)
    u = dx * math.cos(angle) - dy * math.sin(angle)
    v = dx * math.sin(angle) + dy * math.cos(angle)
    grip = 0.10 <= v + 0.32 <= 0.19 and abs(u) <= 0.22 and (v + 0.32) ** 2 + u ** 2 <= 0.09
    arc = abs(math.hypot(u, v + 0.33) - 0.23) <= 0.05 and v <= -0.02
    ear = (u - 0.21) ** 2 + (v - 0.02) ** 2 <= 0.09 ** 2
    mouth = (u + 0.21) ** 2 + (v - 0.02) ** 2 <= 0.09 ** 2
    return arc or ear or mouth or grip


def line(x0, y0, x1, y1, width):
    def inside(x, y):
        vx, vy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * vx + (y - y0) * vy) / (vx * vx + vy * vy)))
        return math.hypot(x - (x0 + t * vx), y - (y0 + t * vy)) <= width / 2
    return inside


def person(x, y):
    head = (x - 0.5) ** 2 + (y - 0.32) ** 2 <= 0.17 ** 2
    body = y >= 0.58 and ((x - 0.5) / 0.38) ** 2 + ((y - 0.98) / 0.42) ** 2 <= 1
    return head or body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    images = {
        "phone.png": (48, [(BLUE, disc(0.5, 0.5, 0.48)), (WHITE, handset)]),
        "dude3.png": (24, [(NAVY, person)]),
        "clock.png": (24, [(DARK, disc(0.5, 0.5, 0.47)), (AMBER, disc(0.5, 0.5, 0.38)),
                           (DARK, line(0.5, 0.5, 0.5, 0.22, 0.09)),
                           (DARK, line(0.5, 0.5, 0.7, 0.6, 0.09))]),
    }
    for name, (size, layers) in images.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(png(size, size, render(size, layers)))
    icon = png(16, 16, render(16, [(BLUE, disc(0.5, 0.5, 0.48)), (WHITE, handset)]))
    # ICO: header, one directory entry, the PNG.
    directory = struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(icon), 6 + 16)
    with open(os.path.join(here, "favicon.ico"), "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1) + directory + icon)


if __name__ == "__main__":
    main()
