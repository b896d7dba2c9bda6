#!/bin/sh
# The engine's stream writers against the command-line tools at the same settings, on about
# 200 MB of mixed data (libraries, headers and documentation of this system, as one tar stream):
# gzip at level 6 against `gzip -6` (and `pigz -6` when it is installed), xz at preset 6 and zstd at
# level 6 against the tools on all processors. Prints hyperfine's table and the output sizes.
#
# usage: bench/stream_encoders.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  the CMake build folder holding bench/stream_encode_bench (default: build)
#   WORK_DIR   where the input and outputs are kept (default: ${TMPDIR:-/tmp}/ravelbox-bench-stream)
# Environment: SIZE (input bytes, default 200000000), RUNS (default 3).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/ravelbox-bench-stream}
size=${SIZE:-200000000}
runs=${RUNS:-3}
driver="$build/bench/stream_encode_bench"

[ -x "$driver" ] || { echo "missing $driver: build the bench drivers first" >&2; exit 1; }
for tool in hyperfine gzip xz zstd tar; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$work"
in="$work/input-$size"
if [ ! -f "$in" ]; then
    tar -cf - /usr/lib/x86_64-linux-gnu /usr/include /usr/share/doc 2>/dev/null | head -c "$size" > "$in.tmp" || true
    mv "$in.tmp" "$in"
fi
echo "input: $(stat -c %s "$in") bytes"

sizes() {
    for f in "$@"; do
        printf '%-14s %12s bytes\n' "$(basename "$f")" "$(stat -c %s "$f")"
    done
}

gz_cmds="-n ours-gz '$driver gz normal $in $work/ours.gz' -n gzip-6 'gzip -6 -c $in > $work/tool.gz'"
if command -v pigz >/dev/null; then
    gz_cmds="$gz_cmds -n pigz-6 'pigz -6 -c $in > $work/pigz.gz'"
fi
eval hyperfine -r "$runs" -w 1 $gz_cmds
sizes "$work/ours.gz" "$work/tool.gz"
[ -f "$work/pigz.gz" ] && sizes "$work/pigz.gz"

hyperfine -r "$runs" \
    -n ours-xz "$driver xz normal $in $work/ours.xz" \
    -n 'xz -6 -T0' "xz -6 -T0 -c $in > $work/tool.xz" \
    -n 'xz -6 -T8 8MiB blocks' "xz -6 -T8 --block-size=8MiB -c $in > $work/tool8.xz"
sizes "$work/ours.xz" "$work/tool.xz" "$work/tool8.xz"

hyperfine -r "$runs" \
    -n ours-zst "$driver zst normal $in $work/ours.zst" \
    -n 'zstd -6 -T0' "zstd -q -f -6 -T0 $in -o $work/tool.zst"
sizes "$work/ours.zst" "$work/tool.zst"
