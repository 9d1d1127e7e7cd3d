#!/usr/bin/env python3
"""Draws the game-pad picture of the launcher's PLAYER card.

The picture is built from a few shapes (a body with two grips, shoulder
buttons, a direction cross, four face buttons and two small middle buttons),
each given as a signed distance so that its edge is smoothed over one pixel.
It is written as an uncompressed 32-bit TGA with its own alpha, which the
launcher shows at 120 x 78 (twice that in pixels on a doubled display).

    python3 tools/draw_pad.py [OUTPUT]     # default: assets/img/pad.tga

The output depends on nothing but this file: the same script always writes
the same bytes, so the shipped picture can be checked against it.
"""
import math
import os
import struct
import sys

WIDTH, HEIGHT = 240, 156

BODY = (208, 211, 226)
BODY_EDGE = (142, 146, 170)
SHOULDER = (164, 168, 190)
DARK = (46, 49, 66)
ACCENT = (142, 96, 240)
ACCENT_LIGHT = (190, 160, 255)


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def rounded_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def smooth_union(k, *shapes):
    """A union whose inner corners are rounded over about k pixels."""

    def d(x, y):
        out = shapes[0](x, y)
        for s in shapes[1:]:
            other = s(x, y)
            h = max(k - abs(out - other), 0.0) / k
            out = min(out, other) - h * h * k / 4
        return out

    return d


def shrink(shape, by):
    return lambda x, y: shape(x, y) + by


# The body: a wide rounded slab with a grip hanging below each end.
body = smooth_union(14, rounded_rect(28, 34, 212, 112, 36), circle(62, 104, 38), circle(178, 104, 38))
shoulders = union(rounded_rect(40, 22, 104, 46, 10), rounded_rect(136, 22, 200, 46, 10))
cross = union(rounded_rect(54, 50, 70, 96, 4), rounded_rect(39, 65, 85, 81, 4))
middle = union(rounded_rect(101, 78, 117, 86, 4), rounded_rect(123, 78, 139, 86, 4))
face_centres = [(176, 57), (193, 73), (176, 89), (159, 73)]
faces = union(*(circle(x, y, 9.5) for x, y in face_centres))
# A small light spot up and to the left in each face button.
glints = union(*(circle(x - 3, y - 3, 3.2) for x, y in face_centres))

# Painted back to front: colour, shape.
LAYERS = [
    (SHOULDER, shoulders),
    (BODY_EDGE, body),
    (BODY, shrink(body, 3)),
    (DARK, cross),
    (DARK, middle),
    (ACCENT, faces),
    (ACCENT_LIGHT, glints),
]


def coverage(distance):
    """How much of a pixel lies inside a shape whose edge is `distance` away."""
    return min(1.0, max(0.0, 0.5 - distance))


def render():
    pixels = bytearray()
    for row in range(HEIGHT):
        y = row + 0.5
        for column in range(WIDTH):
            x = column + 0.5
            # Premultiplied colour and alpha, each layer painted over the last.
            r = g = b = a = 0.0
            for colour, shape in LAYERS:
                c = coverage(shape(x, y))
                if c <= 0.0:
                    continue
                r = colour[0] * c + r * (1 - c)
                g = colour[1] * c + g * (1 - c)
                b = colour[2] * c + b * (1 - c)
                a = c + a * (1 - c)
            if a > 0.0:
                r, g, b = r / a, g / a, b / a
            # TGA pixels are blue, green, red, alpha.
            pixels += bytes((round(b), round(g), round(r), round(a * 255)))
    return bytes(pixels)


def tga(pixels):
    # Uncompressed true colour, 32 bits a pixel, 8 of them alpha, rows from the top.
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, WIDTH, HEIGHT, 32, 0x28)
    return header + pixels


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    out = argv[1] if len(argv) > 1 else os.path.join(here, "..", "assets", "img", "pad.tga")
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    data = tga(render())
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
