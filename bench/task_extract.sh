#!/bin/sh
# What a task adds to an extraction: a large tar.zst and a 7z, each extracted by the engine alone
# (extract_bench) and through the task queue (task_extract_bench) in the same hyperfine run.
# Prints the mean times and the task's time over the engine's.
#
# usage: bench/task_extract.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  the CMake build folder holding bench/extract_bench and bench/task_extract_bench
#   WORK_DIR   where the tree and archives are made and kept between runs
#              (default: ${TMPDIR:-/tmp}/ravelbox-bench-task)
# Environment: FILES (default 20000), RUNS (default 5).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/ravelbox-bench-task}
files=${FILES:-20000}
runs=${RUNS:-5}
engine="$build/bench/extract_bench"
task="$build/bench/task_extract_bench"
python=$(command -v /usr/bin/python3 || command -v python3)

for driver in "$engine" "$task"; do
    [ -x "$driver" ] || { echo "missing $driver: build the bench drivers first" >&2; exit 1; }
done
for tool in hyperfine tar zstd 7zz; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$work"

# The generated tree of bench/make_tree.py, made once per file count.
src=$("$python" "$here/make_tree.py" generated "$work/gen-$files" "$files")
[ -f "$work/a-$files.tar.zst" ] || tar -C "$src" -I 'zstd -3 -T0' -cf "$work/a-$files.tar.zst" .
[ -f "$work/a-$files.7z" ] || (cd "$src" && 7zz a -bd -mx=5 "$work/a-$files.7z" . >/dev/null)

echo "tree: $(find "$src" -type f | wc -l) files, $(du -sh --apparent-size "$src" | cut -f1)"
out="$work/out"
summary=""
for ext in tar.zst 7z; do
    a="$work/a-$files.$ext"
    echo "== $ext ($(du -h "$a" | cut -f1))"
    hyperfine --runs "$runs" --warmup 1 --export-json "$work/$ext.json" \
        --prepare "rm -rf '$out' && mkdir -p '$out'" \
        -n engine "'$engine' '$a' '$out'" \
        -n task "'$task' '$a' '$out'"
    summary="$summary$("$python" - "$work/$ext.json" "$ext" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f'{sys.argv[2]:8} engine {r["engine"]:.3f}s  task {r["task"]:.3f}s  task/engine {r["task"] / r["engine"]:.3f}')
PY
)
"
done
rm -rf "$out"
echo
echo "mean times (task/engine: what going through a task costs)"
printf '%s' "$summary"
