#!/usr/bin/python3
"""The page end to end with the real program: "Look inside first" chosen in Settings; a folder
handed over by a second launch opens the compress dialog, which makes an encrypted 7z with hidden
names; a third launch with that archive opens the browse view, which asks for the password and
extracts one selected folder. Run under xvfb-run and dbus-run-session.

Usage: page_compress_browse_test.py PROGRAM WORK_DIR
"""
import json
import os
import random
import subprocess
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

from window_harness import (click, click_text, end_session, environment, fresh, program_gone, run, same_tree,
                            settings_file, start_session, wait_for)

PROGRAM, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
PASSWORD = "sesame 芝麻"


def make_input(folder):
    rng = random.Random(20)
    for sub in ("docs", "docs/inner", "media", "zeros"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    with open(os.path.join(folder, "docs", "readme.txt"), "w") as f:
        f.write("read me\n" * 50)
    with open(os.path.join(folder, "docs", "inner", "data.bin"), "wb") as f:
        f.write(rng.randbytes(300_000))
    with open(os.path.join(folder, "media", "clip.bin"), "wb") as f:
        f.write(rng.randbytes(200_000))
    with open(os.path.join(folder, "zeros", "z.bin"), "wb") as f:
        f.write(bytes(100_000))
    with open(os.path.join(folder, "top.txt"), "w") as f:
        f.write("top\n")


def newest_card(driver, status, count):
    """The newest task card (the list's first) once there are `count` cards and it has `status`:
    its sub-line and tag."""
    return driver.execute_script(
        "const all = document.querySelectorAll('.task-card'); const c = all[0];"
        "return all.length === arguments[1] && c.dataset.status === arguments[0] && {sub: c.querySelector('.task-sub').textContent,"
        " tag: (c.querySelector('.task-tag') || {}).textContent || null}", status, count)


def choose_look_inside(driver, home):
    click(driver, ".topbar button[aria-label='Settings']")
    row = wait_for("the settings dialog has no opening row", lambda: next(
        (r for r in driver.find_elements(By.CSS_SELECTOR, "[role=dialog] .setting")
         if "When opening an archive" in r.get_attribute("textContent")), None))
    Select(row.find_element(By.TAG_NAME, "select")).select_by_visible_text("Look inside first")

    def stored():
        try:
            with open(settings_file(home)) as f:
                return json.load(f).get("open_action") == "browse"
        except (OSError, ValueError):
            return False
    wait_for("settings.json never held open_action browse", stored)
    click(driver, "[role=dialog] .dialog-head button[aria-label='Close']")
    wait_for("the settings dialog stayed open", lambda: not driver.find_elements(By.CSS_SELECTOR, "[role=dialog]"))


def compress_folder(driver, env, parent, folder):
    second = run([PROGRAM, folder], cwd=parent, env=env)
    assert second.returncode == 0, second

    # The dialog holds the folder, with a name and a location suggested from it.
    dialog = wait_for("the compress dialog did not open", lambda: next(
        iter(driver.find_elements(By.CSS_SELECTOR, "[role=dialog][aria-label='Compress']")), None))
    wait_for("the folder is not among the items", lambda: [e.get_attribute("textContent") for e in dialog.find_elements(
        By.CSS_SELECTOR, ".items .item-name")] == ["payload"])
    name = dialog.find_element(By.CSS_SELECTOR, ".input-suffix input")
    location = dialog.find_element(By.ID, "compress-location")
    wait_for("no name was suggested", lambda: name.get_attribute("value") == "payload")
    assert location.get_attribute("value") == parent, location.get_attribute("value")

    Select(dialog.find_element(By.CSS_SELECTOR, ".pair select")).select_by_value("7z")
    wait_for("the suffix did not follow the format", lambda: dialog.find_element(
        By.CSS_SELECTOR, ".input-suffix .suffix").get_attribute("textContent") == ".7z")
    dialog.find_element(By.ID, "compress-password").send_keys(PASSWORD)
    click(driver, "[role=dialog] details.more > summary")
    hide = wait_for("no option to encrypt names", lambda: next(
        (c for c in dialog.find_elements(By.CSS_SELECTOR, "label.check") if "Encrypt file names" in c.get_attribute("textContent")), None))
    hide.find_element(By.TAG_NAME, "input").click()
    assert hide.find_element(By.TAG_NAME, "input").is_selected()
    click_text(driver, "[role=dialog] .dialog-foot .btn.primary", "Compress")

    done = wait_for("the compression card never ended done", lambda: newest_card(driver, "done", 1), limit=60)
    assert done["sub"].startswith("Compressed · "), done
    archive = os.path.join(parent, "payload.7z")
    assert os.path.isfile(archive), os.listdir(parent)
    return archive


def check_with_7zz(archive, folder, scratch):
    # Without the password nothing is listed, not even a name.
    for attempt in (["7zz", "l", archive], ["7zz", "l", "-pwrong", archive]):
        listing = subprocess.run(attempt, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
        assert listing.returncode != 0, listing.stdout
        assert "readme.txt" not in listing.stdout and "docs" not in listing.stdout, listing.stdout
    out = fresh(os.path.join(scratch, "by7zz"))
    unpacked = run(["7zz", "x", f"-p{PASSWORD}", f"-o{out}", archive])
    assert unpacked.returncode == 0, unpacked.stdout + unpacked.stderr
    assert same_tree(folder, os.path.join(out, "payload")), "7zz extracted something else"


def browse_and_extract_one(driver, env, parent, folder, archive):
    before = set(os.listdir(parent))
    third = run([PROGRAM, archive], cwd=parent, env=env)
    assert third.returncode == 0, third

    # Asked for the password: a wrong one is refused in place, the right one opens the listing.
    field = wait_for("the browse view did not ask for the password", lambda: next(
        iter(driver.find_elements(By.CSS_SELECTOR, "[role=dialog] input[aria-label='Password']")), None))
    field.send_keys("not it" + Keys.ENTER)
    wait_for("a wrong password was not refused", lambda: driver.find_elements(
        By.CSS_SELECTOR, "[role=dialog] .error-text"))
    field = driver.find_element(By.CSS_SELECTOR, "[role=dialog] input[aria-label='Password']")
    field.send_keys(PASSWORD + Keys.ENTER)
    wait_for("the listing never showed", lambda: driver.find_elements(By.CSS_SELECTOR, ".browse .blist .brow"))

    # Into the top folder, then one folder selected.
    click_text(driver, ".browse .blist .brow .bname", "payload")
    wait_for("the top folder did not open", lambda: driver.find_elements(By.CSS_SELECTOR, ".crumbs .crumb.here")
             and driver.find_element(By.CSS_SELECTOR, ".crumbs .crumb.here").get_attribute("textContent") == "payload")
    row = wait_for("no docs row", lambda: next(
        (r for r in driver.find_elements(By.CSS_SELECTOR, ".browse .blist .brow") if r.find_element(
            By.CSS_SELECTOR, ".bname").get_attribute("textContent") == "docs"), None))
    row.find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
    click_text(driver, ".browse-foot .btn.primary", "Extract selected (1)")

    done = wait_for("the selected extraction never ended done", lambda: newest_card(driver, "done", 2), limit=60)
    assert done["tag"] == "selected items", done
    # Only the chosen folder, placed beside the archive without the top folder it sat in.
    written = sorted(set(os.listdir(parent)) - before)
    assert written == ["docs"], written
    assert same_tree(os.path.join(folder, "docs"), os.path.join(parent, "docs")), "the folder differs"
    return done, written[0]


def main():
    home = fresh(os.path.join(WORK, "compress-browse"))
    parent = fresh(os.path.join(home, "work"))
    folder = os.path.join(parent, "payload")
    make_input(folder)
    env = environment(home)

    driver = start_session(PROGRAM, home)
    choose_look_inside(driver, home)
    archive = compress_folder(driver, env, parent, folder)
    check_with_7zz(archive, folder, home)
    done, written = browse_and_extract_one(driver, env, parent, folder, archive)
    end_session(driver)
    program_gone(PROGRAM)
    print(f"compress then browse: {os.path.basename(archive)} made and checked by 7zz; "
          f"'{done['tag']}' card wrote {written} only")
    print("PASS")


main()
