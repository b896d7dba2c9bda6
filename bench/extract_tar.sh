#!/bin/sh
# Extraction speed against GNU tar and bsdtar: a generated tree of tens of thousands of files
# (about 300 MB) archived as tar.gz, tar.zst and tar.xz, each extracted by the three programs in
# the same hyperfine run. Prints the mean times and our time over the fastest reference.
#
# usage: bench/extract_tar.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  the CMake build folder holding bench/extract_bench (default: build)
#   WORK_DIR   where the tree and archives are made and kept between runs
#              (default: ${TMPDIR:-/tmp}/ravelbox-bench-extract)
# Environment: FILES (default 30000), RUNS (default 5), BEFORE (an older build's extract_bench,
# timed as one more command of the same runs, so its ratio is measured under the same load).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/ravelbox-bench-extract}
files=${FILES:-30000}
runs=${RUNS:-5}
driver="$build/bench/extract_bench"
before=${BEFORE:-}
python=$(command -v /usr/bin/python3 || command -v python3)

[ -x "$driver" ] || { echo "missing $driver: build the bench drivers first" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "missing $before (BEFORE)" >&2; exit 1; }
for tool in hyperfine tar bsdtar zstd xz gzip; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$work"

# The tree: mostly small text-like files, some larger ones, a little incompressible data, in
# nested folders; made once per file count.
if [ ! -f "$work/tree-$files.done" ]; then
    rm -rf "$work/src" "$work"/tree-*.done "$work"/*.tar.*
    "$python" - "$work/src" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(42)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(5000)]
pool = b" ".join(rng.choice(words) for _ in range(300_000))  # ~2 MB of text to cut files from
noise = rng.randbytes(4 << 20)
for i in range(count):
    d = os.path.join(root, f"d{i % 40:02d}", f"e{(i // 40) % 25:02d}")
    os.makedirs(d, exist_ok=True)
    r = rng.random()
    size = rng.randint(200, 6000) if r < 0.75 else rng.randint(6000, 24000) if r < 0.98 else rng.randint(24000, 400_000)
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
[ -f "$work/a.tar.gz" ] || tar -C "$work/src" -czf "$work/a.tar.gz" .
[ -f "$work/a.tar.zst" ] || tar -C "$work/src" -I 'zstd -3 -T0' -cf "$work/a.tar.zst" .
[ -f "$work/a.tar.xz" ] || tar -C "$work/src" -I 'xz -6 -T0' -cf "$work/a.tar.xz" .

echo "tree: $(find "$work/src" -type f | wc -l) files, $(du -sh --apparent-size "$work/src" | cut -f1)"
out="$work/out"
summary=""
for ext in tar.gz tar.zst tar.xz; do
    a="$work/a.$ext"
    echo "== $ext ($(du -h "$a" | cut -f1))"
    set -- -n ravelbox "'$driver' '$a' '$out'"
    [ -z "$before" ] || set -- "$@" -n before "'$before' '$a' '$out'"
    hyperfine --runs "$runs" --warmup 1 --export-json "$work/$ext.json" \
        --prepare "rm -rf '$out' && mkdir -p '$out'" \
        "$@" \
        -n gnu-tar "tar -xf '$a' -C '$out'" \
        -n bsdtar "bsdtar -xf '$a' -C '$out'"
    # Where our time goes: the listing pass (which reads a compressed tar once in full) and the
    # extraction pass.
    phases=$(rm -rf "$out" && mkdir -p "$out" && RAVELBOX_BENCH_PHASES=1 "$driver" "$a" "$out" 2>&1)
    summary="$summary$("$python" - "$work/$ext.json" "$ext" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
best = min(r["gnu-tar"], r["bsdtar"])
line = (f'{sys.argv[2]:8} ravelbox {r["ravelbox"]:.3f}s  gnu-tar {r["gnu-tar"]:.3f}s  bsdtar {r["bsdtar"]:.3f}s  '
        f'ours/fastest {r["ravelbox"] / best:.2f}  ours/gnu-tar {r["ravelbox"] / r["gnu-tar"]:.2f}')
if "before" in r:
    line += (f'  | before {r["before"]:.3f}s  before/fastest {r["before"] / best:.2f}  '
             f'before/gnu-tar {r["before"] / r["gnu-tar"]:.2f}')
print(line)
PY
)  [$phases]
"
done
rm -rf "$out"
echo
echo "mean times (ratio below 1.00: faster than the fastest reference)"
printf '%s' "$summary"
