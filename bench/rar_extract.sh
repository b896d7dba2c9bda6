#!/bin/sh
# RAR extraction speed against bsdtar, on the kept fixtures (nothing here writes RAR):
# rar_ppmd_lzss_conversion.rar, one 4.x file of 241 MB decoded by unarr behind our layer, and the
# 5.x volume sets, decoded by libarchive behind it. bsdtar reads no further volume of a set, so
# for the sets it times the first volume alone and only our time is a whole-set figure. bsdtar
# fails the 4.x file's checksum at its end, after the same decoding work; failures are ignored.
# (Its output differs from the stored data from byte 32769 on, so its decoder is no way out.)
# Where the 4.x time goes, profiled: about 80% is unarr's decoder itself (its match copy moves one
# byte at a time through the masked window) and 7% its own CRC; unarr alone, decoding into a
# buffer and writing nothing, takes about 91% of our whole extraction. The layer adds the file
# writes and its own CRC, a few per cent; the gap to bsdtar is the decoder's.
#
# usage: bench/rar_extract.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  the CMake build folder holding bench/extract_bench (default: build)
#   WORK_DIR   scratch folder (default: ${TMPDIR:-/tmp}/ravelbox-bench-rar)
# Environment: RUNS (default 5).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/ravelbox-bench-rar}
runs=${RUNS:-5}
driver="$build/bench/extract_bench"
fixtures="$here/../engine/tests/fixtures/rar"
python=$(command -v /usr/bin/python3 || command -v python3)

[ -x "$driver" ] || { echo "missing $driver: build the bench drivers first" >&2; exit 1; }
for tool in hyperfine bsdtar; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$work"
out="$work/out"
summary=""
for a in rar_ppmd_lzss_conversion.rar rar5_multiarchive.part01.rar rar5_multiarchive_solid.part01.rar; do
    echo "== $a"
    hyperfine --runs "$runs" --warmup 1 -i --export-json "$work/$a.json" \
        --prepare "rm -rf '$out' && mkdir -p '$out'" \
        -n ravelbox "'$driver' '$fixtures/$a' '$out'" \
        -n bsdtar "bsdtar -xf '$fixtures/$a' -C '$out'"
    summary="$summary$("$python" - "$work/$a.json" "$a" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f'{sys.argv[2]:40} ravelbox {r["ravelbox"]:.3f}s  bsdtar {r["bsdtar"]:.3f}s  ours/bsdtar {r["ravelbox"] / r["bsdtar"]:.2f}')
PY
)
"
done
rm -rf "$out"
echo
echo "mean times (the sets: bsdtar's figure is of the first volume alone)"
printf '%s' "$summary"
