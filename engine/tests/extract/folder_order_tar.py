"""Writes a tar whose folder entries come in every order an extractor must respect: before their
files, after them, after a folder inside them, twice, with a file of the same name before them,
and under a folder that comes late; among enough files that the writer threads are busy.

usage: folder_order_tar.py OUT.tar
"""
import calendar
import io
import sys
import tarfile


def folder(t, name, year, mode):
    info = tarfile.TarInfo(name)
    info.type = tarfile.DIRTYPE
    info.mode = mode
    info.mtime = calendar.timegm((year, 6, 1, 12, 0, 0))
    t.addfile(info)


def file(t, name):
    data = (name * 40).encode()
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = 0o644
    info.mtime = 1_100_000_000
    t.addfile(info, io.BytesIO(data))


with tarfile.open(sys.argv[1], "w", format=tarfile.GNU_FORMAT) as t:
    for i in range(30):
        folder(t, "n%d" % i, 1990 + i % 20, 0o755 if i % 2 else 0o750)
        for j in range(5):
            file(t, "n%d/f%d" % (i, j))
    for i in range(20):
        file(t, "late/f%d" % i)
    folder(t, "late", 2001, 0o750)
    folder(t, "late/sub", 2002, 0o711)
    file(t, "late/sub/g")
    folder(t, "p/q", 2003, 0o755)
    folder(t, "p", 2004, 0o700)
    file(t, "x")
    folder(t, "x", 2005, 0o755)
    folder(t, "dup", 2006, 0o755)
    file(t, "dup/h")
    folder(t, "dup", 2007, 0o750)
    folder(t, "deep", 2008, 0o755)
    folder(t, "deep/a/b", 2009, 0o711)
    for i in range(20):
        file(t, "deep/a/b/c/g%d" % i)
    folder(t, "deep/a", 2010, 0o700)
