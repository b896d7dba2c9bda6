#!/bin/sh
# RAR extraction speed and peak memory against bsdtar and unar, in one hyperfine run per row:
# the kept fixtures (a 241 MB RAR 4 PPMd file, RAR 4 and RAR 5 volume sets, solid and not, a RAR 4
# archive at best compression, an 8 MB tar in RAR 5 whose runs go through the E8, E8E9 and delta
# filters) and a non-solid RAR 5 archive of about 5,800 system files, written
# here (bench/make_tree.py rar5-stored) because nothing on these machines writes RAR. That last
# row is also timed on one core (taskset), for our 1 -> 8 core ratio.
#
# A peer counts only where its output is right: its tree must equal ours, and ours is written only
# when every stored checksum matched. (bsdtar reads no further volume of a set, and fails the
# 241 MB file's checksum, so it counts on neither.) Each row prints our time over the faster peer
# that counts, and every tool's peak resident memory from one more run under GNU time.
#
# usage: bench/rar_extract.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  the CMake build folder holding bench/extract_bench (default: build)
#   WORK_DIR   scratch folder (default: ${TMPDIR:-/tmp}/ravelbox-bench-rar)
# Environment: RUNS (default 5), MEGABYTES (size of the written archive, default 256),
#   BEFORE (an older build folder: its extract_bench is timed as one more command of the same
#   runs, and each row adds our time over its time).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/ravelbox-bench-rar}
runs=${RUNS:-5}
driver="$build/bench/extract_bench"
fixtures="$here/../engine/tests/fixtures/rar"
python=$(command -v /usr/bin/python3 || command -v python3)

[ -x "$driver" ] || { echo "missing $driver: build the bench drivers first" >&2; exit 1; }
before=${BEFORE:+$(cd "$BEFORE" && pwd)/bench/extract_bench}
[ -z "$before" ] || [ -x "$before" ] || { echo "missing $before (BEFORE)" >&2; exit 1; }
for tool in hyperfine bsdtar unar taskset /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$work"
stored=$("$python" "$here/make_tree.py" rar5-stored "$work/stored-$(nproc).rar" "${MEGABYTES:-256}")

# One row: $1 its label, $2 the archive, $3 an optional command prefix for ours (taskset).
row() {
    label=$1 archive=$2 prefix=${3:-}
    echo "== $label"
    ours="$work/ours" peer="$work/peer"
    rm -rf "$ours" && mkdir -p "$ours"
    if ! $prefix "$driver" "$archive" "$ours" >/dev/null; then
        echo "ravelbox failed on $archive" >&2
        exit 1
    fi
    # Which peers extract the archive right.
    counted=""
    for tool in bsdtar unar; do
        rm -rf "$peer" && mkdir -p "$peer"
        if [ "$tool" = bsdtar ]; then bsdtar -xf "$archive" -C "$peer" 2>/dev/null || true
        else unar -q -f -D -o "$peer" "$archive" >/dev/null 2>&1 || true; fi
        diff -r "$ours" "$peer" >/dev/null 2>&1 && counted="$counted $tool"
    done
    # The older build, when given, writes where the peers do: its output is not judged.
    set -- -n ravelbox "$prefix '$driver' '$archive' '$ours'" \
        -n bsdtar "bsdtar -xf '$archive' -C '$peer'" \
        -n unar "unar -q -f -D -o '$peer' '$archive'"
    [ -z "$before" ] || set -- "$@" -n before "$prefix '$before' '$archive' '$peer'"
    hyperfine --runs "$runs" --warmup 1 -i --export-json "$work/row.json" \
        --prepare "rm -rf '$ours' '$peer' && mkdir -p '$ours' '$peer'" "$@" >/dev/null
    peaks=""
    for tool in ravelbox bsdtar unar; do
        rm -rf "$ours" "$peer" && mkdir -p "$ours" "$peer"
        case $tool in
            ravelbox) cmd="$prefix $driver $archive $ours" ;;
            bsdtar) cmd="bsdtar -xf $archive -C $peer" ;;
            unar) cmd="unar -q -f -D -o $peer $archive" ;;
        esac
        kb=$(/usr/bin/time -f %M $cmd 2>&1 >/dev/null | tail -1)
        peaks="$peaks $tool=$kb"
    done
    line=$("$python" - "$work/row.json" "$label" "$counted" "$peaks" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
counted = sys.argv[3].split()
peak = dict(p.split("=") for p in sys.argv[4].split())
def cell(tool):
    mark = "" if tool == "ravelbox" or tool in counted else " (wrong)"
    return f'{tool} {r[tool]:.3f}s {int(peak[tool]) / 1024:.0f}MiB{mark}'
best = min((r[t] for t in counted), default=None)
ratio = f'ours/best {r["ravelbox"] / best:.2f}' if best else "no peer right"
if "before" in r:
    ratio += f'  before {r["before"]:.3f}s, ours/before {r["ravelbox"] / r["before"]:.2f}'
print(f'{sys.argv[2]:38} {cell("ravelbox"):24} {cell("bsdtar"):30} {cell("unar"):30} {ratio}')
PY
)
    summary="$summary$line
"
    rm -rf "$ours" "$peer"
}

summary=""
row "rar4 ppmd 241 MB" "$fixtures/rar_ppmd_lzss_conversion.rar"
row "rar4 best" "$fixtures/rar_compress_best.rar"
row "rar4 set, several files" "$fixtures/rar_multivolume_multiple_files.part1.rar"
row "rar5 set" "$fixtures/rar5_multiarchive.part01.rar"
row "rar5 solid set" "$fixtures/rar5_multiarchive_solid.part01.rar"
row "rar5 8 MB tar, E8 and delta filters" "$fixtures/../rar5big/alpine_rar5.rar"
row "rar5 stored, many files" "$stored"
row "rar5 stored, many files, 1 core" "$stored" "taskset -c 0"

echo
echo "mean times, peak resident memory; (wrong): that peer's output differs from the stored data"
printf '%s' "$summary"
"$python" - "$summary" <<'PY'
import re, sys
rows = {l[:38].strip(): l for l in sys.argv[1].splitlines()}
def ours(label):
    return float(re.search(r"ravelbox ([0-9.]+)s", rows[label]).group(1))
one, all_ = ours("rar5 stored, many files, 1 core"), ours("rar5 stored, many files")
print(f"rar5 stored, many files: 1 -> all cores {one:.3f}s -> {all_:.3f}s, {one / all_:.2f}x")
PY
