"""The run's cameras: named, moving test pictures with a running clock, each behind a CGI camera
of its own that the application reaches through its record.

One RTSP peer (rtsp_server.py) streams the RTSP cameras at /camera/<name>; one MJPEG server push
peer (mjpeg_server.py) makes the MJPEG camera's pictures, which that camera's CGI relays from its
own port as a camera of that kind serves them. The mix covers what the application plays: H.264
and H.265 over RTSP, MJPEG over HTTP, AAC and G.711 sound, a PTZ camera with presets and a
fisheye camera whose stream carries its lens record. The PTZ camera's picture is a view of a
larger scene that pans, tilts, zooms and jumps to its presets as its CGI is told, and its frames
carry its digital outputs as last set (rtsp_server.py --camera-control).

Leaves for later groups: ctx.shared["rtsp_port"] (the RTSP peer), ctx.shared["cgi_cameras"]
((name, device ID) of every camera) and ctx.shared["sip_ports"] (device ID -> the UDP port its
CGI names as its SIP port, picked here, for the SIP side to bind).
"""

import os
import urllib.parse

from .context import peerlib

USER = "admin"
PASSWORD = "cam secret"

# name, device ID, what streams it, what to try. "video": h264, h265 or mjpeg; "audio": none,
# aac, pcmu or pcma; "lens": a fisheye's mount; "ptz": the PTZ capability its CGI reports.
CAMERAS = [
    {"name": "Front door", "id": "RUNCAMERA000001", "video": "h264", "audio": "aac", "size": (640, 360),
     "pattern": "smpte", "try": "H.264 with AAC sound: open it for the picture and its ticking"},
    {"name": "Garage", "id": "RUNCAMERA000002", "video": "h264", "audio": "none", "size": (640, 360),
     "pattern": "smpte-rp-219", "ptz": 28, "try": "PTZ: pan, tilt, zoom, home and the presets Gate and Yard"},
    {"name": "Lobby", "id": "RUNCAMERA000003", "video": "h265", "audio": "pcmu", "size": (640, 360),
     "pattern": "ball", "try": "H.265 with G.711 PCMU sound (a 440 Hz tone)"},
    {"name": "Backyard", "id": "RUNCAMERA000004", "video": "mjpeg", "audio": "none", "size": (640, 480),
     "try": "MJPEG server push over HTTP"},
    {"name": "Driveway", "id": "RUNCAMERA000005", "video": "h264", "audio": "none", "size": (480, 480),
     "pattern": "pinwheel", "lens": "ceiling", "model": "QNTR-FE200",
     "try": "fisheye (ceiling mount): dewarping and its view modes on the camera's screen"},
    {"name": "Office", "id": "RUNCAMERA000006", "video": "h264", "audio": "pcma", "size": (480, 360),
     "pattern": "smpte75", "try": "H.264 with G.711 PCMA sound (a 440 Hz tone), a 4:3 picture"},
]

MJPEG_FPS = 10
# How a camera CGI is told its ports (plain HTTP, HTTPS).
CGI_PORT_OPTIONS = {"port": "--port", "https": "--https-port"}


def camera_option(camera, fps, loss=0):
    """The RTSP peer's --camera value of an RTSP camera; `loss` (a percentage of packets) is
    given to the H.264 cameras it can be given to (no lens, no PTZ)."""
    width, height = camera["size"]
    settings = [f"video:{camera['video']}", f"audio:{camera['audio']}", f"size:{width}x{height}",
                f"pattern:{camera['pattern']}", f"fps:{fps}"]
    if camera.get("lens"):
        settings.append(f"lens:{camera['lens']}")
    elif loss and camera["video"] == "h264" and not camera.get("ptz"):
        settings.append(f"loss:{loss}")
    return f"{camera['name']}=" + ",".join(settings)


def mount(camera):
    return "camera/" + urllib.parse.quote(camera["name"], safe="")


def control_file(ctx, camera):
    """The file through which a PTZ camera's CGI moves its picture and sets its outputs."""
    return os.path.join(ctx.dir, f"ptz-{camera['id']}.json")


def start(ctx):
    rtsp_cameras = [c for c in CAMERAS if c["video"] != "mjpeg"]
    argv = [ctx.script("rtsp_server.py"), "--lifetime", "0"]
    for camera in rtsp_cameras:
        argv += ["--camera", camera_option(camera, ctx.camera_fps, ctx.camera_loss)]
        if camera.get("ptz"):
            # Its picture is a view of a larger scene that its CGI's commands move, and its
            # frames carry the outputs its CGI last set.
            argv += ["--camera-control", f"{camera['name']}={control_file(ctx, camera)}"]
    # The portal account's cloud cameras stream from here too (at mount(camera)); the rolling
    # group puts their CGI on their route.
    for camera in ctx.shared.get("cloud_cameras", []):
        argv += ["--camera", camera_option(camera, ctx.camera_fps)]
    rtsp = ctx.start("rtsp", argv)
    ctx.shared["rtsp_port"] = rtsp.port

    sip_ports = ctx.shared.setdefault("sip_ports", {})
    listed = ctx.shared.setdefault("cgi_cameras", [])
    for camera in CAMERAS:
        width, height = camera["size"]
        sip_port = ctx.udp_port(f"sip-{camera['id']}", "sip")
        argv = [ctx.script("cgi_camera.py"), "--lifetime", "0", "--user", USER, "--password", PASSWORD,
                "--name", camera["name"], "--codec", camera["video"], "--resolution", f"{width}x{height}",
                "--sip-port", str(sip_port)]
        if camera["video"] == "mjpeg":
            mjpeg = ctx.start(f"mjpeg-{camera['id']}",
                              [ctx.script("mjpeg_server.py"), "--lifetime", "0", "--name", camera["name"],
                               "--size", f"{width}x{height}", "--fps", str(min(MJPEG_FPS, ctx.camera_fps))])
            argv += ["--mjpeg-port", str(mjpeg.port)]
            stream_url = f"http://127.0.0.1:{mjpeg.port}/video.mjpg"
        else:
            argv += ["--rtsp-port", str(rtsp.port), "--rtsp-mount", mount(camera)]
            stream_url = f"rtsp://127.0.0.1:{rtsp.port}/{mount(camera)}"
        if camera.get("model"):
            argv += ["--model", camera["model"], "--lens", camera["model"]]
        if camera.get("ptz"):
            argv += ["--control-file", control_file(ctx, camera)]
        # Its ports and certificate stay from run to run (where the ports are free), as a real
        # camera's do: a record the user stored, over HTTP or HTTPS, finds it again.
        cert, key = ctx.kept_certificate(f"camera-{camera['id']}", f"camera {camera['name']}")
        argv += ["--cert", cert, "--key", key]
        env = {"CGI_CAMERA_PTZ": str(camera.get("ptz", 0))}
        cgi = ctx.start(f"camera-{camera['id']}", argv, env, port_options=CGI_PORT_OPTIONS)

        ctx.add_device(camera["id"], cgi.port, USER, PASSWORD, kind="camera", tiles=(1,))
        sip_ports[camera["id"]] = sip_port
        listed.append((camera["name"], camera["id"]))
        ctx.peers.setdefault("cameras", []).append(dict(
            name=camera["name"], id=camera["id"], cgi_port=cgi.port, url=stream_url, codec=camera["video"],
            audio=None if camera["audio"] == "none" else camera["audio"], width=width, height=height,
            sip_port=sip_port, ptz=bool(camera.get("ptz")), lens=camera.get("lens"), user=USER,
            control_file=control_file(ctx, camera) if camera.get("ptz") else None))
        ctx.row(f"camera {camera['name']}", f"127.0.0.1:{cgi.port}", camera["try"])
