#!/usr/bin/python3
# Pointer hot spot (the pencil tip): pointer.png at x 7, y 8;
# pointer@2x.png at x 14, y 16 (pixels from the top-left corner).
"""Draws the bitmap resources of Vellicor.

Run with Debian's Python:  python3 resources/draw_resources.py
Needs Debian's python3-pil and fonts-wqy-zenhei.  The output is the same on
every run (no randomness, no time stamps), so regenerated files only change
when this script changes.

Pointer hot spots (the pencil tip):
    pointer.png     32 x 32   hot spot x 7,  y 8
    pointer@2x.png  64 x 64   hot spot x 14, y 16

Files written next to this script:
    card.png, card@2x.png         usage card shown in the small window
    card-en.png, card-en@2x.png   the same card in English
    icon.png (32), icon-NN.png    window / desktop icon
    pointer.png, pointer@2x.png   drawing pointer
"""

import math
import os
import unicodedata

from PIL import Image, ImageChops, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT_FILE = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"

# --------------------------------------------------------------------------
# Usage card layout (in 1x pixels; card@2x.png doubles every number).
# --------------------------------------------------------------------------

CARD_W, CARD_H = 159, 234
CARD_BG = (236, 233, 216)
INK = (0, 0, 0)
LINE_PITCH = 12          # one text line every 12 pixel rows
LINE_HEIGHT = 11         # of which the glyphs use the first 11
LEFT = 3                 # left margin of the text
GAP = 6                  # space between the two shortcut columns

TITLE = "Vellicor 屏幕画笔"
CREDIT = "Vellicor 团队"

INTRO = "使用说明：请先双击这里打开程序."
SHORTCUTS = [
    ("“SHIFT+拖动”", "画直线."),
    ("“CTRL+拖动”", "画矩形."),
    ("“Alt+拖动”", "画箭头."),
]
TEXT_INPUT = "双击输入数字和文字."
OPTIONS = "按键盘上的O键（注意不是零）选择字体、大小、字体颜色等."
LEAVING = "按键盘“ESC”键取消画图要退出程序请按O（鸥）键里面退出就OK了。哈哈，自己琢磨吧。"

# Paragraphs: (text, first ink row, number of lines the band holds).
PARAGRAPHS = [
    (INTRO, 42, 2),
    (TEXT_INPUT, 102, 1),
    (OPTIONS, 114, 3),
    (LEAVING, 150, 4),
]
SHORTCUT_TOP = 66        # first shortcut line; the others follow at LINE_PITCH
TITLE_TOP = 9            # title line centred beside the 30 px picture (rows 0-29)
CREDIT_TOP = 210

# The card in English (card-en.png, card-en@2x.png): the same picture and
# places, its paragraphs broken between words.
ENGLISH = {
    "title": "Vellicor Screen Pen",
    "credit": "The Vellicor team",
    "paragraphs": [
        ("How to use: first double-click here to open the board.", 42, 2),
        ("Double-click to type text.", 102, 1),
        ("Press O (the letter, not zero) to choose the font, size and "
         "colours.", 114, 3),
        ("Esc puts the drawing away. To quit the program, press O and "
         "choose Quit in it.", 150, 3),
    ],
    "shortcuts": [
        ("Shift+drag", "a straight line."),
        ("Ctrl+drag", "a rectangle."),
        ("Alt+drag", "an arrow."),
    ],
    "words": True,
}
CHINESE = {
    "title": TITLE,
    "credit": CREDIT,
    "paragraphs": PARAGRAPHS,
    "shortcuts": SHORTCUTS,
    "words": False,
}
CREDIT_RIGHT = 6         # credit ends this far from the right edge
PICTURE = (2, 0, 30)     # x, y, size of the cartoon in the top-left corner

# Characters that must not begin / end a wrapped line.
NO_LINE_START = set("，。、：；！？）」』”’.,:;!?)")
NO_LINE_END = set("（「『“‘(")


def _face_index(name):
    """Index of the named face inside the WenQuanYi collection."""
    for index in range(8):
        try:
            font = ImageFont.truetype(FONT_FILE, 12, index=index)
        except OSError:
            break
        if font.getname()[0] == name:
            return index
    raise SystemExit("font face %r not found in %s" % (name, FONT_FILE))


class Glyphs:
    """Black-and-white glyph masks for one pixel size.

    The 1x card uses the "Sharp" face of WenQuanYi Zen Hei: at 12 pixels per
    em it carries hand-tuned bitmaps whose Chinese characters are 11 pixels
    high on a 12 pixel cell, which read far better than hinted outlines at
    this size.  The 2x card draws the outlines at 22 pixels per em (Chinese
    characters at most 22 pixels high), in the same two-colour mode, and puts
    every glyph where the 1x one sits, doubled, on a 24 pixel cell.
    """

    def __init__(self, face, size):
        self.font = ImageFont.truetype(FONT_FILE, size, index=face,
                                       layout_engine=ImageFont.Layout.BASIC)
        self.size = size
        self.cache = {}

    def mask(self, ch):
        """(mask image, ink box) for ch drawn with its origin at (pad, 0)."""
        if ch not in self.cache:
            pad = self.size
            img = Image.new("1", (self.size * 4, self.size * 2), 0)
            draw = ImageDraw.Draw(img)
            draw.fontmode = "1"
            draw.text((pad, 0), ch, font=self.font, fill=1)
            box = img.getbbox()
            if box is not None:
                box = (box[0] - pad, box[1], box[2] - pad, box[3])
            self.cache[ch] = (img, box)
        return self.cache[ch]

    def advance(self, ch):
        return int(round(self.font.getlength(ch, mode="1")))


class CardText:
    """Places text on the card: layout in 1x pixels, drawing at any scale."""

    def __init__(self):
        sharp = _face_index("WenQuanYi Zen Hei Sharp")
        plain = _face_index("WenQuanYi Zen Hei")
        self.small = Glyphs(sharp, 12)
        self.large = Glyphs(plain, 22)
        # Rows above the ink of the Chinese characters, so that "top" below
        # always means the first ink row of a line.
        self.small_top = self._ideograph_top(self.small)
        self.large_top = self._ideograph_top(self.large)

    @staticmethod
    def _ideograph_top(glyphs):
        every = "".join([TITLE, CREDIT, TEXT_INPUT, OPTIONS, LEAVING, INTRO]
                        + [k + a for k, a in SHORTCUTS])
        tops = [glyphs.mask(ch)[1][1] for ch in sorted(set(every))
                if unicodedata.name(ch, "").startswith("CJK UNIFIED")]
        return min(tops)

    def width(self, text):
        return sum(self.small.advance(ch) for ch in text)

    def wrap_words(self, text, width):
        """Greedy line breaking between words, at the card's right edge."""
        lines, line = [], ""
        for word in text.split(" "):
            longer = word if not line else line + " " + word
            if line and self.width(longer) > width:
                lines.append(line)
                line = word
            else:
                line = longer
        if line:
            lines.append(line)
        return lines

    def wrap(self, text, width):
        """Greedy line breaking at the card's right edge, keeping closing
        punctuation off the start of a line and opening marks off its end."""
        lines, line, used = [], "", 0
        for ch in text:
            adv = self.small.advance(ch)
            if line and used + adv > width:
                carry = ""
                if ch in NO_LINE_START and len(line) > 1:
                    carry, line = line[-1], line[:-1]
                while len(line) > 1 and line[-1] in NO_LINE_END:
                    carry, line = line[-1] + carry, line[:-1]
                lines.append(line)
                line = carry
                used = self.width(line)
            line += ch
            used += adv
        if line:
            lines.append(line)
        return lines

    def draw(self, img, scale, text, x, top, flush_left=False):
        """Draw one line whose first character starts at 1x column x and
        whose Chinese characters begin at 1x row top.  With flush_left, a
        run of Latin letters starts at its place rather than being centred
        on it (English lines keep a straight left edge)."""
        band_top, band_height = top * scale, LINE_HEIGHT * scale
        if scale == 1:
            for ch in text:
                self._put(img, self.small, ch, x, band_top - self.small_top,
                          band_top, band_height)
                x += self.small.advance(ch)
            return
        # Larger sizes: every Chinese character is centred on the place of
        # its small counterpart, scaled up; a run of Latin letters keeps the
        # big font's own spacing and is centred on the run's scaled width.
        big_dy = band_top - self.large_top
        i = 0
        while i < len(text):
            ch = text[i]
            if unicodedata.east_asian_width(ch) in "WFA":
                small_box = self.small.mask(ch)[1]
                box = self.large.mask(ch)[1]
                if small_box is not None and box is not None:
                    centre = (small_box[0] + small_box[2]) * scale / 2.0
                    dx = x * scale + int(math.floor(
                        centre - (box[0] + box[2]) / 2.0 + 0.5))
                    self._put(img, self.large, ch, dx, big_dy,
                              band_top, band_height)
                x += self.small.advance(ch)
                i += 1
                continue
            j = i
            while j < len(text) and \
                    unicodedata.east_asian_width(text[j]) not in "WFA":
                j += 1
            run = text[i:j]
            small_w = self.width(run)
            big_w = sum(self.large.advance(c) for c in run)
            dx = x * scale
            if not flush_left:
                dx += (small_w * scale - big_w) // 2
            for c in run:
                self._put(img, self.large, c, dx, big_dy,
                          band_top, band_height)
                dx += self.large.advance(c)
            x += small_w
            i = j

    @staticmethod
    def _put(img, glyphs, ch, dx, dy, band_top, band_height):
        mask, box = glyphs.mask(ch)
        if box is None:
            return
        pad = mask.width // 4
        mask, dy = fit_line(mask, box, dy, band_top, band_height)
        img.paste(INK, (dx - pad, dy), mask)


def fit_line(mask, box, dy, band_top, band_height):
    """Keep a glyph inside its line's rows.  A few marks of the font (quotes,
    brackets) reach one row above the Chinese characters; they are moved
    down, and one that is simply taller than the line (the brackets of the
    12 pixel bitmaps) loses rows from its straight middle part."""
    x0, y0, x1, y1 = box
    while y1 - y0 > band_height:
        cut = (y0 + y1) // 2
        upper = mask.crop((0, 0, mask.width, cut))
        lower = mask.crop((0, cut + 1, mask.width, mask.height))
        mask = Image.new("1", mask.size, 0)
        mask.paste(upper, (0, 0))
        mask.paste(lower, (0, cut))
        y1 -= 1
    if dy + y0 < band_top:
        dy = band_top - y0
    if dy + y1 > band_top + band_height:
        dy = band_top + band_height - y1
    return mask, dy


def draw_card(scale, words=CHINESE):
    text = CardText()
    img = Image.new("RGB", (CARD_W * scale, CARD_H * scale), CARD_BG)

    flush = words["words"]
    px, py, psize = PICTURE
    img.paste(draw_cartoon(psize * scale), (px * scale, py * scale))
    title_x = px + psize + 4
    if title_x + text.width(words["title"]) > CARD_W:
        raise SystemExit("the title %r is wider than the card" % words["title"])
    text.draw(img, scale, words["title"], title_x, TITLE_TOP, flush)

    usable = CARD_W - LEFT
    wrap = text.wrap_words if words["words"] else text.wrap
    for paragraph, top, band_lines in words["paragraphs"]:
        lines = wrap(paragraph, usable)
        if len(lines) != band_lines:
            raise SystemExit("%r wraps to %d lines, the card has room for %d"
                             % (paragraph, len(lines), band_lines))
        for i, line in enumerate(lines):
            text.draw(img, scale, line, LEFT, top + i * LINE_PITCH, flush)

    shortcuts = words["shortcuts"]
    column = LEFT + max(text.width(keys) for keys, _ in shortcuts) + GAP
    for i, (keys, action) in enumerate(shortcuts):
        top = SHORTCUT_TOP + i * LINE_PITCH
        text.draw(img, scale, keys, LEFT, top, flush)
        text.draw(img, scale, action, column, top, flush)
        if column + text.width(action) > CARD_W:
            raise SystemExit("shortcut line %d is wider than the card" % i)

    credit = words["credit"]
    text.draw(img, scale, credit,
              CARD_W - CREDIT_RIGHT - text.width(credit), CREDIT_TOP)
    return img


# --------------------------------------------------------------------------
# Vector drawing helpers.  Pictures are described in "design units" and drawn
# on a canvas SS times larger than the output, then averaged down, which gives
# smooth edges without depending on any renderer's antialiasing.
# --------------------------------------------------------------------------

SS = 8


class Canvas:
    def __init__(self, size_px, design, background=(0, 0, 0, 0)):
        self.size_px = size_px
        self.design = design
        self.k = size_px * SS / float(design)      # canvas pixels per unit
        big = size_px * SS
        self.img = Image.new("RGBA", (big, big), background)
        self.draw = ImageDraw.Draw(self.img)

    def p(self, x, y):
        return (x * self.k, y * self.k)

    def poly(self, pts, fill):
        self.draw.polygon([self.p(x, y) for x, y in pts], fill=fill)

    def circle(self, cx, cy, r, fill):
        self.draw.ellipse([self.p(cx - r, cy - r), self.p(cx + r, cy + r)],
                          fill=fill)

    def ellipse(self, cx, cy, rx, ry, fill):
        self.draw.ellipse([self.p(cx - rx, cy - ry), self.p(cx + rx, cy + ry)],
                          fill=fill)

    def rounded(self, x0, y0, x1, y1, r, fill):
        self.draw.rounded_rectangle([self.p(x0, y0), self.p(x1, y1)],
                                    radius=r * self.k, fill=fill)

    def stroke(self, pts, width, fill):
        """Polyline with round caps and joins."""
        w = max(1, int(round(width * self.k)))
        xy = [self.p(x, y) for x, y in pts]
        self.draw.line(xy, fill=fill, width=w, joint="curve")
        for x, y in xy[:1] + xy[-1:]:
            r = w / 2.0
            self.draw.ellipse([x - r, y - r, x + r, y + r], fill=fill)

    def layer(self):
        """A transparent canvas of the same size and scale."""
        return Canvas(self.size_px, self.design)

    def result(self):
        small = self.img.convert("RGBa").reduce(SS)
        return small.convert("RGBA")


def offset_convex(pts, d):
    """Grow (d > 0) or shrink (d < 0) a convex polygon given clockwise on
    screen (y down) by moving every edge d units along its outward normal."""
    n = len(pts)
    lines = []
    for i in range(n):
        (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % n]
        ex, ey = x1 - x0, y1 - y0
        length = math.hypot(ex, ey)
        nx, ny = ey / length, -ex / length           # outward for clockwise
        lines.append(((x0 + nx * d, y0 + ny * d), (ex, ey)))
    out = []
    for i in range(n):
        (ax, ay), (adx, ady) = lines[i - 1]
        (bx, by), (bdx, bdy) = lines[i]
        det = adx * bdy - ady * bdx
        t = ((bx - ax) * bdy - (by - ay) * bdx) / det
        out.append((ax + adx * t, ay + ady * t))
    return out


def clockwise(pts):
    """The polygon in clockwise order on screen (y grows downwards)."""
    area = sum(pts[i - 1][0] * pts[i][1] - pts[i][0] * pts[i - 1][1]
               for i in range(len(pts)))
    return list(pts) if area > 0 else list(pts[::-1])


# --------------------------------------------------------------------------
# The pencil shared by the icon, the pointer and the card's cartoon.
# --------------------------------------------------------------------------

PENCIL_LINE = (34, 30, 36, 255)
GRAPHITE = (52, 52, 60, 255)
WOOD = (244, 214, 164, 255)
BODY = (252, 206, 58, 255)
BODY_SHADE = (232, 170, 36, 255)
FERRULE = (196, 200, 210, 255)
ERASER = (240, 132, 150, 255)
HALO = (255, 255, 255, 255)


def draw_pencil(canvas, tip, angle, length, half, line_w, halo_w=0.0):
    """A pencil lying along `angle` (radians, screen coordinates) from its
    tip: sharpened wood cone with a graphite point, yellow body with a darker
    facet, metal ferrule and pink eraser, all inside a dark outline and, if
    halo_w is given, a white rim outside that."""
    ux, uy = math.cos(angle), math.sin(angle)
    vx, vy = -uy, ux

    def at(u, v):
        return (tip[0] + ux * u + vx * v, tip[1] + uy * u + vy * v)

    def band(u0, u1, v0=-half, v1=half):
        return [at(u0, v0), at(u1, v0), at(u1, v1), at(u0, v1)]

    cone = half * 2.2
    lead = cone * 0.36
    lead_half = half * lead / cone
    ferrule, eraser = length * 0.74, length * 0.86
    whole = clockwise([at(0, 0), at(cone, -half), at(length, -half),
                       at(length, half), at(cone, half)])

    if halo_w:
        canvas.poly(offset_convex(whole, halo_w), HALO)
    canvas.poly(whole, PENCIL_LINE)

    # The coloured pieces are drawn on their own layer and cut to the inside
    # of the outline, so that neighbouring pieces meet without gaps.
    layer = canvas.layer()
    layer.poly([at(0, 0), at(cone, -half), at(cone, half)], WOOD)
    layer.poly(band(cone, ferrule), BODY)
    layer.poly(band(cone, ferrule, half / 3.0, half), BODY_SHADE)
    layer.poly(band(ferrule, eraser), FERRULE)
    layer.poly(band(eraser, length), ERASER)
    seam = line_w * 0.4
    for u in (cone, ferrule, eraser):
        layer.poly(band(u - seam, u + seam), PENCIL_LINE)
    inside = Image.new("L", layer.img.size, 0)
    ImageDraw.Draw(inside).polygon(
        [canvas.p(x, y) for x, y in offset_convex(whole, -line_w)], fill=255)
    alpha = ImageChops.multiply(layer.img.getchannel("A"), inside)
    layer.img.putalpha(alpha)
    canvas.img.alpha_composite(layer.img)

    canvas.poly([at(0, 0), at(lead, -lead_half), at(lead, lead_half)],
                GRAPHITE)


# --------------------------------------------------------------------------
# Pictures
# --------------------------------------------------------------------------

def draw_cartoon(size_px):
    """A smiling face holding up a pencil, 30 x 30 design units, on the card
    colour (returned as an opaque RGB image)."""
    c = Canvas(size_px, 30, CARD_BG + (255,))
    line = (40, 34, 30, 255)
    skin = (255, 214, 92, 255)
    # face
    c.circle(11.0, 16.5, 10.6, line)
    c.circle(11.0, 16.5, 9.5, skin)
    # eyes with a glint
    for ex in (7.6, 14.2):
        c.ellipse(ex, 13.6, 1.4, 2.0, line)
        c.circle(ex + 0.45, 12.9, 0.5, (255, 255, 255, 255))
    # cheeks
    for ex in (5.0, 16.8):
        c.ellipse(ex, 18.6, 1.7, 1.1, (246, 150, 120, 255))
    # smile
    c.draw.arc([c.p(6.4, 13.6), c.p(15.8, 23.0)], 25, 155,
               fill=line, width=max(1, int(round(1.1 * c.k))))
    # pencil held up beside the face, tip at the top
    draw_pencil(c, (26.0, 1.0), math.radians(100), 23.5, 2.4, 0.8)
    # the fist around it, with two fingers drawn in
    c.circle(24.2, 18.8, 3.3, line)
    c.circle(24.2, 18.8, 2.4, skin)
    c.stroke([(21.8, 17.9), (24.0, 17.9)], 0.55, line)
    c.stroke([(21.8, 19.7), (24.0, 19.7)], 0.55, line)
    return c.result().convert("RGB")


def draw_icon(size_px):
    """Window icon: a pencil over a small green board, 32 design units."""
    c = Canvas(size_px, 32)
    small = size_px <= 24
    frame_line = (58, 36, 20, 255)
    frame = (178, 116, 58, 255)
    board = (36, 112, 78, 255)
    chalk = (244, 244, 236, 255)
    red = (236, 72, 60, 255)
    c.rounded(1.0, 5.0, 29.0, 27.0, 3.0, frame_line)
    c.rounded(2.0, 6.0, 28.0, 26.0, 2.2, frame)
    c.rounded(4.2, 8.2, 25.8, 23.8, 1.0, frame_line)
    c.rounded(5.0, 9.0, 25.0, 23.0, 0.6, board)
    # chalk wave circled in red, as a teacher marks a point on the board
    chalk_w = 1.8 if small else 1.3
    c.stroke([(8.0, 17.0), (10.0, 13.5), (12.0, 17.0), (14.0, 13.5),
              (16.0, 17.0)], chalk_w, chalk)
    ring_w = 1.7 if small else 1.3
    c.draw.ellipse([c.p(5.6, 10.6), c.p(18.4, 20.4)], outline=red,
                   width=max(1, int(round(ring_w * c.k))))
    # the pencil that drew the ring, tip resting on it
    half = 2.9 if small else 2.6
    draw_pencil(c, (16.8, 19.2), math.radians(-40), 16.0, half,
                1.1 if small else 0.9)
    return c.result()


POINTER_HOTSPOT = (7, 8)


def draw_pointer(scale):
    """Pencil pointer: tip (the hot spot) up and left, body down to the right.
    Black outline and light colours, inside a white rim, so that it shows on
    dark and light pictures alike."""
    size_px = 32 * scale
    c = Canvas(size_px, 32)
    hx, hy = POINTER_HOTSPOT
    tip = (hx + 0.5 / scale, hy + 0.5 / scale)   # centre of the hot spot pixel
    draw_pencil(c, tip, math.radians(45), 26.0, 3.1, 0.95, halo_w=1.0)
    img = c.result()

    # Nothing may stick out beyond the tip, and the tip pixel itself is
    # solid dark so that the hot spot is exactly where the lead ends.
    hxs, hys = hx * scale, hy * scale
    px = img.load()
    for y in range(size_px):
        for x in range(size_px):
            if x < hxs or y < hys:
                px[x, y] = (0, 0, 0, 0)
    px[hxs, hys] = PENCIL_LINE
    return img


def main():
    out = HERE
    draw_card(1).save(os.path.join(out, "card.png"))
    draw_card(2).save(os.path.join(out, "card@2x.png"))
    draw_card(1, ENGLISH).save(os.path.join(out, "card-en.png"))
    draw_card(2, ENGLISH).save(os.path.join(out, "card-en@2x.png"))
    draw_icon(32).save(os.path.join(out, "icon.png"))
    for size in (16, 24, 48, 64, 128, 256):
        draw_icon(size).save(os.path.join(out, "icon-%d.png" % size))
    draw_pointer(1).save(os.path.join(out, "pointer.png"))
    draw_pointer(2).save(os.path.join(out, "pointer@2x.png"))


if __name__ == "__main__":
    main()
