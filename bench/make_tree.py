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
       make_tree.py rar5-stored FILE MEGABYTES
         a non-solid RAR 5 archive of the system files that `real` copies (about MEGABYTES), each
         stored with its CRC-32: nothing on these machines writes RAR, so it is written here from
         the published block layout.

Prints the folder or file made."""
import os
import random
import shutil
import subprocess
import sys
import struct
import zipfile
import zlib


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


def rar5_stored(path, megabytes):
    def vint(n):
        out = bytearray()
        while True:
            out.append((n & 0x7F) | (0x80 if n > 0x7F else 0))
            n >>= 7
            if not n:
                return bytes(out)

    def block(body):
        size = vint(len(body))
        return struct.pack("<I", zlib.crc32(size + body)) + size + body

    tree = path + ".tree"
    if not os.path.exists(tree + ".done"):
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(tree)
        real(tree, megabytes)
        open(tree + ".done", "w").close()
    with open(path + ".part", "wb") as out:
        out.write(b"Rar!\x1a\x07\x01\x00" + block(vint(1) + vint(0) + vint(0)))
        for folder, dirs, files in os.walk(tree):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(folder, name)
                with open(full, "rb") as f:
                    data = f.read()
                stored = os.path.relpath(full, tree).encode()
                # file block with a data area; flags: CRC-32 present; method 0 (stored), Unix host
                body = vint(2) + vint(0x02) + vint(len(data)) + vint(0x04) + vint(len(data))
                body += vint(0o100644) + struct.pack("<I", zlib.crc32(data)) + vint(0) + vint(1)
                body += vint(len(stored)) + stored
                out.write(block(body) + data)
        out.write(block(vint(5) + vint(0) + vint(0)))
    os.replace(path + ".part", path)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("generated", "real", "listing-zip", "rar5-stored"):
        sys.exit(__doc__)
    kind, root, amount = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if kind in ("listing-zip", "rar5-stored"):
        if not os.path.exists(root):
            (listing_zip if kind == "listing-zip" else rar5_stored)(root, amount)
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
