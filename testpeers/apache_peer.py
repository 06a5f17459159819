#!/usr/bin/python3
"""Apache test peer: apache2 run from a configuration in a temporary folder (never the system
service), on two free ports of 127.0.0.1, HTTP and HTTPS.

  apache_peer.py [--user alice] [--password 'wonder land'] [--realm tidewell]
                 [--keepalive on|off] [--lifetime 300]

Prints "DIR <folder>", "HTTPS <port>" and "CERT <path>" on stdout, then "READY <http port>" once
both ports accept connections. On SIGTERM (or when its parent dies, or after --lifetime) it stops
apache2 and removes the folder.

Served over both ports (a test certificate for 127.0.0.1 and localhost on the HTTPS one):
  /open/ok.txt                     no credentials needed            "open ok\\n"
  /basic/ok.txt                    Basic                            "basic ok\\n"
  /digest/ok.txt                   Digest (MD5, qop "auth")         "digest ok\\n"
  /both/ok.txt                     Digest, with a Basic challenge added to the 401
  /cgi-bin/sysinfo.cgi             Digest; SYSINFO below
  /cgi-bin/viewer/getparam.cgi     Digest; GETPARAM below, a small current-form answer
  /cgi-bin/admin/getparam.cgi      Digest; GETPARAM below
  /cgi-bin/admin/setparam.cgi      Digest; the decoded query, one "name='value'" line per pair
  /cgi-bin/dido/setdo.cgi          Digest; the decoded query, one "name='value'" line per pair
The scripts under /cgi-bin/ run as CGI programs. Each answers the query exactly as apache handed
it over (still percent-encoded) in the header "X-Query-String", and appends one line to
<folder>/cgi.log: "<method> <script> <auth type> <user> <query as handed over>". The echoing
scripts decode the query the way a form is decoded (pairs split at "&", name and value at the
first "=", "%XX" and "+" decoded), so a test sees how a real server splits what the client sent;
a POST's form body is decoded after the query.
The access log <folder>/access.log has one line per request: "<method> <target> <status>".

Needs Debian's apache2 (with its modules) and openssl.
"""

import argparse
import hashlib
import base64
import os
import shutil
import signal
import socket
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

APACHE = "/usr/sbin/apache2"
MODULES = "/usr/lib/apache2/modules"
SYSINFO = "ModelName=TW-TEST\r\nFirmwareVersion=1.0.0\r\nCapVersion=0100\r\n"
GETPARAM = "system_hostname='tidewell test'\r\nnetwork_http_port='80'\r\n"
FILES = {
    "htdocs/open/ok.txt": "open ok\n",
    "htdocs/basic/ok.txt": "basic ok\n",
    "htdocs/digest/ok.txt": "digest ok\n",
    "htdocs/both/ok.txt": "both ok\n",
}
# The CGI programs: the script's path and its fixed answer, or None for an echo of the decoded query.
CGI_SCRIPTS = {
    "htdocs/cgi-bin/sysinfo.cgi": SYSINFO,
    "htdocs/cgi-bin/viewer/getparam.cgi": GETPARAM,
    "htdocs/cgi-bin/admin/getparam.cgi": GETPARAM,
    "htdocs/cgi-bin/admin/setparam.cgi": None,
    "htdocs/cgi-bin/dido/setdo.cgi": None,
}
# One program for every script: run by apache as its unprivileged user, standard library only.
CGI_PROGRAM = """#!/usr/bin/python3 -I
import os, sys, urllib.parse
ANSWER = {answer!r}
LOG = {log!r}
env = os.environ
query = env.get("QUERY_STRING", "")
with open(LOG, "a") as log:
    log.write(" ".join([env.get("REQUEST_METHOD", "-"), env.get("SCRIPT_NAME", "-"), env.get("AUTH_TYPE") or "-",
                        env.get("REMOTE_USER") or "-", query]) + "\\n")
if ANSWER is None:
    forms = [query]
    if env.get("REQUEST_METHOD") == "POST":
        length = int(env.get("CONTENT_LENGTH") or 0)
        forms.append(sys.stdin.buffer.read(length).decode("utf-8", "replace"))
    answer = "".join(f"{{name}}='{{value}}'\\r\\n" for form in forms
                     for name, value in urllib.parse.parse_qsl(form, keep_blank_values=True, errors="replace"))
else:
    answer = ANSWER
body = answer.encode()
out = sys.stdout.buffer
out.write(b"Content-Type: text/plain\\r\\n")
out.write(b"X-Query-String: " + query.encode("latin-1", "replace") + b"\\r\\n")
out.write(b"Content-Length: %d\\r\\n\\r\\n" % len(body))
out.write(body)
"""
MODULE_NAMES = ("mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "auth_digest",
                "headers", "ssl", "socache_shmcb", "log_config", "cgid")


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def config(folder, http_port, https_port, args):
    lines = [
        f'ServerRoot "{folder}"',
        "ServerName localhost",
        f"Listen 127.0.0.1:{http_port}",
        f"Listen 127.0.0.1:{https_port}",
        f'PidFile "{folder}/httpd.pid"',
        f'DefaultRuntimeDir "{folder}"',
        f"Mutex file:{folder} default",
        f'ErrorLog "{folder}/error.log"',
        "LogLevel warn",
        f"KeepAlive {'On' if args.keepalive == 'on' else 'Off'}",
        "Timeout 20",
    ]
    if os.geteuid() == 0:
        lines += ["User nobody", "Group nogroup"]  # the children must not run as root
    for name in MODULE_NAMES:
        if name == "log_config" and not os.path.exists(f"{MODULES}/mod_log_config.so"):
            continue  # built in
        lines.append(f"LoadModule {name}_module {MODULES}/mod_{name}.so")
    auth = f'  AuthName "{args.realm}"\n'
    digest = (f"  AuthType Digest\n  AuthDigestProvider file\n{auth}  AuthUserFile \"{folder}/digest.pw\"\n"
              "  Require valid-user\n")
    lines += [
        'LogFormat "%m %U%q %>s" brief',
        f'CustomLog "{folder}/access.log" brief',
        f'DocumentRoot "{folder}/htdocs"',
        f'<Directory "{folder}/htdocs">\n  Require all granted\n  AllowOverride None\n</Directory>',
        f'<Location "/basic/">\n  AuthType Basic\n{auth}  AuthUserFile "{folder}/basic.pw"\n'
        "  Require valid-user\n</Location>",
        f'<Location "/digest/">\n{digest}</Location>',
        f'<Location "/cgi-bin/">\n{digest}</Location>',
        f'ScriptSock "{folder}/cgid.sock"',
        f'<Directory "{folder}/htdocs/cgi-bin">\n  Options +ExecCGI\n  SetHandler cgi-script\n</Directory>',
        f'<Location "/both/">\n{digest}  Header always add WWW-Authenticate "Basic realm=\\"{args.realm}\\""\n'
        "</Location>",
        f'SSLSessionCache "shmcb:{folder}/ssl_scache(512000)"',
        f"<VirtualHost 127.0.0.1:{https_port}>\n  SSLEngine on\n  SSLCertificateFile \"{folder}/cert.pem\"\n"
        f"  SSLCertificateKeyFile \"{folder}/key.pem\"\n</VirtualHost>",
    ]
    return "\n".join(lines) + "\n"


def make_certificate(folder):
    peerlib.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", f"{folder}/key.pem", "-out", f"{folder}/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"], timeout=30)
    os.chmod(f"{folder}/key.pem", 0o644)


def listening(port):
    try:
        with socket.create_connection((peerlib.LOCALHOST, port), timeout=0.2):
            return True
    except OSError:
        return False


class Apache:
    """apache2 in the foreground, with SIGTERM and SIGINT at their defaults (a Peer blocks them)."""

    def __init__(self, conf):
        self.status = None
        self.pid = os.posix_spawn(APACHE, [APACHE, "-f", conf, "-DFOREGROUND"], os.environ,
                                  file_actions=[(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                                                (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)],
                                  setsigmask=(), setsigdef=(signal.SIGTERM, signal.SIGINT))

    def running(self):
        if self.status is None:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status is None

    def stop(self):
        if not self.running():
            return
        os.kill(self.pid, signal.SIGTERM)
        deadline = time.monotonic() + 5
        while self.running() and time.monotonic() < deadline:
            time.sleep(0.02)
        if self.running():
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.status = -9


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--user", default="alice")
    ap.add_argument("--password", default="wonder land")
    ap.add_argument("--realm", default="tidewell")
    ap.add_argument("--keepalive", choices=("on", "off"), default="on")
    ap.add_argument("--lifetime", type=float, default=300)
    args = ap.parse_args()
    if not os.access(APACHE, os.X_OK):
        peerlib.fail(f"{APACHE} is missing (Debian package apache2)")
    peer = peerlib.Peer(args.lifetime)

    folder = tempfile.mkdtemp(prefix="tidewell-apache-")
    os.chmod(folder, 0o755)  # the server's children run as nobody
    process = None
    try:
        for path, text in FILES.items():
            write(os.path.join(folder, path), text)
        cgi_log = f"{folder}/cgi.log"
        write(cgi_log, "", 0o666)  # written by the scripts, which run as apache's user
        for path, answer in CGI_SCRIPTS.items():
            write(os.path.join(folder, path), CGI_PROGRAM.format(answer=answer, log=cgi_log), 0o755)
        user_realm = f"{args.user}:{args.realm}"
        ha1 = hashlib.md5(f"{user_realm}:{args.password}".encode()).hexdigest()
        write(f"{folder}/digest.pw", f"{user_realm}:{ha1}\n")
        sha1 = base64.b64encode(hashlib.sha1(args.password.encode()).digest()).decode()
        write(f"{folder}/basic.pw", f"{args.user}:{{SHA}}{sha1}\n")
        make_certificate(folder)

        # The ports are chosen free a moment before apache2 binds them: try again if one was taken.
        for attempt in range(3):
            http_port, https_port = peerlib.free_port(), peerlib.free_port()
            if http_port == https_port:
                continue
            write(f"{folder}/httpd.conf", config(folder, http_port, https_port, args))
            process = Apache(f"{folder}/httpd.conf")
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and not peer.stopping and process.running():
                if listening(http_port) and listening(https_port):
                    break
                time.sleep(0.02)
            if process.running() and listening(http_port) and listening(https_port):
                break
            process.stop()
            process = None
            if peer.stopping:
                return
        if process is None:
            with open(f"{folder}/error.log", errors="replace") as f:
                peerlib.fail("apache2 did not start: " + f.read()[-2000:])
        print(f"DIR {folder}", flush=True)
        print(f"HTTPS {https_port}", flush=True)
        print(f"CERT {folder}/cert.pem", flush=True)
        peer.ready(http_port)
        while not peer.stopping and process.running():
            time.sleep(0.1)
        if not process.running() and not peer.stopping:
            peerlib.log(f"apache2 ended by itself with {process.status}")
    finally:
        if process is not None:
            process.stop()
        shutil.rmtree(folder, ignore_errors=True)
    os._exit(0)


if __name__ == "__main__":
    main()
