#!/bin/sh
# The extraction and listing rows, each timed with its peers in one hyperfine run, on a tree of
# real data (regular files copied from the system's own folders) and on the generated tree.
# Beside each row: the median times, our time over the best peer (and over the peers a row names),
# the peak memory of ours and of each peer (one more run under /usr/bin/time -v), and the load
# average before and after the row, since the machine may be shared.
#
# usage: bench/rows.sh [BUILD_DIR] [DATA_DIR]
#   BUILD_DIR  the CMake build folder holding the bench drivers (default: build)
#   DATA_DIR   where the trees and archives are made once and kept (default: BUILD_DIR/bench-data)
# Environment:
#   TREES      real and/or generated (default: both)
#   ROWS       of: xz-single xz-multi bz2 gz zip list-zip (default: all)
#   REAL_MB    the real tree's size (default 400); FILES the generated tree's file count (30000)
#   ENTRIES    entries of the listing row's ZIP (default 100000)
#   RUNS       hyperfine runs per row (default 5; the listing row runs four times as many)
#   BEFORE     an older build folder: its drivers are timed as one more command of the same runs
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
data=${2:-$build/bench-data}
trees=${TREES:-real generated}
rows=${ROWS:-xz-single xz-multi bz2 gz zip list-zip}
real_mb=${REAL_MB:-400}
files=${FILES:-30000}
entries=${ENTRIES:-100000}
runs=${RUNS:-5}
before=${BEFORE:-}
python=$(command -v /usr/bin/python3 || command -v python3)

for driver in extract_bench list_bench; do
    [ -x "$build/bench/$driver" ] || { echo "missing $build/bench/$driver: build the bench drivers first" >&2; exit 1; }
    [ -z "$before" ] || [ -x "$before/bench/$driver" ] || { echo "missing $before/bench/$driver (BEFORE)" >&2; exit 1; }
done
for tool in hyperfine tar bsdtar xz bzip2 gzip igzip zip unzip 7zz taskset /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$data"
out="$data/out"
summary="$data/rows.txt"
: >"$summary"

# archive TREE_DIR ROW -> the row's archive beside the tree, made once.
archive() {
    src=$1
    case "$2" in
    gz) a="$src.tar.gz"; [ -f "$a" ] || tar -C "$src" -czf "$a.part" . ;;
    bz2) a="$src.tar.bz2"; [ -f "$a" ] || tar -C "$src" -I 'bzip2 -9' -cf "$a.part" . ;;
    xz-single) a="$src-single.tar.xz"; [ -f "$a" ] || tar -C "$src" -I 'xz -6 -T1' -cf "$a.part" . ;;
    xz-multi) a="$src-multi.tar.xz"; [ -f "$a" ] || tar -C "$src" -I 'xz -6 -T4' -cf "$a.part" . ;;
    zip) a="$src.zip"; [ -f "$a" ] || (cd "$src" && zip -q -r -6 "$a.part" .) ;;
    esac
    [ ! -f "$a.part" ] || mv "$a.part" "$a"
    echo "$a"
}

# peak NAME COMMAND...: one more run under /usr/bin/time, the peak resident memory in MB.
peak() {
    name=$1
    shift
    rm -rf "$out" && mkdir -p "$out"
    /usr/bin/time -f "%M" -o "$data/peak.tmp" sh -c "$*" >/dev/null 2>&1 || true
    echo "$name=$(($(tail -n 1 "$data/peak.tmp") / 1024))"
}

# row LABEL ROW -n NAME COMMAND ...: times the commands in one hyperfine run, then each one's peak.
row() {
    label=$1 kind=$2
    shift 2
    load_before=$(cut -d' ' -f1 /proc/loadavg)
    prepare="rm -rf '$out' && mkdir -p '$out'"
    n=$runs
    [ "$kind" != list-zip ] || n=$((runs * 4))
    hyperfine --runs "$n" --warmup 1 --style basic --export-json "$data/row.json" --prepare "$prepare" "$@" >&2
    load_after=$(cut -d' ' -f1 /proc/loadavg)
    peaks=""
    while [ $# -gt 0 ]; do
        peaks="$peaks $(peak "$2" "$3")"
        shift 3
    done
    "$python" - "$data/row.json" "$label" "$kind" "$load_before" "$load_after" $peaks <<'PY' | tee -a "$summary"
import json, sys
med = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
label, kind, load0, load1 = sys.argv[2:6]
peak = dict(p.split("=") for p in sys.argv[6:])
ours = ("ravelbox", "ravelbox-1core", "before", "before-1core")
peers = {k: v for k, v in med.items() if k not in ours}
best = min(peers, key=peers.get)
r = med["ravelbox"]
parts = [f"{label:24}", f"ours {r:.3f}s {peak['ravelbox']}MB", f"ours/best({best}) {r / peers[best]:.2f}"]
for peer in ("gnu-tar", "tar-xz-T0", "bsdtar"):
    if peer in med and peer != best:
        parts.append(f"ours/{peer} {r / med[peer]:.2f}")
if "ravelbox-1core" in med:
    parts.append(f"1->8 cores {med['ravelbox-1core'] / r:.2f}x")
if "before" in med:
    parts.append(f"ours/before {r / med['before']:.2f}")
    if "before-1core" in med:
        parts.append(f"before 1->8 cores {med['before-1core'] / med['before']:.2f}x")
parts.append("| " + " ".join(f"{k} {v:.3f}s {peak[k]}MB" for k, v in med.items() if k != "ravelbox"))
parts.append(f"| load {load0}->{load1}")
print("  ".join(parts))
PY
}

# ceiling FILE: what 8 processors give this machine on work with no shared state at all: eight
# copies of one CPU-bound job at once against one alone, for ISA-L's inflate (igzip -dc FILE, the
# inflate our ZIP workers run) and for zlib's (gzip -dc FILE). The ZIP row's 1->8 core scaling
# cannot pass the first, since a shared or busy host slows each core when all are used, and a
# faster inflate leans harder on the caches and memory that the cores share.
ceiling() {
    hyperfine --runs "$runs" --warmup 1 --style basic --export-json "$data/ceiling.json" \
        -n igzip-one "taskset -c 0 igzip -dc '$1' >/dev/null" \
        -n igzip-eight "taskset -c 0-7 sh -c 'for i in 1 2 3 4 5 6 7 8; do igzip -dc \"$1\" >/dev/null & done; wait'" \
        -n gzip-one "taskset -c 0 gzip -dc '$1' >/dev/null" \
        -n gzip-eight "taskset -c 0-7 sh -c 'for i in 1 2 3 4 5 6 7 8; do gzip -dc \"$1\" >/dev/null & done; wait'" >&2
    "$python" - "$data/ceiling.json" <<'PY' | tee -a "$summary"
import json, sys
med = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
parts = []
for tool in ("igzip", "gzip"):
    one, eight = med[f"{tool}-one"], med[f"{tool}-eight"]
    parts.append(f"{8 * one / eight:.2f}x for 8 {tool} -dc at once (one {one:.3f}s, eight {eight:.3f}s)")
print(f"{'  machine ceiling':24}  1->8 cores " + "; ".join(parts))
PY
}

for tree in $trees; do
    case "$tree" in
    real) src=$("$python" "$here/make_tree.py" real "$data/real-$real_mb" "$real_mb") ;;
    generated) src=$("$python" "$here/make_tree.py" generated "$data/gen-$files" "$files") ;;
    *) echo "TREES holds real and generated" >&2; exit 2 ;;
    esac
    echo "tree $tree: $(find "$src" -type f | wc -l) files, $(du -sh --apparent-size "$src" | cut -f1)" | tee -a "$summary"
    for kind in $rows; do
        [ "$kind" != list-zip ] || continue
        a=$(archive "$src" "$kind")
        label="$tree $kind ($(du -h "$a" | cut -f1))"
        set -- -n ravelbox "taskset -c 0-7 '$build/bench/extract_bench' '$a' '$out'"
        [ -z "$before" ] || set -- "$@" -n before "taskset -c 0-7 '$before/bench/extract_bench' '$a' '$out'"
        case "$kind" in
        zip)
            set -- "$@" -n ravelbox-1core "taskset -c 0 '$build/bench/extract_bench' '$a' '$out'"
            [ -z "$before" ] || set -- "$@" -n before-1core "taskset -c 0 '$before/bench/extract_bench' '$a' '$out'"
            set -- "$@" -n bsdtar "bsdtar -xf '$a' -C '$out'" -n unzip "unzip -q -o '$a' -d '$out'" \
                -n 7zz "7zz x -y -bd -o'$out' '$a' >/dev/null"
            ;;
        *)
            set -- "$@" -n gnu-tar "tar -xf '$a' -C '$out'" -n bsdtar "bsdtar -xf '$a' -C '$out'"
            [ "$kind" != xz-multi ] || set -- "$@" -n tar-xz-T0 "tar -I 'xz -T0' -xf '$a' -C '$out'"
            ;;
        esac
        row "$label" "$kind" "$@"
        [ "$kind" != zip ] || ceiling "$(archive "$src" gz)"
    done
done

case " $rows " in
*" list-zip "*)
    a=$("$python" "$here/make_tree.py" listing-zip "$data/list-$entries.zip" "$entries")
    set -- -n ravelbox "'$build/bench/list_bench' '$a' >/dev/null"
    [ -z "$before" ] || set -- "$@" -n before "'$before/bench/list_bench' '$a' >/dev/null"
    row "list-zip ($entries entries)" list-zip "$@" -n unzip "unzip -l '$a' >/dev/null" \
        -n bsdtar "bsdtar -tf '$a' >/dev/null" -n 7zz "7zz l '$a' >/dev/null"
    ;;
esac
rm -rf "$out" "$data/row.json" "$data/peak.tmp" "$data/ceiling.json"
echo
echo "rows (a ratio below 1.00 is faster than the peer; memory is the peak resident size):"
cat "$summary"
