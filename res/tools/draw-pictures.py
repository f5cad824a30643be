#!/usr/bin/env python3
"""Draws the pictures of the web pages as 24-bit BMP files into res/.

    res/tools/draw-pictures.py [folder]

The pictures are simple shapes drawn here pixel by pixel (no image library),
so they can be drawn again after a change of colour or size; the BMP files
themselves are kept in the tree beside this script.
"""
import math
import os
import struct
import sys


def bmp(width, height, pixel):
    """A bottom-up 24-bit BMP of pixel(x, y) -> (r, g, b), y from the top."""
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (stride - len(row))
        rows += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + bytes(rows)


WHITE = (255, 255, 255)
TEAL = (0x40, 0x8A, 0x97)
NAVY = (0x33, 0x33, 0x66)
RED = (0xC0, 0x30, 0x30)


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def button(inner):
    """A 20x20 round button of teal with a white mark where inner(x, y) holds."""
    def pixel(x, y):
        d = math.hypot(x - 9.5, y - 9.5)
        if d > 9.6:
            return WHITE
        if inner(x, y):
            return WHITE
        return mix(TEAL, NAVY, (d - 6) / 4)
    return pixel


def play(x, y):
    # a triangle pointing right
    return 7 <= x <= 14 and abs(y - 9.5) <= (14 - x) * 0.62 + 0.3


def pause(x, y):
    return 5 <= y <= 14 and (6 <= x <= 8 or 11 <= x <= 13)


def reels(width, height, count):
    """A decoration strip: `count` tape reels on a line of teal."""
    spacing = width / count

    def pixel(x, y):
        cy = height / 2 - 0.5
        if abs(y - cy) < 1 and x > 2 and x < width - 3:
            return TEAL
        for k in range(count):
            cx = spacing * (k + 0.5)
            d = math.hypot(x - cx, y - cy)
            r = height / 2 - 2
            if d <= r:
                a = math.atan2(y - cy, x - cx)
                if d < r * 0.25:
                    return WHITE if d > r * 0.12 else NAVY
                if d > r * 0.85:
                    return NAVY
                spoke = abs(math.sin(a * 3)) < 0.18
                return NAVY if spoke else mix(TEAL, WHITE, 0.35)
        return WHITE
    return pixel


def logo(width, height):
    """The logo: a sound wave running out of a handset-like bar into red."""
    def pixel(x, y):
        cy = height / 2 - 0.5
        t = x / (width - 1)
        amp = (height / 2 - 4) * math.sin(math.pi * t) * (0.55 + 0.45 * math.cos(t * 9))
        wave = cy - amp * math.sin(x / 3.2)
        if abs(y - wave) < 1.6:
            return mix(NAVY, RED, t)
        if abs(y - cy) < 0.6:
            return mix(TEAL, WHITE, 0.5)
        if x < 6 or x > width - 7:
            if abs(y - cy) < height / 2 - 3:
                return TEAL
        return WHITE
    return pixel


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    pictures = {
        "play.bmp": bmp(20, 20, button(play)),
        "pause.bmp": bmp(20, 20, button(pause)),
        "2rec.bmp": bmp(240, 40, reels(240, 40, 2)),
        "3rec.bmp": bmp(240, 40, reels(240, 40, 3)),
        "varnet.bmp": bmp(280, 70, logo(280, 70)),
    }
    for name, data in pictures.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
