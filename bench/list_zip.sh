#!/bin/sh
# Listing speed: a ZIP of 100,000 small entries listed through open_archive (bench/list_bench),
# against `unzip -l`, `bsdtar -tf` and `7zz l` in the same hyperfine run. Prints the medians, our
# time over the fastest reference, and our peak memory.
#
# usage: bench/list_zip.sh [BUILD_DIR] [WORK_DIR]
# Environment: ENTRIES (default 100000), RUNS (default 20), BEFORE (an older build's list_bench,
# timed as one more command of the same run).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/ravelbox-bench-list}
entries=${ENTRIES:-100000}
runs=${RUNS:-20}
driver="$build/bench/list_bench"
before=${BEFORE:-}
python=$(command -v /usr/bin/python3 || command -v python3)

[ -x "$driver" ] || { echo "missing $driver: build the bench drivers first" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "missing $before (BEFORE)" >&2; exit 1; }
for tool in hyperfine unzip bsdtar 7zz; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$work"
a=$("$python" "$here/make_tree.py" listing-zip "$work/list-$entries.zip" "$entries")

set -- -n ravelbox "'$driver' '$a'"
[ -z "$before" ] || set -- "$@" -n before "'$before' '$a'"
hyperfine --runs "$runs" --warmup 2 --export-json "$work/list.json" --output null \
    "$@" \
    -n unzip "unzip -l '$a'" \
    -n bsdtar "bsdtar -tf '$a'" \
    -n 7zz "7zz l '$a'"
peak=$(RAVELBOX_BENCH_PHASES=1 "$driver" "$a" 2>&1 >/dev/null)
"$python" - "$work/list.json" "$peak" <<'PY'
import json, sys
med = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
fastest = min(v for k, v in med.items() if k not in ("ravelbox", "before"))
print()
print("medians: " + "  ".join(f"{k} {v:.3f}s" for k, v in med.items()))
line = f"ours {med['ravelbox']:.3f}s (aim: below 0.12s)  ours/fastest reference {med['ravelbox'] / fastest:.2f}  [{sys.argv[2]}]"
if "before" in med:
    line += f"  ours/before {med['ravelbox'] / med['before']:.2f}"
print(line)
PY
