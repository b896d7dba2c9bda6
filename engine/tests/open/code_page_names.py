#!/usr/bin/env python3
"""Archives whose names are stored in a legacy code page, the way MS-DOS and Windows tools write
them, none of which the command-line tools here can make:
  dos.zip   ZIP made on MS-DOS (host 0), no UTF-8 flag, "\\" between folders
  dos0.lzh  LHA level 0 headers, "\\" between folders
  win2.lzh  LHA level 2 headers, the folder part in its own extension with 0xFF separators
  tree/     the files themselves under their encoded names, for tar, cpio and ar to pack

usage: code_page_names.py CODEC OUT_DIR NAME...
Each NAME is text with "\\" between folders; a NAME ending in "\\" is a folder. A file holds its
own NAME in UTF-8. "LINK -> TARGET" and "LINK => TARGET" (TARGET with "/") are a symbolic and a
hard link, made in the tree only."""
import os
import struct
import sys
import zlib

DOS_TIME = 0x50210000  # 2020-01-01 00:00


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def zip_archive(entries):
    local = central = b""
    for name, data, is_dir in entries:
        crc = zlib.crc32(data)
        offset = len(local)
        fields = (20, 0, 0, DOS_TIME & 0xFFFF, DOS_TIME >> 16, crc, len(data), len(data), len(name))
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, *fields, 0) + name + data
        attributes = 0x10 if is_dir else 0x20
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0014, *fields, 0, 0, 0, 0, attributes, offset)
        central += name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(local), 0)
    return local + central + end


def lha_level0(name, data, is_dir):
    method = b"-lhd-" if is_dir else b"-lh0-"
    body = method + struct.pack("<IIIBBB", len(data), len(data), DOS_TIME, 0x20, 0, len(name)) + name
    body += struct.pack("<H", crc16(data))
    return bytes([len(body), sum(body) & 0xFF]) + body + data


def lha_level2(folder, name, data, is_dir):
    exts = [(0x00, b"\0\0"), (0x01, name)]
    if folder:
        exts.append((0x02, folder))
    total = 26 + sum(3 + len(d) for _, d in exts)
    method = b"-lhd-" if is_dir else b"-lh0-"
    header = struct.pack("<H5sIIIBBHB", total, method, len(data), len(data), 1577836800, 0x20, 2, crc16(data), ord("M"))
    header += struct.pack("<H", 3 + len(exts[0][1]))
    for i, (kind, ext) in enumerate(exts):
        following = 3 + len(exts[i + 1][1]) if i + 1 < len(exts) else 0
        header += bytes([kind]) + ext + struct.pack("<H", following)
    crc = crc16(header)
    return header[:27] + struct.pack("<H", crc) + header[29:] + data


def main():
    codec, out = sys.argv[1], sys.argv[2]
    names = sys.argv[3:]
    zip_entries, lha0, lha2 = [], b"", b""
    links = []
    for text in names:
        if " -> " in text or " => " in text:
            links.append(text)
            continue
        is_dir = text.endswith("\\")
        stored = text.encode(codec)
        data = b"" if is_dir else text.encode()
        zip_entries.append((stored, data, is_dir))
        lha0 += lha_level0(stored, data, is_dir)
        parts = text.rstrip("\\").split("\\")
        # A folder entry is all folder part and no name.
        folder_parts = parts if is_dir else parts[:-1]
        folder = b"".join(p.encode(codec) + b"\xff" for p in folder_parts)
        lha2 += lha_level2(folder, b"" if is_dir else parts[-1].encode(codec), data, is_dir)
        path = os.path.join(out.encode(), b"tree", *(p.encode(codec) for p in parts))
        if is_dir:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    for text in links:
        hard = " => " in text
        link, target = text.split(" => " if hard else " -> ")
        path = os.path.join(out.encode(), b"tree", *(p.encode(codec) for p in link.split("\\")))
        if hard:
            os.link(os.path.join(out.encode(), b"tree", target.encode(codec)), path)
        else:
            os.symlink(target.encode(codec), path)
    with open(os.path.join(out, "dos.zip"), "wb") as f:
        f.write(zip_archive(zip_entries))
    with open(os.path.join(out, "dos0.lzh"), "wb") as f:
        f.write(lha0 + b"\0")
    with open(os.path.join(out, "win2.lzh"), "wb") as f:
        f.write(lha2 + b"\0")


if __name__ == "__main__":
    main()
