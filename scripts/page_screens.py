#!/usr/bin/python3
"""Screenshots of the real program's window for review, in English and Chinese, light and dark:
home with finished task cards, the browse view with two entries selected (also at the window's
smallest size and at the whole screen's) and the compress dialog. Writes
build/screens/<lang>-<theme>-<view>.png.

usage: scripts/page_screens.py [PROGRAM] [OUT_DIR]
Runs itself under xvfb-run (1600x1000) and dbus-run-session when no display is set.
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing left beside the shared test helpers
sys.path.insert(0, os.path.join(HERE, "..", "src", "app", "tests"))

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--",
                           "/usr/bin/python3", os.path.abspath(__file__), *sys.argv[1:]])

from selenium.webdriver.common.by import By  # noqa: E402

from window_harness import (end_session, environment, fresh, main_window, program_gone, run,  # noqa: E402
                            settings_file, start_session, wait_for)

PROGRAM = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "src", "app", "ravelbox"))
OUT = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "..", "build", "screens"))

POST = """
const done = arguments[arguments.length - 1];
window.webkit.messageHandlers.ravelbox.postMessage(arguments[0]).then(done, (e) => done('rejected ' + e));
"""


def make_files(root):
    """A folder to compress and a plain archive to look into, with a few folders, sizes and names."""
    folder = os.path.join(root, "Holiday photos 2026")
    for sub in ("Day 1 – Beach", "Day 2 – 山上", "Notes"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    for i in range(1, 4):
        with open(os.path.join(folder, "Day 1 – Beach", f"IMG_{1000 + i}.jpg"), "wb") as f:
            f.write(os.urandom(150_000 * i))
    with open(os.path.join(folder, "Day 2 – 山上", "全景.jpg"), "wb") as f:
        f.write(os.urandom(420_000))
    with open(os.path.join(folder, "Notes", "packing list.txt"), "w") as f:
        f.write("sun cream\n" * 40)
    with open(os.path.join(folder, "itinerary.pdf"), "wb") as f:
        f.write(os.urandom(88_000))
    run(["7zz", "a", "-bd", "-y", os.path.join(root, "Holiday photos 2026.7z"), folder])
    run(["bsdtar", "-czf", os.path.join(root, "project-backup.tar.gz"), "-C", root, "Holiday photos 2026"])
    return folder


def write_settings(home, lang, theme):
    path = settings_file(home)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump({"language": lang, "theme": theme, "open_action": "browse", "dest_mode": "same", "dest_dir": "",
                   "folder_mode": "smart", "conflict": "rename", "skip_junk": True, "reveal_after": False,
                   "trash_after": False, "quit_after": False, "auto_update": False, "compress_target": "zip",
                   "compress_level": "normal"}, f)


def shoot(driver, name):
    # Two frames, so the last change is on screen.
    driver.execute_async_script(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))")
    path = os.path.join(OUT, name + ".png")
    driver.save_screenshot(path)
    print(path)


def one_set(lang, theme, work):
    home = fresh(os.path.join(work, f"{lang}-{theme}"))
    files = fresh(os.path.join(home, "files"))
    folder = make_files(files)
    write_settings(home, lang, theme)
    env = environment(home)
    driver = start_session(PROGRAM, home)

    # Home with finished cards: one extraction, one test of an archive.
    for command, args in (("extract_start", {"paths": [os.path.join(files, "project-backup.tar.gz")], "test": False}),
                          ("extract_start", {"paths": [os.path.join(files, "Holiday photos 2026.7z")], "test": True})):
        answer = driver.execute_async_script(POST, {"command": command, "args": args})
        assert json.loads(answer) == {"ok": None}, answer
    wait_for("the cards never finished", lambda: driver.execute_script(
        "return document.querySelectorAll('.task-card[data-status=\"done\"]').length === 2"), limit=60)
    shoot(driver, f"{lang}-{theme}-home")

    # The browse view of the 7z, into the top folder, one row selected.
    assert run([PROGRAM, os.path.join(files, "Holiday photos 2026.7z")], env=env).returncode == 0
    wait_for("no listing", lambda: driver.find_elements(By.CSS_SELECTOR, ".browse .blist .brow"))
    driver.find_elements(By.CSS_SELECTOR, ".browse .blist .brow .bname")[0].click()
    wait_for("the folder did not open", lambda: len(driver.find_elements(By.CSS_SELECTOR, ".browse .blist .brow")) > 1)
    for box in driver.find_elements(By.CSS_SELECTOR, ".browse .blist .brow input[type=checkbox]")[:2]:
        box.click()
    shoot(driver, f"{lang}-{theme}-browse")
    # The same at the window's smallest size and at the whole screen's, then back.
    window = main_window()
    for size, name in (((420, 520), "browse-smallest"), ((1600, 1000), "browse-full"), ((480, 640), None)):
        run(["xdotool", "windowsize", "--sync", str(window), *map(str, size)])
        wait_for("the page did not take the window's size", lambda: driver.execute_script(
            "return [innerWidth, innerHeight]") == list(size), limit=10)
        if name:
            shoot(driver, f"{lang}-{theme}-{name}")
    driver.find_element(By.CSS_SELECTOR, ".topbar .icon-btn").click()  # back

    # The compress dialog for the folder, its options unfolded.
    assert run([PROGRAM, folder], env=env).returncode == 0
    wait_for("no compress dialog", lambda: driver.find_elements(By.CSS_SELECTOR, "[role=dialog] .items li"))
    wait_for("no suggested name", lambda: driver.find_element(
        By.CSS_SELECTOR, "[role=dialog] .input-suffix input").get_attribute("value") != "")
    shoot(driver, f"{lang}-{theme}-compress")
    driver.find_element(By.CSS_SELECTOR, "[role=dialog] details.more > summary").click()
    driver.execute_script("const body = document.querySelector('[role=dialog] .dialog-body'); body.scrollTop = body.scrollHeight")
    shoot(driver, f"{lang}-{theme}-compress-more")
    driver.find_element(By.CSS_SELECTOR, "[role=dialog] .dialog-foot .btn").click()  # cancel

    # Settings, for the about block and the rows.
    driver.find_elements(By.CSS_SELECTOR, ".topbar .icon-btn")[-1].click()
    wait_for("no settings dialog", lambda: driver.find_elements(By.CSS_SELECTOR, "[role=dialog] .setting"))
    shoot(driver, f"{lang}-{theme}-settings")
    driver.execute_script("const body = document.querySelector('[role=dialog] .dialog-body'); body.scrollTop = body.scrollHeight")
    shoot(driver, f"{lang}-{theme}-settings-about")
    end_session(driver)
    program_gone(PROGRAM)


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="ravelbox-screens-") as work:
        for lang in ("en", "zh"):
            for theme in ("light", "dark"):
                one_set(lang, theme, work)
    subprocess.run(["ls", OUT])


main()
