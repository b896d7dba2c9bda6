"""What the window tests share: waiting, running tools, fresh folders, the program's environment,
the window manager's close request, and a WebDriver session on the program with its page's channel.
"""
import ast
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import time

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options

APP_ID = "io.ravelbox.Ravelbox"


def wait_for(what, check, limit=30.0):
    """Polls `check` until it gives a true value; fails the test when `limit` seconds pass."""
    deadline = time.monotonic() + limit
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            sys.exit(f"FAIL: {what}")
        time.sleep(0.1)


def run(cmd, cwd=None, env=None):
    return subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True, timeout=60)


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def environment(home):
    env = dict(os.environ)
    env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
    env["XDG_STATE_HOME"] = os.path.join(home, "state")
    env["XDG_DATA_HOME"] = os.path.join(home, "data")  # the Trash among others
    return env


def ask_to_close(window):
    """Sends the window manager's close request (WM_DELETE_WINDOW) to an X window, as a title
    bar's close button does."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


# Records every event batch the page gets, beside the page's own entry point.
RECORD_EVENTS = """
if (!window.__seen) {
  window.__seen = [];
  const original = window.__ravelboxEvents;
  window.__ravelboxEvents = (batch) => { window.__seen.push(...batch); return original(batch); };
}
"""

POST = """
const done = arguments[arguments.length - 1];
window.webkit.messageHandlers.ravelbox.postMessage(arguments[0]).then(done, (e) => done('rejected ' + e));
"""


def start_driven(program, home):
    """Starts the program under WebDriver with its settings and logs under `home`; returns the
    session once the page has drawn its start view."""
    os.environ.update(environment(home))
    options = Options()
    options.binary_location = program
    options.add_argument("--automation")
    options.set_capability("browserName", APP_ID)
    driver = webdriver.WebKitGTK(options=options, executable_path="/usr/bin/WebKitWebDriver")
    driver.set_script_timeout(20)
    wait_for("the page never drew its start view", lambda: driver.execute_script(
        "return document.body && document.body.innerText.length > 0"))
    return driver


def post(driver, message):
    """Sends one message through the page's channel and gives the parsed answer: {"ok": value} or
    {"err": value}."""
    return json.loads(driver.execute_async_script(POST, message))


def seen(driver):
    """The events the page got since RECORD_EVENTS ran, as [name, payload] pairs."""
    return driver.execute_script("return window.__seen")


def program_window():
    """The program's visible window, once there is one."""
    return int(wait_for("no visible window", lambda: run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Ravelbox$"]).stdout.split())[0])


def program_pid():
    """The process behind the program's window."""
    return int(run(["xdotool", "getwindowpid", str(program_window())]).stdout)


def ended(pid):
    """Whether process `pid` has ended (a zombie not yet reaped counts)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def bus_call(dest, path, method, *args):
    return run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method, *args])


def bus_name_of(pid):
    """The session bus connection of process `pid` that exports the application's actions."""
    bus = ("org.freedesktop.DBus", "/org/freedesktop/DBus")
    names = ast.literal_eval(bus_call(*bus, "org.freedesktop.DBus.ListNames").stdout)[0]
    path = "/" + APP_ID.replace(".", "/")
    for name in names:
        if not name.startswith(":"):
            continue
        owner = re.search(r"uint32 (\d+)", bus_call(*bus, "org.freedesktop.DBus.GetConnectionUnixProcessID", name).stdout)
        if owner and int(owner.group(1)) == pid and "org.gtk.Actions" in run(
                ["gdbus", "introspect", "--session", "--dest", name, "--object-path", path]).stdout:
            return name
    sys.exit(f"FAIL: process {pid} exports no actions on the session bus")
