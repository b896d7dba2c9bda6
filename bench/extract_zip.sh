#!/bin/sh
# ZIP extraction speed against 7-Zip, unzip and bsdtar: a generated tree of tens of thousands of
# files (a few hundred MB, made by bench/make_tree.py) stored as one deflate ZIP, extracted by
# all four in one hyperfine run.
# Prints the median times, our time over the fastest reference and over bsdtar, how our workers
# scale from 1 to 8 cores (the same driver under taskset, in the same run), and our peak memory.
#
# usage: bench/extract_zip.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  the CMake build folder holding bench/extract_bench (default: build)
#   WORK_DIR   where the tree and the archive are made and kept between runs
#              (default: ${TMPDIR:-/tmp}/ravelbox-bench-zip)
# Environment: FILES (default 40000), RUNS (default 5), BEFORE (an older build's extract_bench,
# timed as one more command of the same run, so its ratio is measured under the same load).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/ravelbox-bench-zip}
files=${FILES:-40000}
runs=${RUNS:-5}
driver="$build/bench/extract_bench"
before=${BEFORE:-}
python=$(command -v /usr/bin/python3 || command -v python3)

[ -x "$driver" ] || { echo "missing $driver: build the bench drivers first" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "missing $before (BEFORE)" >&2; exit 1; }
for tool in hyperfine 7zz unzip bsdtar zip taskset; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$work"

src=$("$python" "$here/make_tree.py" generated "$work/gen-$files" "$files")
[ -f "$work/gen-$files.zip" ] || (cd "$src" && zip -q -r -6 "$work/gen-$files.zip.part" . && mv "$work/gen-$files.zip.part" "$work/gen-$files.zip")

a="$work/gen-$files.zip"
echo "tree: $(find "$src" -type f | wc -l) files, $(du -sh --apparent-size "$src" | cut -f1); archive $(du -h "$a" | cut -f1)"
out="$work/out"
set -- -n ravelbox "taskset -c 0-7 '$driver' '$a' '$out'" -n ravelbox-1core "taskset -c 0 '$driver' '$a' '$out'"
[ -z "$before" ] || set -- "$@" -n before "taskset -c 0-7 '$before' '$a' '$out'" \
    -n before-1core "taskset -c 0 '$before' '$a' '$out'"
hyperfine --runs "$runs" --warmup 1 --export-json "$work/zip.json" \
    --prepare "rm -rf '$out' && mkdir -p '$out'" \
    "$@" \
    -n 7zz "7zz x -y -bd -o'$out' '$a' >/dev/null" \
    -n unzip "unzip -q -o '$a' -d '$out'" \
    -n bsdtar "bsdtar -xf '$a' -C '$out'"
peak=$(rm -rf "$out" && mkdir -p "$out" && RAVELBOX_BENCH_PHASES=1 "$driver" "$a" "$out" 2>&1)
rm -rf "$out"
"$python" - "$work/zip.json" "$peak" <<'PY'
import json, sys
med = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
ours = ("ravelbox", "ravelbox-1core", "before", "before-1core")
fastest = min(v for k, v in med.items() if k not in ours)
print()
print("medians: " + "  ".join(f"{k} {v:.3f}s" for k, v in med.items()))
print(f"ours/fastest reference: {med['ravelbox'] / fastest:.2f}  ours/bsdtar: {med['ravelbox'] / med['bsdtar']:.2f}"
      f"  scaling 1->8 cores: {med['ravelbox-1core'] / med['ravelbox']:.2f}x  [{sys.argv[2]}]")
if "before" in med:
    print(f"before/fastest reference: {med['before'] / fastest:.2f}  before/bsdtar: {med['before'] / med['bsdtar']:.2f}"
          f"  before scaling: {med['before-1core'] / med['before']:.2f}x  ours/before: {med['ravelbox'] / med['before']:.2f}")
PY
