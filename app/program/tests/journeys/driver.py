"""The real program on a display of its own, with the run's local peers, driven by real X input.

A Session starts Xvfb at the window size asked for, the peers of testpeers/run_peers.py, seeds
the program's stores through runseed as scripts/run does, and starts the program with a
--views-file, so each step can grab the display and read what the window shows.
"""
import ctypes
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

from screen import Grab, Views

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
# The cameras send ten pictures a second, not the demonstration run's 25: a journey looks at
# what each screen shows, and the sanitizer build of the program decoding and drawing six
# cameras at full rate took most of the journeys' CPU time.
CAMERA_FPS = 10


class Failed(Exception):
    pass


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _x11():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x11.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def _on_display(display, work):
    x11 = _x11()
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise Failed(f"cannot open the display {display}")
    try:
        return work(x11, connection)
    finally:
        x11.XSync(connection, 0)
        x11.XCloseDisplay(connection)


def close_window(display, window):
    """Asks a window to close as a window manager does when its close button is pressed: the
    WM_DELETE_WINDOW message of the WM_PROTOCOLS the window takes part in (the display has no
    window manager, and xdotool only destroys windows)."""
    def send(x11, connection):
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(connection, window, 0, 0, ctypes.byref(event)):
            raise Failed("the close message could not be sent")
    _on_display(display, send)


def clear_display(display):
    """Paints the bare display black: a closed window's last pixels stay on a display whose root
    has no background, and a grab must not take them for the next program's."""
    def clear(x11, connection):
        root = x11.XDefaultRootWindow(connection)
        x11.XSetWindowBackground(connection, root, 0)
        x11.XClearWindow(connection, root)
    _on_display(display, clear)


def wait_for(what, predicate, timeout):
    """Polls until predicate() gives something true; the event, never a fixed time, ends the wait
    (the time-out only bounds a wait for something that never comes)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed(f"waited {timeout:.0f} s for {what}")
        time.sleep(0.1)


class Session:
    def __init__(self, program, runseed, width, height, out_dir, groups="portal,cameras,server,lan,rolling",
                 peer_options=()):
        self.program = program
        self.runseed = runseed
        self.width = width
        self.height = height
        self.out_dir = out_dir
        self.groups = groups
        self.peer_options = list(peer_options)  # more of run_peers.py's options, for every start
        self.work = tempfile.mkdtemp(prefix="journeys-")
        os.chmod(self.work, 0o700)
        self.children = []
        self.display = None
        self.app = None
        self.views_file = os.path.join(self.work, "views.json")
        self.log_path = os.path.join(out_dir, "program.log")
        self.peers = {}
        self.starts = 0
        self.peer_starts = 0
        self.peers_child = None
        # Where the peers listened at the last start, kept as scripts/run keeps it in its home.
        self.ports_file = os.path.join(self.work, "ports.json")
        self.log_level = None  # config.ini's log_level for the next start; None leaves it out

    # --- start and stop ------------------------------------------------------------------------

    def start(self):
        try:
            self._start_display()
            self._start_sound()
            self._start_peers()
            self._start_program()
        except BaseException:
            self.stop()
            raise

    def _spawn(self, argv, **kwargs):
        child = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self.children.append(child)
        return child

    def _start_display(self):
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.width}x{self.height}x24",
                     "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 60
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            raise Failed("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def _start_sound(self):
        """A private sound server with a null output and a microphone fed from it, so the program
        has the sound devices of a desktop (talk places its call) on a machine without any."""
        folder = os.path.join(self.work, "pulse")
        os.makedirs(os.path.join(folder, "rt"), mode=0o700)
        socket = os.path.join(folder, "pulse.sock")
        self.pulse_env = {"PULSE_RUNTIME_PATH": os.path.join(folder, "rt"), "PULSE_SERVER": "unix:" + socket}
        env = {**os.environ, **self.pulse_env, "HOME": folder}
        self._spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=1",
                     "--use-pid-file=no", "--log-target=stderr",
                     "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket}",
                     "-L", "module-null-sink sink_name=journeysink",
                     "-L", "module-remap-source master=journeysink.monitor source_name=journeymic"],
                    env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.out_dir, "pulse.err"), "w"))

        def answers():
            return subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0
        wait_for("the private sound server", answers, 60)

    def _start_peers(self, keep_ports=True):
        """Starts the run's peers as scripts/run does: on the ports of the previous start where
        those are free (keep_ports), else on new ones."""
        peers_dir = os.path.join(self.work, f"peers-{self.peer_starts}")
        self.peer_starts += 1
        self.peers_out = open(os.path.join(self.out_dir, "peers.out"), "w")
        self.peers_err = open(os.path.join(self.out_dir, "peers.err"), "w")
        kept = ["--keep-ports", self.ports_file] if keep_ports and os.path.exists(self.ports_file) else []
        # One CA folder for every start, as scripts/run keeps its run-home's: the peers present the
        # same certificates again, as real devices do, so that the program's kept pins hold.
        child = self._spawn(["/usr/bin/python3", os.path.join(ROOT, "testpeers", "run_peers.py"), "--dir", peers_dir,
                             "--ca-dir", os.path.join(self.work, "ca"), "--only", self.groups, "--lifetime", "1800",
                             "--camera-fps", str(CAMERA_FPS), *self.peer_options, *kept],
                            stdout=self.peers_out, stderr=self.peers_err)
        self.peers_child = child

        def ready():
            if child.poll() is not None:
                raise Failed("the run's peers ended: " + open(self.peers_err.name).read()[-2000:])
            with open(self.peers_out.name) as f:
                return any(line.startswith("READY ") for line in f)
        wait_for("the run's peers", ready, 300)
        with open(os.path.join(peers_dir, "peers.json")) as f:
            self.peers = json.load(f)
        self.peers_dir = peers_dir

    def environment(self):
        env = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_PICTURES_DIR"):
            env.pop(name, None)
        env.update({
            "HOME": os.path.join(self.work, "home"),
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "XDG_PICTURES_DIR": os.path.join(self.work, "pictures"),
            "XDG_RUNTIME_DIR": self.work,
            "DISPLAY": self.display,
            "QT_QPA_PLATFORM": "xcb",
            "ORVISTO_KEYCHAIN": "file",
            # No session bus: the program leaves the tester's alone, and libdbus does not start
            # the X11 lookup for one whose findings it keeps until exit.
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        })
        env.update(self.pulse_env)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def _start_program(self, seed=True):
        env = self.environment()
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_PICTURES_DIR"):
            os.makedirs(env[name], mode=0o700, exist_ok=True)
        config_dir = os.path.join(env["XDG_CONFIG_HOME"], "Orvisto")
        os.makedirs(config_dir, exist_ok=True)
        shutil.copy(os.path.join(self.peers_dir, "config.ini"), os.path.join(config_dir, "config.ini"))
        if self.log_level is not None:
            with open(os.path.join(config_dir, "config.ini"), "a") as config:
                config.write(f"log_level = {self.log_level}\n")
        # As scripts/run does at every start: the seed fills a new home, and a later start keeps
        # what the user changed.
        previous = ["--previous-ports", self.ports_file] if os.path.exists(self.ports_file) else []
        if seed:
            subprocess.run([self.runseed, "--seed", os.path.join(self.peers_dir, "seed.json"),
                            "--peers", os.path.join(self.peers_dir, "peers.json"),
                            "--ports", os.path.join(self.peers_dir, "ports.json"), *previous], env=env, check=True,
                           timeout=120, stdout=subprocess.DEVNULL)
            shutil.copy(os.path.join(self.peers_dir, "ports.json"), self.ports_file)
        # A restart adds to the log of the run: the checks at the end read every start's lines.
        self.log = open(self.log_path, "a" if self.starts else "w")
        self.starts += 1
        self.app = self._spawn([self.program, "--views-file", self.views_file], env=env, stdin=subprocess.PIPE,
                               stdout=self.log, stderr=subprocess.STDOUT)

    def close_program(self, timeout=120):
        """Closes the window as a person does (the window manager's close: WM_DELETE_WINDOW), and
        waits for the program to end; fails when it does not end or ends with an error status
        (a sanitizer's report, a crash on the way out)."""
        self.alive()
        window = self.window_id()
        close_window(self.display, window)
        try:
            status = self.app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failed(f"the program did not end within {timeout} s of its window's close")
        self.children.remove(self.app)
        clear_display(self.display)
        if status != 0:
            raise Failed(f"the program ended with status {status} when its window closed; its log ends:\n"
                         + self.program_log()[-3000:])
        self.app = None

    def start_program_again(self, seed=True):
        """Runs the program again on the same display and peers, seeded as scripts/run seeds every
        start, as a person who closed it runs it again; without `seed`, as the program alone is
        run, on its home as it is."""
        self._start_program(seed)

    def stop_peers(self):
        """Stops the run's peers, as when the devices go away, and leaves them stopped."""
        child = self.peers_child
        if child is not None and child.poll() is None:
            os.killpg(child.pid, signal.SIGTERM)
            child.wait(timeout=60)
        if child in self.children:
            self.children.remove(child)
        self.peers_child = None

    def spawn(self, argv, **kwargs):
        """A process of the test's own (a peer it adds), stopped with the session."""
        return self._spawn(argv, **kwargs)

    def home_folders(self):
        """The folders the program keeps its files in (its data, configuration and home)."""
        env = self.environment()
        return [env[name] for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME")]

    def start_peers_again(self, keep_ports=True):
        """Stops the run's peers (the program closed) and starts them again, as the next
        scripts/run does: on their earlier ports where those are free (keep_ports), or all on new
        ones, as when other programs took the earlier ports meanwhile."""
        child = self.peers_child
        if child is not None and child.poll() is None:
            os.killpg(child.pid, signal.SIGTERM)
            child.wait(timeout=60)
        self.children.remove(child)
        self._start_peers(keep_ports)

    def window_id(self):
        """The program's top-level window: the largest window on the display that is its own."""
        listed = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)],
                                env={**os.environ, "DISPLAY": self.display}, capture_output=True, text=True,
                                timeout=30).stdout.split()
        best, area = None, -1
        for window in listed:
            shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                   env={**os.environ, "DISPLAY": self.display}, capture_output=True, text=True,
                                   timeout=30).stdout
            values = dict(line.split("=", 1) for line in shape.split() if "=" in line)
            size = int(values.get("WIDTH", 0)) * int(values.get("HEIGHT", 0))
            if size > area:
                best, area = window, size
        if best is None:
            raise Failed("the program has no window on the display")
        return int(best)

    def resize_window(self, width, height):
        """Resizes the program's window (the display keeps its size), as a person drags its corner."""
        self.xdotool("windowsize", self.window_id(), width, height)

    def stop(self):
        if self.app is not None and self.app.poll() is None:
            try:
                self.app.stdin.close()
            except OSError:
                pass
        for child in reversed(self.children):
            if child.poll() is None:
                try:
                    os.killpg(child.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for child in reversed(self.children):
            try:
                child.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
        self.children = []
        shutil.rmtree(self.work, ignore_errors=True)

    def program_log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    # --- seeing ----------------------------------------------------------------------------------

    def alive(self):
        if self.app.poll() is not None:
            raise Failed(f"the program ended with status {self.app.returncode}; its log ends:\n"
                         + self.program_log()[-3000:])

    def views(self):
        """What the window shows now, as the program describes it."""
        self.alive()
        try:
            before = os.stat(self.views_file).st_mtime_ns
        except FileNotFoundError:
            before = None
        self.app.stdin.write(b"views\n")
        self.app.stdin.flush()

        def written():
            try:
                return os.stat(self.views_file).st_mtime_ns != before
            except FileNotFoundError:
                return False
        wait_for("the program's description of its window", lambda: self.alive() or written(), 30)
        with open(self.views_file) as f:
            return Views(json.load(f))

    def grab(self):
        return Grab.take(self.display, self.width, self.height)

    # --- input ---------------------------------------------------------------------------------

    def xdotool(self, *args):
        self.alive()
        subprocess.run(["xdotool", *[str(a) for a in args]], env={**os.environ, "DISPLAY": self.display},
                       check=True, timeout=30)

    def click(self, x, y, count=1):
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", "--repeat", count, "--delay", 60, 1)

    def drag(self, x0, y0, x1, y1, steps=12, hold=0.0):
        """Presses at x0,y0, holds `hold` seconds (a long press picks a tile up; without one the
        move is a swipe), moves to x1,y1 in steps and lets go."""
        self.xdotool("mousemove", "--sync", x0, y0)
        self.xdotool("mousedown", 1)
        time.sleep(max(0.05, hold))
        for i in range(1, steps + 1):
            self.xdotool("mousemove", x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.03)
        self.xdotool("mouseup", 1)

    def key(self, name):
        self.xdotool("key", name)

    def type(self, text):
        self.xdotool("type", "--delay", 30, text)
