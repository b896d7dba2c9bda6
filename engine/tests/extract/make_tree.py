#!/usr/bin/env python3
"""Builds the source tree that the extraction tests archive with the reference tools.

usage: make_tree.py DIR [flat]
Every item gets a fixed time and mode, so that two extractions can be compared exactly. "flat"
makes only regular files in one folder (for ar, which holds nothing else).
"""
import os
import random
import sys

root = sys.argv[1]
flat = len(sys.argv) > 2 and sys.argv[2] == "flat"
rng = random.Random(1234)


def data(n, text=False):
    if text:
        words = [b"alpha", b"beta", b"gamma", b"delta", b"\n"]
        out = bytearray()
        while len(out) < n:
            out += rng.choice(words) + b" "
        return bytes(out[:n])
    return rng.randbytes(n)


def put(rel, content, mode=0o644, mtime=1_600_000_000):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)
    os.chmod(path, mode)
    os.utime(path, (mtime, mtime))


os.makedirs(root, exist_ok=True)
if flat:
    put("empty", b"", 0o644, 1_500_000_000)
    put("small.txt", data(100, True), 0o644, 1_500_000_001)
    put("odd.bin", data(4097), 0o600, 1_500_000_002)
    put("exec", data(70_000), 0o755, 1_500_000_003)
    put("big.bin", data(300_000), 0o644, 1_500_000_004)
    sys.exit(0)

top = "top"
put(f"{top}/empty", b"", 0o644, 1_500_000_000)
put(f"{top}/small.txt", data(100, True), 0o644, 1_500_000_001)
put(f"{top}/exact4096.bin", data(4096), 0o644, 1_500_000_002)
put(f"{top}/big.bin", data(300_000), 0o644, 1_500_000_003)
put(f"{top}/ro.txt", data(10, True), 0o444, 1_500_000_004)
put(f"{top}/exec.sh", b"#!/bin/sh\necho hi\n", 0o755, 1_500_000_005)
put(f"{top}/private", data(33), 0o600, 1_500_000_006)
put(f"{top}/sub/deeper/leaf.txt", data(500, True), 0o644, 1_500_000_007)
put(f"{top}/sub/hard1", data(1000), 0o644, 1_500_000_008)
os.link(os.path.join(root, top, "sub/hard1"), os.path.join(root, top, "sub/hard2"))
put(f"{top}/caf\u00e9 \u540d\u524d.txt", data(20, True), 0o644, 1_500_000_009)
put(f"{top}/" + "long_" * 30 + "/" + "name_" * 25 + ".txt", data(64, True), 0o644, 1_500_000_010)
os.makedirs(os.path.join(root, top, "links"))
os.symlink("../small.txt", os.path.join(root, top, "links/rel"))
os.symlink("../sub", os.path.join(root, top, "links/dirlink"))
os.symlink("missing", os.path.join(root, top, "links/dangling"))
os.makedirs(os.path.join(root, top, "emptydir"))
os.makedirs(os.path.join(root, top, "private_dir"))
os.chmod(os.path.join(root, top, "private_dir"), 0o700)
os.chmod(os.path.join(root, top, "sub"), 0o750)
# Folder times last, deepest first, after everything inside them was made.
for rel, t in [("links", 1_400_000_001), ("emptydir", 1_400_000_002), ("private_dir", 1_400_000_003),
               ("sub/deeper", 1_400_000_004), ("sub", 1_400_000_005), ("long_" * 30, 1_400_000_006), ("", 1_400_000_007)]:
    p = os.path.join(root, top, rel)
    os.utime(p, (t, t))
