#!/bin/sh
# Extraction speed of compressed tar archives against GNU tar and bsdtar (and, for multi-block xz,
# GNU tar over `xz -T0`), each row timed with its peers in one hyperfine run. The tree is either
# generated (tens of thousands of small text-like files, some larger ones, a little incompressible
# data) or real data copied from the system's own files. Prints the medians, our time over the
# best peer and over GNU tar, and our peak memory and phase times beside each row.
#
# usage: bench/extract_tar.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  the CMake build folder holding bench/extract_bench (default: build)
#   WORK_DIR   where the tree and archives are made and kept between runs
#              (default: ${TMPDIR:-/tmp}/ravelbox-bench-extract)
# Environment:
#   TREE       generated (default) or real: files copied from /usr/share, /usr/lib and /usr/include
#   FILES      generated tree: the file count (default 30000)
#   REAL_MB    real tree: about this many megabytes (default 400)
#   ROWS       which archives, of: gz bz2 xz-single xz-multi zst (default: all)
#   RUNS       hyperfine runs per row (default 5)
#   BEFORE     an older build's extract_bench, timed as one more command of the same runs, so its
#              ratio is measured under the same load
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/ravelbox-bench-extract}
tree=${TREE:-generated}
files=${FILES:-30000}
real_mb=${REAL_MB:-400}
rows=${ROWS:-gz bz2 xz-single xz-multi zst}
runs=${RUNS:-5}
driver="$build/bench/extract_bench"
before=${BEFORE:-}
python=$(command -v /usr/bin/python3 || command -v python3)

[ -x "$driver" ] || { echo "missing $driver: build the bench drivers first" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "missing $before (BEFORE)" >&2; exit 1; }
for tool in hyperfine tar bsdtar zstd xz gzip bzip2; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$work"

case "$tree" in
generated) key="gen-$files"; src=$("$python" "$here/make_tree.py" generated "$work/$key" "$files") ;;
real) key="real-$real_mb"; src=$("$python" "$here/make_tree.py" real "$work/$key" "$real_mb") ;;
*) echo "TREE is generated or real" >&2; exit 2 ;;
esac

archive() {  # row -> archive path, made once
    case "$1" in
    gz) a="$work/$key.tar.gz"; [ -f "$a" ] || tar -C "$src" -czf "$a" . ;;
    bz2) a="$work/$key.tar.bz2"; [ -f "$a" ] || tar -C "$src" -I 'bzip2 -9' -cf "$a" . ;;
    xz-single) a="$work/$key-single.tar.xz"; [ -f "$a" ] || tar -C "$src" -I 'xz -6 -T1' -cf "$a" . ;;
    xz-multi) a="$work/$key-multi.tar.xz"; [ -f "$a" ] || tar -C "$src" -I 'xz -6 -T0' -cf "$a" . ;;
    zst) a="$work/$key.tar.zst"; [ -f "$a" ] || tar -C "$src" -I 'zstd -3 -T0' -cf "$a" . ;;
    *) echo "unknown row $1" >&2; exit 2 ;;
    esac
    echo "$a"
}

echo "tree $key: $(find "$src" -type f | wc -l) files, $(du -sh --apparent-size "$src" | cut -f1)"
out="$work/out"
summary=""
for row in $rows; do
    a=$(archive "$row")
    echo "== $row ($(du -h "$a" | cut -f1))"
    set -- -n ravelbox "'$driver' '$a' '$out'"
    [ -z "$before" ] || set -- "$@" -n before "'$before' '$a' '$out'"
    set -- "$@" -n gnu-tar "tar -xf '$a' -C '$out'" -n bsdtar "bsdtar -xf '$a' -C '$out'"
    [ "$row" != xz-multi ] || set -- "$@" -n tar-xz-T0 "tar -I 'xz -T0' -xf '$a' -C '$out'"
    hyperfine --runs "$runs" --warmup 1 --export-json "$work/$row.json" \
        --prepare "rm -rf '$out' && mkdir -p '$out'" "$@"
    # Where our time goes (the listing, the extraction) and the peak memory of one more run.
    phases=$(rm -rf "$out" && mkdir -p "$out" && RAVELBOX_BENCH_PHASES=1 "$driver" "$a" "$out" 2>&1)
    summary="$summary$("$python" - "$work/$row.json" "$row" "$phases" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
peers = {k: v for k, v in r.items() if k not in ("ravelbox", "before")}
best = min(peers, key=peers.get)
line = (f'{sys.argv[2]:9} ' + "  ".join(f"{k} {v:.3f}s" for k, v in r.items()) +
        f'  | ours/best ({best}) {r["ravelbox"] / peers[best]:.2f}  ours/gnu-tar {r["ravelbox"] / r["gnu-tar"]:.2f}')
if "tar-xz-T0" in r:
    line += f'  ours/tar-xz-T0 {r["ravelbox"] / r["tar-xz-T0"]:.2f}'
if "before" in r:
    line += f'  ours/before {r["ravelbox"] / r["before"]:.2f}  before/gnu-tar {r["before"] / r["gnu-tar"]:.2f}'
print(line + f'  [{sys.argv[3]}]')
PY
)
"
done
rm -rf "$out"
echo
echo "medians (a ratio below 1.00 is faster than the peer)"
printf '%s' "$summary"
