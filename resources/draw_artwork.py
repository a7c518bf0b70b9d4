#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the program icon set, the window icon and the station logo, each
also at twice its size for screens of twice the density.

Shapes are rasterised here (pure Python, 4x4 supersampling) and written as
RGBA PNGs; ImageMagick then adds the logo's lettering and makes the smaller
icon sizes and the 24-bit window icon. The PNGs are committed, so a build
needs neither. Run: python3 resources/draw_artwork.py
"""
import math
import os
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ICONS = os.path.join(HERE, "icons")
GRAPHITE = (43, 47, 54, 255)
EDGE = (26, 28, 32, 255)
AQUA = (39, 196, 232, 255)
ORANGE = (255, 128, 0, 255)


def write_png(path, width, height, pixels):
    raw = b"".join(b"\0" + bytes(c for px in pixels[y * width:(y + 1) * width] for c in px) for y in range(height))
    chunk = lambda tag, data: struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def render(width, height, shapes, ss=4):
    """shapes: list of (inside(x, y) -> bool, rgba), painted in order."""
    pixels = []
    for py in range(height):
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    x, y = px + (sx + 0.5) / ss, py + (sy + 0.5) / ss
                    colour = None
                    for inside, rgba in shapes:
                        if inside(x, y):
                            colour = rgba
                    if colour:
                        a = colour[3] / 255.0
                        for i in range(3):
                            acc[i] += colour[i] * a
                        acc[3] += a
            n = ss * ss
            alpha = acc[3] / n
            if alpha > 0:
                pixels.append(tuple(int(round(acc[i] / acc[3])) for i in range(3)) + (int(round(alpha * 255)),))
            else:
                pixels.append((0, 0, 0, 0))
    return pixels


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def wave(cx, cy, r, w, spread=42):
    """A band of radius r and width w over the centre, +-spread degrees from up."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > w / 2:
            return False
        angle = math.degrees(math.atan2(x - cx, cy - y))
        return abs(angle) <= spread
    return inside


def trapezoid(cx, top, bottom, half_top, half_bottom):
    def inside(x, y):
        if not (top <= y <= bottom):
            return False
        t = (y - top) / (bottom - top)
        return abs(x - cx) <= half_top + (half_bottom - half_top) * t
    return inside


def icon_shapes():
    return [
        (rounded_rect(6, 6, 250, 250, 46), EDGE),
        (rounded_rect(12, 12, 244, 244, 40), GRAPHITE),
        (wave(128, 150, 54, 16), AQUA),
        (wave(128, 150, 86, 16), AQUA),
        (wave(128, 150, 118, 16), AQUA),
        (trapezoid(128, 170, 232, 12, 26), ORANGE),
        (disc(128, 150, 34), ORANGE),
        (disc(128, 150, 12), EDGE),
    ]


def logo_shapes(k=1):
    """The logo's shapes at k times its size."""
    return [
        (wave(60 * k, 46 * k, 18 * k, 5 * k), ORANGE),
        (wave(60 * k, 46 * k, 30 * k, 5 * k), ORANGE),
        (wave(60 * k, 46 * k, 42 * k, 5 * k), ORANGE),
        (disc(60 * k, 46 * k, 9 * k), ORANGE),
    ]


def draw_logo(path, k):
    """The station logo at k times 120 x 121 pixels: one picture per
    density, each drawn at its own size, so a 2x screen gets no blur."""
    write_png(path, 120 * k, 121 * k, render(120 * k, 121 * k, logo_shapes(k)))
    subprocess.run(["convert", path, "-font", "DejaVu-Sans-Bold", "-gravity", "north",
                    "-fill", "#27c4e8", "-pointsize", str(22 * k), "-annotate", "+0+%d" % (62 * k), "KORIVA",
                    "-fill", "#ff8000", "-pointsize", str(16 * k), "-annotate", "+0+%d" % (92 * k), "FM 24/7",
                    "-depth", "8", f"PNG32:{path}"], check=True)


def main():
    master = os.path.join(ICONS, "hicolor", "256x256", "apps", "koriva-fm-player.png")
    os.makedirs(os.path.dirname(master), exist_ok=True)
    write_png(master, 256, 256, render(256, 256, icon_shapes(), ss=3))
    for size in (16, 24, 32, 48, 64, 128):
        out = os.path.join(ICONS, "hicolor", f"{size}x{size}", "apps", "koriva-fm-player.png")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        subprocess.run(["convert", master, "-filter", "Lanczos", "-resize", f"{size}x{size}", "-depth", "8",
                        f"PNG32:{out}"], check=True)
    # The window icon is the program icon's art on its own background, at
    # 32 x 32 and, for 2x screens, 64 x 64.
    for size, name in ((32, "window-icon.png"), (64, "window-icon@2x.png")):
        subprocess.run(["convert", os.path.join(ICONS, "hicolor", f"{size}x{size}", "apps", "koriva-fm-player.png"),
                        "-background", "#2b2f36", "-flatten", "-depth", "8",
                        "PNG24:" + os.path.join(ICONS, name)], check=True)

    draw_logo(os.path.join(ICONS, "station-logo.png"), 1)
    draw_logo(os.path.join(ICONS, "station-logo@2x.png"), 2)


if __name__ == "__main__":
    main()
