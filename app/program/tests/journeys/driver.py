"""The real program on a display of its own, with the run's local peers, driven by real X input.

A Session starts Xvfb at the window size asked for, the peers of testpeers/run_peers.py, seeds
the program's stores through runseed as scripts/run does, and starts the program with a
--views-file, so each step can grab the display and read what the window shows.
"""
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
    def __init__(self, program, runseed, width, height, out_dir, groups="portal,cameras,server,lan,rolling"):
        self.program = program
        self.runseed = runseed
        self.width = width
        self.height = height
        self.out_dir = out_dir
        self.groups = groups
        self.work = tempfile.mkdtemp(prefix="journeys-")
        os.chmod(self.work, 0o700)
        self.children = []
        self.display = None
        self.app = None
        self.views_file = os.path.join(self.work, "views.json")
        self.log_path = os.path.join(out_dir, "program.log")
        self.peers = {}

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

    def _start_peers(self):
        peers_dir = os.path.join(self.work, "peers")
        self.peers_out = open(os.path.join(self.out_dir, "peers.out"), "w")
        self.peers_err = open(os.path.join(self.out_dir, "peers.err"), "w")
        child = self._spawn(["/usr/bin/python3", os.path.join(ROOT, "testpeers", "run_peers.py"), "--dir", peers_dir,
                             "--only", self.groups, "--lifetime", "1800", "--camera-fps", str(CAMERA_FPS)],
                            stdout=self.peers_out, stderr=self.peers_err)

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
        })
        env.update(self.pulse_env)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def _start_program(self):
        env = self.environment()
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_PICTURES_DIR"):
            os.makedirs(env[name], mode=0o700, exist_ok=True)
        config_dir = os.path.join(env["XDG_CONFIG_HOME"], "Orvisto")
        os.makedirs(config_dir, exist_ok=True)
        shutil.copy(os.path.join(self.peers_dir, "config.ini"), os.path.join(config_dir, "config.ini"))
        subprocess.run([self.runseed, "--seed", os.path.join(self.peers_dir, "seed.json")], env=env, check=True,
                       timeout=120, stdout=subprocess.DEVNULL)
        self.log = open(self.log_path, "w")
        self.app = self._spawn([self.program, "--views-file", self.views_file], env=env, stdin=subprocess.PIPE,
                               stdout=self.log, stderr=subprocess.STDOUT)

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
