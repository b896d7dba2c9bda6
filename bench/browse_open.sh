#!/bin/sh
# Browsing a ZIP of 100,000 entries (1,000 folders of 100 files) in the real program's window:
# the first browse as a user meets it (a second launch with "Look inside first" chosen, in a fresh
# window: from the page receiving browse_request to the first rows, median of FIRST rounds, each
# split into the page before it asks, the native answer and the rows after it), then in a warm
# window a browse request to the first rows drawn, a second launch with the archive to the first rows,
# browse_open's answer and the page's parse of it, and the engine's listing alone beside them
# (bench/list_bench), all in one run (bench/browse_window.py). Aim: the first browse in 0.3 s.
#
# usage: bench/browse_open.sh [BUILD_DIR] [WORK_DIR]
# Environment: ENTRIES (default 100000), RUNS (default 7), FIRST (default 5), BEFORE (an older build's ravelbox,
# measured in the same run).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/ravelbox-bench-list}
entries=${ENTRIES:-100000}
program="$build/src/app/ravelbox"
driver="$build/bench/list_bench"
before=${BEFORE:-}
python=$(command -v /usr/bin/python3 || command -v python3)

for file in "$program" "$driver" ${before:+"$before"}; do
    [ -x "$file" ] || { echo "missing $file: build ravelbox and list_bench first" >&2; exit 1; }
done
for tool in xvfb-run dbus-run-session /usr/bin/WebKitWebDriver; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$work"
a=$("$python" "$here/make_tree.py" listing-zip "$work/list-$entries.zip" "$entries")
exec "$python" -B "$here/browse_window.py" "$a" "$driver" "$program" ${before:+"$before"}
