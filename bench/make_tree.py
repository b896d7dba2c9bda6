#!/usr/bin/env python3
"""Makes the file trees that the extraction benchmarks archive, and the listing benchmark's ZIP,
once: a later call with the same arguments finds the finished tree (a ".done" marker beside it)
or archive and returns at once.

usage: make_tree.py generated DIR FILES
         FILES files of word-like text, mostly small, some medium, a few large, one in ten cut
         from random bytes, spread over 40 x 25 folders; the same FILES always gives the same tree.
       make_tree.py real DIR MEGABYTES
         regular files copied from /usr/share, /usr/lib and /usr/include (links, special files and
         files of 20 MB or more left out), in their folders, up to about MEGABYTES.
       make_tree.py listing-zip FILE ENTRIES
         a deflate ZIP of ENTRIES one-line entries, a hundred to a folder, for timing listings.

Prints the folder or file made."""
import os
import random
import shutil
import subprocess
import sys
import zipfile


def generated(root, count):
    rng = random.Random(42)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(5000)]
    pool = b" ".join(rng.choice(words) for _ in range(300_000))  # about 2 MB of text to cut files from
    noise = rng.randbytes(4 << 20)
    for i in range(count):
        folder = os.path.join(root, f"d{i % 40:02d}", f"e{(i // 40) % 25:02d}")
        os.makedirs(folder, exist_ok=True)
        pick = rng.random()
        size = (rng.randint(200, 6000) if pick < 0.75 else
                rng.randint(6000, 24000) if pick < 0.98 else rng.randint(24000, 400_000))
        src = noise if rng.random() < 0.1 else pool
        start = rng.randint(0, max(0, len(src) - size))
        chunk = src[start:start + size]
        while len(chunk) < size:
            chunk += src[:size - len(chunk)]
        with open(os.path.join(folder, f"f{i:06d}.dat"), "wb") as f:
            f.write(chunk)


def listing_zip(path, count):
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(count):
            z.writestr(f"dir{i // 1000:03d}/sub{(i // 100) % 10}/file{i:06d}.txt", f"content {i}\n")
    os.replace(path + ".part", path)


def real(root, megabytes):
    limit = megabytes << 20
    found = subprocess.run(
        ["find", "/usr/share", "/usr/lib", "/usr/include", "-xdev", "-type", "f", "-readable",
         "-size", "-20M", "-print0"], capture_output=True, check=False).stdout
    total = 0
    picked = []
    for path in sorted(p for p in found.split(b"\0") if p):
        try:
            total += os.stat(path).st_size
        except OSError:
            continue
        picked.append(path)
        if total >= limit:
            break
    # GNU tar keeps modes and times and skips files that vanish or cannot be read meanwhile.
    pack = subprocess.Popen(["tar", "--null", "-T", "-", "-cf", "-"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    unpack = subprocess.Popen(["tar", "-C", root, "-xf", "-"], stdin=pack.stdout)
    pack.stdout.close()
    pack.stdin.write(b"\0".join(picked))
    pack.stdin.close()
    pack.wait()
    if unpack.wait() != 0:
        sys.exit("copying the system files failed")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("generated", "real", "listing-zip"):
        sys.exit(__doc__)
    kind, root, amount = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if kind == "listing-zip":
        if not os.path.exists(root):
            listing_zip(root, amount)
        print(root)
        return
    done = root + ".done"
    if not os.path.exists(done):
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        (generated if kind == "generated" else real)(root, amount)
        open(done, "w").close()
    print(root)


if __name__ == "__main__":
    main()
