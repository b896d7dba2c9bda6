#!/bin/sh
# Cabinet extraction speed against cabextract, gcab, bsdtar and 7-Zip: a gcab MSZIP cabinet of a
# few hundred MB (word-like text with some random bytes, in a few dozen files), extracted by all
# five in one hyperfine run. Prints the mean times and our time over the fastest reference (the
# aim is 1.10 or less: a cabinet folder is one stream, decoded on one thread by every tool). No
# tool here writes LZX, so LZX speed is not measured.
#
# usage: bench/cab_extract.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  the CMake build folder holding bench/extract_bench (default: build)
#   WORK_DIR   where the tree and the cabinet are made and kept between runs
#              (default: ${TMPDIR:-/tmp}/ravelbox-bench-cab)
# Environment: MEGABYTES (default 300), RUNS (default 5).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/ravelbox-bench-cab}
megabytes=${MEGABYTES:-300}
runs=${RUNS:-5}
driver="$build/bench/extract_bench"
python=$(command -v /usr/bin/python3 || command -v python3)

[ -x "$driver" ] || { echo "missing $driver: build the bench drivers first" >&2; exit 1; }
for tool in hyperfine cabextract gcab bsdtar 7zz; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$work"

if [ ! -f "$work/tree-$megabytes.done" ]; then
    rm -rf "$work/src" "$work"/tree-*.done "$work/a.cab"
    "$python" - "$work/src" "$megabytes" <<'PY'
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(11)
vocab = [bytes(rng.choices(b"etaoinshrdlucmfwypvbgkqjxz", k=rng.randint(1, 9))) for _ in range(3000)]
text = b" ".join(rng.choices(vocab, k=600_000))
rand = rng.randbytes(8 << 20)
os.makedirs(os.path.join(root, "sub"), exist_ok=True)
made, i = 0, 0
while made < total:
    n = min(rng.randint(2 << 20, 16 << 20), total - made)
    pool = rand if i % 10 == 9 else text
    data = bytearray()
    while len(data) < n:
        at = rng.randint(0, len(pool) - 1)
        data += pool[at:at + (1 << 20)]
    with open(os.path.join(root, "sub" if i % 2 else "", "f%03d.dat" % i), "wb") as f:
        f.write(data[:n])
    made += n
    i += 1
PY
    touch "$work/tree-$megabytes.done"
fi
[ -f "$work/a.cab" ] || (cd "$work/src" && gcab -c -z "$work/a.cab" $(find . -type f | sort | sed 's|^\./||'))

echo "tree: $(find "$work/src" -type f | wc -l) files, $(du -sh --apparent-size "$work/src" | cut -f1); cabinet $(du -h "$work/a.cab" | cut -f1)"
out="$work/out"
a="$work/a.cab"
hyperfine --runs "$runs" --warmup 1 --export-json "$work/cab.json" \
    --prepare "rm -rf '$out' && mkdir -p '$out'" \
    -n ravelbox "'$driver' '$a' '$out'" \
    -n cabextract "cabextract -q -d '$out' '$a'" \
    -n gcab "cd '$out' && gcab -x '$a'" \
    -n bsdtar "bsdtar -xf '$a' -C '$out'" \
    -n 7zz "7zz x -y -bd -o'$out' '$a' >/dev/null"
rm -rf "$out"
"$python" - "$work/cab.json" <<'PY'
import json, sys
mean = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
fastest_name, fastest = min(((k, v) for k, v in mean.items() if k != "ravelbox"), key=lambda kv: kv[1])
print()
print("  ".join(f"{k} {v:.3f}s" for k, v in mean.items()))
print(f"ours/fastest reference ({fastest_name}): {mean['ravelbox'] / fastest:.2f} (the aim is 1.10 or less)")
for k, v in mean.items():
    if k != "ravelbox":
        print(f"ours/{k}: {mean['ravelbox'] / v:.2f}")
PY
