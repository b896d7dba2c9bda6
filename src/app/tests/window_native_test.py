#!/usr/bin/python3
"""The window as the desktop meets it, on the real program under a virtual display with a dark
desktop theme: from the moment it is mapped it shows the page's own colour, never the toolkit's
empty grey; Chinese text is drawn with real glyphs; a file chooser takes a typed path; a reveal of
an output that was deleted fails; an Open call from the desktop for a file on another machine
opens nothing. Run under xvfb-run and dbus-run-session.

Usage: window_native_test.py PROGRAM WORK_DIR
"""
import json
import os
import subprocess
import sys

from window_harness import (APP_ID, RECORD_EVENTS, choose_in_file_chooser, end_session, fresh, post, run, seen,
                            start_session, visible_windows, wait_for)

PROGRAM, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
HERE = os.path.dirname(os.path.abspath(__file__))
DARK_PAGE = "16171b"  # the page's dark background (--bg)


def events_named(driver, name):
    return [payload for event, payload in seen(driver) if event == name]


def command(driver, name, args):
    return post(driver, {"command": name, "args": args})


def toolkit_background():
    """The colour the toolkit gives an empty window under the current theme, as rrggbb."""
    probe = run(["/usr/bin/python3", "-c", """
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
c = Gtk.Window().get_style_context().get_background_color(Gtk.StateFlags.NORMAL)
print('%02x%02x%02x' % tuple(round(v * 255) for v in (c.red, c.green, c.blue)))"""])
    assert probe.returncode == 0, probe
    return probe.stdout.strip()


def start_watched(home, grey):
    """Starts the program with the map of its window watched; the frames from the map until the
    page drew its start view."""
    frames_dir = fresh(os.path.join(WORK, "frames"))
    watcher = subprocess.Popen(["/usr/bin/python3", "-B", os.path.join(HERE, "map_frames.py"), frames_dir, DARK_PAGE,
                                grey, "1500"], stdout=subprocess.PIPE, text=True)
    assert watcher.stdout.readline().strip() == "ready", "the frame watcher never listened"
    driver = start_session(PROGRAM, home)
    lines = []
    for line in watcher.stdout:
        lines.append(line.strip())
        if line.strip() in ("drawn", "never drawn"):
            break
    watcher.wait(timeout=60)
    return driver, lines, frames_dir


def first_frames(lines, grey):
    """Every frame from the map on is the page's colour or the page itself; none shows the
    toolkit's empty grey."""
    assert lines and lines[-1] == "drawn", lines
    frames = [tuple(int(v) for v in line.split()) for line in lines[:-1]]
    for number, (_, _, other) in enumerate(frames):
        # An empty block of grey covers far more than the odd edge pixel of a drawn control.
        assert other <= 1, f"frame {number} after the map is {other}\u2030 the toolkit's grey #{grey}: {frames}"
    # Right after the map, before the page's first frame: a plain fill of the page's colour.
    _, page, _ = frames[0]
    assert page >= 990, f"the first frame after the map is not the page's colour: {frames}"
    print(f"first frames: {len(frames)} frames from the map to the drawn page, none the toolkit's grey #{grey}")


def page_colour_matches(driver):
    background = driver.execute_script("return getComputedStyle(document.body).backgroundColor")
    expected = "rgb({}, {}, {})".format(*(int(DARK_PAGE[i:i + 2], 16) for i in (0, 2, 4)))
    assert background == expected, (background, expected)


# Draws each text in its own box on its own line, in the page's own font, large, at whole-pixel
# places; gives the boxes' rectangles once they are on the screen.
DRAW_TEXTS = """
const [texts, done] = arguments;
const box = document.createElement('div');
box.id = 'glyph-probe';
box.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;background:#fff;color:#000;padding:8px;font-size:40px;line-height:48px';
for (const text of texts) {
  const line = document.createElement('div');
  line.style.cssText = 'display:inline-block;padding:4px;white-space:pre';
  line.textContent = text;
  box.appendChild(line);
  box.appendChild(document.createElement('br'));
}
document.body.appendChild(box);
const rects = [...box.querySelectorAll('div')].map((line) => {
  const r = line.getBoundingClientRect();
  return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
});
requestAnimationFrame(() => requestAnimationFrame(() => done([getComputedStyle(box).fontFamily, rects])));
"""

FIRST_PAINT = "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))"


def decode_png(png):
    """The rows of an 8-bit RGB or RGBA PNG (as the driver's screenshots are), each a list of
    (r, g, b)."""
    import struct
    import zlib
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, data, width, height, channels = 8, b"", 0, 0, 0
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            data += body
        pos += 12 + length
    raw = zlib.decompress(data)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return rows


def shape(rows, rect):
    """The ink inside `rect` (x, y, width, height): 1 where a pixel is nearer to black than to
    white."""
    x, y, w, h = rect
    return tuple(1 if sum(rows[row][col]) < 384 else 0 for row in range(y, y + h) for col in range(x, x + w))


def chinese_glyphs(driver):
    """In Chinese the page's words are drawn with real glyphs: each character its own shape, none
    the box that stands for a character no font has."""
    # The page speaks Chinese: its start view's words come from the Chinese table, and the view
    # draws them.
    texts = driver.execute_script("return document.body.innerText")
    chinese = [c for c in texts if "\u4e00" <= c <= "\u9fff"]
    assert len(chinese) >= 4, texts
    sample = []
    for c in chinese:
        if c not in sample:
            sample.append(c)
    sample = sample[:6]
    # U+10FFFD is a private-use character that no installed font draws: the missing-glyph box.
    missing = "\U0010fffd"
    family, rects = driver.execute_async_script(DRAW_TEXTS, sample + [missing])
    rows = decode_png(driver.get_screenshot_as_png())
    driver.execute_script("document.getElementById('glyph-probe').remove()")
    shapes = [shape(rows, rect) for rect in rects]
    box = shapes[-1]
    for char, drawn in zip(sample, shapes):
        inked = sum(drawn)
        assert inked >= 60, f"{char!r} drew {inked} dark pixels in {family}"
        assert drawn != box, f"{char!r} is drawn as the missing-glyph box in {family}"
    assert len(set(shapes[:-1])) == len(sample), f"different characters drew the same shape in {family}: {sample}"
    print(f"chinese glyphs: {''.join(sample)} each drawn with its own shape in the page's font")


def chooser_takes_typed_path(driver):
    """The pick dialog, opened with no start folder, opens in a real folder (the home folder, not
    the recent files) and takes a name typed into it, relative to that folder."""
    home = os.environ["HOME"]
    with open(os.path.join(home, "notes.txt"), "w") as f:
        f.write("typed by name\n")
    before = visible_windows()
    driver.execute_script("""
      window.__picked = undefined;
      window.webkit.messageHandlers.ravelbox.postMessage({command: 'pick', args: {kind: 'files'}})
        .then((answer) => { window.__picked = answer; });""")
    choose_in_file_chooser("notes.txt", before)
    picked = wait_for("the dialog's answer never came", lambda: driver.execute_script("return window.__picked"))
    assert json.loads(picked) == {"ok": [os.path.join(home, "notes.txt")]}, picked
    print("chooser: opens in the home folder and takes a typed name")


def reveal_deleted_output(driver, files):
    """A finished extraction's folder is shown by the file manager; once deleted, asking again
    gives "reveal_failed" and the file manager is not asked."""
    standin = subprocess.Popen(["/usr/bin/python3", "-B", os.path.join(HERE, "file_manager_standin.py")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert standin.stdout.readline().strip() == "ready", "the stand-in file manager never started"
        driver.execute_script(RECORD_EVENTS)
        driver.execute_script("window.__seen.length = 0")
        archive = os.path.join(files, "plain.zip")
        assert command(driver, "open_paths", {"paths": [archive]}) == {"ok": None}
        done = wait_for("the archive was not extracted", lambda: [
            u for u in events_named(driver, "task_update") if u["status"] == "done"])[-1]
        output = os.path.join(files, "plain")
        assert os.path.isdir(output), os.listdir(files)
        assert command(driver, "task_reveal", {"id": done["id"]}) == {"ok": None}
        shown = standin.stdout.readline().strip()
        assert shown == "file://" + output, shown

        run(["rm", "-rf", output])
        assert command(driver, "task_reveal", {"id": done["id"]}) == {"ok": None}
        failed = wait_for("no reveal_failed for the deleted output", lambda: [
            n for n in events_named(driver, "notice") if n["code"] == "reveal_failed"])
        assert len(failed) == 1, failed
    finally:
        standin.stdin.close()
        rest = standin.stdout.read()
        standin.wait(timeout=30)
    assert rest == "", f"the file manager was asked to show the deleted output: {rest!r}"
    print("reveal: a deleted output gives reveal_failed and is never shown")


def foreign_url_opens_nothing(driver, files):
    """An Open call from the desktop with a file URL naming another machine opens nothing, even
    when the same path exists here; a local URL in the same call does open."""
    here = os.path.join(files, "here.zip")
    there = os.path.join(files, "there.zip")
    run(["cp", os.path.join(files, "plain.zip"), here])
    run(["cp", os.path.join(files, "plain.zip"), there])
    driver.execute_script("window.__seen.length = 0")
    uris = ["file://otherhost" + there, "file://" + here]
    call = run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", "/" + APP_ID.replace(".", "/"),
                "--method", "org.freedesktop.Application.Open", json.dumps(uris), "@a{sv} {}"])
    assert call.returncode == 0, call
    # Both URLs arrive in one call and are dispatched together: once the local one has its
    # task, the other would have had one too.
    wait_for("the local URL was not opened", lambda: any(
        u["status"] == "done" for u in events_named(driver, "task_update")))
    names = {u["name"] for u in events_named(driver, "task_update")}
    assert names == {"here.zip"}, names
    assert not os.path.exists(os.path.join(files, "there")), os.listdir(files)
    print("open: a URL naming another machine opens nothing; the local one in the same call does")


def main():
    home = fresh(os.path.join(WORK, "native"))
    files = fresh(os.path.join(home, "files"))
    with open(os.path.join(files, "hello.txt"), "w") as f:
        f.write("hello from the window test\n")
    with open(os.path.join(files, "more.txt"), "w") as f:
        f.write("two files make the extraction a folder of its own\n")
    run(["zip", "-q", "plain.zip", "hello.txt", "more.txt"], cwd=files)
    settings = os.path.join(home, "config", APP_ID, "settings.json")
    os.makedirs(os.path.dirname(settings))
    with open(settings, "w") as f:
        json.dump({"language": "zh", "theme": "auto", "reveal_after": False, "trash_after": False,
                   "quit_after": False}, f)

    # A dark desktop: the page follows it ("auto"), and so must everything before the page draws.
    os.environ["GTK_THEME"] = "Adwaita:dark"
    grey = toolkit_background()
    assert grey != DARK_PAGE, grey
    driver, lines, _ = start_watched(home, grey)
    try:
        first_frames(lines, grey)
        page_colour_matches(driver)
        chinese_glyphs(driver)
        chooser_takes_typed_path(driver)
        reveal_deleted_output(driver, files)
        foreign_url_opens_nothing(driver, files)
    finally:
        end_session(driver)
    print("PASS")


main()
