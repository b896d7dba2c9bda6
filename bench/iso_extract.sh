#!/bin/sh
# Extraction speed of disc images against bsdtar and 7zz: a Rock Ridge and Joliet image made by
# xorriso from a generated tree (many small files, some large ones, a little incompressible data)
# and a copy of system headers and documentation, a few hundred MB in all, extracted by the three
# programs in the same hyperfine run. Prints the mean times and our time over the fastest reference.
#
# usage: bench/iso_extract.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  the CMake build folder holding bench/extract_bench (default: build)
#   WORK_DIR   where the tree and the image are made and kept between runs
#              (default: ${TMPDIR:-/tmp}/ravelbox-bench-iso)
# Environment: FILES (generated files, default 20000), RUNS (default 5), BEFORE (an older build's
# extract_bench, timed as one more command of the same runs).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/ravelbox-bench-iso}
files=${FILES:-20000}
runs=${RUNS:-5}
driver="$build/bench/extract_bench"
before=${BEFORE:-}
python=$(command -v /usr/bin/python3 || command -v python3)

[ -x "$driver" ] || { echo "missing $driver: build the bench drivers first" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "missing $before (BEFORE)" >&2; exit 1; }
for tool in hyperfine xorriso bsdtar 7zz; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$work"

# The generated tree of bench/make_tree.py, made once per file count.
src=$("$python" "$here/make_tree.py" generated "$work/gen-$files" "$files")
# Links are followed (-f): absolute links in the system folders would point out of the
# destination, which the engine refuses with an issue.
[ -f "$work/image-$files.iso" ] || xorriso -as mkisofs -quiet -R -J -joliet-long -f -graft-points -o "$work/image-$files.iso" \
    "generated=$src" "include=/usr/include" "doc=/usr/share/doc" 2>/dev/null

echo "image: $(du -h "$work/image-$files.iso" | cut -f1), $(bsdtar -tf "$work/image-$files.iso" | wc -l) entries"
out="$work/out"
a="$work/image-$files.iso"
set -- -n ravelbox "'$driver' '$a' '$out'"
[ -z "$before" ] || set -- "$@" -n before "'$before' '$a' '$out'"
hyperfine --runs "$runs" --warmup 1 --export-json "$work/iso.json" \
    --prepare "rm -rf '$out' && mkdir -p '$out'" \
    "$@" \
    -n bsdtar "bsdtar -xf '$a' -C '$out'" \
    -n 7zz "7zz x -bso0 -bsp0 -y '-o$out' '$a'"
phases=$(rm -rf "$out" && mkdir -p "$out" && RAVELBOX_BENCH_PHASES=1 "$driver" "$a" "$out" 2>&1)
rm -rf "$out"
echo
echo "mean times (ratio below 1.00: faster than the fastest reference)"
"$python" - "$work/iso.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
best = min(r["bsdtar"], r["7zz"])
line = (f'iso      ravelbox {r["ravelbox"]:.3f}s  bsdtar {r["bsdtar"]:.3f}s  7zz {r["7zz"]:.3f}s  '
        f'ours/fastest {r["ravelbox"] / best:.2f}')
if "before" in r:
    line += f'  | before {r["before"]:.3f}s  before/fastest {r["before"] / best:.2f}'
print(line)
PY
echo "  [$phases]"
