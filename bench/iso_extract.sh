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

if [ ! -f "$work/tree-$files.done" ]; then
    rm -rf "$work/src" "$work"/tree-*.done "$work/image.iso"
    "$python" - "$work/src" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(42)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(5000)]
pool = b" ".join(rng.choice(words) for _ in range(300_000))
noise = rng.randbytes(4 << 20)
for i in range(count):
    d = os.path.join(root, f"d{i % 40:02d}", f"e{(i // 40) % 25:02d}")
    os.makedirs(d, exist_ok=True)
    r = rng.random()
    size = rng.randint(200, 6000) if r < 0.75 else rng.randint(6000, 24000) if r < 0.98 else rng.randint(24000, 2_000_000)
    src = noise if rng.random() < 0.1 else pool
    start = rng.randint(0, max(0, len(src) - size))
    chunk = src[start:start + size]
    while len(chunk) < size:
        chunk += src[:size - len(chunk)]
    with open(os.path.join(d, f"f{i:06d}.dat"), "wb") as f:
        f.write(chunk)
PY
    touch "$work/tree-$files.done"
fi
# Links are followed (-f): absolute links in the system folders would point out of the
# destination, which the engine refuses with an issue.
[ -f "$work/image.iso" ] || xorriso -as mkisofs -quiet -R -J -joliet-long -f -graft-points -o "$work/image.iso" \
    "generated=$work/src" "include=/usr/include" "doc=/usr/share/doc" 2>/dev/null

echo "image: $(du -h "$work/image.iso" | cut -f1), $(bsdtar -tf "$work/image.iso" | wc -l) entries"
out="$work/out"
a="$work/image.iso"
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
