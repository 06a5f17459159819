"""The cameras' SIP side: one testpeers/sip_camera.py serving every camera's SIP port, so the
microphone button of a camera's screen places a call that is answered and receives the audio.

The cameras group picks the ports up front (their CGI answers name them as network_sip_port) and
leaves them in ctx.shared["sip_ports"] (device ID -> UDP port). Each port asks for its camera's
own credentials, as the camera would. Without that dict (the cameras group not run) the peer
serves one free port that takes any call, so the SIP side can still be tried on its own.
"""

import json
import os


def _accounts(ctx, ports):
    """Port -> the credentials of the camera record that names it."""
    records = {d["id"]: d for d in ctx.devices}
    accounts = {}
    for device_id, port in ports.items():
        record = records.get(device_id)
        if record is not None:
            accounts[str(port)] = {"user": record["user"], "password": record["password"]}
    return accounts


def start(ctx):
    ports = dict(ctx.shared.get("sip_ports") or {})
    names = dict((device_id, name) for name, device_id in ctx.shared.get("cgi_cameras", []))
    argv = [ctx.script("sip_camera.py"), "--lifetime", "0"]
    for port in ports.values():
        argv += ["--port", str(port)]
    accounts = _accounts(ctx, ports)
    if accounts:
        # A private file, not arguments: the passwords stay out of process lists and messages.
        path = os.path.join(ctx.dir, "sip_accounts.json")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(accounts, f)
        argv += ["--accounts", path]
    peer = ctx.start("talk", argv, proto="udp")
    served = [int(p) for p in peer.value("PORTS").split()]
    ctx.describe("talk", port=served[0], ports=ports, names=names, codec="PCMU",
                 authenticated=sorted(int(p) for p in accounts), events=peer.out_path)
    address = f"udp 127.0.0.1:{served[0]}" if len(served) == 1 else f"udp 127.0.0.1, {len(served)} ports"
    ctx.row("cameras' SIP side", address,
            "Talk: the microphone button of any camera's screen calls its SIP side" +
            ("" if ports else " (no camera names it: the cameras group did not run)"))
