#!/usr/bin/env python3
"""Draws the logo's source images (artwork/logo/*.pgm) and their placement list.

Run once to (re)create the artwork; the PGMs it writes are the editable sources from then on and
are what the build packs. Each pixel is an ink coverage from 0 (none) to 15 (full), which is the
L4 value the controller draws with, so the images look light-on-dark in a viewer.

    python3 artwork/make_logo_pgms.py [output-dir]
"""

import math
import os
import sys

# Table order, sizes and places in the 800-wide design canvas are fixed by the screen.
IMAGES = [
    ("piece0_disc", 74, 145, 54, 48),
    ("piece1_ring", 110, 218, 18, 11),
    ("piece2_dot", 28, 29, 8, 66),
    ("piece3_dot", 28, 29, 8, 145),
    ("piece4_dot", 30, 28, 29, 45),
    ("piece5_dot", 30, 29, 29, 167),
    ("piece6_dot", 30, 28, 51, 23),
    ("piece7_dot", 30, 28, 51, 189),
    ("piece8_dot", 28, 28, 73, 1),
    ("piece9_dot", 28, 28, 73, 211),
    ("wordmark", 400, 149, 190, 47),
    ("display_icon", 194, 120, 597, 47),
    ("tagline", 602, 29, 190, 183),
]

# Centre of the emblem (half disc, ring and dots) in canvas coordinates.
EMBLEM_CX, EMBLEM_CY = 128.0, 120.5


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


class Canvas:
    """Coverage buffer; shapes are painted by their distance field, one sample per pixel centre,
    which gives a one-pixel anti-aliased edge."""

    def __init__(self, width, height):
        self.w, self.h = width, height
        self.cov = [0.0] * (width * height)

    def paint(self, x0, y0, x1, y1, coverage):
        """Max-combines coverage(px, py) over the pixels whose centres lie in the box."""
        for y in range(max(0, int(y0) - 1), min(self.h, int(math.ceil(y1)) + 1)):
            for x in range(max(0, int(x0) - 1), min(self.w, int(math.ceil(x1)) + 1)):
                c = coverage(x + 0.5, y + 0.5)
                i = y * self.w + x
                if c > self.cov[i]:
                    self.cov[i] = c

    def segment(self, ax, ay, bx, by, width, clip=None):
        r = width / 2.0
        dx, dy = bx - ax, by - ay
        ll = dx * dx + dy * dy

        def cov(px, py):
            t = 0.0 if ll == 0 else clamp01(((px - ax) * dx + (py - ay) * dy) / ll)
            d = math.hypot(px - (ax + t * dx), py - (ay + t * dy))
            c = clamp01(r - d + 0.5)
            if clip:
                c *= clamp01(min(py - clip[0], clip[1] - py) + 0.5)
            return c

        self.paint(min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r, cov)

    def polyline(self, points, width, clip=None):
        for (ax, ay), (bx, by) in zip(points, points[1:]):
            self.segment(ax, ay, bx, by, width, clip)

    def ellipse_ring(self, cx, cy, rx, ry, width, x_max=None):
        """An elliptical band of the given width centred on the ellipse (rx, ry)."""

        def cov(px, py):
            # Distance to the ellipse, approximated by the radial distance scaled to the radius.
            nx, ny = (px - cx) / rx, (py - cy) / ry
            k = math.hypot(nx, ny)
            d = abs(k - 1.0) * min(rx, ry) if k > 0 else min(rx, ry)
            c = clamp01(width / 2.0 - d + 0.5)
            if x_max is not None:
                c *= clamp01(x_max - px + 0.5)
            return c

        r = width / 2.0
        self.paint(cx - rx - r, cy - ry - r, cx + rx + r, cy + ry + r, cov)

    def ellipse(self, cx, cy, rx, ry, x_max=None):
        def cov(px, py):
            k = math.hypot((px - cx) / rx, (py - cy) / ry)
            c = clamp01((1.0 - k) * min(rx, ry) + 0.5)
            if x_max is not None:
                c *= clamp01(x_max - px + 0.5)
            return c

        self.paint(cx - rx, cy - ry, cx + rx, cy + ry, cov)

    def rounded_box_outline(self, x0, y0, x1, y1, radius, width):
        cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
        hx, hy = (x1 - x0) / 2.0 - radius, (y1 - y0) / 2.0 - radius

        def cov(px, py):
            qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
            outside = math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - radius
            return clamp01(width / 2.0 - abs(outside) + 0.5)

        self.paint(x0 - width, y0 - width, x1 + width, y1 + width, cov)

    def levels(self):
        return [int(round(c * 15)) for c in self.cov]


def arc(cx, cy, rx, ry, a0, a1, steps=24):
    """Points of an elliptical arc, angles in degrees, 0 = right, 90 = down."""
    return [
        (cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
         cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / steps)))
        for i in range(steps + 1)
    ]


# Stroke glyphs in a unit box (x 0..1, y 0..1 downwards), each a list of polylines.
def glyph(ch):
    if ch == "A":
        return [[(0, 1), (0.5, 0), (1, 1)], [(0.24, 0.66), (0.76, 0.66)]]
    if ch == "B":
        return [[(0, 1), (0, 0), (0.55, 0)] + arc(0.55, 0.235, 0.4, 0.235, -90, 90, 12)
                + [(0, 0.47)], [(0, 0.47), (0.58, 0.47)] + arc(0.58, 0.735, 0.42, 0.265, -90, 90, 12)
                + [(0, 1)]]
    if ch == "C":
        return [arc(0.5, 0.5, 0.5, 0.5, -40, -320)]
    if ch == "D":
        return [[(0.4, 0), (0, 0), (0, 1), (0.4, 1)] + arc(0.4, 0.5, 0.6, 0.5, 90, -90)]
    if ch == "E":
        return [[(1, 0), (0, 0), (0, 1), (1, 1)], [(0, 0.5), (0.82, 0.5)]]
    if ch == "H":
        return [[(0, 0), (0, 1)], [(1, 0), (1, 1)], [(0, 0.5), (1, 0.5)]]
    if ch == "I":
        return [[(0.5, 0), (0.5, 1)]]
    if ch == "L":
        return [[(0, 0), (0, 1), (1, 1)]]
    if ch == "M":
        return [[(0, 1), (0, 0), (0.5, 0.62), (1, 0), (1, 1)]]
    if ch == "N":
        return [[(0, 1), (0, 0), (1, 1), (1, 0)]]
    if ch == "O":
        return [arc(0.5, 0.5, 0.5, 0.5, 0, 360, 48)]
    if ch == "P":
        return [[(0, 1), (0, 0), (0.55, 0)] + arc(0.55, 0.27, 0.45, 0.27, -90, 90, 16)
                + [(0, 0.54)]]
    if ch == "R":
        return [[(0, 1), (0, 0), (0.55, 0)] + arc(0.55, 0.27, 0.45, 0.27, -90, 90, 16)
                + [(0, 0.54)], [(0.42, 0.54), (0.92, 1)]]
    if ch == "S":
        return [arc(0.5, 0.25, 0.5, 0.25, -20, -270, 16)
                + arc(0.5, 0.75, 0.5, 0.25, -90, 160, 16)]
    if ch == "T":
        return [[(0, 0), (1, 0)], [(0.5, 0), (0.5, 1)]]
    if ch == "U":
        return [[(0, 0), (0, 0.55)] + arc(0.5, 0.55, 0.5, 0.45, 180, 0, 16) + [(1, 0)]]
    if ch == "V":
        return [[(0, 0), (0.5, 1), (1, 0)]]
    if ch == "Y":
        return [[(0, 0), (0.5, 0.5), (1, 0)], [(0.5, 0.5), (0.5, 1)]]
    raise ValueError("no glyph for %r" % ch)


def draw_text(canvas, text, widths, x, top, height, stroke, tracking, space):
    """Draws text left to right; widths maps a letter to its outer width in pixels."""
    # Stroke ends are round; clipping to the cap height makes the stems of block letters flat.
    clip = (top, top + height)
    inner_h = height - stroke
    for ch in text:
        if ch == " ":
            x += space
            continue
        w = widths(ch)
        inner = w - stroke
        for line in glyph(ch):
            pts = [(x + stroke / 2.0 + px * inner, top + stroke / 2.0 + py * inner_h)
                   for px, py in line]
            # A stem that ends on the top or bottom line runs on past it, so the clip cuts it flat.
            for end, nxt, (_, py) in ((0, 1, line[0]), (-1, -2, line[-1])):
                (ax, ay), (bx, by) = pts[end], pts[nxt]
                if py in (0, 1) and abs(ay - by) > abs(ax - bx):
                    k = stroke / abs(ay - by)
                    pts[end] = (ax + (ax - bx) * k, ay + (ay - by) * k)
            canvas.polyline(pts, stroke, clip)
        x += w + tracking
    return x


def text_width(text, widths, tracking, space):
    letters = [ch for ch in text if ch != " "]
    return sum(widths(ch) for ch in letters) + tracking * (len(letters) - 1) + space * text.count(" ")


def draw_piece(index, w, h, x, y):
    c = Canvas(w, h)
    cx, cy = EMBLEM_CX - x, EMBLEM_CY - y
    if index == 0:
        c.ellipse(cx, cy, 70, 70, x_max=w)
    elif index == 1:
        c.ellipse_ring(cx, cy, 82, 82, 12, x_max=w)
    else:
        c.ellipse(w / 2.0, h / 2.0, 10, 10)
    return c


def draw_wordmark(w, h):
    c = Canvas(w, h)
    widths = {"V": 56, "E": 44, "L": 40, "M": 62, "O": 60, "R": 50, "A": 56}.get
    stroke, tracking = 17, 5
    total = text_width("VELMORA", widths, tracking, 0)
    draw_text(c, "VELMORA", widths, (w - total) / 2.0, 8, 112, stroke, tracking, 0)
    return c


def draw_display_icon(w, h):
    c = Canvas(w, h)
    # The panel, its stand and a calibration target in the middle of the screen.
    c.rounded_box_outline(6, 5, w - 6, 92, 14, 8)
    c.segment(w / 2.0, 96, w / 2.0, 108, 12)
    c.segment(w / 2.0 - 34, 113, w / 2.0 + 34, 113, 8)
    tx, ty = w / 2.0, 48.5
    c.ellipse_ring(tx, ty, 20, 20, 4)
    c.segment(tx - 32, ty, tx - 9, ty, 4)
    c.segment(tx + 9, ty, tx + 32, ty, 4)
    c.segment(tx, ty - 32, tx, ty - 9, 4)
    c.segment(tx, ty + 9, tx, ty + 32, 4)
    c.ellipse(tx, ty, 3.5, 3.5)
    return c


def draw_tagline(w, h):
    c = Canvas(w, h)
    text = "TOUCH DISPLAY CALIBRATION"
    widths = lambda ch: {"I": 4, "M": 18, "A": 16, "O": 17, "C": 15}.get(ch, 14)
    stroke, space = 3.5, 14
    letters = len(text.replace(" ", ""))
    tracking = (w - 4 - text_width(text, widths, 0, space)) / (letters - 1)
    draw_text(c, text, widths, 2, 4, 21, stroke, tracking, space)
    return c


def write_pgm(path, width, height, levels):
    with open(path, "w") as f:
        f.write("P2\n# L4 ink coverage, 0 = none, 15 = full\n%d %d\n15\n" % (width, height))
        for y in range(height):
            f.write(" ".join(str(v) for v in levels[y * width:(y + 1) * width]) + "\n")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "logo")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "images.txt"), "w") as manifest:
        manifest.write("# Logo images in table order: file, left and top in the 800-wide canvas\n")
        for index, (name, w, h, x, y) in enumerate(IMAGES):
            if index < 10:
                canvas = draw_piece(index, w, h, x, y)
            elif index == 10:
                canvas = draw_wordmark(w, h)
            elif index == 11:
                canvas = draw_display_icon(w, h)
            else:
                canvas = draw_tagline(w, h)
            write_pgm(os.path.join(out, name + ".pgm"), w, h, canvas.levels())
            manifest.write("%s.pgm %d %d\n" % (name, x, y))


if __name__ == "__main__":
    main()
