#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets with the independent tools, into OUT/<target>/.

Usage: make_seeds.py OUT

Archives come from 7zz, zip, GNU tar, bsdtar, cpio, ar, genisoimage, xorriso, gcab and the stream
compressors; the LHA, cabinet and RAR seeds are also the archives kept in engine/tests/fixtures. The
codec targets get the raw streams cut out of tool-made archives, in the layout each target reads
(see the comment at the top of each *_fuzz.cpp).
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
LHA_FIXTURES = os.path.join(HERE, "..", "tests", "fixtures", "lha")
CAB_FIXTURES = os.path.join(HERE, "..", "tests", "fixtures", "cab")
RAR_FIXTURES = os.path.join(HERE, "..", "tests", "fixtures", "rar")
RAR2_FIXTURES = os.path.join(HERE, "..", "tests", "fixtures", "rar2")
RAR15_FIXTURES = os.path.join(HERE, "..", "tests", "fixtures", "rar15")
RAR5BIG_FIXTURES = os.path.join(HERE, "..", "tests", "fixtures", "rar5big")


def sh(command, cwd):
    subprocess.run(command, shell=True, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def text(size, seed):
    rng = random.Random(seed)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"archive", b"entry", b"\n", b" "]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words)
    return bytes(out[:size])


def noise(size, seed):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(size))


def rar_old_streams(archive, versions):
    """The compressed, unencrypted streams of one RAR 1.5-4.x volume whose unpack version is in
    `versions`, as (unpacked size, packed): the old-style archive comment, then the files."""
    out = []
    at = archive.find(b"Rar!\x1a\x07\x00")
    if at < 0:
        return out
    at += 7
    while at + 7 <= len(archive):
        _, kind, flags, size = struct.unpack_from("<HBHH", archive, at)
        if size < 7:
            break
        extra = 0
        if kind == 0x73 and flags & 0x02 and at + 13 + 13 <= len(archive):
            # The comment block inside the main header.
            c = at + 13
            csize, unpacked, version, method = struct.unpack_from("<HHBB", archive, c + 5)
            if archive[c + 2] == 0x75 and version in versions and method != 0x30 and csize >= 13:
                out.append((unpacked, archive[c + 13:c + csize]))
        elif kind == 0x74 and at + 32 <= len(archive):
            packed, unpacked, _, _, _, version, method = struct.unpack_from("<IIBIIBB", archive, at + 7)
            extra = packed
            if version in versions and method != 0x30 and not flags & 0x04 and not flags & 0x100:
                out.append((unpacked, archive[at + size:at + size + packed]))
        elif flags & 0x8000 and at + 11 <= len(archive):
            extra = struct.unpack_from("<I", archive, at + 7)[0]
        at += size + extra
    return out


def rar20_audio_stream(channels, count):
    """A RAR 2.0 stream in multimedia mode: every channel's differences 8 bits long but the last
    two (9 bits), the level code 5 bits a symbol, then `count` differences."""
    bits = []

    def put(value, n):
        bits.extend((value >> (n - 1 - i)) & 1 for i in range(n))

    put(1, 1)  # multimedia
    put(0, 1)  # no old lengths
    put(channels - 1, 2)
    for _ in range(19):
        put(5, 4)
    for _ in range(channels):
        for symbol in range(257):
            put(8 if symbol < 255 else 9, 5)
    for i in range(count):
        put((i * 37) % 255, 8)
    bits.extend([0] * (-len(bits) % 8))
    return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def rar5_files(archive):
    """The compressed, unencrypted files of one RAR 5 volume as (info, unpacked size, packed)."""
    def vint(data, at):
        value = shift = 0
        while at < len(data) and shift < 64:
            byte = data[at]
            at += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                return value, at
        raise ValueError("vint")

    out = []
    at = archive.find(b"Rar!\x1a\x07\x01\x00")
    if at < 0:
        return out
    at += 8
    try:
        while at + 4 < len(archive):
            size, h = vint(archive, at + 4)
            header = archive[h:h + size]
            at = h + size
            kind, i = vint(header, 0)
            flags, i = vint(header, i)
            extra_size = data_size = 0
            if flags & 1:
                extra_size, i = vint(header, i)
            if flags & 2:
                data_size, i = vint(header, i)
            data = archive[at:at + data_size]
            at += data_size
            if kind == 5:
                break
            if kind != 2:
                continue
            file_flags, i = vint(header, i)
            unpacked, i = vint(header, i)
            _, i = vint(header, i)
            i += 4 if file_flags & 2 else 0
            i += 4 if file_flags & 4 else 0
            info, i = vint(header, i)
            extra = header[len(header) - extra_size:] if extra_size else b""
            encrypted = len(extra) > 1 and extra[1] == 1  # the first extra record is the crypt one
            if file_flags & 1 or encrypted or (info >> 7) & 7 == 0 or flags & 0x18:
                continue
            out.append((info, unpacked, data))
    except (ValueError, IndexError):
        pass
    return out


def lzx_folders(cab):
    """The LZX folders of a cabinet as (window bits, frames in the LZX target's layout)."""
    out = []
    try:
        folders, files, flags = struct.unpack_from("<HHH", cab, 26)
        at = 36
        folder_reserve = data_reserve = 0
        if flags & 4:
            header_reserve, folder_reserve, data_reserve = struct.unpack_from("<HBB", cab, at)
            at += 4 + header_reserve
        for bit in (1, 2):
            if flags & bit:
                for _ in range(2):
                    at = cab.index(b"\0", at) + 1
        for _ in range(folders):
            offset, blocks, kind = struct.unpack_from("<IHH", cab, at)
            at += 8 + folder_reserve
            if kind & 0xF != 3 or not 15 <= (kind >> 8) & 0x1F <= 25:
                continue
            frames = bytearray()
            pos = offset
            for _ in range(blocks):
                _, packed, size = struct.unpack_from("<IHH", cab, pos)
                pos += 8 + data_reserve
                frames += struct.pack("<HH", packed, size) + cab[pos:pos + packed]
                pos += packed
            out.append(((kind >> 8) & 0x1F, bytes(frames)))
    except (struct.error, ValueError):
        pass
    return out


def rar29_files(archive):
    """The files of a RAR 4 archive packed with the 2.9/3.x method, unencrypted, in the RAR 2.9
    target's layout (flags, 24-bit size, 24-bit packed length, packed bytes; a file of more than
    16 MiB is cut to its first 16 MiB, one of more than 256 KiB packed left out); empty when none."""
    out = bytearray()
    at = archive.find(b"Rar!\x1a\x07\x00")
    if at < 0:
        return b""
    at += 7
    try:
        while at + 7 <= len(archive):
            kind, flags, size = struct.unpack_from("<BHH", archive, at + 2)
            if size < 7:
                break
            data = 0
            if kind == 0x74:
                data, unpacked = struct.unpack_from("<II", archive, at + 7)
                version, method = archive[at + 24], archive[at + 25]
                packed = archive[at + size:at + size + data]
                if version in (29, 36) and method != 0x30 and not flags & 4 and flags & 0xE0 != 0xE0 \
                        and len(packed) <= 256 * 1024:
                    unpacked = min(unpacked, (1 << 24) - 1)
                    out += struct.pack("<BHBHB", 1 if flags & 0x10 else 0, unpacked & 0xFFFF, unpacked >> 16,
                                       len(packed) & 0xFFFF, len(packed) >> 16) + packed
            elif flags & 0x8000:
                (data,) = struct.unpack_from("<I", archive, at + 7)
            at += size + data
    except struct.error:
        pass
    return bytes(out)


def make_tree(root):
    """A small tree: text, noise, an empty file, a folder, a long name, links."""
    os.makedirs(os.path.join(root, "dir", "sub"))
    with open(os.path.join(root, "a.txt"), "wb") as f:
        f.write(text(3000, 1))
    with open(os.path.join(root, "dir", "b.bin"), "wb") as f:
        f.write(noise(700, 2))
    open(os.path.join(root, "dir", "empty"), "wb").close()
    with open(os.path.join(root, "dir", "sub", "n" * 120), "wb") as f:
        f.write(text(200, 3))
    os.symlink("a.txt", os.path.join(root, "link"))
    os.link(os.path.join(root, "a.txt"), os.path.join(root, "dir", "hard"))


def zip_entry_data(path, index=0):
    """The stored bytes of one entry (after its local header), with its directory record."""
    with zipfile.ZipFile(path) as z:
        info = z.infolist()[index]
    raw = read(path)
    name_len, extra_len = struct.unpack_from("<HH", raw, info.header_offset + 26)
    start = info.header_offset + 30 + name_len + extra_len
    return raw[start:start + info.compress_size], info


def sevenz_packed(path):
    """The packed streams of a 7z archive whose header is not compressed: from the end of the
    32-byte start header to the header (the next-header offset at byte 12)."""
    raw = read(path)
    (next_offset,) = struct.unpack_from("<Q", raw, 12)
    return raw[32:32 + next_offset]


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    seeds = {}

    def add(target, name, data):
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        seeds.setdefault(target, 0)
        seeds[target] += 1

    work = tempfile.mkdtemp(prefix="ravelbox-seeds-")
    try:
        src = os.path.join(work, "src")
        make_tree(src)
        files = "a.txt dir link"

        # ZIP: every method the reader decodes, and both ciphers.
        zips = {"stored": "-mm=Copy", "deflate": "-mm=Deflate", "deflate64": "-mm=Deflate64",
                "bzip2": "-mm=BZip2", "lzma": "-mm=LZMA", "ppmd": "-mm=PPMd:mem=1m:o=6",
                "zipcrypto": "-mem=ZipCrypto -ppw -mm=Copy", "aes": "-mem=AES256 -ppw -mm=Deflate"}
        for name, switches in zips.items():
            sh(f"7zz a -tzip -bd {switches} ../{name}.zip a.txt dir", src)
            add("zip_fuzz", f"{name}.zip", read(os.path.join(work, f"{name}.zip")))
        sh("zip -q -r -y ../infozip.zip a.txt dir link", src)
        add("zip_fuzz", "infozip.zip", read(os.path.join(work, "infozip.zip")))

        # 7z: coders, filters and a packed header (no password: the cipher has its own target).
        sevens = {"lzma2": "-m0=LZMA2", "lzma": "-m0=LZMA -ms=off", "bcj2": "-mf=BCJ2",
                  "bzip2": "-m0=BZip2", "deflate": "-m0=Deflate", "ppmd": "-m0=PPMd:mem=1m:o=6",
                  "delta": "-mf=Delta:4 -m0=LZMA", "arm64": "-mf=ARM64 -m0=LZMA2"}
        for name, switches in sevens.items():
            sh(f"7zz a -t7z -bd -snl -mhc=off {switches} ../{name}.7z {files}", src)
            add("sevenz_fuzz", f"{name}.7z", read(os.path.join(work, f"{name}.7z")))
        sh("7zz a -t7z -bd -snl -mhc=on ../packed.7z a.txt dir", src)
        add("sevenz_fuzz", "packed-header.7z", read(os.path.join(work, "packed.7z")))

        # tar: the writers' dialects, long names, links and a sparse file.
        with open(os.path.join(src, "sparse"), "wb") as f:
            f.seek(200000)
            f.write(b"end")
        for fmt in ["gnu", "pax", "ustar", "v7"]:
            names = files if fmt in ("gnu", "pax") else "a.txt link dir/b.bin"
            sh(f"tar --format={fmt} -cf ../{fmt}.tar {names}", src)
            add("tar_fuzz", f"{fmt}.tar", read(os.path.join(work, f"{fmt}.tar")))
        sh("tar --format=pax --sparse -cf ../sparse-pax.tar sparse", src)
        sh("tar --format=gnu --sparse -cf ../sparse-gnu.tar sparse", src)
        add("tar_fuzz", "sparse-pax.tar", read(os.path.join(work, "sparse-pax.tar")))
        add("tar_fuzz", "sparse-gnu.tar", read(os.path.join(work, "sparse-gnu.tar")))
        os.remove(os.path.join(src, "sparse"))

        # .xz tar of several blocks, with and without sizes in the block headers, and two streams.
        with open(os.path.join(src, "noise.bin"), "wb") as f:
            f.write(noise(300000, 7))
        sh("tar -cf ../blocks.tar a.txt dir noise.bin", src)
        os.remove(os.path.join(src, "noise.bin"))
        sh("xz -1 -T1 --block-size=60000 -c blocks.tar > unsized.tar.xz", work)
        sh("xz -1 -T2 --block-size=60000 -c blocks.tar > sized.tar.xz", work)
        sh("xz -1 -T2 --block-size=60000 -c blocks.tar > two.tar.xz && xz -1 -c blocks.tar >> two.tar.xz", work)
        for name in ["unsized", "sized", "two"]:
            add("xz_blocks_fuzz", f"{name}.tar.xz", read(os.path.join(work, f"{name}.tar.xz")))

        # cpio in each header format the reader knows.
        for fmt in ["newc", "crc", "odc", "bin"]:
            sh(f"find a.txt dir link | cpio --quiet -o -H {fmt} > ../t.{fmt}", src)
            add("cpio_fuzz", f"t.{fmt}", read(os.path.join(work, f"t.{fmt}")))

        # ar: GNU long names and BSD ones.
        longname = "a_very_long_member_name_number_one.o"
        shutil.copy(os.path.join(src, "dir", "b.bin"), os.path.join(work, longname))
        shutil.copy(os.path.join(src, "a.txt"), os.path.join(work, "a.txt"))
        sh(f"ar rcU gnu.a a.txt {longname}", work)
        sh(f"bsdtar -cf bsd.a --format=arbsd a.txt {longname}", work)
        add("ar_fuzz", "gnu.a", read(os.path.join(work, "gnu.a")))
        add("ar_fuzz", "bsd.a", read(os.path.join(work, "bsd.a")))

        # LHA: the archives kept with the tests (every header level, several methods).
        for name in sorted(os.listdir(LHA_FIXTURES)):
            add("lha_fuzz", name, read(os.path.join(LHA_FIXTURES, name)))

        # Cabinets: the kept ones (LZX among them) and gcab's stored and MSZIP ones. The LZX
        # target gets the kept LZX folders' data blocks in its own layout.
        sh("gcab -c stored.cab a.txt dir/b.bin dir/empty", src)
        sh("gcab -c -z mszip.cab a.txt dir/b.bin dir/empty", src)
        for name in ["stored.cab", "mszip.cab"]:
            add("cab_fuzz", name, read(os.path.join(src, name)))
        for name in sorted(os.listdir(CAB_FIXTURES)):
            cab = read(os.path.join(CAB_FIXTURES, name))
            add("cab_fuzz", name, cab)
            for window, frames in lzx_folders(cab):
                add("lzx_fuzz", f"{name}.lzx", bytes([window - 15]) + frames)
        # RAR: the archives kept with the tests (no tool here writes RAR); the small ones only.
        for name in sorted(os.listdir(RAR_FIXTURES)):
            path = os.path.join(RAR_FIXTURES, name)
            if os.path.getsize(path) <= 64 * 1024:
                add("rar_fuzz", name, read(path))
            # The RAR 5 decoder target: each archive's compressed files in the target's layout.
            if name.startswith("rar5") and name.endswith(".rar"):
                files = rar5_files(read(path))
                if files:
                    seed = bytes([files[0][0] & 1])
                    for info, unpacked, data in files:
                        seed += struct.pack("<IIB", len(data), unpacked & 0xFFFFFFFF, (info >> 6) & 1) + data
                    add("rar50_unpack_fuzz", name, seed)
            files = rar29_files(read(path))
            if files:
                add("rar29_fuzz", f"{name}.rar29", bytes([4]) + files)  # a 1 MiB window
        # A volume of exactly the marker search's overlap, with no marker: it once never returned.
        add("rar_fuzz", "eight-bytes-no-marker", bytes.fromhex("526172211a610114"))
        # The large RAR 5 archives: the start of each one's first compressed file in the smallest
        # window, so that filter runs outgrow what is decoded at once and what the window holds.
        for name in sorted(os.listdir(RAR5BIG_FIXTURES)):
            files = rar5_files(read(os.path.join(RAR5BIG_FIXTURES, name)))
            if files:
                info, unpacked, data = files[0]
                data = data[:48 * 1024]
                seed = bytes([0]) + struct.pack("<IIB", len(data), unpacked & 0xFFFFFFFF, 0) + data
                add("rar50_unpack_fuzz", f"{name}.start", seed)
        # The RAR 2.0 decoder target: the compressed streams of the older kept archives.
        for name in sorted(os.listdir(RAR2_FIXTURES)):
            if not name.endswith(".rar"):
                continue
            # Whole archives for the layer's target too: old versions, comments, file versions.
            if os.path.getsize(os.path.join(RAR2_FIXTURES, name)) <= 64 * 1024:
                add("rar_fuzz", f"rar2-{name}", read(os.path.join(RAR2_FIXTURES, name)))
            streams = rar_old_streams(read(os.path.join(RAR2_FIXTURES, name)), (20, 26))
            if streams:
                seed = bytes([0])
                for unpacked, data in streams:
                    seed += struct.pack("<IIB", len(data), unpacked, 0) + data
                add("rar20_unpack_fuzz", name, seed)
        # The RAR 1.5 decoder target: the same from the archives of the 1.54 archiver (the large
        # multi-file one left out) and the older kept ones; the layer's target gets the archives.
        for folder in (RAR15_FIXTURES, RAR2_FIXTURES):
            for name in sorted(os.listdir(folder)):
                path = os.path.join(folder, name)
                if not name.endswith(".rar") or os.path.getsize(path) > 64 * 1024:
                    continue
                if folder == RAR15_FIXTURES:
                    add("rar_fuzz", f"rar15-{name}", read(path))
                streams = rar_old_streams(read(path), (15,))
                if streams:
                    seed = bytes([0])
                    for unpacked, data in streams:
                        seed += struct.pack("<IIB", len(data), unpacked, 0) + data
                    add("rar15_unpack_fuzz", name, seed)
        for channels in (1, 3):
            data = rar20_audio_stream(channels, 300)
            add("rar20_unpack_fuzz", f"audio{channels}", bytes([0]) + struct.pack("<IIB", len(data), 300, 0) + data)

        # Single streams: the selector byte is the decoder's place in the target's list.
        plain = os.path.join(work, "plain")
        with open(plain, "wb") as f:
            f.write(text(5000, 4) + noise(500, 5))
        streams = [("gz", "gzip -c"), ("bz2", "bzip2 -c"), ("xz", "xz -c"), ("zst", "zstd -q -c"),
                   ("lz4", "lz4 -q -c"), ("lzma", "xz --format=lzma -c"), ("br", "brotli -c")]
        for selector, (ext, command) in enumerate(streams):
            sh(f"{command} plain > plain.{ext}", work)
            data = read(os.path.join(work, f"plain.{ext}"))
            add("single_fuzz", f"plain.{ext}", bytes([selector]) + data)

        # Disc images: plain, Joliet, Rock Ridge (with a relocated deep folder) and both, from
        # both image writers; unpadded to keep the inputs small.
        deep = os.path.join(src, "dir", "1", "2", "3", "4", "5", "6", "7", "8")
        os.makedirs(deep)
        with open(os.path.join(deep, "leaf"), "wb") as f:
            f.write(b"leaf\n")
        isos = {"plain": "genisoimage -quiet -no-pad", "joliet": "genisoimage -quiet -no-pad -J",
                "rock": "genisoimage -quiet -no-pad -R", "both": "genisoimage -quiet -no-pad -J -R",
                "xorriso": "xorriso -as mkisofs -quiet -no-pad -R -J"}
        for name, command in isos.items():
            sh(f"{command} -o ../{name}.iso a.txt dir link", src)
            add("iso_fuzz", f"{name}.iso", read(os.path.join(work, f"{name}.iso")))
        shutil.rmtree(os.path.join(src, "dir", "1"))
        # Files stored as zisofs streams, with blocks of zeros stored as no bytes at all.
        with open(os.path.join(src, "zeros.bin"), "wb") as f:
            f.write(text(40000, 9) + bytes(70000) + b"end\n")
        sh("xorriso -outdev ../zisofs.iso -padding 0 -zisofs block_size=32k -map a.txt /a.txt -map zeros.bin /zeros.bin "
           "-set_filter_r --zisofs / -- -commit", src)
        add("iso_fuzz", "zisofs.iso", read(os.path.join(work, "zisofs.iso")))
        # The same as zisofs2 streams, marked by "ZF" entries of version 2 and by "Z2" entries.
        for name, marker in [("zisofs2", ""), ("zisofs2_z2", ":susp_z2=on")]:
            sh(f"xorriso -outdev ../{name}.iso -padding 0 -zisofs version_2=on:block_size_v2=32k{marker} "
               "-map a.txt /a.txt -map zeros.bin /zeros.bin -set_filter_r --zisofs / -- -commit", src)
            add("iso_fuzz", f"{name}.iso", read(os.path.join(work, f"{name}.iso")))

        # Detection and opening: one of each format, and compressed tars.
        for target in ["detect_fuzz", "open_fuzz"]:
            for name in ["deflate.zip", "lzma2.7z", "gnu.tar", "t.newc", "t.odc", "gnu.a",
                         "plain.gz", "plain.xz", "plain.zst", "plain.bz2", "plain.lz4"]:
                add(target, name, read(os.path.join(work, name)))
            add(target, "header2.lzh", read(os.path.join(LHA_FIXTURES, "lha_header2.lzh")))
            add(target, "both.iso", read(os.path.join(work, "both.iso")))
            add(target, "fuzz.cab", read(os.path.join(CAB_FIXTURES, "fuzz.cab")))
            for ext, command in [("tgz", "gzip -c"), ("txz", "xz -c"), ("tzst", "zstd -q -c")]:
                sh(f"{command} gnu.tar > gnu.{ext}", work)
                add(target, f"gnu.{ext}", read(os.path.join(work, f"gnu.{ext}")))

        # Codecs, cut out of the archives above.
        data, _ = zip_entry_data(os.path.join(work, "deflate64.zip"))
        add("deflate64_fuzz", "a.txt.deflate64", data)
        data, _ = zip_entry_data(os.path.join(work, "deflate64.zip"), 1)
        add("deflate64_fuzz", "second.deflate64", data)

        data, info = zip_entry_data(os.path.join(work, "ppmd.zip"))
        add("ppmd8_fuzz", "a.txt.ppmd8", struct.pack("<I", info.file_size) + data)

        for order, mem_units in [(6, 0), (16, 15), (32, 3)]:
            name = f"ppmd7-o{order}"
            sh(f"7zz a -t7z -bd -mhc=off -m0=PPMd:o={order}:mem={(mem_units + 1) * 64}k ../{name}.7z a.txt", src)
            packed = sevenz_packed(os.path.join(work, f"{name}.7z"))
            size = os.path.getsize(os.path.join(src, "a.txt"))
            add("ppmd7_fuzz", name, bytes([order, mem_units]) + struct.pack("<I", size) + packed)

        data, info = zip_entry_data(os.path.join(work, "zipcrypto.zip"))
        if info.flag_bits & 0x08:
            h, m, s = info.date_time[3:6]
            check = ((h << 11) | (m << 5) | (s // 2)) >> 8
        else:
            check = info.CRC >> 24
        add("zip_crypto_fuzz", "a.txt.zipcrypto", bytes([check]) + data)

        data, _ = zip_entry_data(os.path.join(work, "aes.zip"))
        add("winzip_aes_fuzz", "a.txt.aes256", bytes([3]) + data)

        # The 7z cipher's properties: power 19, no salt, a 16-byte IV; the data is a tool-made
        # encrypted stream.
        sh("7zz a -t7z -bd -mhc=off -mhe=off -ppw -m0=Copy ../copy-aes.7z a.txt", src)
        packed = sevenz_packed(os.path.join(work, "copy-aes.7z"))
        props = bytes([0x40 | 19, 0x0F]) + noise(16, 6)
        add("sevenz_aes_fuzz", "copy.aes", bytes([len(props)]) + props + packed)
        props = bytes([0xC0 | 0x3F, 0x37]) + noise(4 + 8, 7)
        add("sevenz_aes_fuzz", "nohash.aes", bytes([len(props)]) + props + packed[:256])

        # BCJ2: x86 code as the main stream, with empty call and jump streams and a decision
        # stream that keeps every opcode; then one whose decisions convert.
        code = read(shutil.which("true"))[:16384]
        keep = b"\0" * 5
        add("bcj2_fuzz", "keep", struct.pack("<HHH", 0, 0, len(keep)) + keep + code)
        calls = noise(64, 8)
        jumps = noise(32, 9)
        convert = b"\0" + b"\xff" * 4 + noise(27, 10)
        add("bcj2_fuzz", "convert", struct.pack("<HHH", len(calls), len(jumps), len(convert)) + calls + jumps + convert
            + code[:4096])

        # The writers' round trips read any bytes as a tree: the options byte first (see the top of
        # each *_write_fuzz.cpp), so the seeds give each method, compression and switch once.
        writer_options = {"zip_write_fuzz": [0, 1, 2, 3, 4, 5, 8, 16 | 1, 32 | 8],
                          "sevenz_write_fuzz": [0, 1, 2, 2 | 4, 8 | 1],
                          "tar_write_fuzz": [0, 1, 2, 3, 4, 5, 8],
                          "single_write_fuzz": [0, 1, 2, 3, 4, 5, 8]}
        for target, options in writer_options.items():
            for n, flags in enumerate(options):
                add(target, f"options-{flags}", bytes([flags]) + noise(400, 100 + n))
        # Single files whose contents begin like a cpio archive (a CSV of numbers, a bare magic) or
        # carry a tar magic without a tar header: detection calls the compressed stream an archive
        # and the listing must not refuse it. Layout: options, a name of 4 letters, contents mode
        # 0, a 16-bit length, the bytes.
        lookalikes = [b"070701,070702,070707\n1,2,3\n", b"070707", b"a" * 257 + b"ustar" + b"b" * 250 + b"\n"]
        for n, contents in enumerate(lookalikes):
            for flags in (0, 1, 2, 3, 4, 5):
                add("single_write_fuzz", f"cpio-magic-{n}-{flags}",
                    bytes([flags, 3, 0, 1, 2, 3, 0]) + struct.pack("<H", len(contents)) + contents)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for target in sorted(seeds):
        print(f"{target}: {seeds[target]} seeds")


if __name__ == "__main__":
    main()
