#!/usr/bin/python3
"""The program's commands through the page's real channel, a folder dropped on the window from
another program, the pick dialog closed with Escape, and two Trash requests at once. Run under
xvfb-run and dbus-run-session.

Usage: window_commands_test.py PROGRAM WORK_DIR
"""
import json
import os
import subprocess
import sys
import zipfile

from selenium.common.exceptions import WebDriverException

from window_harness import (POST, POST_AS_PAGE, RECORD_EVENTS, fresh, post, program_pid, run, seen, start_session,
                            unpacked_listing, wait_for)

PROGRAM, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
DRAG_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")


def events_named(driver, name):
    return [payload for event, payload in seen(driver) if event == name]


def command(driver, name, args):
    return post(driver, {"command": name, "args": args})


def move_pointer(start, end, steps=12):
    """Moves the pointer from `start` to `end` in steps, as a hand would: each step is an event
    that both sides of a drag answer before the next."""
    for i in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * i // steps
        y = start[1] + (end[1] - start[1]) * i // steps
        run(["xdotool", "mousemove", "--sync", str(x), str(y)])


def drag(driver, folder, drop):
    """Drags `folder` from another program over the window's centre; releases it there when
    `drop`, else takes it back to where it came from and releases it there."""
    source = subprocess.Popen(["/usr/bin/python3", "-B", DRAG_SOURCE, folder], stdout=subprocess.PIPE, text=True)
    try:
        assert source.stdout.readline().strip() == "ready", "the drag source never showed"
        rect = driver.get_window_rect()
        home, target = (100, 100), (rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2)
        run(["xdotool", "mousemove", "--sync", str(home[0]), str(home[1]), "mousedown", "1"])
        move_pointer(home, target)  # past the toolkit's drag threshold at the first step
        wait_for("the drag over the window was not reported", lambda: any(
            s["active"] for s in events_named(driver, "drag_state")))
        if not drop:
            # Back over the source, not onto the very point it started from: a later press
            # there would wait on a move that never happens.
            move_pointer(target, (home[0] + 50, home[1] + 50))
            wait_for("the drag leaving the window was not reported", lambda: not events_named(
                driver, "drag_state")[-1]["active"])
        run(["xdotool", "mouseup", "1"])
        assert source.stdout.readline().strip() == "finished", "the drag never ended"
    finally:
        source.wait(timeout=30)


def drop_folder(driver, folder):
    """A folder dragged from another program: over the window and back, the page hears the drag
    come and go; dropped on the window, it also gets the folder to compress."""
    driver.execute_script(RECORD_EVENTS)
    on = {"active": True, "count": 1, "mode": "compress"}
    off = {"active": False, "count": 0, "mode": "extract"}

    drag(driver, folder, drop=False)
    assert events_named(driver, "drag_state") == [on, off], seen(driver)
    assert not events_named(driver, "compress_request"), seen(driver)
    driver.execute_script("window.__seen.length = 0")

    drag(driver, folder, drop=True)
    requests = wait_for("the drop was not asked to be compressed", lambda: events_named(driver, "compress_request"))
    assert requests == [{"paths": [folder]}], requests
    # The leave that the toolkit sends before every drop is not a second "off".
    assert events_named(driver, "drag_state") == [on, off], seen(driver)
    # The overlay went with the drag; the compress dialog names the folder.
    wait_for("the page did not show the compress dialog", lambda: driver.execute_script(
        "return document.body.innerText.includes(arguments[0])", os.path.basename(folder)))
    print("drop: drag_state on then off over the window and back, and for a drop with compress_request")


def round_trips(driver, files):
    """Answers and rejections come back through the real channel in their exact forms."""
    ready = command(driver, "app_ready", {})
    assert list(ready["ok"]) == ["settings", "tasks", "platform", "version", "locale"], ready
    assert ready["ok"]["platform"] == "linux" and ready["ok"]["version"] == "0.1.1", ready
    archive = os.path.join(files, "plain.zip")
    classified = command(driver, "classify", {"paths": [archive, files]})
    assert [c["path"] for c in classified["ok"]] == [archive, files], classified
    listing = command(driver, "browse_open", {"path": archive, "password": None, "encoding": "auto"})
    assert listing["ok"]["name"] == "plain.zip", listing
    assert [(e["path"], e["size"]) for e in listing["ok"]["entries"]] == [("hello.txt", 27)], listing
    suggestion = command(driver, "compress_suggest", {"inputs": [os.path.join(files, "hello.txt")], "target": "zip"})
    assert suggestion == {"ok": {"name": "hello", "dest_dir": files}}, suggestion

    rejections = [
        ("task_cancel", {"id": -1}, "invalid args `id` for command `task_cancel`: invalid value: integer `-1`, expected u64"),
        ("task_cancel", {"id": 1.5},
         "invalid args `id` for command `task_cancel`: invalid type: floating point `1.5`, expected u64"),
        ("task_trash", {}, "command task_trash missing required key id"),
        ("compress_start", {"request": [["/a"], "/d", "n", "zip", "fast", None, None, False, True]},
         "invalid args `request` for command `compress_start`: invalid length 9, expected struct CompressRequest with"
         " 10 elements"),
        ("PICK", {"kind": "files"}, "Command PICK not found"),
        ("browse_open", {"path": os.path.join(files, "missing.zip"), "password": None, "encoding": "auto"}, None),
    ]
    for name, args, text in rejections:
        answer = command(driver, name, args)
        assert "err" in answer, (name, answer)
        if text is not None:
            assert answer == {"err": text}, (name, answer)
        else:
            assert set(answer["err"]) == {"code", "detail"}, (name, answer)
    print("round trips: answers and exact rejections through the page's channel")


def large_listings(driver, files):
    """Listings of megabytes come through the page's channel exactly: names with a few characters
    beyond ASCII among many plain ones (of one, two, three and four bytes in UTF-8, JSON's own
    specials), and names made mostly of such characters. Both archives are written by Python's
    zipfile and read back by Python's JSON parser; each listing comes both ways: as the message's
    answer, and as the script call the page's bridge asks for, in columns that rebuild into the
    same listing, key for key."""
    sparse = [f"d{i // 100:03d}/f{i:05d}" + ("", "-caf\u00e9", "-\u4e2d", "-\U0001f600", "-\"q\"\\b", "\u00a0x")[i % 6]
              for i in range(30000)]
    words = "\u6587\u4ef6\u5939\u540d\u79f0\u2014\u00e9\u00e8\u043f\u0430\u043f\u043a\u0430\u6863\u6848\u8d44\u6599"
    dense = [f"{words}{i // 50}/{words}\U0001f4c4{i}" for i in range(3000)]
    for name, paths in (("sparse.zip", sparse), ("dense.zip", dense)):
        archive = os.path.join(files, name)
        with zipfile.ZipFile(archive, "w") as z:
            for i, path in enumerate(paths):
                z.writestr(path, b"x" * (i % 7))
        with zipfile.ZipFile(archive) as z:
            expected = [(info.filename, info.file_size) for info in z.infolist()]
        message = {"command": "browse_open", "args": {"path": archive, "password": None, "encoding": "auto"}}
        raw = driver.execute_async_script(POST, message)
        by_script, script_raw, form = driver.execute_async_script(POST_AS_PAGE, message)
        assert by_script, f"{name}: the reply did not come as a script call"
        assert form == "listing", f"{name}: the large listing did not come in columns"
        plain = json.loads(raw)
        rebuilt = {"ok": unpacked_listing(json.loads(script_raw)["ok"])}
        for listing in (plain, rebuilt):
            assert [(e["path"], e["size"]) for e in listing["ok"]["entries"]] == expected, name
            assert listing["ok"]["name"] == name, listing["ok"]["name"]
        # Equal key for key, in the same order: both written back out give the same text.
        assert json.dumps(plain) == json.dumps(rebuilt), name
        print(f"large listing: {name}, {len(expected)} entries, {len(raw.encode()) / 1e6:.1f} MB, exact both ways")
    small = driver.execute_async_script(POST_AS_PAGE, {"command": "classify", "args": {"paths": []}})
    assert small == [False, '{"ok":[]}', None], small
    # The page's own bridge takes the large one as a script call: the browse view shows it whole.
    driver.execute_script("window.__ravelboxEvents([['browse_request', { path: arguments[0] }]])",
                          os.path.join(files, "sparse.zip"))
    summary = wait_for("the browse view never showed the large listing", lambda: driver.execute_script(
        "return document.querySelector('.blist .brow') && document.querySelector('.browse-meta .muted').textContent"))
    assert summary.startswith(f"{len(sparse)} items"), summary
    driver.execute_script("document.querySelector('.topbar button').click()")
    wait_for("the browse view did not close", lambda: driver.execute_script("return !document.querySelector('.browse')"))


def visible_windows():
    return set(run(["xdotool", "search", "--onlyvisible", "--pid", str(program_pid())]).stdout.split())


def pick_escaped(driver):
    """The pick dialog closed with Escape answers an empty list."""
    before = visible_windows()
    driver.execute_script("""
      window.__picked = undefined;
      window.webkit.messageHandlers.ravelbox.postMessage({command: 'pick', args: {kind: 'files'}})
        .then((answer) => { window.__picked = answer; });""")
    dialog = wait_for("the pick dialog never showed", lambda: sorted(visible_windows() - before))[0]

    def escaped():
        # A key that comes before the new dialog takes its focus is lost: pressed again while the
        # dialog is still there.
        picked = driver.execute_script("return window.__picked")
        if picked is None and dialog in visible_windows():
            run(["xdotool", "windowfocus", "--sync", dialog])
            run(["xdotool", "key", "--clearmodifiers", "Escape"])
        return picked
    picked = wait_for("the dialog's answer never came", escaped)
    assert json.loads(picked) == {"ok": []}, picked
    assert dialog not in visible_windows(), "the dialog stayed"
    print("pick: Escape answers []")


def trash_twice(driver, files, data):
    """Two Trash requests at once for a finished split archive: the volumes go to the Trash once
    and neither call reports a failure."""
    split = fresh(os.path.join(files, "split"))
    run(["7zz", "a", "-bd", "-mx0", "-v16k", os.path.join(split, "set.7z"), data])
    volumes = sorted(os.listdir(split))
    assert len(volumes) >= 3, volumes
    driver.execute_script(RECORD_EVENTS)
    driver.execute_script("window.__seen.length = 0")
    assert command(driver, "open_paths", {"paths": [os.path.join(split, volumes[0])]}) == {"ok": None}
    done = wait_for("the split archive was not extracted", lambda: [
        u for u in events_named(driver, "task_update") if u["status"] == "done"])
    task = done[-1]
    assert task["can_trash"], task
    answers = driver.execute_async_script("""
      const done = arguments[arguments.length - 1];
      const call = () => window.webkit.messageHandlers.ravelbox.postMessage({command: 'task_trash', args: {id: arguments[0]}});
      Promise.all([call(), call()]).then(done, (e) => done('rejected ' + e));""", task["id"])
    assert [json.loads(a) for a in answers] == [{"ok": None}] * 2, answers
    wait_for("the task was not marked as trashed", lambda: any(
        u["id"] == task["id"] and u["trashed"] for u in events_named(driver, "task_update")))
    trashed = sorted(os.listdir(os.path.join(os.environ["XDG_DATA_HOME"], "Trash", "files")))
    assert trashed == volumes, trashed
    assert not [n for n in events_named(driver, "notice") if n["code"] == "trash_failed"], seen(driver)
    print("trash: two requests at once move the volumes once")


def main():
    home = fresh(os.path.join(WORK, "commands"))
    files = fresh(os.path.join(home, "files"))
    with open(os.path.join(files, "hello.txt"), "w") as f:
        f.write("hello from the window test\n")
    run(["zip", "-q", "plain.zip", "hello.txt"], cwd=files)
    data = os.path.join(files, "to-pack")
    os.makedirs(data)
    with open(os.path.join(data, "noise.bin"), "wb") as f:
        f.write(os.urandom(40000))

    driver = start_session(PROGRAM, home)
    try:
        drop_folder(driver, data)
        round_trips(driver, files)
        large_listings(driver, files)
        pick_escaped(driver)
        trash_twice(driver, files, data)
    finally:
        try:
            driver.quit()
        except WebDriverException:
            pass  # the window went with the session
    print("PASS")


main()
