#!/usr/bin/env python3
"""Makes the ZIP fixtures that the command-line tools cannot: entries with a chosen method and
ready-packed data, very many entries, a sparse ZIP64 entry past 4 GiB, chosen attributes."""
import os
import struct
import sys
import zipfile
import zlib


def raw(out, specs):
    """Each spec is NAME:METHOD:PACKED:PLAIN; the data is PACKED's bytes, CRC and size PLAIN's."""
    local = bytearray()
    central = bytearray()
    for spec in specs:
        name, method, packed_path, plain_path = spec.split(":")
        packed = open(packed_path, "rb").read()
        plain = open(plain_path, "rb").read()
        crc = zlib.crc32(plain)
        offset = len(local)
        n = name.encode()
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, int(method), 0, 0x5821, crc, len(packed), len(plain), len(n), 0)
        local += n + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 63, 0, int(method), 0, 0x5821, crc,
                               len(packed), len(plain), len(n), 0, 0, 0, 0, 0o100644 << 16, offset) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(specs), len(specs), len(central), len(local), 0)
    with open(out, "wb") as f:
        f.write(local + central + end)


def many(out, count):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for i in range(count):
            z.writestr("d/%06d" % i, b"" if i % 2 else str(i).encode())


def scattered_unsafe(out, count):
    """COUNT files in a few folders, every 997th name climbing out of the destination."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for i in range(count):
            name = "../up%06d" % i if i % 997 == 3 else "f%d/%06d" % (i % 7, i)
            z.writestr(name, str(i).encode())


class HoleWriter:
    """A file whose runs of zeros become holes, so a 4 GiB entry costs no disk space."""

    def __init__(self, path):
        self.f = open(path, "wb")
        self.end = 0

    def write(self, data):
        if data.count(0) == len(data):
            self.f.seek(len(data), 1)
        else:
            self.f.write(data)
        self.end = max(self.end, self.f.tell())
        return len(data)

    def seek(self, *args):
        return self.f.seek(*args)

    def tell(self):
        return self.f.tell()

    def seekable(self):
        return True

    def flush(self):
        self.f.flush()

    def close(self):
        self.f.truncate(self.end)
        self.f.close()


def sparse(out, size):
    holder = HoleWriter(out)
    with zipfile.ZipFile(holder, "w", zipfile.ZIP_STORED) as z:
        z.writestr("small.txt", b"before the big one\n")
        chunk = bytes(1 << 24)
        with z.open("zeros.bin", "w", force_zip64=True) as w:
            left = size
            while left:
                n = min(left, len(chunk))
                w.write(chunk[:n] if n < len(chunk) else chunk)
                left -= n
        z.writestr("after.txt", b"after the big one\n")
    holder.close()


def attrs(out):
    """Entries for the mode and time rules: (name, host, external attributes, date_time)."""
    cases = [
        ("dos_readonly.txt", 0, 0x21, (2020, 5, 17, 10, 30, 20)),
        ("dos_dir/", 0, 0x10, (2020, 5, 17, 10, 30, 20)),
        ("no_attrs.txt", 0, 0, (2020, 5, 17, 10, 30, 20)),
        ("setuid", 3, 0o104755 << 16, (2021, 1, 2, 3, 4, 6)),
        ("link", 3, 0o120777 << 16, (2021, 1, 2, 3, 4, 6)),
        ("ntfs_upper_zero", 10, 0x20, (2021, 1, 2, 3, 4, 6)),
        ("month_zero", 3, 0o100644 << 16, (2020, 0, 10, 1, 1, 2)),
        ("seconds_30", 3, 0o100644 << 16, (2020, 1, 10, 1, 1, 60)),
        ("feb_30", 3, 0o100644 << 16, (2021, 2, 30, 1, 1, 2)),
    ]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for name, host, ext, when in cases:
            info = zipfile.ZipInfo(name, when)
            info.create_system = host
            info.external_attr = ext
            z.writestr(info, b"" if name.endswith("/") else b"target" if name == "link" else b"x")
    # zipfile puts in a default mode for attributes of 0: clear them in the directory afterwards.
    data = bytearray(open(out, "rb").read())
    for name, _, ext, _ in cases:
        if ext == 0:
            n = name.encode()
            at = data.find(b"PK\x01\x02")
            while at >= 0:
                if data[at + 46:at + 46 + len(n)] == n:
                    data[at + 38:at + 42] = bytes(4)
                at = data.find(b"PK\x01\x02", at + 4)
    open(out, "wb").write(bytes(data))


def links_times(out):
    """A file whose extended timestamp differs from its MS-DOS time, and a link whose target is
    longer than 4096 bytes."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("stamped.txt", (2001, 2, 3, 4, 5, 6))
        info.create_system = 3
        info.external_attr = 0o100640 << 16
        info.extra = struct.pack("<HHBI", 0x5455, 5, 1, 1234567890)
        z.writestr(info, b"stamped")
        link = zipfile.ZipInfo("long_link", (2001, 2, 3, 4, 5, 6))
        link.create_system = 3
        link.external_attr = 0o120777 << 16
        z.writestr(link, b"t" * 5000)
        short = zipfile.ZipInfo("link_4000", (2001, 2, 3, 4, 5, 6))
        short.create_system = 3
        short.external_attr = 0o120777 << 16
        z.writestr(short, b"u" * 4000)
        z.writestr("plain.txt", b"plain")


def folder_order(out):
    """Folder entries after their files, a folder listed after a folder inside it, a file and a
    folder of one name, and a folder listed twice, among enough files for several workers."""

    def folder(z, name, year, mode):
        info = zipfile.ZipInfo(name, (year, 1, 2, 3, 4, 6))
        info.create_system = 3
        info.external_attr = (0o40000 | mode) << 16
        z.writestr(info, b"")

    def file(z, name):
        info = zipfile.ZipInfo(name, (2005, 6, 7, 8, 9, 10))
        info.create_system = 3
        info.external_attr = 0o100644 << 16
        z.writestr(info, name.encode() * 50)

    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(40):
            file(z, "late/f%d" % i)
        folder(z, "late/", 2001, 0o750)
        folder(z, "p/q/", 2002, 0o755)
        folder(z, "p/", 2003, 0o700)
        file(z, "x")
        folder(z, "x/", 2004, 0o755)
        folder(z, "dup/", 2006, 0o755)
        for i in range(40):
            file(z, "deep/a/b/c/g%d" % i)
        folder(z, "deep/", 2007, 0o755)
        folder(z, "deep/a/b/", 2008, 0o711)
        folder(z, "dup/", 2009, 0o750)
        for i in range(40):
            file(z, "dup/h%d" % i)


if __name__ == "__main__":
    cmd, out = sys.argv[1], sys.argv[2]
    if cmd == "raw":
        raw(out, sys.argv[3:])
    elif cmd == "many":
        many(out, int(sys.argv[3]))
    elif cmd == "scattered_unsafe":
        scattered_unsafe(out, int(sys.argv[3]))
    elif cmd == "sparse":
        sparse(out, int(sys.argv[3]))
    elif cmd == "links_times":
        links_times(out)
    elif cmd == "attrs":
        attrs(out)
    elif cmd == "folder_order":
        folder_order(out)
    else:
        sys.exit("unknown command " + cmd)
