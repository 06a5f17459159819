"""Device rolling: the register server (p2p_register_server.py over TLS), the routes of the cloud
devices (route_fixture.py: LAN 127.0.0.2, public 127.0.0.3, relay 127.0.0.4), a P2P server
(p2p_server.py) for the P2P layer, the usage log's server (usage_log_sink.py), and the CGI of the
portal account's cloud camera (cgi_camera.py), with register_server and the usage log's server
and key written into the configuration.

The register server answers every device's "Get camera info" with the same routes. Their LAN
route is the account's cloud camera itself (ctx.shared["cloud_cameras"], from the portal group,
streaming from the cameras group's RTSP peer): a CGI on 127.0.0.1 that knows the camera's
device ID and asks for the cloud device user and the password the portal's list gives, and whose
streams are the RTSP peer's Gatehouse mount. So the camera is found on its LAN route after
sign-in, and that route's address (its HTTP port) leads to a playing stream. The public and relay routes
answer 404 and the P2P server turns invitations down, so the LAN route is the one that wins,
every time: the program still probes all four, and its log shows each probe.

Without the cloud camera (the group started alone) the route fixture's LAN address stands in: it
answers with whatever ID the request names, so any device is found there, with nothing to play."""

import json
import os
import secrets
import urllib.parse

# The ID the route fixture names when a request carries none (every route echoes the request's),
# and the register server's record names.
DEVICE_ID = "02AB0000A001"
# The user every cloud device is reached as, unless the configuration names another.
CLOUD_DEVICE_USER = "cloudaccount"


def _key(ctx):
    """The run's usage-log key, which the program also seals its P2P messages with: one already
    configured, else a new one."""
    key = ctx.config.get("usage_log_key")
    if not key:
        key = secrets.token_hex(32).upper()
        ctx.config["usage_log_key"] = key
    path = os.path.join(ctx.dir, "usage_log.key")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="ascii") as f:
        f.write(key + "\n")
    return key, path


def _cloud_camera(ctx):
    """Starts the CGI of the account's (first) cloud camera, streaming from the cameras group's
    RTSP peer; None when either is missing."""
    cameras = ctx.shared.get("cloud_cameras") or []
    rtsp_port = ctx.shared.get("rtsp_port")
    if not cameras or not rtsp_port:
        return None
    camera = cameras[0]
    user = ctx.config.get("cloud_device_username") or CLOUD_DEVICE_USER
    width, height = camera["size"]
    mount = "camera/" + urllib.parse.quote(camera["name"], safe="")
    cgi = ctx.start(f"cloud-{camera['id']}", [
        ctx.script("cgi_camera.py"), "--lifetime", "0", "--user", user, "--password", camera["password"],
        "--name", camera["name"], "--device-id", camera["id"], "--codec", camera["video"],
        "--resolution", f"{width}x{height}", "--rtsp-port", str(rtsp_port), "--rtsp-mount", mount])
    return {"camera": camera, "user": user, "cgi": cgi, "https_port": int(cgi.value("HTTPS").split()[0]),
            "rtsp_port": rtsp_port, "url": f"rtsp://127.0.0.1:{rtsp_port}/{mount}"}


def start(ctx):
    key, key_file = _key(ctx)

    sink = ctx.start("usage_log", [ctx.script("usage_log_sink.py"), "--key-file", key_file, "--lifetime", "0"],
                     proto="udp")
    ctx.config["usage_log_server"] = f"127.0.0.1:{sink.port}"

    routes = ctx.start("routes", [ctx.script("route_fixture.py"), "--device-id", DEVICE_ID,
                                  "--route", "lan=echo", "--route", "public=status:404",
                                  "--route", "relay=status:404", "--route", "tunnel=echo",
                                  "--route", "other=status:404", "--lifetime", "0"])
    ports = {}
    for line in routes.output().splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[0] == "ROUTE":
            ports[fields[1]] = (fields[2], int(fields[3]))

    p2p_log = os.path.join(ctx.dir, "p2p_server.requests")
    p2p = ctx.start("p2p_server", [ctx.script("p2p_server.py"), "--key-file", key_file, "--invite", "reject",
                                   "--request-log", p2p_log, "--lifetime", "0"], proto="udp")
    p2p_host = "127.0.0.2"

    cloud = _cloud_camera(ctx)
    if cloud is not None:
        lan_ip, lan_port = "127.0.0.1", cloud["cgi"].port
        lan = {"ip": lan_ip, "http port": lan_port, "rtsp port": cloud["rtsp_port"], "https port": cloud["https_port"]}
    else:
        lan_ip, lan_port = ports["lan"]
        lan = {"ip": lan_ip, "http port": lan_port, "rtsp port": 554, "https port": lan_port}
    public_ip, public_port = ports["public"]
    relay_ip, relay_port = ports["relay"]
    camera_info = {
        "response": "Success", "p2p version": "0.1", "camera id": DEVICE_ID, "fw version": "LX-QNTR-0102a",
        "lan": lan,
        "public": {"ip": public_ip, "http port": public_port, "rtsp port": 554, "https port": public_port},
        "p2p": {"server ip": p2p_host, "server port": p2p.port, "camera ip": "127.0.0.5", "camera port": 40001},
        "relay": {"server ip": relay_ip, "camera ip": "10.8.0.5", "vpn port": 1194, "http port": relay_port,
                  "rtsp port": 554, "https port": relay_port},
    }
    server_list = {"response": "Success", "p2p version": "0.1",
                   "p2p server info": [{"ip": p2p_host, "port": p2p.port}]}
    replies = os.path.join(ctx.dir, "register_replies.json")
    with open(replies, "w", encoding="utf-8") as f:
        json.dump({"Get camera info": camera_info, "Get p2pserver list": server_list}, f, indent=1)

    # Kept in the run's CA folder: see Context.kept_certificate.
    cert, cert_key = ctx.kept_certificate("register-tls", "the register server")
    requests = os.path.join(ctx.dir, "register.requests")
    register = ctx.start("register", [ctx.script("p2p_register_server.py"), "--replies", replies,
                                      "--key-file", key_file, "--cert", cert, "--key", cert_key,
                                      "--request-log", requests, "--lifetime", "0"])
    ctx.config["register_server"] = f"127.0.0.1:{register.port}"

    routes_described = {name: {"ip": ip, "https_port": port} for name, (ip, port) in ports.items()}
    routes_described["lan"] = {"ip": lan["ip"], "http_port": lan["http port"], "https_port": lan["https port"]}
    ctx.describe("register", address="127.0.0.1", port=register.port, tls=True, certificate=cert,
                 key_file=key_file, request_log=requests, replies=replies, routes=routes_described,
                 winning_route="LAN", p2p_server={"ip": p2p_host, "port": p2p.port, "request_log": p2p_log})
    if cloud is not None:
        camera = cloud["camera"]
        ctx.describe("cloud_camera", id=camera["id"], camera_name=camera["name"], user=cloud["user"],
                     password=camera["password"], cgi_port=cloud["cgi"].port, https_port=cloud["https_port"],
                     url=cloud["url"], requests=cloud["cgi"].out_path, route="LAN")
    ctx.describe("usage_log", address="127.0.0.1", port=sink.port, key_file=key_file,
                 output=os.path.join(ctx.dir, "usage_log.out"))

    if cloud is not None:
        ctx.row("register server", f"tls 127.0.0.1:{register.port}",
                "device rolling asks it for routes; the cloud camera's LAN route is its CGI "
                f"({lan_ip}:{lan_port}, https {cloud['https_port']}) - watch \"DeviceRolling:\" in the log")
        ctx.row(f"Cloud camera {cloud['camera']['name']}", f"127.0.0.1:{lan_port}",
                "sign in and it appears, reached through its LAN route")
    else:
        ctx.row("register server", f"tls 127.0.0.1:{register.port}",
                "device rolling asks it for routes; every cloud device is found on its LAN route "
                f"({lan_ip}:{lan_port}) - watch \"DeviceRolling:\" in the log")
    ctx.row("usage log", f"udp 127.0.0.1:{sink.port}",
            "each route found or missed and each failed portal call sends a record; they show in "
            + os.path.join(ctx.dir, "usage_log.out"))
