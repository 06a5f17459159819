"""What a person sees of the window: a grab of the display, the program's own description of its
views (their texts and the room each text has), and the checks every grab must pass.
"""
import json
import re
import struct
import subprocess
import zlib


class Grab:
    """The display's pixels, RGB, row by row."""

    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels  # bytes, 3 per pixel

    @staticmethod
    def take(display, width, height):
        raw = subprocess.run(
            ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size", f"{width}x{height}", "-i", display,
             "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
            check=True, capture_output=True, timeout=60).stdout
        if len(raw) != width * height * 3:
            raise RuntimeError(f"the grab of {display} has {len(raw)} bytes, not {width * height * 3}")
        return Grab(width, height, raw)

    def save_png(self, path):
        rows = b"".join(b"\0" + self.pixels[y * self.width * 3:(y + 1) * self.width * 3] for y in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
            out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            out.write(chunk(b"IDAT", zlib.compress(rows, 6)))
            out.write(chunk(b"IEND", b""))

    def region(self, x, y, w, h, step=1):
        """The pixels of a rectangle (clipped to the grab), every `step`-th in each direction."""
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + w), min(self.height, y + h)
        out = []
        for row in range(y0, y1, step):
            base = row * self.width * 3
            line = self.pixels[base + x0 * 3:base + x1 * 3]
            for i in range(0, len(line), 3 * step):
                out.append((line[i], line[i + 1], line[i + 2]))
        return out


def _channel(c):
    c /= 255.0
    return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4


_LUMINANCE = {}


def luminance(rgb):
    value = _LUMINANCE.get(rgb)
    if value is None:
        r, g, b = rgb
        value = 0.2126 * _channel(r) + 0.7152 * _channel(g) + 0.0722 * _channel(b)
        _LUMINANCE[rgb] = value
    return value


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    if la < lb:
        la, lb = lb, la
    return (la + 0.05) / (lb + 0.05)


def text_contrast(pixels):
    """The contrast of a text against what is behind it: the background is the commonest colour
    of the text's rectangle; the ink, the pixels that stand out of it (their strongest tenth, the
    cores of the strokes rather than their smoothed edges). None when nothing stands out (no
    text drawn at all)."""
    if not pixels:
        return None
    counts = {}
    for p in pixels:
        counts[p] = counts.get(p, 0) + 1
    background = max(counts, key=counts.get)
    ink = sorted(contrast(p, background) for p in pixels if p != background)
    ink = [c for c in ink if c > 1.25]
    if len(ink) < 4:
        return None
    return ink[int(len(ink) * 0.9)]


def looks_like_picture(pixels):
    """A camera's picture rather than black, a flat colour or a status picture (the empty slot's
    outline, the spinner: one background colour with a small drawing on it): enough of it lit and
    more than a few colours, or no one colour covering most of it."""
    if not pixels:
        return False
    lit = sum(1 for p in pixels if luminance(p) > 0.02)
    colours = {}
    for r, g, b in pixels:
        key = (r >> 4, g >> 4, b >> 4)
        colours[key] = colours.get(key, 0) + 1
    if lit > len(pixels) * 0.25 and len(colours) >= 12:
        return True
    # Black and white test pictures (lines on black, a grey ramp) have few colours.
    return lit > len(pixels) * 0.05 and max(colours.values()) < len(pixels) * 0.85


class StringTable:
    """The English texts of the program: a text on the screen must be one of them or a name the
    user gave, never a message key."""

    KEY_SHAPE = re.compile(r"^[a-z][a-z0-9]*(_[a-z0-9]+)+$|^[A-Z][a-z]+(?:[A-Z][a-z]+)+$")

    def __init__(self, paths):
        self.texts = {}
        for path in paths:
            with open(path, encoding="utf-8") as f:
                self.texts.update(json.load(f))

    def is_key(self, text):
        text = text.strip()
        if text in self.texts and self.texts[text] != text:
            return True
        return bool(self.KEY_SHAPE.match(text))


class Views:
    """The program's description of its window (platform::ui::describeViews)."""

    def __init__(self, data):
        self.width = data["width"]
        self.height = data["height"]
        self.animating = data.get("animating", 0)
        self.all = data["views"]

    def texts(self):
        return [v for v in self.all if "text" in v]

    def video_views(self):
        return [v for v in self.all if v.get("video") and v["w"] >= 40 and v["h"] >= 40]


def overlaps(a, b):
    return a["x"] < b["x"] + b["w"] and b["x"] < a["x"] + a["w"] and a["y"] < b["y"] + b["h"] and b["y"] < a["y"] + a["h"]


def screen_faults(grab, views, strings, min_contrast=4.5):
    """What is wrong on this screen, as a person would say it: a message key shown as text, a text
    cut off, a text too faint to read. Texts drawn over video are left out of the contrast check
    (the picture behind them moves)."""
    faults = []
    videos = views.video_views()
    for v in views.texts():
        if not v.get("top") or v["w"] <= 0 or v["h"] <= 0:
            continue
        where = f'"{v["text"]}" ({v["class"]} at {v["x"]},{v["y"]} {v["w"]}x{v["h"]})'
        for part in v["text"].split("|") if v["class"].endswith("SegmentedControl") else [v["text"]]:
            if strings.is_key(part):
                faults.append(f"message key on the screen: {where}")
        if v.get("wraps"):
            if v["needH"] > v["roomH"] + 1:
                faults.append(f"text cut off (needs {v['needH']} px of height, has {v['roomH']}): {where}")
        elif v["needW"] > v["roomW"] + 1 or v["needH"] > v["roomH"] + 2:
            faults.append(f"text cut off (needs {v['needW']}x{v['needH']}, has {v['roomW']}x{v['roomH']}): {where}")
        if any(overlaps(v, g) for g in videos) or v["class"] in ("QLineEdit", "platform::ui::TextField"):
            continue
        # Where the text itself lies (a label may reach past the window's edge with a short text
        # well inside it).
        text_w, text_h = min(v["needW"] or v["w"], v["w"]), min(v["needH"] or v["h"], v["h"])
        if v["x"] < 0 or v["y"] < 0 or v["x"] + text_w > grab.width or v["y"] + text_h > grab.height:
            faults.append(f"text outside the window: {where}")
            continue
        value = text_contrast(grab.region(v["x"], v["y"], min(v["w"], grab.width - v["x"]), v["h"]))
        if value is None:
            faults.append(f"text not drawn: {where}")
        elif value < min_contrast:
            faults.append(f"text too faint ({value:.1f}:1): {where}")
    return faults
