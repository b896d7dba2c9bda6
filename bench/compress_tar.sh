#!/bin/sh
# Compression speed and size against the usual pipelines: our tar.zst, tar.xz and tar.gz at level
# "normal" against `tar -cf - | zstd -6 -T0`, `tar -cf - | xz -6 -T0` and `tar -czf`, each pair
# in the same hyperfine run, on a generated tree whose redundancy is local to each file (every
# file draws on a vocabulary of its own, so no format gains from matches across files). Prints the
# mean times, the archive sizes and our ratios over the reference.
#
# usage: bench/compress_tar.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  the CMake build folder holding bench/compress_bench (default: build)
#   WORK_DIR   where the tree and archives are made; the tree is kept between runs
#              (default: ${TMPDIR:-/tmp}/ravelbox-bench-compress)
# Environment: FILES (default 4000), RUNS (default 3).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/ravelbox-bench-compress}
files=${FILES:-4000}
runs=${RUNS:-3}
driver="$build/bench/compress_bench"
python=$(command -v /usr/bin/python3 || command -v python3)

[ -x "$driver" ] || { echo "missing $driver: build the bench drivers first" >&2; exit 1; }
for tool in hyperfine tar zstd xz gzip; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$work"

# The tree: text-like files of 4 KB to 200 KB, each from its own small vocabulary, with a
# little incompressible data; made once per file count.
if [ ! -f "$work/tree-$files.done" ]; then
    rm -rf "$work/src" "$work"/tree-*.done
    "$python" - "$work/src" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(11)
letters = b"abcdefghijklmnopqrstuvwxyz"
for i in range(count):
    d = os.path.join(root, f"d{i % 30:02d}", f"e{(i // 30) % 20:02d}")
    os.makedirs(d, exist_ok=True)
    size = int(rng.choice([4, 8, 16, 32, 64, 128, 200]) * 1000 * rng.uniform(0.5, 1.0))
    if rng.random() < 0.05:
        data = rng.randbytes(size)
    else:
        words = [bytes(rng.choice(letters) for _ in range(rng.randint(3, 9))) for _ in range(rng.randint(50, 400))]
        data = b" ".join(rng.choice(words) for _ in range(size // 5 + 1))[:size]
    with open(os.path.join(d, f"f{i:05d}.txt"), "wb") as f:
        f.write(data)
PY
    touch "$work/tree-$files.done"
fi

out="$work/out"
mkdir -p "$out"
echo "tree: $(find "$work/src" -type f | wc -l) files, $(du -sh --apparent-size "$work/src" | cut -f1)"
summary=""
for pair in "tar_zst:tar.zst:tar -C '$work' -cf - src | zstd -6 -T0 -q -o '$out/ref.tar.zst' -f" \
            "tar_xz:tar.xz:tar -C '$work' -cf - src | xz -6 -T0 > '$out/ref.tar.xz'" \
            "tar_gz:tar.gz:tar -C '$work' -czf '$out/ref.tar.gz' src"; do
    target=${pair%%:*}
    rest=${pair#*:}
    ext=${rest%%:*}
    reference=${rest#*:}
    echo "== $ext"
    hyperfine --runs "$runs" --warmup 1 --export-json "$work/$ext.json" \
        -n ravelbox "'$driver' $target normal '$out' ours '$work/src'" \
        -n reference "$reference"
    summary="$summary$("$python" - "$work/$ext.json" "$ext" "$out/ours.$ext" "$out/ref.$ext" <<'PY'
import json, os, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ours, ref = os.path.getsize(sys.argv[3]), os.path.getsize(sys.argv[4])
print(f'{sys.argv[2]:8} ravelbox {r["ravelbox"]:.3f}s {ours} B  reference {r["reference"]:.3f}s {ref} B  '
      f'time {r["ravelbox"] / r["reference"]:.2f}x  size {ours / ref:.3f}x')
PY
)
"
done
echo
echo "mean times and sizes (aim: time <= 1.10x, size <= 1.02x)"
printf '%s' "$summary"
