"""Common parts of every test peer script (standard library only, any python3).

A peer is started by a test, listens on 127.0.0.1, prints one line ``READY <port>`` on stdout
once it accepts connections, and must never outlive the test: it stops on SIGTERM or SIGINT,
when its parent process dies, and after ``--lifetime`` seconds in any case.

Typical use::

    ap = argparse.ArgumentParser()
    peerlib.add_common_arguments(ap)          # --lifetime
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)        # call before starting any thread
    sock = peerlib.bind_tcp()
    ...serve from other threads...
    peer.ready(sock.getsockname()[1])
    peer.wait()                               # returns when the peer has to stop

A peer that runs its own main loop (GLib, asyncio) gives ``Peer`` an ``on_stop`` callback
(``Peer(..., on_stop=...)`` or later ``peer.set_on_stop(...)``) instead of calling ``wait()``;
the callback runs on the watchdog thread, so it has to be thread-safe, and it may come before
the loop runs (``GLib.idle_add(loop.quit)`` covers both).
"""

import ctypes
import http.server
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

LOCALHOST = "127.0.0.1"
DEFAULT_LIFETIME = 120.0
# How often the watchdog looks at the signals, the parent and the clock.
_TICK = 0.2
# After a stop was asked for, the peer gets this long to wind down before it is ended hard.
_STOP_GRACE = 5.0
_PR_SET_PDEATHSIG = 1
_STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT)


def add_common_arguments(parser):
    parser.add_argument("--lifetime", type=float, default=DEFAULT_LIFETIME,
                        help="seconds after which the peer exits by itself (default %(default)s)")


_say_lock = threading.Lock()


def say(line):
    """One whole line on stdout, which the starting test reads.

    print() writes the text and its line end separately, so two threads printing at once can
    join their lines ("PAUSED 0REQUEST ..."); one write under a lock keeps every line whole.
    """
    with _say_lock:
        sys.stdout.write(f"{line}\n")
        sys.stdout.flush()


def log(*parts):
    """One line on stderr, prefixed with the script's name (stdout is kept for READY)."""
    print(f"{os.path.basename(sys.argv[0])}:", *parts, file=sys.stderr, flush=True)


def fail(message, code=2):
    """Ends the peer before READY with a message that the starting test shows as is."""
    log(message)
    sys.exit(code)


def bind_tcp(port=0, host=LOCALHOST, backlog=16):
    """A listening TCP socket on host:port (0 = a free port chosen by the kernel)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    s.listen(backlog)
    return s


def bind_udp(port=0, host=LOCALHOST):
    """A bound UDP socket on host:port (0 = a free port chosen by the kernel)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((host, port))
    return s


def free_port(kind="tcp", host=LOCALHOST):
    """A port that was free a moment ago, for programs that need a number up front.

    Another process may take it before it is used: bind port 0 directly where possible,
    and retry once when a bind to the returned port fails.
    """
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM if kind == "tcp" else socket.SOCK_DGRAM)
    try:
        s.bind((host, 0))
        return s.getsockname()[1]
    finally:
        s.close()


def listening_on(port):
    """True once a TCP socket listens on 127.0.0.1:port, read from /proc/net/tcp: for servers
    that must not be connected to just to find out (one that serves a single client, say)."""
    wanted = f"0100007F:{port:04X}"
    try:
        with open("/proc/net/tcp") as table:
            next(table)
            for line in table:
                fields = line.split()
                if len(fields) > 3 and fields[1] == wanted and fields[3] == "0A":
                    return True
    except OSError:
        pass
    return False


# Digest challenges (WWW-Authenticate values) that no client can answer, by name: a nonce of
# 60 KB, an algorithm the client does not know, and only the "auth-int" quality of protection.
UNUSABLE_DIGEST_CHALLENGES = {
    "bignonce": 'Digest realm="cam", nonce="' + "n" * 60000 + '"',
    "algorithm": 'Digest realm="cam", nonce="4f1c2a", algorithm=SHA-512-256',
    "authint": 'Digest realm="cam", nonce="4f1c2a", qop="auth-int"',
}


def start_child(argv, **kwargs):
    """Starts a program the peer runs (a server binary) with SIGTERM and SIGINT unblocked, so that
    it stops with the peer's process group; stdin is /dev/null."""
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                            preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_UNBLOCK, _STOP_SIGNALS),
                            **kwargs)


def stop_child(child, grace=5.0):
    """Stops a child started with start_child (or any Popen): SIGTERM, then SIGKILL after grace
    seconds; returns its exit code."""
    if child.poll() is None:
        child.terminate()
        try:
            child.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    return child.returncode


def run(argv, timeout):
    """Runs a helper program (an encoder, say) to its end, for at most timeout seconds.

    The helper gets SIGTERM and SIGINT unblocked and at their defaults (a Peer blocks them,
    and a child would inherit that), so it stops with the peer when the test signals the
    peer's process group. Its stdin and stdout are /dev/null; stderr is the peer's.
    Raises OSError when it cannot be started, RuntimeError when it fails or overruns.
    """
    pid = os.posix_spawnp(argv[0], argv, os.environ,
                          file_actions=[(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                                        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)],
                          setsigmask=(), setsigdef=_STOP_SIGNALS)
    deadline = time.monotonic() + timeout
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() >= deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            raise RuntimeError(f"{argv[0]} did not finish within {timeout} s")
        time.sleep(0.02)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError(f"{argv[0]} failed with " + (f"exit code {code}" if code > 0 else f"signal {-code}"))


def server_tls_context(folder, key_type="rsa:2048"):
    """A TLS server context with a self-signed certificate for 127.0.0.1 and localhost, made with
    openssl in folder (a new key every call); returns (context, certificate path). Ends the peer
    with a message when openssl is missing or fails."""
    import ssl  # only the TLS peers need it
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    newkey = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"] if key_type == "ec" else ["-newkey", key_type]
    try:
        run(["openssl", "req", "-x509", *newkey, "-nodes", "-keyout", key, "-out", cert, "-days", "2",
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"], 30)
    except (OSError, RuntimeError) as e:
        fail(f"cannot make the certificate with openssl (package openssl): {e}")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context, cert


def reset_connection(sock):
    """Makes the next close send a TCP reset (SO_LINGER 0) instead of an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


class ThreadingHTTPServer(http.server.ThreadingHTTPServer):
    """A threaded HTTP server on (address, port), speaking TLS with ``context`` when one is given
    (the handshake runs on the connection's own thread, at its first read). Errors of single
    connections (a client that went away, a refused handshake) are not reported."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, port, handler, context=None):
        self.context = context
        self.address_family = socket.AF_INET6 if ":" in address else socket.AF_INET
        super().__init__((address, port), handler)

    def get_request(self):
        conn, address = self.socket.accept()
        if self.context is not None:
            conn = self.context.wrap_socket(conn, server_side=True, do_handshake_on_connect=False)
        return conn, address

    def handle_error(self, request, client_address):
        pass


def serve_http_and_https(peer, address, https_port, handler, name, certificate=None, http_port=0):
    """Serves handler on address over plain HTTP (http_port, 0 for a free one) and HTTPS
    (https_port, 0 for a free one) with a self-signed certificate made in a temporary folder, or
    the (certificate, key) files given; prints "HTTPS <port>" and "CERT <path>", then READY with
    the plain port, and returns when the peer has to stop. A port that cannot be bound ends the
    peer before READY, saying which."""
    folder = tempfile.mkdtemp(prefix=f"tidewell-{name}-")
    try:
        if certificate is not None:
            import ssl  # only the TLS peers need it
            cert, key = certificate
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            try:
                context.load_cert_chain(cert, key)
            except (OSError, ssl.SSLError) as e:
                fail(f"cannot load the certificate {cert} and its key {key}: {e}")
        else:
            context, cert = server_tls_context(folder, "ec")
        try:
            plain = ThreadingHTTPServer(address, http_port, handler)
            secure = ThreadingHTTPServer(address, https_port, handler, context)
        except OSError as e:
            fail(f"cannot listen on {address} port {http_port or 'any'} and {https_port or 'any'}: {e}")
        for server in (plain, secure):
            threading.Thread(target=server.serve_forever, daemon=True).start()
        print(f"HTTPS {secure.server_address[1]}", flush=True)
        print(f"CERT {cert}", flush=True)
        peer.ready(plain.server_address[1])
        peer.wait()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class Peer:
    """Bounded life for one peer process: signals, parent death and the lifetime all end in
    one stop, which runs ``on_stop`` once (or releases ``wait()``).

    SIGTERM and SIGINT are blocked in every thread and collected by a watchdog thread with
    sigtimedwait, so they are seen whatever the main thread is doing (even inside a C main
    loop). Create the Peer before any other thread starts: threads started later inherit the
    blocked mask; threads started earlier could still take the signal and die by it.
    """

    def __init__(self, lifetime=DEFAULT_LIFETIME, on_stop=None):
        self._parent = os.getppid()
        self._deadline = time.monotonic() + lifetime if lifetime and lifetime > 0 else None
        self._lock = threading.Lock()
        self._on_stop = on_stop
        self._stopped = threading.Event()
        self.reason = None
        signal.pthread_sigmask(signal.SIG_BLOCK, _STOP_SIGNALS)
        _set_parent_death_signal(signal.SIGTERM)
        if os.getppid() != self._parent:  # the parent died before the request took effect
            self._parent = None
        threading.Thread(target=self._watch, name="peer-watchdog", daemon=True).start()

    def ready(self, port):
        """Tells the starting test that the peer accepts connections on port."""
        say(f"READY {int(port)}")

    def wait(self):
        """Blocks until the peer has to stop; returns the reason."""
        self._stopped.wait()
        return self.reason

    @property
    def stopping(self):
        return self._stopped.is_set()

    def set_on_stop(self, on_stop):
        """Sets the stop callback once the main loop exists; runs it at once if the stop
        already happened (so a loop should be told to quit in a way that survives being asked
        before it runs, e.g. GLib.idle_add(loop.quit))."""
        with self._lock:
            self._on_stop = on_stop
            already = self._stopped.is_set()
        if already:
            self._run_on_stop(on_stop)

    def stop(self, reason="stopped"):
        with self._lock:
            if self._stopped.is_set():
                return
            self.reason = reason
            self._stopped.set()
            on_stop = self._on_stop
        if on_stop is not None:
            self._run_on_stop(on_stop)

    @staticmethod
    def _run_on_stop(on_stop):
        try:
            on_stop()
        except Exception as e:  # a broken stop callback must not keep the peer alive
            log(f"stop callback failed: {e!r}")
            os._exit(1)

    def _watch(self):
        while not self._stopped.is_set():
            sig = signal.sigtimedwait(_STOP_SIGNALS, _TICK)
            if sig is not None:
                self.stop(f"signal {signal.Signals(sig.si_signo).name}")
            elif self._parent is None or os.getppid() != self._parent:
                self.stop("parent process gone")
            elif self._deadline is not None and time.monotonic() >= self._deadline:
                self.stop("lifetime over")
        # From here on, a second signal or a peer that does not wind down ends the process hard.
        end = time.monotonic() + _STOP_GRACE
        while time.monotonic() < end:
            if signal.sigtimedwait(_STOP_SIGNALS, _TICK) is not None:
                os._exit(1)
        log(f"still running {_STOP_GRACE:.0f} s after the stop ({self.reason}); exiting hard")
        os._exit(1)


def _set_parent_death_signal(sig):
    """Asks the kernel to send sig when the parent exits (Linux); the watchdog's polling of
    getppid() covers systems or callers where this is not available."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)  # the C library the interpreter uses
        libc.prctl(_PR_SET_PDEATHSIG, int(sig), 0, 0, 0)
    except (OSError, AttributeError):
        pass
