"""The groups of peers a demonstration run starts, in order; each module has start(ctx)."""

from . import cameras, portal, rolling, server, support, talk, lan  # noqa: F401

# Cameras first: the SIP side and the video server name the RTSP peer the cameras start.
GROUPS = [
    ("portal", portal),
    ("support", support),
    ("cameras", cameras),
    ("server", server),
    ("talk", talk),
    ("lan", lan),
    ("rolling", rolling),
]
