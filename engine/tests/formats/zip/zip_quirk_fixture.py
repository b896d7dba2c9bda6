#!/usr/bin/env python3
"""ZIP archives as other writers make them, for the reader's handling of their quirks: folders
known only by their MS-DOS attribute, encryption the reader cannot undo, and names given again as
UTF-8 in the Unicode Path extra field (0x7075)."""
import struct
import sys
import zipfile
import zlib

WHEN = (2020, 5, 17, 10, 30, 20)


def entry(name, host, attrs, extra=b""):
    info = zipfile.ZipInfo(name, WHEN)
    info.create_system = host
    info.external_attr = attrs
    info.extra = extra
    return info


def dos_folders(out):
    """Folders made on MS-DOS whose names have no trailing "/": only the attribute 0x10 marks
    them (0x11: read-only as well)."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(entry("folder", 0, 0x10), b"")
        z.writestr(entry("folder/inside.txt", 0, 0x20), b"inside the folder\n")
        z.writestr(entry("ro_folder", 0, 0x11), b"")
        z.writestr(entry("ro_folder/deep/leaf.txt", 0, 0x20), b"a leaf\n")
        z.writestr(entry("plain", 0, 0x20), b"")
        z.writestr(entry("archive_bit", 0, 0x21), b"read-only file\n")


def patch_central(data, name, offset, value):
    """Writes `value` at `offset` into the central record of `name` (and its local header for
    offsets below 30 that the two share: flags and method)."""
    n = name.encode("latin-1") if isinstance(name, str) else name
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        if data[at + 46:at + 46 + len(n)] == n:
            data[at + offset:at + offset + len(value)] = value
            return at
        at = data.find(b"PK\x01\x02", at + 4)
    raise SystemExit("no central record for %r" % name)


def set_flags(data, name, flags, method=None):
    """Sets the general-purpose flags (and the method) in both headers of `name`."""
    n = name.encode()
    central = patch_central(data, name, 8, struct.pack("<H", flags))
    if method is not None:
        data[central + 10:central + 12] = struct.pack("<H", method)
    local = struct.unpack_from("<I", data, central + 42)[0]
    assert data[local + 30:local + 30 + len(n)] == n
    data[local + 6:local + 8] = struct.pack("<H", flags)
    if method is not None:
        data[local + 8:local + 10] = struct.pack("<H", method)


def aes_extra(strength, version=2, method=8):
    return struct.pack("<HHH2sBH", 0x9901, 7, version, b"AE", strength, method)


def unreadable(out):
    """Plain entries around three encrypted ones this reader cannot open: one with the strong
    encryption flag, one whose AES record names an unknown strength, one marked AES (method 99)
    without any AES record."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr(entry("before.txt", 3, 0o100644 << 16), b"before\n")
        z.writestr(entry("strong.bin", 3, 0o100644 << 16), b"\x17" * 300)
        z.writestr(entry("aes_strength_9.bin", 3, 0o100644 << 16, aes_extra(9)), b"\x42" * 100)
        z.writestr(entry("aes_without_record.bin", 3, 0o100644 << 16), b"\x42" * 80)
        z.writestr(entry("after.txt", 3, 0o100644 << 16), b"after\n")
    data = bytearray(open(out, "rb").read())
    set_flags(data, "strong.bin", 0x0041)
    set_flags(data, "aes_strength_9.bin", 0x0001, 99)
    set_flags(data, "aes_without_record.bin", 0x0001, 99)
    open(out, "wb").write(bytes(data))


def unicode_extra(stored, text, version=1, crc=None):
    body = struct.pack("<BI", version, zlib.crc32(stored) if crc is None else crc) + text.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(body)) + body


def write_stored(out, entries):
    """A ZIP of stored entries with the name bytes exactly as given (zipfile would store a name
    that is not ASCII as UTF-8 and set the UTF-8 flag). Each entry: (name, data, host, attrs,
    extra)."""
    local = bytearray()
    central = bytearray()
    for name, data, host, attrs, extra in entries:
        crc = zlib.crc32(data)
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0x5821, 0x50B1, crc, len(data), len(data),
                             len(name), len(extra)) + name + extra + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, host << 8 | 20, 20, 0, 0, 0x5821, 0x50B1, crc,
                               len(data), len(data), len(name), len(extra), 0, 0, 0, attrs, offset) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(local), 0)
    with open(out, "wb") as f:
        f.write(local + central + end)


def unicode_paths(out):
    """Names stored in code page 437 (no UTF-8 flag) with the Unicode Path field. It counts only
    in version 1 with the CRC-32 of the stored name; otherwise the stored name stands."""
    cases = [
        # stored name (cp437 bytes), the field's name, version, CRC override
        (b"caf\x82.txt", "café.txt", 1, None),
        (b"\x8erger/", "Ärger/", 1, None),
        (b"\x8erger/b\x81ro.txt", "Ärger/büro.txt", 1, None),
        (b"ascii_stored.txt", "日本語.txt", 1, None),
        (b"wrong_crc_\x82.txt", "never.txt", 1, 0x12345678),
        (b"version_2_\x82.txt", "never_either.txt", 2, None),
    ]
    write_stored(out, [(stored, b"" if stored.endswith(b"/") else b"data of " + stored, 0,
                        0x10 if stored.endswith(b"/") else 0x20, unicode_extra(stored, text, version, crc))
                       for stored, text, version, crc in cases])



def unicode_only(out):
    """Every name stored in Shift_JIS (not valid UTF-8) and given again, rightly, as UTF-8."""
    names = ["日本語.txt", "資料/", "資料/報告書.txt"]
    write_stored(out, [(n.encode("shift_jis"), b"" if n.endswith("/") else n.encode(), 0,
                        0x10 if n.endswith("/") else 0x20, unicode_extra(n.encode("shift_jis"), n)) for n in names])


def strong(out, name):
    """Marks the entry `name` of an existing archive as strongly encrypted."""
    data = bytearray(open(out, "rb").read())
    set_flags(data, name, 0x0041)
    open(out, "wb").write(bytes(data))


if __name__ == "__main__":
    cmd, out = sys.argv[1], sys.argv[2]
    if cmd == "strong":
        strong(out, sys.argv[3])
    else:
        {"dos_folders": dos_folders, "unreadable": unreadable, "unicode_paths": unicode_paths,
         "unicode_only": unicode_only}[cmd](out)
