"""The video server: testpeers/tavu_server.py answering the messages of a four-channel server,
with the channels' live video and their recordings on its own port, as a server streams them:
its relay hands "/Media/Live/..." and "/Media/Database/..." to testpeers/playback_rtsp.py, which
plays each channel's clip live and as the channel's recording from any moment at 1X to 64X.

Each channel's clip is a moving test picture with the channel's name on a band of its own colour
and the clip's running time, made with ffmpeg on the first run and kept in the system temp dir.

The live channels may come from the cameras group instead, when it leaves
ctx.shared["server_live"], a dictionary {"port": P, "channels": [name, ...]} naming at least four
channels its RTSP peer serves at /Media/Live/Normal?camera=<name>, each name a server's camera
node name ("C_" and the rest, which its recording location's alias repeats).
"""

import datetime
import hashlib
import json
import os
import tempfile
import threading
import urllib.parse

from rtsp_server import CachedClip  # testpeers is on the path (run_peers.py, context.py)

from .context import PeerFailed

DEVICE_ID = "0000000000SRV01N"  # a server's ID: 16 characters ending in N
USER = "admin"
PASSWORD = "server1234"
STATION = "Recorder"
MAC = "0002D1A00000"
# (what the tile and the single-camera screen show, the recording location, the colour of the
# band with the name in the channel's picture)
CHANNELS = [
    ("Parking lot", "Parking lot", "C03020"),
    ("Loading dock", "Loading dock", "20A040"),
    ("Warehouse", "Warehouse", "2050D0"),
    ("Back gate", "Back gate", "D0B020"),
]
RECORDED_HOURS = 6


def stamp(moment):
    """A recording time as the server writes it (UTC, milliseconds)."""
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + f"{moment.microsecond // 1000:03d}"


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def cam_element(node, title, mac):
    return (f"<Cam><Name>{escape(node)}</Name><RefName>c_{escape(title)}</RefName><MAC>{mac}</MAC>"
            "<Model>TV-Channel</Model><NCh>1</NCh><NStream>1</NStream><Channel>1</Channel>"
            "<VideoSettings><Video><Resolution>320x240</Resolution></Video></VideoSettings></Cam>")


def scenario(channels, now):
    """The server's answers: the channel list (all of them, and each one for a refresh), the
    recording locations, and recordings that cover the last hours up to a minute ago."""
    answers = {}
    cams = ""
    for i, (node, title, _location) in enumerate(channels):
        mac = f"{MAC[:-2]}{i + 1:02d}"
        cams += cam_element(node, title, mac)
        answers[f"GetNodeInfo/{node}"] = {
            "body": f"<GetNodeInfoR><Cameras>{cam_element(node, title, mac)}</Cameras></GetNodeInfoR>"}
    answers["GetNodeInfo/__allcams__"] = {"body": f"<GetNodeInfoR><Cameras>{cams}</Cameras></GetNodeInfoR>"}
    # A location's alias names its channel: the first character stands for "C".
    locations = "".join(f"<Loc><Name>{escape(location)}</Name><Alias>L{escape(node[1:])}</Alias></Loc>"
                        for node, _title, location in channels)
    answers["QryLocs"] = {"body": f"<QryLocsR>{locations}</QryLocsR>"}
    start = now - datetime.timedelta(hours=RECORDED_HOURS)
    end = now - datetime.timedelta(minutes=1)
    intervals = ""
    hour = start
    while hour < end:
        last = min(hour + datetime.timedelta(minutes=55), end)
        intervals += f"<Intev><StaTm><StartTm>{stamp(hour)}</StartTm><EndTm>{stamp(last)}</EndTm></StaTm></Intev>"
        hour += datetime.timedelta(hours=1)
    answers["QryTmInterval"] = {
        "body": f"<QryTmIntervalR><TimeIntevRecs><LocIntev>{intervals}</LocIntev></TimeIntevRecs></QryTmIntervalR>"}
    return answers


def channel_clip(title, colour):
    """A clip for one channel: a moving picture, its name on a band of its colour, a running time.
    The names are plain words: nothing in them needs quoting in a filter."""
    scene = (f"drawbox=x=0:y=0:w=iw:h=44:color=0x{colour}@1:t=fill,"
             f"drawtext=text='{title}':fontcolor=white:fontsize=26:x=(w-tw)/2:y=9,"
             "drawtext=text='%{pts\\:hms}':fontcolor=white:fontsize=22:box=1:boxcolor=black@0.6:boxborderw=4:"
             "x=(w-tw)/2:y=h-th-12")
    encode = ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "60", "-vf", scene,
              "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-profile:v", "baseline",
              "-pix_fmt", "yuv420p", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-an", "-f", "mp4"]
    digest = hashlib.sha256("\0".join(encode).encode()).hexdigest()[:16]
    path = os.path.join(tempfile.gettempdir(), "tidewell-testpeers", f"server_channel_{digest}.mp4")
    return CachedClip(path, encode, timeout=120)


def make_clips():
    """The channels' clips, made side by side; fails the run when one cannot be made."""
    clips = [channel_clip(title, colour) for title, _location, colour in CHANNELS]
    made = [None] * len(clips)

    def make(i):
        made[i] = clips[i].ensure()

    threads = [threading.Thread(target=make, args=(i,)) for i in range(len(clips))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if None in made:
        raise PeerFailed("the video server's channel clips could not be made (is ffmpeg installed?)")
    return made


def shared_live(ctx):
    """(port, node names) of the cameras group's RTSP peer for the channels' live video, or None."""
    shared = ctx.shared.get("server_live")
    if isinstance(shared, dict) and len(shared.get("channels") or []) >= len(CHANNELS):
        names = list(shared["channels"])[:len(CHANNELS)]
        if all(isinstance(n, str) and n.startswith("C_") for n in names):
            return int(shared["port"]), names
    return None


def start(ctx):
    clips = make_clips()
    shared = shared_live(ctx)
    nodes = shared[1] if shared else [f"C_{i + 1}" for i in range(len(CHANNELS))]
    channels = [(node, title, location) for node, (title, location, _colour) in zip(nodes, CHANNELS)]
    argv = [ctx.script("playback_rtsp.py"), "--lifetime", "0"]
    for (node, _title, location), clip in zip(channels, clips):
        argv += ["--location-clip", f"{location}={clip}"]
        if not shared:
            argv += ["--live-clip", f"{node}={clip}"]
    # The default recording clip is made on the first run as well (kept in the temp dir after).
    recordings = ctx.start("server-playback", argv, timeout=180)
    live_port = shared[0] if shared else recordings.port

    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0, tzinfo=None)
    scenario_path = os.path.join(ctx.dir, "server-scenario.json")
    with open(scenario_path, "w", encoding="utf-8") as f:
        json.dump(scenario(channels, now), f, indent=1)
    # Its ports and certificate stay from run to run where the ports are free, as a real
    # server's do.
    cert, key = ctx.kept_certificate("server-tls", "the video server")
    server = ctx.start("server", [
        ctx.script("tavu_server.py"), "--auth", "digest", "--user", USER, "--password", PASSWORD,
        "--name", STATION, "--scenario", scenario_path,
        "--rtsp-relay", f"/Media/Live/={live_port}", "--rtsp-relay", f"/Media/Database/={recordings.port}",
        "--cert", cert, "--key", key, "--lifetime", "0"], port_options={"port": "--port", "https": "--https-port"})

    # Its channels fill the server's own group (the catalogue lists it beside the cameras).
    ctx.add_device(DEVICE_ID, server.port, USER, PASSWORD, kind="server", tiles=())

    base = f"rtsp://127.0.0.1:{server.port}"
    an_hour_ago = (now - datetime.timedelta(hours=1)).strftime("%Y%m%d_%H%M%S")
    until = now.strftime("%Y%m%d_%H%M%S")
    first_node, _first_title, first_location = channels[0]
    ctx.describe(
        "server", device_id=DEVICE_ID, http_port=server.port, https_port=int(server.value("HTTPS")),
        user=USER, password=PASSWORD, station=STATION,
        channels=[{"node": node, "name": title, "location": location} for node, title, location in channels],
        live_url=f"{base}/Media/Live/Normal?camera={urllib.parse.quote(first_node, safe='')}&streamindex=1",
        playback_url=(f"{base}/Media/Database/Normal?LOCATION={urllib.parse.quote(first_location, safe='')}"
                      f"&STIME={an_hour_ago}&ETIME={until}&LOCTIME=true"),
        live_port=live_port, playback_port=recordings.port,
        recorded_from=(now - datetime.timedelta(hours=RECORDED_HOURS)).strftime("%Y-%m-%dT%H:%M:%SZ"))
    ctx.row(f"video server \"{STATION}\"", f"http://127.0.0.1:{server.port}",
            f"4 channels ({', '.join(t for _n, t, _l in channels)}) in its own group (group list, or swipe left "
            f"past the cameras' last page); open a channel, Playback, pick a time in the last {RECORDED_HOURS} hours, try 1X-64X")
