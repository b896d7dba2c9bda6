"""Shared pieces of the window tests and scripts: polling, running tools, a fresh configuration,
a WebKitWebDriver session on the real program and its page's channel, the X close request, the
program's process and bus connection, driving a GTK file chooser, and comparing folders byte for
byte. Everything here runs under xvfb-run and dbus-run-session.
"""
import ast
import ctypes
import filecmp
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.webkitgtk.options import Options

APP_ID = "io.ravelbox.Ravelbox"


def wait_for(what, check, limit=30.0, step=0.1):
    """Polls `check` until it gives a true value; fails the test when `limit` seconds pass."""
    deadline = time.monotonic() + limit
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            sys.exit(f"FAIL: {what}")
        time.sleep(step)


def wait_for_quietly(check, limit):
    """Polls `check` for up to `limit` seconds; tells whether it gave a true value."""
    deadline = time.monotonic() + limit
    while not check():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def run(cmd, cwd=None, env=None, timeout=60):
    return subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def environment(home):
    """A configuration of its own: settings, state, data and the home folder under `home`."""
    env = dict(os.environ)
    env["HOME"] = home
    env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
    env["XDG_STATE_HOME"] = os.path.join(home, "state")
    env["XDG_DATA_HOME"] = os.path.join(home, "data")
    env["XDG_CACHE_HOME"] = os.path.join(home, "cache")
    return env


def settings_file(home):
    return os.path.join(home, "config", APP_ID, "settings.json")


def start_session(program, home, script_timeout=20):
    """Starts the program under WebKitWebDriver with the configuration under `home`; the session
    drives the program's own window (the page is loaded by the program, never by the driver)."""
    os.environ.update(environment(home))
    options = Options()
    options.binary_location = program
    options.add_argument("--automation")
    options.set_capability("browserName", APP_ID)
    driver = webdriver.WebKitGTK(options=options, executable_path="/usr/bin/WebKitWebDriver")
    driver.set_script_timeout(script_timeout)
    wait_for("the page never drew its start view", lambda: driver.execute_script(
        "return document.body && document.body.innerText.length > 0"))
    return driver


def end_session(driver):
    try:
        driver.quit()
    except WebDriverException:
        pass  # the window went with the session


def gdbus_call(dest, path, method, *args):
    return run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method, *args])


def bus_call(method, *args):
    """Calls the session bus itself."""
    return gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", f"org.freedesktop.DBus.{method}", *args)


def program_gone(program, limit=30.0):
    """Waits until no instance of the program owns its name on the session bus, so the next
    launch starts a new one instead of handing its paths over.

    The driver ends a session by closing its window and stopping itself; when it stops before it
    has ended the program it launched, the program is left running without a session. It is then
    ended as a desktop would at log-out: the owner of the name in this session gets SIGTERM."""
    def released():
        owner = bus_call("NameHasOwner", APP_ID)
        return owner.returncode == 0 and "false" in owner.stdout
    if wait_for_quietly(released, 5):
        return
    owner = bus_call("GetConnectionUnixProcessID", APP_ID)
    pid = int(owner.stdout.strip("()\n ,").split()[-1]) if owner.returncode == 0 else None
    if pid is not None and os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(program):
        print(f"the driver left the program (pid {pid}) running; ending it with SIGTERM")
        os.kill(pid, signal.SIGTERM)
    if not wait_for_quietly(released, limit):
        # The stacks when a debugger happens to be installed; the failure stands without them.
        stack = run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 10"]).stdout \
            if pid and shutil.which("gdb") else ""
        sys.exit(f"FAIL: the program (pid {pid}) kept its name on the session bus\n{stack}")


def main_window():
    """The program's visible window, once there is one."""
    return int(wait_for("no visible window", lambda: run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Ravelbox$"]).stdout.split())[0])


def program_pid():
    """The process behind the program's window."""
    return int(run(["xdotool", "getwindowpid", str(main_window())]).stdout)


def ended(pid):
    """Whether process `pid` has ended (a zombie not yet reaped counts)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def bus_name_of(pid):
    """The session bus connection of process `pid` that exports the application's actions."""
    names = ast.literal_eval(bus_call("ListNames").stdout)[0]
    path = "/" + APP_ID.replace(".", "/")
    for name in names:
        if not name.startswith(":"):
            continue
        owner = re.search(r"uint32 (\d+)", bus_call("GetConnectionUnixProcessID", name).stdout)
        if owner and int(owner.group(1)) == pid and "org.gtk.Actions" in run(
                ["gdbus", "introspect", "--session", "--dest", name, "--object-path", path]).stdout:
            return name
    sys.exit(f"FAIL: process {pid} exports no actions on the session bus")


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


# Sends one message as the page's bridge does, offering a number for a reply by script call; hands
# back [whether the reply came as a script call, the reply as JSON text, the form its value was
# packed in (null: none)]. The number lies beyond the page's own, so the page's bridge drops the
# call if it sees it.
POST_AS_PAGE = """
const [message, done] = [arguments[0], arguments[arguments.length - 1]];
const id = 1e9 + Math.floor(Math.random() * 1e6);
const page = window.__ravelboxReply;
let value;
let form = null;
window.__ravelboxReply = (reply) => {
  if (reply[0] === id) [value, form] = [reply[1], reply[2] ?? null];
  else if (page) page(reply);
};
window.webkit.messageHandlers.ravelbox.postMessage({ ...message, reply: id }).then((raw) => {
  const sent = JSON.parse(raw).sent === 'script';
  const finish = () => {
    if (sent && value === undefined) return setTimeout(finish, 10);
    window.__ravelboxReply = page;
    done([sent, sent ? JSON.stringify(value) : raw, form]);
  };
  finish();
}, (e) => done([false, 'rejected ' + e, null]));
"""

# For the benches' own calls: `unpack(value, form)` rebuilds a value sent packed as the page's bridge
# does (a listing in columns into its entries), so that its cost counts as the page's.
UNPACK_JS = """
const unpack = (value, form) => {
  if (form !== 'listing' || !value.ok) return value;
  const p = value.ok;
  const kinds = { f: 'file', d: 'dir', s: 'symlink', h: 'hardlink', o: 'other' };
  const entries = [];
  const lastName = new Map();
  let folder = 0;
  let time = 0;
  for (let i = 0; i < p.names.length; i++) {
    folder += p.folderSteps[i];
    const name = (lastName.get(folder) ?? '').slice(0, p.shared[i]) + p.names[i];
    lastName.set(folder, name);
    let mtime = p.mtimeSteps ? p.mtimeSteps[i] : p.mtimes[i];
    if (p.mtimeSteps && mtime !== null) mtime = time += mtime;
    entries.push({ index: p.index === null ? i : p.index[i], path: p.folders[folder] + name, kind: kinds[p.kinds[i]],
                   size: p.sizes[i], mtime, encrypted: p.locked.charCodeAt(i) === 49 });
  }
  return { ok: { path: p.path, name: p.name, format: p.format, size: p.size, encoding: p.encoding, encrypted: p.encrypted,
                 damaged: p.damaged, entries } };
};
"""

KINDS = {"f": "file", "d": "dir", "s": "symlink", "h": "hardlink", "o": "other"}
COLUMNS = ("index", "folders", "folderSteps", "names", "shared", "kinds", "sizes", "mtimeSteps", "mtimes", "locked")


def unpacked_listing(packed):
    """A listing sent in columns as the plain listing it stands for, rebuilt here on its own (not
    by the page's code), to hold the two forms against each other. Names are put back together in
    the page's text units (UTF-16), as the page does."""
    count = len(packed["names"])
    times = packed["mtimeSteps"] if "mtimeSteps" in packed else packed["mtimes"]
    assert all(len(packed[key]) == count for key in ("folderSteps", "shared", "kinds", "sizes", "locked")), packed.keys()
    assert len(times) == count
    index = packed["index"] if packed["index"] is not None else list(range(count))
    entries = []
    last_name = {}
    folder = 0
    time = 0
    for i in range(count):
        folder += packed["folderSteps"][i]
        units = last_name.get(folder, b"")[:2 * packed["shared"][i]] + packed["names"][i].encode("utf-16-le", "surrogatepass")
        last_name[folder] = units
        mtime = times[i]
        if "mtimeSteps" in packed and mtime is not None:
            time += mtime
            mtime = time
        entries.append({"index": index[i], "path": packed["folders"][folder] + units.decode("utf-16-le", "surrogatepass"),
                        "kind": KINDS[packed["kinds"][i]], "size": packed["sizes"][i], "mtime": mtime,
                        "encrypted": packed["locked"][i] == "1"})
    plain = {key: value for key, value in packed.items() if key not in COLUMNS}
    plain["entries"] = entries
    return plain


def post(driver, message):
    """Sends one message through the page's channel and gives the parsed answer: {"ok": value} or
    {"err": value}."""
    return json.loads(driver.execute_async_script(POST, message))


def seen(driver):
    """The events the page got since RECORD_EVENTS ran, as [name, payload] pairs."""
    return driver.execute_script("return window.__seen")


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


def visible_windows():
    return set(run(["xdotool", "search", "--onlyvisible", "--name", "."]).stdout.split())


def choose_in_file_chooser(path, known_windows, attempts=3):
    """Answers the file chooser that opened after `known_windows` were listed: its location field
    (Ctrl+L) takes the absolute path, Return accepts it. Keys go through XTEST like a keyboard's.
    A busy machine can lose the first keys while the chooser settles, so the path is typed again
    (over whatever the field holds) until the chooser closes."""
    chooser = wait_for("no file chooser opened",
                       lambda: sorted(visible_windows() - known_windows), limit=20)[0]
    for _ in range(attempts):
        # No window manager runs, so the chooser is given the keyboard and the pointer explicitly.
        run(["xdotool", "windowfocus", "--sync", chooser])
        run(["xdotool", "mousemove", "--window", chooser, "40", "40"])
        run(["xdotool", "key", "--delay", "80", "ctrl+l", "ctrl+a"])
        time.sleep(0.5)
        run(["xdotool", "type", "--delay", "10", path])
        time.sleep(0.5)
        run(["xdotool", "key", "Return"])
        if wait_for_quietly(lambda: chooser not in visible_windows(), 10):
            return
    sys.exit("FAIL: the file chooser did not take the path")


def same_tree(expected, actual):
    """True when both folders hold the same names and every file the same bytes."""
    compare = filecmp.dircmp(expected, actual)
    if compare.left_only or compare.right_only or compare.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(expected, actual, compare.common_files, shallow=False)
    if mismatch or errors:
        return False
    return all(same_tree(os.path.join(expected, d), os.path.join(actual, d)) for d in compare.common_dirs)


# Keeps every text a task card's sub-line shows, as it changes, so short states are not missed
# between two polls.
WATCH_CARDS = """
if (!window.__cardTexts) {
  window.__cardTexts = [];
  const note = () => {
    for (const sub of document.querySelectorAll('.task-card .task-sub')) {
      const text = sub.textContent;
      if (window.__cardTexts[window.__cardTexts.length - 1] !== text) { window.__cardTexts.push(text); (window.__cardTimes = window.__cardTimes || []).push(Math.round(performance.now())); }
    }
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
}
"""


def click(driver, css, limit=10.0):
    """Clicks the first visible element matching `css` once it is there."""
    from selenium.webdriver.common.by import By

    def found():
        for element in driver.find_elements(By.CSS_SELECTOR, css):
            if element.is_displayed() and element.is_enabled():
                return element
        return None
    element = wait_for(f"nothing to click at {css}", found, limit)
    element.click()
    return element


def click_text(driver, css, text, limit=10.0):
    """Clicks the first visible element matching `css` whose text contains `text`."""
    from selenium.webdriver.common.by import By

    def found():
        for element in driver.find_elements(By.CSS_SELECTOR, css):
            if element.is_displayed() and text in element.get_attribute("textContent"):
                return element
        return None
    element = wait_for(f"no {css} reading {text!r}", found, limit)
    element.click()
    return element
