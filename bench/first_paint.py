#!/usr/bin/python3
"""Launch to first paint of the program's window on a virtual display.

Each run starts the program with no arguments and watches the screen through the X server:
  shown   exec until the window is mapped (the native side shows it when the page reports ready);
  painted exec until the window's pixels hold the page's content: the area differs from the screen
          before the launch and carries more than a few colours (a blank window fill does not count).
One warm-up run, then RUNS timed runs (default 10) with the same configuration folder; prints the
median, minimum and maximum of each. The program is ended through its quit action between runs.

usage: bench/first_paint.py [PROGRAM]   (default: build/src/app/ravelbox)
Runs itself under xvfb-run (1600x1000) and dbus-run-session when no display is set.
"""
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
APP_ID = "io.ravelbox.Ravelbox"
SCREEN_W, SCREEN_H = 1600, 1000
WIN_W, WIN_H = 480, 640  # the first window, centred
AREA = ((SCREEN_W - WIN_W) // 2, (SCREEN_H - WIN_H) // 2, WIN_W, WIN_H)
LIMIT = 10.0


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads the window's area of the screen straight from the X server."""

    def __init__(self):
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.x11 = x11
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            sys.exit("no X display")
        self.root = x11.XDefaultRootWindow(self.display)

    def grab(self):
        x, y, w, h = AREA
        image = self.x11.XGetImage(self.display, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        size = image.contents.bytes_per_line * h
        data = ctypes.string_at(image.contents.data, size)
        self.x11.XDestroyImage(image)
        return data


def colours(data, stride=97):
    """Distinct pixel values in a sample of the area (every `stride`-th pixel)."""
    return len({data[i:i + 4] for i in range(0, len(data) - 4, 4 * stride)})


def window_shown():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Ravelbox$"], capture_output=True)
    return found.returncode == 0 and found.stdout.strip() != b""


def name_released():
    owner = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", APP_ID],
                           capture_output=True, text=True)
    return owner.returncode == 0 and "false" in owner.stdout


def one_run(program, env, screen):
    before = screen.grab()
    start = time.monotonic()
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shown = painted = None
    checks = 0
    while time.monotonic() - start < LIMIT and painted is None:
        now = screen.grab()
        if now != before and colours(now) > 8:
            painted = time.monotonic() - start
        checks += 1
        if shown is None and checks % 4 == 0 and window_shown():
            shown = time.monotonic() - start
    if shown is None and window_shown():
        shown = time.monotonic() - start
    subprocess.run(["gapplication", "action", APP_ID, "quit"], env=env, capture_output=True)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    deadline = time.monotonic() + 20
    while not name_released() and time.monotonic() < deadline:
        time.sleep(0.05)
    if painted is None:
        sys.exit("the window never showed the page")
    return shown, painted


def main():
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", f"-screen 0 {SCREEN_W}x{SCREEN_H}x24", "dbus-run-session", "--",
                               sys.executable, os.path.abspath(__file__), *sys.argv[1:]])
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "src", "app",
                                                                                 "ravelbox"))
    runs = int(os.environ.get("RUNS", "10"))
    home = tempfile.mkdtemp(prefix="ravelbox-first-paint-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_STATE_HOME=os.path.join(home, "state"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"))
    screen = Screen()
    try:
        one_run(program, env, screen)  # warm-up: caches, the configuration folder
        results = [one_run(program, env, screen) for _ in range(runs)]
    finally:
        shutil.rmtree(home, ignore_errors=True)
    # The shown time is polled through xdotool, so it is coarser (a few tens of ms) than the paint time.
    for label, values in (("shown", [r[0] for r in results if r[0] is not None]), ("painted", [r[1] for r in results])):
        if values:
            print(f"{label:8} median {statistics.median(values) * 1000:7.1f} ms   "
                  f"min {min(values) * 1000:7.1f} ms   max {max(values) * 1000:7.1f} ms   ({len(values)} runs)")


main()
