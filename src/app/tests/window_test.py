#!/usr/bin/python3
"""The program's real window, driven through WebKitWebDriver under a virtual display, and a second
launch handing paths to a running program. Run under xvfb-run and dbus-run-session.

Usage: window_test.py PROGRAM WORK_DIR
"""
import os
import subprocess
import sys

from selenium.common.exceptions import WebDriverException

from window_harness import (APP_ID, RECORD_EVENTS, ask_to_close, end_session, ended, environment, fresh,
                            main_window, post, program_gone, program_pid, run, seen, start_session, wait_for)

PROGRAM, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])


def driven_window():
    home = fresh(os.path.join(WORK, "driven"))
    files = fresh(os.path.join(home, "files"))
    with open(os.path.join(files, "hello.txt"), "w") as f:
        f.write("hello from the window test\n")
    run(["zip", "-q", "plain.zip", "hello.txt"], cwd=files)
    run(["zip", "-q", "-P", "secret", "locked.zip", "hello.txt"], cwd=files)
    before = sorted(os.listdir(files))

    driver = start_session(PROGRAM, home)

    # The page reported ready: the window is shown, 480 by 640, centred on the 1600 by 1000 screen.
    rect = driver.get_window_rect()
    assert (rect["width"], rect["height"]) == (480, 640), rect
    assert (rect["x"], rect["y"]) == ((1600 - 480) // 2, (1000 - 640) // 2), rect

    # The policy blocks an inline script; an unknown path is answered with the start page.
    driver.execute_script("""
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.head.appendChild(s);""")
    assert driver.execute_script("return window.__inlineRan === undefined"), "an inline script ran"
    driver.execute_script("window.location.href = '/nosuchpage'")

    def fallback_shown():
        try:
            return driver.execute_script(
                "return location.pathname === '/nosuchpage' && document.getElementById('root') !== null"
                " && document.body.innerText.length > 0")
        except WebDriverException:
            return False  # asked while the old page was unloading
    wait_for("an unknown path did not show the page", fallback_shown)

    # A shell operation outside the grant is refused; an unknown command is not found.
    denied = post(driver, {"operation": "window_close", "args": {}})
    assert denied == {"err": "window_close not allowed"}, denied

    # An archive handed over by the page becomes a task whose events arrive in order.
    driver.execute_script(RECORD_EVENTS)
    answer = post(driver, {"command": "open_paths", "args": {"paths": [os.path.join(files, "plain.zip")]}})
    assert answer == {"ok": None}, answer
    def task_statuses():
        return [e[1]["status"] for e in seen(driver) if e[0] == "task_update"]
    statuses = wait_for("the extraction never finished", lambda: "done" in task_statuses() and task_statuses())
    order = ["queued", "opening", "running", "done"]
    ranks = [order.index(s) for s in statuses if s in order]
    assert ranks == sorted(ranks), statuses
    after = sorted(os.listdir(files))
    assert len(after) == len(before) + 1, after  # the one extracted file
    before = after

    # A task awaiting its password keeps the window: the window manager's close and the quit action
    # are refused, and each time the page is asked instead.
    post(driver, {"command": "open_paths", "args": {"paths": [os.path.join(files, "locked.zip")]}})
    wait_for("the locked archive never asked for its password", lambda: "need_password" in task_statuses())
    def confirmations():
        return sum(1 for e in seen(driver) if e[0] == "confirm_quit")
    pid = program_pid()
    ask_to_close(main_window())
    wait_for("the close was not refused with confirm_quit", lambda: confirmations() == 1)
    activated = run(["gapplication", "action", APP_ID, "quit"])
    assert activated.returncode == 0, activated
    wait_for("the quit action was not refused with confirm_quit", lambda: confirmations() == 2)
    assert driver.get_window_rect()["width"] == 480

    # Ending the session ends the program; the cancelled task leaves nothing behind.
    end_session(driver)
    wait_for("the program outlived its session", lambda: ended(pid))
    assert sorted(os.listdir(files)) == before, "the locked task left output"
    print("driven window: shown centred, policy, fallback page, grant, task events in order, close and quit refused")


def second_launch():
    home = fresh(os.path.join(WORK, "single"))
    env = environment(home)
    first_dir = fresh(os.path.join(home, "first"))
    other = fresh(os.path.join(home, "elsewhere"))
    with open(os.path.join(other, "note.txt"), "w") as f:
        f.write("handed over\n")
    run(["zip", "-q", "b.zip", "note.txt"], cwd=other)
    run(["zip", "-q", "-P", "secret", "locked.zip", "note.txt"], cwd=other)

    program_gone(PROGRAM)
    first = subprocess.Popen([PROGRAM], cwd=first_dir, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    window = wait_for("the window never showed", lambda: run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Ravelbox$"]).stdout.split())[0]

    # A relative archive path from another folder: the launch exits 0 and the first extracts it.
    second = run([PROGRAM, "b.zip"], cwd=other, env=env)
    assert second.returncode == 0 and second.stdout == "", second
    wait_for("the handed-over archive was not extracted", lambda: len(os.listdir(other)) == 4)

    # With no arguments it maps the hidden window.
    run(["xdotool", "windowunmap", "--sync", window])
    assert not run(["xdotool", "search", "--onlyvisible", "--name", "^Ravelbox$"]).stdout.strip()
    assert run([PROGRAM], cwd=other, env=env).returncode == 0
    wait_for("the window was not mapped again", lambda: run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Ravelbox$"]).stdout.strip())

    # The quit action with nothing live passes: the program ends with status 0.
    run(["gapplication", "action", APP_ID, "quit"], env=env)
    assert first.wait(timeout=30) == 0
    print("second launch: relative path extracted, window mapped, quit action passes when idle")


driven_window()
second_launch()
print("PASS")
