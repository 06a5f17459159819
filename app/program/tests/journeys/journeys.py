#!/usr/bin/python3
"""The journeys a camera owner takes through the real program, each a table of steps.

Runs the program (with the run's own local peers, as scripts/run does) on an Xvfb display of the
size asked for, drives it with real X input (xdotool), and after every step grabs the display and
reads the program's description of its window. Every grab is checked as a person would look at
it: no message key in place of a text, no text cut off, every text readable against what is
behind it (contrast of at least 4.5:1); steps that expect a camera's picture check that its view
shows one. At the end the program's log must hold no "Painter not active" warning. A healthy run
with log_level = error must write no line at all, standard output included, and one with off
nothing either.

    journeys.py --program orvisto --runseed runseed --size 1280x800 --out DIR [--group NAME] [--only NAME,...]
    journeys.py --list-groups

Without --group or --only every journey runs, in one session; --group runs one group of them
(GROUPS: the journeys that rely on what an earlier one left share its group), as each test does.
The screenshots of every step are left in DIR with report.txt, which lists each fault with the
screenshot it was seen on.
"""
import argparse
import calendar
import collections
import functools
import glob
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import Failed, ROOT, Session, wait_for  # noqa: E402
from screen import StringTable, looks_like_picture, luminance, overlaps, screen_faults, text_contrast  # noqa: E402

STRING_TABLES = ["app/widgets/strings/en.json", "app/screens/strings/en.json", "playback/strings/en.json",
                 "live/layoutscreen/resources/strings/grouplist.json"]
# How long a step may take to show what it expects: a camera's picture after a connect, an alert
# after a SIP call gives up. Bounds only, wide enough for a sanitizer build on a loaded two-core
# machine; each wait ends as soon as the screen shows it.
SHOW_TIMEOUT = 120
TALK_TIMEOUT = 180


# --- finding what to click ------------------------------------------------------------------------

class Target:
    """A widget as a person would point at it: by its text, its picture, or the n-th video view."""

    def __init__(self, text=None, image=None, name=None, video=None, below=None, top=True):
        self.text, self.image, self.name, self.video, self.below, self.top = text, image, name, video, below, top

    def __repr__(self):
        for kind in ("text", "image", "name", "video"):
            if getattr(self, kind) is not None:
                return f"{kind} {getattr(self, kind)!r}"
        return "nothing"

    def find(self, views):
        if self.video is not None:
            videos = [v for v in views.video_views() if v["top"] or not self.top]
            videos.sort(key=lambda v: (v["y"], v["x"]))
            return videos[self.video] if self.video < len(videos) else None
        for v in views.all:
            if self.top and not v.get("top"):
                continue
            if self.text is not None:
                shown = (v.get("text") or "").strip()
                if not (self.text(shown) if callable(self.text) else shown == self.text):
                    continue
            if self.image is not None and v.get("image") != self.image:
                continue
            if self.name is not None and v["name"] != self.name:
                continue
            if self.below is not None and v["y"] < self.below:
                continue
            return v
        return None


def centre(view):
    return view["x"] + view["w"] // 2, view["y"] + view["h"] // 2


# --- steps ------------------------------------------------------------------------------------------
# Each step is (what it does, how to check it). The actions act; the waits end when the screen
# shows what they name.

def click(target, count=1):
    def act(run):
        view = wait_for(f"{target} to click", lambda: target.find(run.session.views()), SHOW_TIMEOUT)
        run.session.click(*centre(view), count=count)
    return act


def double_click(target):
    return click(target, 2)


def drag(source, destination, hold=1.2):
    def act(run):
        a = wait_for(f"{source} to drag", lambda: source.find(run.session.views()), SHOW_TIMEOUT)
        if isinstance(destination, Target):
            b = wait_for(f"{destination} to drop on", lambda: destination.find(run.session.views()), SHOW_TIMEOUT)
            x1, y1 = centre(b)
        else:
            x1, y1 = destination(run.session.views())
        run.session.drag(*centre(a), x1, y1, hold=hold)
    return act


def drag_to_zone(source, zone_name):
    """Picks a tile up (a long press), moves it until the drag zone shows, checks the zone is drawn
    (its picture, not a flat bar) and drops the tile on the zone's button `zone_name`."""
    def act(run):
        session = run.session
        tile = wait_for(f"{source} to drag", lambda: source.find(session.views()), SHOW_TIMEOUT)
        x0, y0 = centre(tile)
        session.xdotool("mousemove", "--sync", x0, y0)
        session.xdotool("mousedown", 1)
        try:
            time.sleep(1.2)
            session.xdotool("mousemove", x0 + 20, y0 + 20)
            zone = wait_for(f"the drag zone's {zone_name}",
                            lambda: Target(name=zone_name).find(session.views()), SHOW_TIMEOUT)
            run.look("drag zone", "shown while dragging")
            pixels = session.grab().region(zone["x"], zone["y"], zone["w"], zone["h"])
            if len(set(pixels)) < 3:
                raise Failed(f"the drag zone's {zone_name} is not drawn (a flat area)")
            x1, y1 = centre(zone)
            for i in range(1, 9):
                session.xdotool("mousemove", x0 + 20 + (x1 - x0 - 20) * i // 8, y0 + 20 + (y1 - y0 - 20) * i // 8)
                time.sleep(0.03)
        finally:
            session.xdotool("mouseup", 1)
    return act


def key(name):
    return lambda run: run.session.key(name)


def see(target, timeout=SHOW_TIMEOUT):
    return lambda run: wait_for(f"{target} on the screen", lambda: target.find(run.session.views()), timeout)


def gone(target, timeout=SHOW_TIMEOUT):
    return lambda run: wait_for(f"{target} to go", lambda: target.find(run.session.views()) is None, timeout)


def pictures(count=None, timeout=SHOW_TIMEOUT):
    """Video views on the screen showing a camera's picture: every one in sight (at least one),
    or at least `count` of them."""
    def check(run):
        def shown():
            views = run.session.views()
            videos = [v for v in views.video_views() if v["top"]]
            if len(videos) < (count or 1):
                return False
            grab = run.session.grab()
            showing = [v for v in videos if looks_like_picture(grab.region(v["x"], v["y"], v["w"], v["h"], step=4))]
            return len(showing) >= (count or len(videos))
        wait_for(f"{count or 'every'} video view(s) showing a picture", shown, timeout)
    return check


def new_file(pattern, timeout=SHOW_TIMEOUT):
    def check(run):
        folder = os.path.join(run.session.work, pattern)
        before = set(run.files_seen.get(pattern, ()))
        found = wait_for(f"a new {pattern}", lambda: set(glob.glob(folder)) - before, timeout)
        run.files_seen[pattern] = before | found
    return check


def swipe(towards):
    """A quick horizontal swipe over the grid: "left" shows the next group, "right" the one before."""
    def act(run):
        w, h = run.session.width, run.session.height
        x0, x1 = (int(w * 0.8), int(w * 0.2)) if towards == "left" else (int(w * 0.2), int(w * 0.8))
        run.session.drag(x0, int(h * 0.5), x1, int(h * 0.5), steps=6)
    return act


def shown_title(run):
    """The grid's title as it reads now (the group's name and the page), or None."""
    views = run.session.views()
    for target in (CAMERAS, RECORDER):
        found = target.find(views)
        if found is not None:
            return found["text"]
    return None


def swipe_on(towards):
    """A swipe that must turn the grid's page or group, made again as a person makes it again when
    the grid did not move: for a moment after a group's tiles start (at a start, a restart or a
    switch) the grid holds its pages still and a swipe then does nothing. A swipe counts once the
    title changed; the step after it checks where it led."""
    def act(run):
        deadline = time.monotonic() + SHOW_TIMEOUT
        while True:
            before = shown_title(run)
            swipe(towards)(run)
            try:
                wait_for("the grid to turn", lambda: shown_title(run) not in (None, before), 20)
                return
            except Failed:
                if time.monotonic() > deadline:
                    raise Failed(f"swipes {towards} left the grid at {before!r}")
                print(f"   the swipe {towards} did not turn the grid at {before!r}: again", flush=True)
    return act


def click_item(text):
    """A click on one segment of a segmented control or list the program draws itself."""
    def act(run):
        def item():
            for v in run.session.views().all:
                for part in v.get("items", ()):
                    if v.get("top") and part["text"] == text:
                        return part
            return None
        part = wait_for(f"the item {text!r} to click", item, SHOW_TIMEOUT)
        run.session.click(*centre(part))
    return act


def type_into(target, text):
    """Clicks a field, empties it and types, as a person with a keyboard would."""
    def act(run):
        view = wait_for(f"{target} to type into", lambda: target.find(run.session.views()), SHOW_TIMEOUT)
        run.session.click(*centre(view))
        run.session.key("ctrl+a")
        run.session.key("BackSpace")
        run.session.type(text(run) if callable(text) else text)
    return act


def back_to_grid(run):
    """Leaves whatever is open with Escape until the live grid shows, as a person would."""
    for _ in range(8):
        if GRID.find(run.session.views()) is not None:
            return
        run.session.key("Escape")
        time.sleep(0.7)
    wait_for("the live grid", lambda: GRID.find(run.session.views()), 10)


def back_to_cameras(run):
    """Where every journey starts, after one that failed on the way: the live grid on the cameras'
    group (a journey that failed in the Recorder left the grid there, and the next one's first
    swipe into it would have turned nothing)."""
    back_to_grid(run)
    title = shown_title(run)
    if title is not None and not title.startswith("Cameras"):
        swipe_on("right")(run)
        see(CAMERAS)(run)


def lan_camera(run, key):
    return run.session.peers["lan"]["cameras"][0 if key == "Workshop" else 1]


def camera_of(run, name):
    return next(c for c in run.session.peers["cameras"] if c["name"] == name)


def wheel_zooms_camera(name):
    """Wheel notches over the picture (up, then down) and the camera's own record of the requests
    it was sent: each notch must reach it as an optical zoom step, in then out."""
    def act(run):
        session = run.session
        log = os.path.join(session.peers_dir, f"camera-{camera_of(run, name)['id']}.out")

        def zooms(direction):
            with open(log, errors="replace") as f:
                return sum(1 for line in f if line.startswith("REQUEST ") and "/camctrl.cgi" in line
                           and f"zoom={direction}" in line and " auth=none " not in line)
        picture = wait_for("the camera's picture", lambda: Target(video=0).find(session.views()), SHOW_TIMEOUT)
        session.xdotool("mousemove", "--sync", *centre(picture))
        for button, direction in ((4, "tele"), (5, "wide")):
            before = zooms(direction)
            session.xdotool("click", button)
            wait_for(f"{name} to be asked to zoom ({direction})", lambda: zooms(direction) > before, SHOW_TIMEOUT)
    return act


def navigation_bar(views):
    """The bar across the top of a pushed screen: the widest view that holds its Back button."""
    back = BACK.find(views)
    if back is None:
        return None
    holding = [v for v in views.all if v["class"] == "QWidget" and v["x"] <= back["x"] and v["y"] <= back["y"]
               and v["x"] + v["w"] >= back["x"] + back["w"] and v["y"] + v["h"] >= back["y"] + back["h"]
               and v["w"] >= views.width * 0.9 and v["h"] < views.height // 4]
    return min(holding, key=lambda v: v["w"] * v["h"]) if holding else None


def inside(inner, outer):
    return (inner["x"] >= outer["x"] and inner["y"] >= outer["y"] and inner["x"] + inner["w"] <= outer["x"] + outer["w"]
            and inner["y"] + inner["h"] <= outer["y"] + outer["h"])


def where(view):
    return f'{view["x"]},{view["y"]} {view["w"]}x{view["h"]}'


def new_views(before, after):
    """The views of `after` that `before` did not have (by class and place), largest first."""
    seen = {(v["class"], v["x"], v["y"], v["w"], v["h"]) for v in before.all}
    fresh = [v for v in after.all if (v["class"], v["x"], v["y"], v["w"], v["h"]) not in seen]
    return sorted(fresh, key=lambda v: -v["w"] * v["h"])


def picture_clear_of_bar(run):
    """The camera's picture and its zoom overview lie wholly in the window and below the
    navigation bar: zooms in with the wheel (the overview shows), checks both, zooms out."""
    session = run.session
    views = session.views()
    picture = wait_for("the camera's picture", lambda: Target(video=0).find(session.views()), SHOW_TIMEOUT)
    session.xdotool("mousemove", "--sync", *centre(picture))
    session.xdotool("click", "--repeat", 3, "--delay", 150, 4)
    run.settled()
    zoomed = session.views()
    overview = next((v for v in new_views(views, zoomed) if v["w"] >= 48 and v["h"] >= 36), None)
    try:
        bar = navigation_bar(zoomed)
        picture = Target(video=0).find(zoomed)
        if bar is None or picture is None:
            raise Failed("no navigation bar or no picture on the camera's screen")
        window = {"x": 0, "y": 0, "w": zoomed.width, "h": zoomed.height}
        below = bar["y"] + bar["h"]
        if picture["y"] < below or not inside(picture, window):
            raise Failed(f"the picture ({where(picture)}) is not wholly in the {zoomed.width}x{zoomed.height} "
                         f"window below the navigation bar ({where(bar)})")
        if overview is None:
            raise Failed("zooming in shows no overview of the whole picture")
        if overview["y"] < below or not inside(overview, picture):
            raise Failed(f"the zoom overview ({where(overview)}) is not inside the picture ({where(picture)}) "
                         f"below the navigation bar ({where(bar)})")
    finally:
        run.look("the camera's screen", "zoomed in")
        session.xdotool("click", "--repeat", 3, "--delay", 150, 5)


def recording_clear_of_bar(run):
    """The playback screen's picture lies wholly in the window and below the navigation bar, as the
    live screen's does: the recording's top rows are not under the bar."""
    views = run.session.views()
    bar = navigation_bar(views)
    picture = Target(video=0).find(views)
    if bar is None or picture is None:
        raise Failed("no navigation bar or no picture on the playback screen")
    window = {"x": 0, "y": 0, "w": views.width, "h": views.height}
    if picture["y"] < bar["y"] + bar["h"] or not inside(picture, window):
        raise Failed(f"the recording ({where(picture)}) is not wholly in the {views.width}x{views.height} window "
                     f"below the navigation bar ({where(bar)})")


def read_text(grab, box, scale=4):
    """The text in `box` of the grab, read with tesseract as one line at `scale` (light or dark ink:
    the box is made dark on light first, from how far each pixel lies from the box's commonest
    colour)."""
    x, y, w, h = box
    pixels = grab.region(x, y, w, h)
    if not pixels:
        return ""
    counts = {}
    for p in pixels:
        counts[p] = counts.get(p, 0) + 1
    background = max(counts, key=counts.get)
    pad = 16
    rows = []
    for row in range(h):
        line = pixels[row * w:(row + 1) * w]
        ink = bytes(max(0, 255 - 2 * max(abs(a - b) for a, b in zip(p, background))) for p in line)
        rows.extend([b"\xff" * pad + bytes(v for v in ink for _ in range(scale)) + b"\xff" * pad] * scale)
    blank = b"\xff" * (w * scale + 2 * pad)
    image = [blank] * pad + rows + [blank] * pad
    pgm = b"P5\n%d %d\n255\n" % (len(blank), len(image)) + b"".join(image)
    done = subprocess.run(["tesseract", "stdin", "stdout", "--psm", "7"], input=pgm, capture_output=True,
                          env={**os.environ, "OMP_THREAD_LIMIT": "1"}, timeout=60)
    if done.returncode != 0:
        print(f"   tesseract ended with status {done.returncode}: {done.stderr.decode(errors='replace')[-300:]!r}",
              flush=True)
    return done.stdout.decode(errors="replace").strip()


def settings_readable(texts):
    """Each label of the camera's settings popover shows its text readably: drawn at 4.5:1 or more
    against what is behind it, and read back from the screen by tesseract (for a tick box, the part
    right of its box)."""
    def check(run):
        views = run.session.views()
        grab = run.session.grab()
        for text in texts:
            view = next((v for v in views.all if v.get("top") and v.get("text") == text), None)
            if view is None:
                raise Failed(f'no "{text}" in the settings')
            x, y, w, h = view["x"], view["y"], view["w"], view["h"]
            if view["class"] == "QCheckBox":
                x, w = x + 16, w - 16  # the tick box (13 px) and the gap after it
            w = min(w, grab.width - x)
            value = text_contrast(grab.region(x, y, w, h))
            if value is None or value < 4.5:
                raise Failed(f'"{text}" in the settings is not readable ({where(view)}: contrast '
                             f'{"none" if value is None else f"{value:.1f}:1"})')
            # Small text: one of a few sizes must read it (a short word alone is sometimes misread at
            # one of them; a text that is not drawn reads at none).
            readings = []
            for scale in (3, 4, 6):
                readings.append(read_text(grab, (x, y, w, h), scale))
                if text.replace(" ", "").lower() in readings[-1].replace(" ", "").lower():
                    break
            else:
                raise Failed(f'"{text}" in the settings reads as {readings} ({where(view)})')
    return check


def resize(width, height):
    def act(run):
        run.session.resize_window(width(run) if callable(width) else width, height(run) if callable(height) else height)
        wait_for("the window's new size", lambda: (run.session.views().width, run.session.views().height)
                 == (width(run) if callable(width) else width, height(run) if callable(height) else height), 30)
    return act


def accent_like(pixel):
    """A pixel of the screen's accent colour (a blue-green), whole or laid half over something dark:
    red low, green and blue well above it and close to each other."""
    r, g, b = pixel
    return g - r >= 40 and b - r >= 40 and abs(g - b) <= 30


def fisheye_overview(mode):
    """Turns the overview on with the fisheye button in the view type `mode` ("1P", "1R") and checks
    what its frame shows: a drawing, not an empty black box, with the part of the lens on the
    screen marked in the accent colour, and not the same drawing as the other view type's."""
    def act(run):
        session = run.session
        before = session.views()
        click(FISHEYE)(run)
        run.settled()
        seen = {}

        def drawn():
            views = session.views()
            fresh = [v for v in new_views(before, views) if v["w"] >= 48 and v["h"] >= 36]
            if not fresh:
                seen["what"] = "no overview"
                return None
            box = fresh[0]
            bar = navigation_bar(views)
            top = max(box["y"], bar["y"] + bar["h"]) if bar else box["y"]
            # Inside the frame's border.
            pixels = session.grab().region(box["x"] + 3, top + 3, box["w"] - 6, box["y"] + box["h"] - top - 6)
            lit = sum(1 for p in pixels if luminance(p) > 0.02) / max(1, len(pixels))
            marked = [accent_like(p) for p in pixels]
            share = sum(marked) / max(1, len(pixels))
            seen["what"] = f"an overview at {where(box)}, {lit:.0%} of it lit, {share:.1%} in the accent colour"
            # The marked part is a ring or a patch of the circle: a few hundredths of the frame
            # at the least, never all of it.
            return (box, marked) if lit >= 0.1 and 0.02 <= share <= 0.6 else None
        try:
            box, marked = wait_for(f"the {mode} overview to show its drawing", drawn, SHOW_TIMEOUT)
        except Failed as e:
            raise Failed(f"{e}: {seen.get('what')}")
        for other, (other_box, other_marked) in run.overviews.items():
            if other != mode and (other_box["w"], other_box["h"]) == (box["w"], box["h"]):
                differing = sum(a != b for a, b in zip(marked, other_marked))
                if differing < len(marked) * 0.02:
                    raise Failed(f"the {mode} overview marks the same part as the {other} one")
        run.overviews[mode] = (box, marked)
    return act


def restart(run):
    """Closes the window as a person does, and runs the program again as scripts/run does."""
    run.session.close_program()
    run.session.start_program_again()


def restart_with_peers(keep_ports):
    """Closes the window, and runs the program again as the next scripts/run does: the peers stop
    and start again, on their earlier ports where those are free (keep_ports) or, as when other
    programs took those meanwhile, all on new ones; runseed moves the stored records after them."""
    def act(run):
        run.session.close_program()
        run.session.start_peers_again(keep_ports)
        run.session.start_program_again()
    return act


def added_cameras_play(run):
    """The grid after Porch came back: Porch took the empty place Office left on the first page,
    which shows six pictures, and Workshop plays alone on the second; every tile a picture, none
    the disconnected one."""
    run.binned = None  # Porch's old place on the second page is Garage's on the first
    wait_for("the live grid", lambda: GRID.find(run.session.views()), SHOW_TIMEOUT)
    first_cameras_page(run)
    cameras_page(1, 2, 6)(run)
    to_cameras_page(2)(run)
    cameras_page(2, 2, 1)(run)


def cameras_page(page, pages, count):
    """The cameras' grid on page `page` of `pages` (its title says so) with `count` pictures, every
    one showing; on the first page nothing at the place of the tile moved to the bin."""
    def check(run):
        def shown():
            views = run.session.views()
            title = CAMERAS.find(views)
            if title is None or not title["text"].endswith(f"{page}/{pages}"):
                return False
            refused = CERTIFICATE_REFUSED.find(views)
            if refused is not None:
                raise Failed(f"a tile says {refused['text']!r}")
            videos = [v for v in views.video_views() if v["top"]]
            binned = run.binned if page == 1 else None
            if len(videos) != count or (binned and any(overlaps(v, binned) for v in videos)):
                return False
            grab = run.session.grab()
            return all(looks_like_picture(grab.region(v["x"], v["y"], v["w"], v["h"], step=4)) for v in videos)
        wait_for(f"page {page} of {pages} of the cameras with {count} pictures", shown, SHOW_TIMEOUT)
    return check


def cameras_page_shown(run):
    """The page of the cameras' grid shown now and the number of its pages, as its title says
    them, or None."""
    title = CAMERAS.find(run.session.views())
    found = re.search(r"(\d+)/(\d+)$", title["text"]) if title is not None else None
    return (int(found.group(1)), int(found.group(2))) if found else None


def to_cameras_page(page):
    """Turns the cameras' grid to page `page` from wherever it is, as a person does: a swipe
    towards it, again when the grid did not move (right after its tiles start it holds its pages
    still for a moment), and no swipe at all once it is there, also when it got there by itself;
    while the grid has fewer pages (a camera just added is not in it yet) it waits, as a swipe
    past the last page would leave the cameras."""
    def act(run):
        deadline = time.monotonic() + SHOW_TIMEOUT
        while True:
            shown, pages = wait_for("the cameras' grid", lambda: cameras_page_shown(run), SHOW_TIMEOUT)
            if shown == page:
                return
            if time.monotonic() > deadline:
                raise Failed(f"the cameras' page {page} never showed (the grid stays at page {shown}/{pages})")
            if page > pages:
                time.sleep(0.5)
                continue
            towards = "right" if shown > page else "left"
            swipe(towards)(run)
            try:
                wait_for("the grid to turn", lambda: cameras_page_shown(run) not in (None, (shown, pages)), 20)
                run.settled()
            except Failed:
                print(f"   the swipe {towards} did not turn the grid from page {shown}/{pages}: again", flush=True)
    return act


def first_cameras_page(run):
    """Swipes back to the cameras' first page, wherever the grid opened."""
    to_cameras_page(1)(run)


def bin_tile(index):
    """Drags the grid's tile `index` to the bin and confirms; remembers where it was."""
    def act(run):
        run.binned = dict(wait_for("the tile to bin", lambda: Target(video=index).find(run.session.views()),
                                   SHOW_TIMEOUT))
        drag_to_zone(Target(video=index), "trashcanButton")(run)
        click(Target(text="Delete"))(run)
    return act

# --- the recording's own time -------------------------------------------------------------------
# The video server's recordings play a clip of 25 pictures a second (testpeers/runpeers/server.py)
# whose pictures carry their running time burnt in; the server stamps each picture with the
# recording time STIME + its second in the clip (testpeers/playback_rtsp.py), and the clip loops.
# The second of the picture on the screen is found among the clip's own decoded pictures, from two
# parts of it: the whole picture, shrunk, gives its place in the test pattern's cycle (the pattern
# repeats every few seconds); the seconds of the burnt-in running time choose among the seconds at
# that place. Comparing with the clip's pictures reads the burnt-in time more surely than reading
# its digits would: whatever the screen draws over them is left out of the comparison, and the
# two parts must agree (a grab taken while the window was being drawn may hold two pictures).

CLIP_SIZE = (320, 240)
COARSE = (32, 24)
COARSE_ROWS = (5, 20)
CLIP_FPS = 25
CLIP_SECONDS = 60
# Above this speed the video server sends key frames only, one per second of clip.
KEY_FRAMES_ONLY_ABOVE = 8
# Where the seconds of the running time lie in the clip's pictures (x, y, width, height).
SECONDS_BOX = (158, 208, 32, 22)
# The rows compared together: what the screen lays over the picture (a translucent toolbar) darkens
# a band of rows alike, which a correlation of each band on its own does not mind.
BAND = 4
LABEL_TIME = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d$")


def ffmpeg_gray(argv, size, data=None):
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", *argv, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         input=data, check=True, capture_output=True, timeout=300).stdout
    n = size[0] * size[1]
    return [raw[i:i + n] for i in range(0, len(raw) - n + 1, n)]


def middle(small):
    """The rows of a shrunk picture between its name band and its running time: the screen's bars
    may lie over the picture's top and bottom."""
    return small[COARSE[0] * COARSE_ROWS[0]:COARSE[0] * COARSE_ROWS[1]]


def sad(a, b):
    return sum(abs(x - y) for x, y in zip(a, b))


def crop(picture, box):
    x, y, w, h = box
    return b"".join(picture[row * CLIP_SIZE[0] + x:row * CLIP_SIZE[0] + x + w] for row in range(y, y + h))


def band_correlation(a, b, keep):
    """How alike two crops of SECONDS_BOX are, from -1 to 1: the correlation of each band of rows
    over the pixels `keep` marks, weighed by their number; bands mostly covered are left out."""
    width, height = SECONDS_BOX[2], SECONDS_BOX[3]
    total, count = 0.0, 0
    for top in range(0, height, BAND):
        kept = [i for i in range(top * width, min(height, top + BAND) * width) if keep[i]]
        if len(kept) < 2 * width:
            continue
        xa, xb = [a[i] for i in kept], [b[i] for i in kept]
        ma, mb = sum(xa) / len(xa), sum(xb) / len(xb)
        ca, cb = [v - ma for v in xa], [v - mb for v in xb]
        norm = math.sqrt(sum(v * v for v in ca) * sum(v * v for v in cb))
        if norm:
            total += sum(p * q for p, q in zip(ca, cb)) / norm * len(kept)
            count += len(kept)
    return total / count if count else 0.0


class Recording:
    """A channel's recording clip, decoded once: every picture shrunk, and its running time's
    seconds at full size."""

    def __init__(self, title):
        sys.path.insert(0, os.path.join(ROOT, "testpeers"))
        from runpeers.server import CHANNELS, channel_clip  # noqa: E402 (the run's own clips)
        colour = next(c for t, _location, c in CHANNELS if t == title)
        path = channel_clip(title, colour).ensure()
        if path is None:
            raise Failed(f"the recording clip of {title} could not be made")
        # Through RGB, as the screen's pixels are: the clip's own grey is its limited-range luma.
        self.coarse = [middle(p) for p in ffmpeg_gray(
            ["-i", path, "-vf", f"format=rgb24,scale={COARSE[0]}:{COARSE[1]}:flags=area"], COARSE)]
        x, y, w, h = SECONDS_BOX
        self.seconds = ffmpeg_gray(["-i", path, "-vf", f"format=rgb24,crop={w}:{h}:{x}:{y}"], (w, h))
        if len(self.coarse) != CLIP_SECONDS * CLIP_FPS or len(self.seconds) != len(self.coarse):
            raise Failed(f"the recording clip of {title} has {len(self.coarse)} pictures, not "
                         f"{CLIP_SECONDS * CLIP_FPS}")
        # The test pattern's cycle: the fewest seconds after which the shrunk pictures repeat.
        shifts = {p: sum(sad(self.coarse[k], self.coarse[(k + p * CLIP_FPS) % len(self.coarse)])
                         for k in range(0, len(self.coarse), CLIP_FPS)) for p in range(1, CLIP_SECONDS // 2 + 1)}
        typical = sorted(shifts.values())[len(shifts) // 2]
        self.cycle = min((p for p, d in shifts.items() if d < typical / 4), default=CLIP_SECONDS)

    def second_of(self, grab, view, covered):
        """The clip's second of the picture `view` shows in `grab` (the picture fitted into the
        view, as the program draws it), leaving out the screen rectangles `covered`; None when the
        two parts of the picture do not agree on one second."""
        scale = min(view["w"] / CLIP_SIZE[0], view["h"] / CLIP_SIZE[1])
        w, h = int(CLIP_SIZE[0] * scale), int(CLIP_SIZE[1] * scale)
        x, y = view["x"] + (view["w"] - w) // 2, view["y"] + (view["h"] - h) // 2
        x, y = max(0, x), max(0, y)
        w, h = min(w, grab.width - x), min(h, grab.height - y)
        rgb = b"".join(grab.pixels[(row * grab.width + x) * 3:(row * grab.width + x + w) * 3] for row in range(y, y + h))
        shown = ffmpeg_gray(["-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", f"{w}x{h}", "-i", "-", "-vf",
                             f"scale={CLIP_SIZE[0]}:{CLIP_SIZE[1]}:flags=area"], CLIP_SIZE, rgb)[0]
        small = ffmpeg_gray(["-f", "rawvideo", "-pix_fmt", "gray", "-video_size", f"{CLIP_SIZE[0]}x{CLIP_SIZE[1]}",
                             "-i", "-", "-vf", f"scale={COARSE[0]}:{COARSE[1]}:flags=area"], COARSE, shown)[0]
        distances = [sad(middle(small), picture) for picture in self.coarse]
        best = min(range(len(distances)), key=distances.__getitem__)
        # More than a mean difference of 24 grey levels: not a picture of this clip (or not where
        # the program is expected to draw it).
        if distances[best] > 24 * len(middle(small)):
            raise Failed("the picture on the screen is none of the recording's")
        # The seconds' pixels that nothing on the screen covers.
        bx, by, bw, bh = SECONDS_BOX
        keep = [True] * (bw * bh)
        for cx, cy, cw, ch in covered:
            left, right = int((cx - x) / scale) - 1 - bx, int((cx + cw - x) / scale) + 2 - bx
            top, bottom = int((cy - y) / scale) - 1 - by, int((cy + ch - y) / scale) + 2 - by
            for row in range(max(0, top), min(bh, bottom)):
                for col in range(max(0, left), min(bw, right)):
                    keep[row * bw + col] = False
        digits = crop(shown, SECONDS_BOX)
        phase = best % CLIP_FPS
        alike = {s: band_correlation(digits, self.seconds[s * CLIP_FPS + phase], keep) for s in range(CLIP_SECONDS)}
        place = best // CLIP_FPS % self.cycle
        at_place = sorted(range(place, CLIP_SECONDS, self.cycle), key=lambda s: -alike[s])
        chosen = at_place[0]
        # The seconds must tell the seconds at that place apart, and no other second may look
        # clearly more like them (the running time of another picture than the rest).
        if len(at_place) > 1 and alike[chosen] - alike[at_place[1]] < 0.01:
            return None
        if max(alike.values()) - alike[chosen] > 0.02:
            return None
        return chosen


def recording_start(run):
    """The STIME of the video server's last recording request, as seconds since 1970 (UTC)."""
    with open(os.path.join(run.session.peers_dir, "server-playback.out"), errors="replace") as f:
        starts = re.findall(r"^REQUEST DESCRIBE \S*[?&]STIME=(\d{8}_\d{6})", f.read(), re.M | re.I)
    if not starts:
        raise Failed("the video server was never asked for a recording")
    return calendar.timegm(time.strptime(starts[-1], "%Y%m%d_%H%M%S"))


def time_of_day(text):
    """The seconds since midnight of a label's "... HH:MM:SS", or None."""
    m = re.search(r"(\d\d):(\d\d):(\d\d)\s*$", text)
    return int(m[1]) * 3600 + int(m[2]) * 60 + int(m[3]) if m and int(m[2]) < 60 and int(m[3]) < 60 else None


def read_label(grab, view):
    """The time of day the label shows in the grab (light digits on the dark toolbar), read with
    tesseract at two sizes; None unless both readings agree."""
    readings = set()
    for scale in (4, 5):
        pad = 16
        x, y, w, h = view["x"], view["y"], view["w"], view["h"]
        rows = []
        for row in range(y, y + h):
            line = grab.pixels[(row * grab.width + x) * 3:(row * grab.width + x + w) * 3]
            inverted = bytes(255 - max(line[i:i + 3]) for i in range(0, len(line), 3))
            wide = bytes(b"\xff" * pad + bytes(v for v in inverted for _ in range(scale)) + b"\xff" * pad)
            rows.extend([wide] * scale)
        blank = b"\xff" * (w * scale + 2 * pad)
        image = [blank] * pad + rows + [blank] * pad
        pgm = b"P5\n%d %d\n255\n" % (len(blank), len(image)) + b"".join(image)
        # One thread: its threads only wait for each other on so small a picture, the more so on
        # a loaded machine.
        text = subprocess.run(["tesseract", "stdin", "stdout", "--psm", "7", "-c",
                               "tessedit_char_whitelist=0123456789/: "], input=pgm, capture_output=True,
                              env={**os.environ, "OMP_THREAD_LIMIT": "1"}, timeout=60).stdout.decode(errors="replace")
        readings.add(time_of_day(text.strip()))
    return readings.pop() if len(readings) == 1 else None


def pointer(session):
    shell = subprocess.run(["xdotool", "getmouselocation", "--shell"], env={**os.environ, "DISPLAY": session.display},
                           capture_output=True, text=True, timeout=30).stdout
    values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
    return int(values["X"]), int(values["Y"])


def covering(views, picture, session):
    """The screen rectangles drawn over the picture: the texts and buttons on it, and the pointer."""
    rects = [(v["x"], v["y"], v["w"], v["h"]) for v in views.all
             if v.get("top") and (v.get("text") or v.get("image")) and overlaps(v, picture)]
    px, py = pointer(session)
    return rects + [(px - 2, py - 2, 16, 24)]


def picture_step(speed):
    """The recording time from one picture to the next at `speed` (seconds): the recording
    advances `speed` seconds a second, in the pictures the video server sends a second - every
    picture of the clip up to 8X, above that `speed` key frames a second, one per second of clip
    (testpeers/playback_rtsp.py)."""
    sent_per_second = speed if speed > KEY_FRAMES_ONLY_ABOVE else speed * CLIP_FPS
    return speed / sent_per_second


def label_matches_picture(title, speed):
    """The playback time label against the burnt-in time of the picture above it: the picture's
    own recording time is STIME plus its second in the clip, and the label must say that time.
    Playing at `speed`, the label is read from the same grab as the picture, on three grabs (a
    grab whose reading is unsure is taken again). The program paints the label in the same pass
    as the picture whose time it says, so a grab can only fall between the two parts of one
    flush: the label may be one picture off and no more, which in whole seconds of the label is
    the recording time of one picture at that speed, rounded up. Paused (`speed` 0), two grabs in
    a row must show the same picture and label, and the label must say the picture's time
    exactly."""
    playing = speed > 0
    allowed = math.ceil(picture_step(speed) - 1e-9) if playing else 0

    def check(run):
        session = run.session
        if run.recordings.get(title) is None:
            run.recordings[title] = Recording(title)
        recording = run.recordings[title]
        start = recording_start(run) % 86400
        label_target = Target(text=lambda t: bool(LABEL_TIME.match(t)))

        def clip_second(of_day):
            return (of_day - start) % CLIP_SECONDS

        offsets, previous, attempts = [], None, 0
        unsure = collections.Counter()  # why a look was taken again, and how often

        def look_again(why, grab):
            unsure[why] += 1
            grab.save_png(os.path.join(run.out_dir, f"label-unsure-{speed}X.png"))
            time.sleep(0.3)  # a moment later, past a burst of a busy machine's load

        while len(offsets) < (3 if playing else 1):
            attempts += 1
            if attempts > 30:
                why = "; ".join(f"{why} {n}x" for why, n in unsure.items())
                raise Failed(f"the time label or the picture could not be read surely in {attempts - 1} looks "
                             f"(offsets read: {offsets}; {why}; the last such look in label-unsure-{speed}X.png)")
            views = session.views()
            label, picture = label_target.find(views), Target(video=0).find(views)
            if label is None or picture is None:
                raise Failed("no time label or no picture on the playback screen")
            covered = covering(views, picture, session)
            grab = session.grab()
            after = label_target.find(session.views())
            if after is None:
                raise Failed("the time label went")
            told, told_after = time_of_day(label["text"]), time_of_day(after["text"])
            second = recording.second_of(grab, picture, covered)
            if second is None:
                look_again("the picture's second unsure", grab)
                continue
            if playing:
                shown = read_label(grab, label)
                # What the label showed lies between the texts the program gave before and after
                # the grab (the label moves on between them): else it was misread.
                if shown is None:
                    look_again("the label unread", grab)
                    continue
                if (clip_second(shown) - clip_second(told) + 1) % CLIP_SECONDS > \
                        (clip_second(told_after) - clip_second(told)) % CLIP_SECONDS + 2:
                    look_again("the label read outside what the program told before and after", grab)
                    continue
            else:
                if told_after != told:
                    raise Failed(f"the paused label changed: {label['text']} then {after['text']}")
                shown = told
                if previous != (second, shown):
                    previous = (second, shown)
                    time.sleep(0.5)
                    continue
            off = (clip_second(shown) - second + CLIP_SECONDS // 2) % CLIP_SECONDS - CLIP_SECONDS // 2
            if abs(off) > allowed:
                name = f"label-{'playing' if playing else 'paused'}-{len(offsets) + 1}.png"
                grab.save_png(os.path.join(run.out_dir, name))
                at = time.strftime("%H:%M:%S", time.gmtime(start + second))
                raise Failed(f"the time label says {time.strftime('%H:%M:%S', time.gmtime(shown))} while the "
                             f"picture shows {at} ({off:+d} s, {allowed} s allowed; {name})")
            offsets.append(off)
    return check


BACK = Target(text="Back")
GRID = Target(image="btn_toolbar_add.png")
CAMERAS = Target(text=lambda t: t.startswith("Cameras"))
TALK_FAILED = Target(text="The camera did not answer the call.")
CERTIFICATE_REFUSED = Target(text=lambda t: t.startswith("The camera's certificate changed"))
FISHEYE = Target(image="btn_single_fisheye.png")
STREAMING_SWITCH = "disable_video_streaming_preference"


def live_from_playback():
    """Live on the playback screen, and the channel's live screen it leads to."""
    return [("Live", click(Target(text="Live"))),
            ("the playback screen gone", gone(Target(text="Live"))),
            ("the channel's live screen", see(Target(image="btn_single_playback.png"))),
            ("its live picture", pictures(1))]


def run_with_log_level(level):
    """Closes the window and runs the program again with `log_level = level` in its config.ini;
    what it logs from then on is the new run's."""
    def act(run):
        wait_for("the live grid", lambda: GRID.find(run.session.views()), SHOW_TIMEOUT)
        run.session.close_program()
        run.session.log_level = level
        run.log_from = os.path.getsize(run.session.log_path)
        run.session.start_program_again()
    return act


def plays_on(seconds):
    """The recording plays on: its time label moves on by `seconds`."""
    def act(run):
        label = Target(text=lambda t: bool(LABEL_TIME.match(t)))

        def shown():
            view = label.find(run.session.views())
            return time_of_day(view["text"]) if view is not None else None
        start = wait_for("the playback time", shown, SHOW_TIMEOUT)
        wait_for(f"the recording to play {seconds} s", lambda: ((shown() or start) - start) % 86400 >= seconds,
                 SHOW_TIMEOUT)
    return act


def closed_with_a_silent_log(run):
    """Closes the window (the program's close lines count too) and reads what the run wrote, its
    standard output and standard error, since its start; then runs the program again without the
    setting, as the other journeys run it. The run at log_level error was a healthy one, so it must
    hold no line; at off nothing at all may pass."""
    level = run.session.log_level
    run.session.close_program()
    with open(run.session.log_path, "rb") as log:
        log.seek(run.log_from)
        lines = log.read().decode(errors="replace").splitlines()
    run.session.log_level = None
    run.session.start_program_again()
    if lines:
        shown = "\n".join(lines[:40])
        raise Failed(f"with log_level = {level} the program wrote {len(lines)} line(s):\n{shown}")


# How many of their video packets the lossy group's H.264 cameras lose (run_peers.py
# --camera-loss), and how long its camera's screen is watched with the log off.
LOSSY_PERCENT = 5
LOSSY_WATCH = 10


def decoder_complaints_logged(run):
    """With the log at its fullest (no log_level), the lost packets reach the decoder and it says
    so through the log: lines of FFmpeg's H.264 decoder on what it could not decode (beside its
    note of each stream's size). Without them, the run with the log off would prove nothing."""
    def complaints():
        with open(run.session.log_path, errors="replace") as log:
            return [line for line in log if line.startswith("[h264 @ ") and "Reinit context" not in line]
    found = wait_for("the H.264 decoder's lines on the damage in the log", complaints, SHOW_TIMEOUT)
    print(f"   {len(found)} decoder line(s), e.g. {found[0].strip()!r}", flush=True)


def healthy_run(level):
    """The short healthy path (the grid, a camera's screen and back, a recording played a few
    seconds and left) with `log_level = level`, ended by closing the window."""
    return [
        (f"close the program and run it with log_level = {level}", run_with_log_level(level)),
        ("the grid", pictures()),
        ("double-click Front door", double_click(Target(video=0))),
        ("its picture", pictures(1)),
        ("Back", click(BACK)),
        ("the grid again", pictures()),
        ("swipe to the server's channels", swipe_on("left")),
        ("the server's group", see(Target(text=lambda t: t.startswith("Recorder")))),
        ("its channels show their pictures", pictures(1)),
        ("open Parking lot", double_click(Target(video=0))),
        ("its picture", pictures(1)),
        ("the playback button", click(Target(image="btn_single_playback.png"))),
        ("the time to play from", see(Target(text="Playback"))),
        ("play", click(Target(text="Playback"))),
        ("the recording plays at 1X", see(Target(text="1X"))),
        ("the recording's picture", pictures(1)),
        ("it plays on for a few seconds", plays_on(3)),
        ("Back", click(BACK)),
        ("the server's grid", see(GRID)),
        ("Escape to the grid", back_to_grid),
        ("swipe back to the cameras", swipe_on("right")),
        ("the cameras' group", see(CAMERAS)),
        ("the grid", pictures()),
        ("the window closed: the log holds no line", closed_with_a_silent_log),
        ("the grid again, the program run as before", pictures()),
    ]


def still_signed_in_on_grid(run):
    """The grid as it was before the question (no settings screen under it), still signed in."""
    def there():
        views = run.session.views()
        return (GRID.find(views) is not None and Target(name="signInButton", text="Sign out").find(views) is not None
                and Target(name="settingsButton", top=False).find(views) is None)
    wait_for("the grid, signed in, with no settings screen", there, SHOW_TIMEOUT)


RECORDER = Target(text=lambda t: t.startswith("Recorder"))
# Swipes into the video server's group per run: the page came up empty after about one swipe in
# four, so that eight find it nine times in ten in each window size.
RECORDER_SWIPES = 8


@functools.lru_cache(maxsize=None)
def channel_colours():
    """The video server's channels, by name: the colour of the band their pictures carry their
    name on (the run's own clips, testpeers/runpeers/server.py)."""
    sys.path.insert(0, os.path.join(ROOT, "testpeers"))
    from runpeers.server import CHANNELS  # noqa: E402 (the run's own clips)
    return {title: tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4)) for title, _location, colour in CHANNELS}


def name_bands(grab, view, colours):
    """The bands across the top part of a video view in any of `colours` (where a channel's
    picture shows its name on the band of its colour), by name, each as (x, y, w, h). A row belongs
    to a band when most of it is near the colour (the name's letters are not); a band is a few
    hundredths of the view's height at the least."""
    rows, every = {}, 3
    for row in range(view["y"], view["y"] + view["h"] * 2 // 5, every):
        pixels = grab.region(view["x"], row, view["w"], 1, step=6)
        for name, (r, g, b) in colours.items():
            near = sum(1 for p in pixels if abs(p[0] - r) <= 48 and abs(p[1] - g) <= 48 and abs(p[2] - b) <= 48)
            if near >= len(pixels) * 0.5:
                rows.setdefault(name, []).append(row)
                break
    return {name: (view["x"], found[0], view["w"], found[-1] - found[0] + every)
            for name, found in rows.items() if len(found) * every >= view["h"] * 0.06}


def channel_tiles(run):
    """The video server's channels on the screen now: by name, (tile, its name's band) for each
    channel whose picture shows on a tile; the views and the grab they were read from."""
    views = run.session.views()
    grab = run.session.grab()
    colours = channel_colours()
    found = {}
    for v in views.video_views():
        if v["top"] and looks_like_picture(grab.region(v["x"], v["y"], v["w"], v["h"], step=4)):
            for name, band in name_bands(grab, v, colours).items():
                found.setdefault(name, (v, band))
    return found, views, grab


def recorder_missing(run):
    """What the video server's group lacks of what it must show: its title, and for every channel
    a tile showing the channel's picture, with its name on the band of its colour. An empty list
    when it shows all of it."""
    found, views, _grab = channel_tiles(run)
    if RECORDER.find(views) is None:
        return ["the group's title"]
    return [f"{name}'s picture" for name in channel_colours() if name not in found]


def recorder_names_read(run):
    """Each channel's name read back from the band of its picture with tesseract; the names that
    do not read (at none of a few sizes), empty when every one does, and the grab they were read
    from."""
    found, _views, grab = channel_tiles(run)
    unread = []
    for name in channel_colours():
        if name not in found:
            unread.append(f"{name} (no tile)")
            continue
        readings = []
        for scale in (1, 2, 3):
            readings.append(read_text(grab, found[name][1], scale))
            if name.replace(" ", "").lower() in readings[-1].replace(" ", "").lower():
                break
        else:
            unread.append(f"{name} (band {found[name][1]} read as {readings})")
    return unread, grab


def swipes_into_recorder(count):
    """Swipes left from the cameras' last page into the video server's group `count` times, and
    back: each time the group must show every channel's name and picture, as choosing it from the
    group list does. Goes on after a swipe that showed less, so that the fault says how many of
    the swipes did."""
    title = "the Recorder after each swipe"

    def act(run):
        failed = []
        for i in range(1, count + 1):
            pictures()(run)
            swipe_on("left")(run)
            # The pointer rests where the swipe let go, over a tile's name as often as not: it goes
            # to the empty corner of the navigation bar, so that the names are read as a person
            # sees them, not through the cursor.
            run.session.xdotool("mousemove", "--sync", 1, 1)
            seen = {}

            def filled():
                seen["missing"] = recorder_missing(run)
                return not seen["missing"]
            try:
                wait_for("the Recorder's channels, each with its name and picture", filled, SHOW_TIMEOUT)
                # The names are read from the screen as it is now, and looked at again a moment
                # later when one does not read, as a person looks again; a grab where one did not
                # read is kept beside the screenshots.
                for look in range(3):
                    if look:
                        time.sleep(1.0)
                    unread, grab = recorder_names_read(run)
                    if not unread:
                        break
                    grab.save_png(os.path.join(run.session.out_dir, f"swipe-{i}-unread-{look + 1}.png"))
                    print(f"   swipe {i}, look {look + 1}: names not read: {', '.join(unread)}", flush=True)
            except Failed:
                unread = None
            if unread is None or unread:
                what = f"no {', no '.join(seen['missing'])}" if unread is None else f"names not read: {', '.join(unread)}"
                failed.append(f"swipe {i}: {what}")
                print(f"   swipe {i} into the Recorder: {what}", flush=True)
                run.look(title, f"swipe {i} (failed)")
            else:
                print(f"   swipe {i} into the Recorder", flush=True)
                run.look(title, f"swipe {i}")
            swipe_on("right")(run)
            try:
                see(CAMERAS)(run)
            except Failed as e:
                failed.append(f"swipe {i} back: {e}")
                break
        if failed:
            raise Failed(f"{len(failed)} of {count} swipes into the Recorder did not show its channels: "
                         + "; ".join(failed))
    return act

# --- the certificate pins lost --------------------------------------------------------------------
# Porch, added from the LAN list over HTTPS, is pinned at its first connection, and its pin lives
# in its encrypted record. Each way that record, or the keychain that opens it, can be lost is
# tried on the home as it was after that first connection, with an impostor holding Porch's HTTPS
# port with a certificate of its own (url_peer.py, which logs every connection and request): no
# request may reach the impostor, and the window must say what was lost.

CAMERA_LIST = "*+ConnectionInfoCollection.plist"


def camera_list_file(run):
    """Porch's record's file: the camera list of the user (no one signed in)."""
    found = [path for folder in run.session.home_folders()
             for path in glob.glob(os.path.join(folder, "**", CAMERA_LIST), recursive=True)]
    if len(found) != 1:
        raise Failed(f"not one camera list in the program's home: {found}")
    return found[0]


def note_of(path):
    """The store's note on a file: StoreChecks/<name>.check beside its Documents folder."""
    name = os.path.splitext(os.path.basename(path))[0]
    return os.path.join(os.path.dirname(os.path.dirname(path)), "StoreChecks", name + ".check")


def keychain_file(run):
    found = [path for folder in run.session.home_folders()
             for path in glob.glob(os.path.join(folder, "**", "keychain.dat"), recursive=True)]
    if len(found) != 1:
        raise Failed(f"not one keychain.dat in the program's home: {found}")
    return found[0]


def cut(path, count=48):
    with open(path, "r+b") as f:
        size = f.seek(0, os.SEEK_END)
        f.truncate(size - count)


def flip_bit(path):
    with open(path, "r+b") as f:
        size = f.seek(0, os.SEEK_END)
        f.seek(size // 2)
        byte = f.read(1)[0]
        f.seek(size // 2)
        f.write(bytes([byte ^ 0x04]))


def remove_with_note(run):
    path = camera_list_file(run)
    note = note_of(path)
    if not os.path.exists(note):
        raise Failed(f"the camera list has no note at {note}")
    os.remove(path)
    os.remove(note)


def remove_keeping_note(run):
    path = camera_list_file(run)
    if not os.path.exists(note_of(path)):
        raise Failed(f"the camera list has no note at {note_of(path)}")
    os.remove(path)


CAMERA_LIST_UNREADABLE = Target(text=lambda t: "camera list could not be read" in t)
CAMERA_LIST_MISSING = Target(text=lambda t: "saved camera list" in t and "is gone" in t)
KEYCHAIN_UNREADABLE = Target(text=lambda t: t.startswith("The keychain could not be read"))
PINS_LOST = Target(text=lambda t: t.startswith("The trusted certificates of saved cameras were lost"))

# Each way the pins may be lost: how the home is damaged (None: not at all, the impostor is
# simply refused) and what the window must say of it (None: nothing checked).
PIN_LOSSES = [
    ("nothing lost", None, CERTIFICATE_REFUSED),
    ("the camera list cut by 48 bytes", lambda run: cut(camera_list_file(run)), CAMERA_LIST_UNREADABLE),
    ("the camera list with one bit flipped", lambda run: flip_bit(camera_list_file(run)), CAMERA_LIST_UNREADABLE),
    # A deleted camera list takes the credentials with it; the window says that its file is gone.
    ("the camera list deleted, its note kept", remove_keeping_note, CAMERA_LIST_MISSING),
    ("the camera list deleted with its note", remove_with_note, CAMERA_LIST_MISSING),
    ("the keychain with one bit flipped", lambda run: flip_bit(keychain_file(run)), KEYCHAIN_UNREADABLE),
]


class Impostor:
    """url_peer.py on Porch's HTTPS port with a self-signed certificate of its own."""

    def __init__(self, run, port, name):
        session = run.session
        folder = os.path.join(session.work, "impostor")
        self.cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        if not os.path.exists(self.cert):
            os.makedirs(folder, mode=0o700, exist_ok=True)
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                            self.cert, "-days", "30", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True,
                           timeout=120)

        def free():
            probe = socket.socket()
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind(("127.0.0.1", port))
                return True
            except OSError:
                return False
            finally:
                probe.close()
        wait_for(f"Porch's port {port} to be free", free, 60)
        self.log = os.path.join(session.out_dir, f"impostor-{name}.out")
        self.child = session.spawn(["/usr/bin/python3", os.path.join(ROOT, "testpeers", "url_peer.py"), "--cert",
                                    self.cert, "--key", key, "--port", str(port), "--log-connections",
                                    "--lifetime", "1800"],
                                   stdout=open(self.log, "w"), stderr=open(self.log + ".err", "w"))
        self.session = session

        def ready():
            if self.child.poll() is not None:
                raise Failed("the impostor ended: " + open(self.log + ".err").read()[-2000:])
            return any(line.startswith("READY ") for line in self.lines())
        wait_for("the impostor", ready, 60)

    def lines(self):
        with open(self.log, errors="replace") as f:
            return [line.rstrip("\n") for line in f]

    def connections(self):
        return [line for line in self.lines() if line.startswith("CONNECTION ")]

    def requests(self):
        return [line for line in self.lines() if line.startswith("REQUEST ")]

    def stop(self):
        if self.child.poll() is None:
            os.killpg(self.child.pid, signal.SIGTERM)
        self.child.wait(timeout=60)
        self.session.children.remove(self.child)


def lose_pins(title, damage):
    """Closes the program, puts back its home as it was after Porch's first connection (kept aside
    the first time, when the peers stop: Porch goes away), damages it, puts the impostor on Porch's
    HTTPS port and runs the program alone on that home."""
    def act(run):
        session = run.session
        if run.impostor is not None:
            run.impostor.stop()
            run.impostor = None
        if session.app is not None:
            session.close_program()
        kept = os.path.join(session.work, "kept-home")
        if not os.path.exists(kept):
            session.stop_peers()
            for folder in session.home_folders():
                shutil.copytree(folder, os.path.join(kept, os.path.basename(folder)), symlinks=True)
        for folder in session.home_folders():
            shutil.rmtree(folder)
            shutil.copytree(os.path.join(kept, os.path.basename(folder)), folder, symlinks=True)
        if damage is not None:
            damage(run)
        run.impostor = Impostor(run, lan_camera(run, "Porch")["https_port"],
                                re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-"))
        run.pins_start = time.monotonic()
        session.start_program_again(seed=False)
        # The grid, or an alert over it.
        wait_for("the program's window", lambda: any(v.get("top") for v in session.views().all), SHOW_TIMEOUT)
    return act


def nothing_reaches_impostor(expect_refusal):
    """The impostor got no request at all (so no credentials). With the pins whole the program must
    have come to it and given the handshake up; with them lost it is watched for three times as
    long as that first attempt took (30 s at the least) from the program's start."""
    def check(run):
        impostor = run.impostor
        if expect_refusal:
            wait_for("the program to try Porch's port", impostor.connections, SHOW_TIMEOUT)
            run.pins_attempt = time.monotonic() - run.pins_start
            refused = [c for c in impostor.connections() if c.startswith("CONNECTION tls=failed")]
            if not refused:
                raise Failed(f"the program went through the impostor's handshake: {impostor.connections()}")
        else:
            window = max(30.0, 3 * (run.pins_attempt or SHOW_TIMEOUT / 3))
            time.sleep(max(0.0, run.pins_start + window - time.monotonic()))
        requests = impostor.requests()
        if requests:
            with_credentials = [r for r in requests if " auth=none " not in r]
            raise Failed(f"the impostor got {len(requests)} request(s), {len(with_credentials)} with credentials: "
                         + "; ".join(requests[:5]))
    return check


def close_alerts(run):
    """Closes the alerts one by one as a person does (each told in the output), so that the
    program goes on as it will after them."""
    for _ in range(6):
        views = run.session.views()
        ok = Target(text="OK").find(views)
        if ok is None:
            return
        texts = [v["text"] for v in views.all if v.get("top") and len(v.get("text") or "") > 40]
        print(f"   alert: {' | '.join(texts)!r}", flush=True)
        run.session.click(*centre(ok))
        run.settled()
    raise Failed("the alerts do not close")


def says(told, title):
    """The window shows `told`; when it does not, the fault says what the impostor got meanwhile
    (the journey ends there, and the wait was longer than the impostor's watch)."""
    def check(run):
        try:
            see(told)(run)
        except Failed as e:
            impostor = run.impostor
            raise Failed(f"nothing on the screen tells of it ({title}; {e}); meanwhile the impostor had "
                         f"{len(impostor.connections())} connection(s) and {len(impostor.requests())} request(s): "
                         + "; ".join(impostor.connections() + impostor.requests())[:600])
    return check


def porch_page(run):
    """The cameras' second page, where Porch was added after the run's six cameras."""
    to_cameras_page(2)(run)


def pins_lost_journey(title, damage, told):
    return (f"pins lost: {title}", [
        (f"close; the home of the first connection, {title}; the impostor up; run again", lose_pins(title, damage)),
        *([("Porch's page", porch_page)] if damage is None else []),
        *([("the window says what was lost", says(told, title))] if told is not None else []),
        ("the alerts closed", close_alerts),
        ("no request reaches the impostor", nothing_reaches_impostor(damage is None)),
    ])


PINS_JOURNEYS = [
    ("a camera added over HTTPS and pinned", [
        ("the add button", click(GRID)),
        ("the add screen", see(Target(text="Add from the LAN list"))),
        ("the LAN list", click(Target(text="Add from the LAN list"))),
        ("two cameras found", see(Target(text="LX-200"))),
        ("tick Porch", click(Target(text="LX-200"))),
        ("add", click(Target(name="addButton"))),
        ("the HTTPS question", see(Target(text="Yes"))),
        ("yes, HTTPS", click(Target(text="Yes"))),
        ("it needs a password", see(Target(text="Enter user name and password"))),
        ("enter them", click(Target(text="Enter user name and password"))),
        ("the credential screen", see(Target(name="usernameField"))),
        ("the user name", type_into(Target(name="usernameField"), lambda run: lan_camera(run, "Porch")["user"])),
        ("the password", type_into(Target(name="passwordField"), lambda run: lan_camera(run, "Porch")["password"])),
        ("apply", click(Target(name="applyButton"))),
        ("the grid", see(GRID)),
        ("Porch's page", porch_page),
        ("Porch's picture over HTTPS", cameras_page(2, 2, 1)),
    ]),
    *[pins_lost_journey(title, damage, told) for title, damage, told in PIN_LOSSES],
]


JOURNEYS = [
    ("first start", [
        ("the live grid", see(GRID)),
        ("every tile shows its camera", pictures()),
    ]),
    ("a camera's screen", [
        ("double-click Front door", double_click(Target(video=0))),
        ("its screen, titled", see(Target(text="Front door"))),
        ("shows the camera's picture", pictures(1)),
        ("Back", click(BACK)),
        ("the grid again", pictures()),
        ("double-click Lobby", double_click(Target(video=2))),
        ("its screen shows the picture", pictures(1)),
        ("Escape", key("Escape")),
        ("the grid again", pictures()),
    ]),
    ("snapshot", [
        ("open Office", double_click(Target(video=5))),
        ("its picture", pictures(1)),
        ("the snapshot button", click(Target(image="btn_single_camera.png"))),
        ("a picture saved", new_file("pictures/Orvisto/*.jpg")),
        ("the buttons are still there", see(Target(image="btn_single_camera.png"))),
        ("Back", click(BACK)),
        ("the grid", pictures()),
    ]),
    ("PTZ and a preset", [
        ("open Garage", double_click(Target(video=1))),
        ("its picture", pictures(1)),
        ("PTZ mode", click(Target(image="btn_single_ptz.png"))),
        ("the PTZ controls", see(Target(image="btn_single_ptz_center.png"))),
        ("wheel notches zoom the camera in and out", wheel_zooms_camera("Garage")),
        ("the presets", click(Target(image="PRESET"))),
        ("the preset list", see(Target(text="Gate|Yard"))),
        ("the preset Yard", click_item("Yard")),
        ("the list closes", gone(Target(text="Gate|Yard"))),
        ("the presets again", click(Target(image="PRESET"))),
        ("the preset list", see(Target(text="Gate|Yard"))),
        ("Escape closes the list", key("Escape")),
        ("the list closed", gone(Target(text="Gate|Yard"))),
        ("the camera's screen still", see(Target(image="btn_single_ptz_center.png"))),
        ("Back", click(BACK)),
        ("the grid", pictures()),
    ]),
    ("the picture below the bar", [
        ("open Front door", double_click(Target(video=0))),
        ("its picture", pictures(1)),
        ("the picture and its zoom overview below the bar", picture_clear_of_bar),
        ("a smaller window", resize(lambda run: run.session.width * 4 // 5, lambda run: run.session.height * 4 // 5)),
        ("the picture", pictures(1)),
        ("the picture and its zoom overview below the bar", picture_clear_of_bar),
        ("the whole window again", resize(lambda run: run.session.width, lambda run: run.session.height)),
        ("the picture", pictures(1)),
        ("the picture and its zoom overview below the bar", picture_clear_of_bar),
        ("Back", click(BACK)),
        ("the grid", pictures()),
    ]),
    ("the fisheye overview", [
        ("open Driveway", double_click(Target(video=4))),
        ("its picture", pictures(1)),
        ("the 1P view", click_item("1P")),
        ("its overview marks the panorama's ring", fisheye_overview("1P")),
        ("the 1R view", click_item("1R")),
        ("its overview marks the region's patch", fisheye_overview("1R")),
        ("the whole circle again", click_item("1O")),
        ("Back", click(BACK)),
        ("the grid", pictures()),
    ]),
    ("the stream settings", [
        ("open Front door", double_click(Target(video=0))),
        ("its picture", pictures(1)),
        ("the settings button", click(Target(image="btn_single_settings.png"))),
        ("the settings", see(Target(text="Resolution"))),
        ("the second stream", click_item("Stream 2")),
        ("the settings close", gone(Target(text="Resolution"))),
        ("the picture of the second stream", pictures(1)),
        ("the settings again", click(Target(image="btn_single_settings.png"))),
        ("the settings", see(Target(text="Resolution"))),
        ("Escape closes them", key("Escape")),
        ("the settings closed", gone(Target(text="Resolution"))),
        ("the camera's screen still", see(Target(image="btn_single_settings.png"))),
        ("Back", click(BACK)),
        ("the grid", pictures()),
    ]),
    ("the settings after the group list", [
        ("the group list button", click(Target(image="btn_device_list.png"))),
        ("the group list", see(Target(text="Reorder"))),
        ("Escape closes it", key("Escape")),
        ("the list closed", gone(Target(text="Reorder"))),
        ("open Garage", double_click(Target(video=1))),
        ("its picture", pictures(1)),
        ("the settings button", click(Target(image="btn_single_settings.png"))),
        ("the settings", see(Target(text="Resolution"))),
        ("every label of the settings readable", settings_readable(["Resolution", "Digital output", "DO 1", "DO 2"])),
        ("Escape closes them", key("Escape")),
        ("the settings closed", gone(Target(text="Resolution"))),
        ("Back", click(BACK)),
        ("the grid", pictures()),
    ]),
    ("talk to a camera that does not answer", [
        ("open Front door", double_click(Target(video=0))),
        ("its picture", pictures(1)),
        ("the talk button", click(Target(image="btn_single_talk.png"))),
        ("the call gives up and says so", see(TALK_FAILED, TALK_TIMEOUT)),
        ("OK", click(Target(text="OK"))),
        ("the talk button is still there", see(Target(image="btn_single_talk.png"))),
        ("Escape", key("Escape")),
        ("the grid", pictures()),
    ]),
    ("drag a tile", [
        ("drag Front door onto Garage", drag(Target(video=0), Target(video=1))),
        ("the grid with every picture", pictures()),
        ("the toolbar drawn", see(Target(text="Settings"))),
        ("drag it back", drag(Target(video=1), Target(video=0))),
        ("the grid with every picture", pictures()),
        ("drag Lobby to the favourites", drag_to_zone(Target(video=2), "favoriteButton")),
        ("the drag zone goes", gone(Target(name="favoriteButton"))),
        ("the toolbar drawn again", see(Target(text="Settings"))),
        ("the grid still whole", pictures()),
    ]),
    ("the Recorder after each swipe", [
        ("the grid", pictures()),
        (f"{RECORDER_SWIPES} swipes into the Recorder, each showing its channels' names and pictures",
         swipes_into_recorder(RECORDER_SWIPES)),
        ("the cameras' grid again", pictures()),
    ]),
    ("playback from a video server", [
        ("swipe to the server's channels", swipe_on("left")),
        ("the server's group", see(Target(text=lambda t: t.startswith("Recorder")))),
        ("its channels show their pictures", pictures(1)),
        ("open Parking lot", double_click(Target(video=0))),
        ("its picture", pictures(1)),
        ("the playback button", click(Target(image="btn_single_playback.png"))),
        ("the time to play from", see(Target(text="Playback"))),
        ("play", click(Target(text="Playback"))),
        ("the recording plays at 1X", see(Target(text="1X"))),
        ("the recording's picture", pictures(1)),
        ("faster", click(Target(text=">>"))),
        ("2X", see(Target(text="2X"))),
        ("faster again", click(Target(text=">>"))),
        ("4X", see(Target(text="4X"))),
        ("faster again", click(Target(text=">>"))),
        ("8X", see(Target(text="8X"))),
        ("faster again", click(Target(text=">>"))),
        ("16X", see(Target(text="16X"))),
        ("the time shown is the picture's own", label_matches_picture("Parking lot", speed=16)),
        ("pause", click(Target(text="||"))),
        ("paused", see(Target(text=">"))),
        ("the time shown is still the picture's own", label_matches_picture("Parking lot", speed=0)),
        *live_from_playback(),
        *[step for _ in range(2) for step in [
            ("the playback button", click(Target(image="btn_single_playback.png"))),
            ("the time to play from", see(Target(text="Playback"))),
            ("play", click(Target(text="Playback"))),
            ("the recording plays at 1X", see(Target(text="1X"))),
            *live_from_playback()]],
        ("the playback button", click(Target(image="btn_single_playback.png"))),
        ("the time to play from", see(Target(text="Playback"))),
        ("play", click(Target(text="Playback"))),
        ("the recording plays at 1X", see(Target(text="1X"))),
        ("Back", click(BACK)),
        ("the server's grid", see(GRID)),
        ("Escape to the grid", back_to_grid),
        ("swipe back to the cameras", swipe_on("right")),
        ("the cameras' group", see(CAMERAS)),
        ("the grid", pictures()),
    ]),
    ("the recording below the bar", [
        ("swipe to the server's channels", swipe_on("left")),
        ("the server's group", see(Target(text=lambda t: t.startswith("Recorder")))),
        ("its channels show their pictures", pictures(1)),
        ("open Parking lot", double_click(Target(video=0))),
        ("its picture", pictures(1)),
        ("the playback button", click(Target(image="btn_single_playback.png"))),
        ("the time to play from", see(Target(text="Playback"))),
        ("play", click(Target(text="Playback"))),
        ("the recording plays at 1X", see(Target(text="1X"))),
        ("the recording's picture", pictures(1)),
        ("the recording below the bar", recording_clear_of_bar),
        ("a smaller window", resize(lambda run: run.session.width * 4 // 5, lambda run: run.session.height * 4 // 5)),
        ("the recording's picture", pictures(1)),
        ("the recording below the bar", recording_clear_of_bar),
        ("the whole window again", resize(lambda run: run.session.width, lambda run: run.session.height)),
        ("the recording's picture", pictures(1)),
        ("the recording below the bar", recording_clear_of_bar),
        ("Back", click(BACK)),
        ("the server's grid", see(GRID)),
        ("Escape to the grid", back_to_grid),
        ("swipe back to the cameras", swipe_on("right")),
        ("the cameras' group", see(CAMERAS)),
        ("the grid", pictures()),
    ]),
    ("a healthy run logs no failure", healthy_run("error")),
    ("a run with the log off logs nothing", healthy_run("off")),
    ("a lossy network with the log off logs nothing", [
        ("the grid", pictures()),
        ("the lossy cameras' damage said in the log", decoder_complaints_logged),
        ("close the program and run it with log_level = off", run_with_log_level("off")),
        ("the grid", pictures()),
        ("double-click Front door", double_click(Target(video=0))),
        ("its picture", pictures(1)),
        ("it plays on a while", lambda run: time.sleep(LOSSY_WATCH)),
        ("Back", click(BACK)),
        ("the grid again", pictures()),
        ("the window closed: the log holds no line", closed_with_a_silent_log),
    ]),
    ("add by address", [
        ("the add button", click(GRID)),
        ("the add screen", see(Target(text="Add a device by address"))),
        ("add by address", click(Target(text="Add a device by address"))),
        ("the form", see(Target(name="addressField"))),
        ("a camera", click_item("CAMERA")),
        ("its address", type_into(Target(name="addressField"), "127.0.0.1")),
        ("its port", type_into(Target(name="portField"), lambda run: str(lan_camera(run, "Workshop")["http_port"]))),
        ("add", click(Target(text="Add", below=300))),
        ("added", see(Target(text="Go to live view"))),
        ("to the live view", click(Target(text="Go to live view"))),
        ("the grid", see(GRID)),
        ("every camera's picture", pictures()),
    ]),
    ("add from the LAN list with a password", [
        ("the add button", click(GRID)),
        ("the add screen", see(Target(text="Add from the LAN list"))),
        ("the LAN list", click(Target(text="Add from the LAN list"))),
        ("two cameras found", see(Target(text="LX-200"))),
        ("tick the camera that asks for a password", click(Target(text="LX-200"))),
        ("add", click(Target(name="addButton"))),
        ("the HTTPS question", see(Target(text="No"))),
        ("no", click(Target(text="No"))),
        ("it needs a password", see(Target(text="Enter user name and password"))),
        ("enter them", click(Target(text="Enter user name and password"))),
        ("the credential screen", see(Target(name="usernameField"))),
        ("the user name", type_into(Target(name="usernameField"), lambda run: lan_camera(run, "Porch")["user"])),
        ("the password", type_into(Target(name="passwordField"), lambda run: lan_camera(run, "Porch")["password"])),
        ("apply", click(Target(name="applyButton"))),
        ("the grid", see(GRID)),
        ("every tile of the page shows its picture, the new camera too", pictures(2)),
    ]),
    ("Escape on the app settings", [
        ("Settings", click(Target(name="aboutButton"))),
        ("the settings", see(Target(name="settingsButton"))),
        ("App settings", click(Target(name="settingsButton"))),
        ("the app settings", see(Target(name=STREAMING_SWITCH))),
        ("Escape closes them", key("Escape")),
        ("the settings again", gone(Target(name=STREAMING_SWITCH))),
        ("the settings shown", see(Target(name="settingsButton"))),
        ("Escape", key("Escape")),
        ("the grid", pictures()),
    ]),
    ("sign in and out", [
        ("sign in", click(Target(name="signInButton"))),
        ("the sign-in screen", see(Target(text="Create account"))),
        ("Escape leaves it", key("Escape")),
        ("the grid", see(GRID)),
        ("sign in", click(Target(name="signInButton"))),
        ("the e-mail", type_into(Target(text="name@example.com"), "owner@example.com")),
        ("the password", type_into(Target(text="Password"), "camera123")),
        ("sign in", click(Target(text="Sign in", below=200))),
        ("the account's cameras", see(Target(name="signInButton", text="Sign out"))),
        ("the account's camera shows its picture", pictures(1, SHOW_TIMEOUT * 2)),
        *[step for leave in (("Cancel", click(Target(text="Cancel"))), ("Escape", key("Escape"))) for step in [
            ("sign out", click(Target(name="signInButton"))),
            ("the question", see(Target(text="Sign out and keep the password"))),
            leave,
            ("the question gone", gone(Target(text="Sign out and keep the password"))),
            ("still signed in, on the grid", still_signed_in_on_grid)]],
        ("sign out", click(Target(name="signInButton"))),
        ("the question", see(Target(text="Sign out and keep the password"))),
        ("sign out, keeping the password", click(Target(text="Sign out and keep the password"))),
        ("the local cameras back", see(Target(name="signInButton", text="Sign in"))),
        ("each showing its picture", pictures()),
    ]),
    ("the cameras kept after a restart", [
        ("the cameras' first page", first_cameras_page),
        ("every picture", pictures()),
        ("Office to the bin", bin_tile(5)),
        ("Office gone", cameras_page(1, 2, 5)),
        ("close the program and run it again", restart),
        ("the grid", see(GRID)),
        ("the cameras' first page", first_cameras_page),
        ("Office still gone", cameras_page(1, 2, 5)),
        ("the next page", to_cameras_page(2)),
        ("the added cameras still there", cameras_page(2, 2, 2)),
    ]),
    # Workshop was added by address (over HTTP) and Porch from the LAN list over HTTP; Porch goes
    # to the bin and comes back from the LAN list over HTTPS, into Office's empty place. The peers then stop with the window
    # and start again as the next scripts/run starts them, on their ports of before and then on
    # new ones: both cameras play after each start.
    ("the added cameras play after the peers start again", [
        ("the cameras' first page", first_cameras_page),
        ("the next page", to_cameras_page(2)),
        ("the added cameras", cameras_page(2, 2, 2)),
        ("Porch to the bin", bin_tile(1)),
        ("Workshop alone", cameras_page(2, 2, 1)),
        ("the add button", click(GRID)),
        ("the add screen", see(Target(text="Add from the LAN list"))),
        ("the LAN list", click(Target(text="Add from the LAN list"))),
        ("two cameras found", see(Target(text="LX-200"))),
        ("tick Porch", click(Target(text="LX-200"))),
        ("add", click(Target(name="addButton"))),
        ("the HTTPS question", see(Target(text="Yes"))),
        ("yes, HTTPS", click(Target(text="Yes"))),
        ("it needs a password", see(Target(text="Enter user name and password"))),
        ("enter them", click(Target(text="Enter user name and password"))),
        ("the credential screen", see(Target(name="usernameField"))),
        ("the user name", type_into(Target(name="usernameField"), lambda run: lan_camera(run, "Porch")["user"])),
        ("the password", type_into(Target(name="passwordField"), lambda run: lan_camera(run, "Porch")["password"])),
        ("apply", click(Target(name="applyButton"))),
        ("the grid", see(GRID)),
        ("Porch on the first page and Workshop on the second play", added_cameras_play),
        ("close; the peers start again on their ports; run again", restart_with_peers(keep_ports=True)),
        ("both added cameras play", added_cameras_play),
        ("close; the peers start again on new ports; run again", restart_with_peers(keep_ports=False)),
        ("both added cameras play", added_cameras_play),
    ]),
    # Last: these stop the run's peers.
    *PINS_JOURNEYS,
]


# The journeys in groups, each run in a session of its own (its own display, sound server, peers
# and home, from a first start), so that the groups can run as separate tests side by side. A
# journey that relies on what an earlier one left (cameras added, the user's cameras kept over a
# restart) is in that journey's group, after it; the journeys that begin from the first start's
# grid (one page of cameras, the video server's group next) may be in any group. In JOURNEYS'
# order, in one session, they pass as well (--only with every title).
GROUPS = [
    ("camera", ["first start", "a camera's screen", "snapshot", "PTZ and a preset", "the picture below the bar",
                "the fisheye overview"]),
    ("settings", ["the stream settings", "the settings after the group list", "talk to a camera that does not answer",
                  "drag a tile", "Escape on the app settings", "sign in and out"]),
    # Each swipe that shows the page without its channels waits out SHOW_TIMEOUT, so the swipes
    # have a group (and a time limit) of their own.
    ("swipes", ["the Recorder after each swipe"]),
    ("recorder", ["playback from a video server", "the recording below the bar"]),
    ("quiet", ["a healthy run logs no failure", "a run with the log off logs nothing"]),
    ("lossy", ["a lossy network with the log off logs nothing"]),
    ("adding", ["add by address", "add from the LAN list with a password", "the cameras kept after a restart",
                "the added cameras play after the peers start again"]),
    ("pins", [title for title, _steps in PINS_JOURNEYS]),
]

# The peers of a group's session, when not the whole run's: the pins' journeys need the LAN
# cameras, and the seeded cameras for a seed.
GROUP_PEERS = {"pins": "cameras,lan", "lossy": "cameras"}
# More of run_peers.py's options for a group's peers: the lossy group's cameras lose packets.
GROUP_PEER_OPTIONS = {"lossy": ["--camera-loss", str(LOSSY_PERCENT)]}


def _check_groups():
    """Every journey in exactly one group, in JOURNEYS' order within it: a journey left out of
    every group would never run as a test."""
    titles = [title for title, _steps in JOURNEYS]
    grouped = [title for _name, members in GROUPS for title in members]
    if sorted(grouped) != sorted(titles):
        raise SystemExit(f"journeys.py: journeys not in exactly one group: {sorted(set(titles) ^ set(grouped))} "
                         f"or repeated: {sorted(t for t in set(grouped) if grouped.count(t) > 1)}")
    for name, members in GROUPS:
        if members != sorted(members, key=titles.index):
            raise SystemExit(f"journeys.py: the group {name} does not list its journeys in JOURNEYS' order")


_check_groups()

class Run:
    def __init__(self, session, out_dir, strings):
        self.session = session
        self.out_dir = out_dir
        self.strings = strings
        self.faults = []
        self.files_seen = {}
        self.shot = 0
        self.binned = None  # where the tile moved to the bin was
        self.recordings = {}  # the channels' recording clips, decoded when first needed
        self.overviews = {}  # the fisheye overviews seen, by view type: their frame and marked pixels
        self.log_from = 0  # where the current start's lines begin in the program's log
        self.impostor = None  # the peer on Porch's HTTPS port, once the pins' journeys put it there
        self.pins_start = None  # when the program last started on a home with its pins at stake
        self.pins_attempt = None  # how long it took then to come to the impostor with its pins whole

    def settled(self):
        """Waits until nothing on the screen moves (a push, a fade, a popover growing): no
        animation under way and two descriptions in a row with every view in the same place."""
        def places():
            views = self.session.views()
            return views.animating, [(v["class"], v["x"], v["y"], v["w"], v["h"]) for v in views.all]
        previous = places()

        def same():
            nonlocal previous
            time.sleep(0.25)
            now = places()
            steady, previous = now == previous and now[0] == 0, now
            return steady
        wait_for("the screen to settle", same, 60)

    def look(self, journey, step):
        """Grabs the screen after a step, once it has settled, and checks what a person would see
        on it."""
        self.settled()
        self.shot += 1
        name = f"{self.shot:03d}-{journey}-{step}".replace(" ", "_").replace("/", "_")[:80] + ".png"
        faults = []
        # The display can lag the window's own state by a frame or two (a screen taken off just
        # before its last picture reached the display): a fault must still be there a moment
        # later, as a person would see it.
        for _attempt in range(2):
            if faults:
                time.sleep(1.0)
                self.settled()
            views = self.session.views()
            grab = self.session.grab()
            faults = screen_faults(grab, views, self.strings)
            if not faults:
                break
        grab.save_png(os.path.join(self.out_dir, name))
        self.faults.extend(f"{name}: {fault}" for fault in faults)

    def journey(self, title, steps):
        print(f"== {title}", flush=True)
        begun = time.monotonic()
        for label, action in steps:
            try:
                action(self)
            except Failed as e:
                self.faults.append(f"{title} / {label}: {e}")
                print(f"   FAILED {label}: {e}", flush=True)
                self.look(title, label + " (failed)")
                try:
                    back_to_cameras(self)
                except Failed as lost:
                    print(f"   (not back on the cameras' grid: {lost})", flush=True)
                return
            print(f"   {label}", flush=True)
            self.look(title, label)
        print(f"   ({time.monotonic() - begun:.0f} s)", flush=True)


def group_of(title):
    return next(name for name, titles in GROUPS if title in titles)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program")
    parser.add_argument("--runseed")
    parser.add_argument("--size", default="1280x800")
    parser.add_argument("--out")
    parser.add_argument("--group", default="", help="the journeys of one group (--list-groups names them)")
    parser.add_argument("--only", default="", help="these journeys (by title, comma-separated), in one session")
    parser.add_argument("--list-groups", action="store_true", help="the groups' names, one a line, and stop")
    args = parser.parse_args()
    if args.list_groups:
        print("\n".join(name for name, _titles in GROUPS))
        return 0
    for needed in ("program", "runseed", "out"):
        if not getattr(args, needed):
            parser.error(f"--{needed} is required")
    titles = [title for title, _steps in JOURNEYS]
    wanted = [t for t in args.only.split(",") if t]
    unknown = [t for t in wanted if t not in titles]
    if args.group and args.group not in (name for name, _titles in GROUPS):
        unknown.append(f"group {args.group}")
    if unknown:
        parser.error("no such journey or group: " + ", ".join(unknown))
    chosen = [j for j in JOURNEYS if (not wanted or j[0] in wanted) and (not args.group or group_of(j[0]) == args.group)]
    width, height = (int(n) for n in args.size.split("x"))
    os.makedirs(args.out, exist_ok=True)
    for old in glob.glob(os.path.join(args.out, "*.png")):
        os.remove(old)
    strings = StringTable([os.path.join(ROOT, path) for path in STRING_TABLES])
    chosen_groups = {group_of(title) for title, _steps in chosen}
    optioned = chosen_groups & set(GROUP_PEER_OPTIONS)
    if optioned and len(chosen_groups) > 1:
        parser.error(f"the group {sorted(optioned)[0]} runs on peers of its own: choose it alone (--group)")
    peer_groups = {GROUP_PEERS.get(group) for group in chosen_groups}
    peer_options = GROUP_PEER_OPTIONS.get(next(iter(chosen_groups)), []) if len(chosen_groups) == 1 else []
    if len(peer_groups) == 1 and None not in peer_groups:
        session = Session(args.program, args.runseed, width, height, args.out, groups=peer_groups.pop(),
                          peer_options=peer_options)
    else:
        session = Session(args.program, args.runseed, width, height, args.out)
    run = Run(session, args.out, strings)
    begun = time.monotonic()
    try:
        session.start()
        # A person acts once the window shows its grid; a journey chosen with --only that begins
        # with a swipe would otherwise swipe over a display whose window is not up yet.
        wait_for("the live grid", lambda: GRID.find(session.views()), SHOW_TIMEOUT)
        print(f"(the program's grid up after {time.monotonic() - begun:.0f} s)", flush=True)
        for title, steps in chosen:
            run.journey(title, steps)
    except Failed as e:
        run.faults.append(str(e))
    except Exception:
        run.faults.append(traceback.format_exc())
    finally:
        session.stop()
    log = open(session.log_path, errors="replace").read() if os.path.exists(session.log_path) else ""
    for warning in ("Painter not active", "QWidgetEffectSourcePrivate::pixmap"):
        count = log.count(warning)
        if count:
            run.faults.append(f'the program logged "{warning}" {count} times')
    with open(os.path.join(args.out, "report.txt"), "w") as report:
        report.write("\n".join(run.faults) + "\n")
    took = f"{time.monotonic() - begun:.0f} s"
    if run.faults:
        print(f"{len(run.faults)} fault(s) seen in {took}; screenshots in {args.out}:", file=sys.stderr)
        for fault in run.faults:
            print("  " + fault, file=sys.stderr)
        return 1
    print(f"every journey passed in {took}; screenshots in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
