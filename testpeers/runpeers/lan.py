"""The LAN: a responder to the LAN search (lan_camera.py) announcing two more cameras, each a
camera CGI (cgi_camera.py) with a named, moving picture from an RTSP peer of this group. One
asks for no password, the other for the credentials the table prints. They are not seeded: the
search finds them and the add screen adds them (through the credential screen for the second)."""

import json
import os
import urllib.parse

# The credentials of the camera that asks for them; printed in the table for the person trying.
LOCKED_USER = "admin"
LOCKED_PASSWORD = "porch2468"

# The LAN list shows a row by address and model, and both cameras answer on 127.0.0.1, so their
# models tell them apart; the firmware carries a tag the list shows. The MAC is also the cloud
# device ID the reply names.
CAMERAS = [
    {"key": "open", "name": "Workshop", "auth": "none", "mac": "02AB00000011", "model": "LX-100",
     "pattern": "gradient"},
    {"key": "locked", "name": "Porch", "auth": "digest", "mac": "02AB00000012", "model": "LX-200",
     "pattern": "spokes"},
]
FIRMWARE = "LX-QNTR-0102a"
SIZE = "640x360"

# The setting the program would read to aim its LAN search at the responder ("host:port");
# without it the search goes to the LAN's broadcast address and port 10000.
SEARCH_SETTING = "lan_search_address"


def mount(camera):
    return "camera/" + urllib.parse.quote(camera["name"], safe="")


def start(ctx):
    argv = [ctx.script("rtsp_server.py"), "--lifetime", "0"]
    for camera in CAMERAS:
        argv += ["--camera", f"{camera['name']}=video:h264,audio:none,size:{SIZE},pattern:{camera['pattern']}"]
    rtsp = ctx.start("lan_rtsp", argv)

    # Added with HTTPS on, a camera is asked over its HTTPS port and streams through the RTSP
    # tunnel there, which its CGI relays to the RTSP peer.
    cert, key = ctx.kept_certificate("lan-tls", "the LAN cameras")
    devices = []
    facts = []
    for camera in CAMERAS:
        asks = camera["auth"] != "none"
        argv = [ctx.script("cgi_camera.py"), "--lifetime", "0", "--auth", camera["auth"],
                "--name", camera["name"], "--model", camera["model"], "--resolution", SIZE,
                "--rtsp-port", str(rtsp.port), "--rtsp-mount", mount(camera), "--cert", cert, "--key", key]
        if asks:
            argv += ["--user", LOCKED_USER, "--password", LOCKED_PASSWORD]
        # Like a real camera it keeps its ports from run to run where they are free.
        cgi = ctx.start(f"lan_{camera['key']}", argv, port_options={"port": "--port", "https": "--https-port"})
        https = int(cgi.value("HTTPS").split()[0])
        devices.append({"from": "127.0.0.1", "mac": camera["mac"], "http": cgi.port, "https": https,
                        "model": camera["model"], "firmware": FIRMWARE, "id": camera["mac"]})
        facts.append({"name": camera["name"], "model": camera["model"], "ip": "127.0.0.1",
                      "http_port": cgi.port, "https_port": https, "mac": camera["mac"].lower(),
                      "device_id": camera["mac"], "asks_password": asks,
                      "user": LOCKED_USER if asks else "", "password": LOCKED_PASSWORD if asks else "",
                      "url": f"rtsp://127.0.0.1:{rtsp.port}/{mount(camera)}"})

    scenario = os.path.join(ctx.dir, "lan_scenario.json")
    with open(scenario, "w", encoding="utf-8") as f:
        json.dump({"devices": devices}, f, indent=1)
    responder = ctx.start("lan_search", [ctx.script("lan_camera.py"), "--scenario", scenario, "--lifetime", "0"],
                          proto="udp")
    ctx.config[SEARCH_SETTING] = f"127.0.0.1:{responder.port}"
    ctx.describe("lan", search_address="127.0.0.1", search_port=responder.port, setting=SEARCH_SETTING,
                 scenario=scenario, cameras=facts)

    ctx.row("LAN search", f"udp 127.0.0.1:{responder.port}",
            "+ > Add from the LAN list: two cameras on 127.0.0.1, "
            + " and ".join(f"{c['name']} ({c['model']})" for c in facts))
    for c in facts:
        address = f"http://127.0.0.1:{c['http_port']}"
        if c["asks_password"]:
            ctx.row(f"LAN camera {c['name']}", address,
                    f"{c['model']}: asks for a password, {c['user']} / {c['password']} on the credential screen")
        else:
            ctx.row(f"LAN camera {c['name']}", address, f"{c['model']}: no password, added at once")
