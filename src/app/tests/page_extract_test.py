#!/usr/bin/python3
"""The page end to end with the real program: from the home view, Extract, a real archive picked in
the real file chooser; the card runs with a percent, then shows its result, and the extracted tree
equals the input byte for byte. Run under xvfb-run and dbus-run-session.

Usage: page_extract_test.py PROGRAM WORK_DIR
"""
import os
import random
import re
import sys

from window_harness import (WATCH_CARDS, choose_in_file_chooser, click, end_session, fresh, program_gone, run,
                            same_tree, start_session, visible_windows, wait_for)

PROGRAM, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])


def words(rng, size):
    """Text of random words: bzip2 works hard on it, yet it still shrinks."""
    vocabulary = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                  for _ in range(4000)]
    out, length = [], 0
    while length < size:
        word = rng.choice(vocabulary)
        out.append(word)
        length += len(word) + 1
    return " ".join(out).encode()


def make_input(root):
    """A small tree: text of random words and random bytes (which no compressor shrinks), folders
    nested two deep and an empty one; about 12 MB in all, which takes bzip2 about a second to undo."""
    rng = random.Random(19)
    for folder in ("payload/a", "payload/a/deep", "payload/b", "payload/empty"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for i, folder in enumerate(("payload/a", "payload/a/deep", "payload/b", "payload")):
        with open(os.path.join(root, folder, f"blob{i}.bin"), "wb") as f:
            f.write(rng.randbytes(1 << 20))
        with open(os.path.join(root, folder, f"words{i}.txt"), "wb") as f:
            f.write(words(rng, 2 << 20))


def main():
    home = fresh(os.path.join(WORK, "extract"))
    source = fresh(os.path.join(home, "source"))
    archives = fresh(os.path.join(home, "archives"))
    make_input(source)
    archive = os.path.join(archives, "payload.7z")
    made = run(["bsdtar", "--format", "7zip", "--options", "7zip:compression=bzip2", "-cf", archive, "-C", source, "payload"], timeout=120)
    assert made.returncode == 0, made.stderr

    driver = start_session(PROGRAM, home)
    # The home view of a fresh configuration, with its two actions.
    wait_for("the home view is not shown", lambda: driver.execute_script(
        "const h = document.querySelector('.home h1'); return h !== null && h.offsetParent !== null"))
    driver.execute_script(WATCH_CARDS)

    known = visible_windows()
    click(driver, ".home .btn.primary")
    choose_in_file_chooser(archive, known)

    # The card runs with a percent, then reports the extracted files.
    wait_for("the card never finished", lambda: driver.execute_script(
        "return document.querySelector('.task-card[data-status=\"done\"]') !== null"), limit=90)
    texts = driver.execute_script("return window.__cardTexts")
    running = [text for text in texts if re.search(r"\b([0-9]|[1-9][0-9])%", text)]
    assert running, f"no percent below 100 was shown: {texts} {driver.execute_script('return window.__cardTimes')}"
    final = driver.execute_script("return document.querySelector('.task-card .task-sub').textContent")
    assert re.fullmatch(r"Extracted · 8 files · [\d.]+ MB", final), final
    assert driver.execute_script("return document.querySelector('.task-card').classList.contains('tone-ok')")

    # Beside the archive: one folder, the input's tree byte for byte.
    written = sorted(set(os.listdir(archives)) - {"payload.7z"})
    assert written == ["payload"], written
    assert same_tree(os.path.join(source, "payload"), os.path.join(archives, "payload")), "the trees differ"
    end_session(driver)
    program_gone(PROGRAM)
    print(f"extract from home: the card read {texts}; tree equal")
    print("PASS")


main()
