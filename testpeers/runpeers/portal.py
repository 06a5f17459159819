"""The cloud portal: testpeers/portal_server.py under the test CA; it accepts any sign-up and
sign-in, and its camera list holds the account's one cloud camera.

Leaves for later groups: ctx.shared["cloud_cameras"], the account's cameras (name, device ID,
the password the list gives, and what streams them), which the cameras group streams from its
RTSP peer and the rolling group puts on their LAN route.
"""

import json
import os

# The account's cloud camera. Its device ID is a cloud camera's (12 hexadecimal digits); the
# portal hands out its password, and the program reaches it as the configured cloud device user.
CLOUD_CAMERAS = [
    {"name": "Gatehouse", "id": "02AB0000A001", "password": "gate2024", "video": "h264", "audio": "none",
     "size": (640, 360), "pattern": "circular"},
]


def script():
    """The portal's answers: a session cookie at sign-in, and the account's cameras in every
    camera list; every other service answers {"Status":0}."""
    listed = [{"CameraID": c["id"], "Password": c["password"]} for c in CLOUD_CAMERAS]
    return {
        "Login": [{"body": {"Status": 0}, "set_cookie": True}],
        "QueryCamera": [{"body": {"Status": 0, "CameraInfo": listed}}],
    }


def start(ctx):
    ca_dir = ctx.ca_dir
    os.makedirs(ca_dir, mode=0o700, exist_ok=True)
    text = json.dumps(script())
    # A copy for whoever reads the run's folder; the peer takes the same text as its argument.
    path = os.path.join(ctx.dir, "portal_script.json")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(json.dumps(script(), indent=1) + "\n")
    portal = ctx.start("portal", [ctx.script("portal_server.py"), "--ca-dir", ca_dir, "--script", text,
                                  "--lifetime", "0"])
    url = f"https://127.0.0.1:{portal.port}"
    ctx.config["portal_server_url"] = url
    ctx.config["portal_ca_file"] = portal.value("CA")
    ctx.shared["portal"] = portal
    ctx.shared["cloud_cameras"] = CLOUD_CAMERAS
    ctx.describe("portal", url=url, ca=portal.value("CA"), script=path,
                 cloud_cameras=[{"id": c["id"], "name": c["name"], "password": c["password"]}
                                for c in CLOUD_CAMERAS])
    ctx.row("cloud portal", url, "Sign in with any e-mail and a password of 8-16 characters, e.g. owner@example.com / camera123")
