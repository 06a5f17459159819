"""The view of a PTZ test camera: where in its larger scene the camera looks, what its PTZ
commands and presets do to that, and the state of its digital outputs.

The camera's CGI (cgi_camera.py --control-file) keeps the state and writes it to a small JSON
file at every change; the RTSP peer that streams the camera (rtsp_server.py --camera-control)
reads the file and crops its scene and stamps its frames by it. So the picture a client sees
follows the commands the client sent to the CGI, as a real camera's does.

The state: the view's centre (x, y, each a share of the scene's width and height, 0 to 1), its
zoom step (an index into ZOOM_WIDTHS: the view's width as a share of the scene's, its height
likewise) and the outputs (bit i set: output i high; setdo.cgi's do<i> counts from 0).
"""

import json
import os

# The scene is this many times the picture's size; the views cover a share of it, wide to tele.
SCENE_SCALE = 2
ZOOM_WIDTHS = (1.0, 0.75, 0.5, 0.35, 0.25)
# One pan or tilt step moves the view by this share of the scene.
PAN_STEP = 0.125
HOME = {"x": 0.5, "y": 0.5, "zoom": 2}
# The presets the parameter answer names (camctrl_c0_preset_i*_name), each where the scene's
# label of the same name is (see rtsp_server.py's PTZ scene): just outside the home view, so
# that the labels show only when the camera turns towards them.
PRESETS = {
    "Gate": {"x": 0.2, "y": 0.22, "zoom": 3},
    "Yard": {"x": 0.8, "y": 0.78, "zoom": 3},
}
MAX_OUTPUTS = 4  # what a frame header carries


def initial_state():
    return dict(HOME, outputs=0)


def clamped(state):
    """The state with its zoom step in range and its view inside the scene."""
    zoom = min(max(int(state.get("zoom", HOME["zoom"])), 0), len(ZOOM_WIDTHS) - 1)
    half = ZOOM_WIDTHS[zoom] / 2
    out = dict(state, zoom=zoom)
    for key in ("x", "y"):
        out[key] = min(max(float(state.get(key, HOME[key])), half), 1 - half)
    out["outputs"] = int(state.get("outputs", 0)) & ((1 << MAX_OUTPUTS) - 1)
    return out


def move(state, move=None, zoom=None):
    """The state after camctrl.cgi's move (left, right, up, down, home) and zoom (tele, wide);
    None when neither is one of those."""
    out = dict(state)
    if move == "home":
        out.update(HOME)
    elif move in ("left", "right"):
        out["x"] = state["x"] + (PAN_STEP if move == "right" else -PAN_STEP)
    elif move in ("up", "down"):
        out["y"] = state["y"] + (PAN_STEP if move == "down" else -PAN_STEP)
    elif move is not None:
        return None
    if zoom in ("tele", "wide"):
        out["zoom"] = state["zoom"] + (1 if zoom == "tele" else -1)
    elif zoom is not None:
        return None
    if move is None and zoom is None:
        return None
    return clamped(out)


def recall(state, name):
    """The state after recall.cgi of a preset name; None for a name with no preset."""
    preset = PRESETS.get(name)
    return None if preset is None else clamped(dict(state, **preset))


def set_output(state, index, high):
    if not 0 <= index < MAX_OUTPUTS:
        return None
    bit = 1 << index
    return dict(state, outputs=(state["outputs"] | bit) if high else (state["outputs"] & ~bit))


def crop(state, scene_width, scene_height):
    """(left, top, width, height) of the view in scene pixels, even numbers (whole chroma
    samples of I420)."""
    share = ZOOM_WIDTHS[state["zoom"]]
    width = min(scene_width, max(2, int(round(scene_width * share / 2)) * 2))
    height = min(scene_height, max(2, int(round(scene_height * share / 2)) * 2))
    left = int(round((state["x"] * scene_width - width / 2) / 2)) * 2
    top = int(round((state["y"] * scene_height - height / 2) / 2)) * 2
    return (min(max(left, 0), scene_width - width), min(max(top, 0), scene_height - height), width, height)


def write(path, state):
    """Replaces the file whole, so a reader never sees half of it."""
    tmp = f"{path}.{os.getpid()}.tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(state, f)
    os.replace(tmp, path)


def read(path):
    """The state in the file; None when it is missing or unreadable."""
    try:
        with open(path, encoding="utf-8") as f:
            return clamped(json.load(f))
    except (OSError, ValueError, TypeError, AttributeError):
        return None
