#!/bin/sh
# 7z extraction: ours against 7zz and bsdtar on the same archives, in one hyperfine run each.
#   bench/sevenz_bench.sh BUILD_DIR [MEGABYTES]
# Makes a tree of about MEGABYTES of mixed text and binary files, archives it twice with 7zz (one
# solid LZMA2 block; and many blocks with -ms=16m), then times each tool extracting each archive
# into a fresh folder. Prints mean wall seconds per tool and archive, and our time over 7zz's.
# Environment: RUNS (default 3), BEFORE (an older build's sevenz_extract_bench, timed as one more
# command of the same runs, so its ratio is measured under the same load).
set -eu
build=${1:?build folder}
mb=${2:-400}
runs=${RUNS:-3}
driver="$build/bench/sevenz_extract_bench"
before=${BEFORE:-}
python=$(command -v /usr/bin/python3 || command -v python3)
[ -x "$driver" ] || { echo "missing $driver: build the bench drivers first" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "missing $before (BEFORE)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/sevenz-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A corpus of text (numbers and words) and random bytes; files are slices of it.
mkdir -p "$work/tree"
seq 1 4000000 | sed 's/$/ archive block stream folder entry/' > "$work/corpus.txt"
head -c 16000000 /dev/urandom > "$work/corpus.bin"
i=0
total=0
while [ "$total" -lt $((mb * 1024 * 1024)) ]; do
    d="$work/tree/d$((i % 37))/e$((i % 11))"
    mkdir -p "$d"
    size=$(( (i * 7919) % 900000 + 1000 ))
    if [ $((i % 5)) -eq 0 ]; then src="$work/corpus.bin"; else src="$work/corpus.txt"; fi
    dd if="$src" of="$d/f$i" bs=4096 skip=$(( (i * 13) % 3000 )) count=$(( size / 4096 + 1 )) status=none
    total=$(( total + size ))
    i=$((i + 1))
done
echo "tree: $i files, $(du -sm "$work/tree" | cut -f1) MB"

(cd "$work" && 7zz a -t7z -bd -m0=LZMA2 -mx=5 solid.7z tree > /dev/null)
(cd "$work" && 7zz a -t7z -bd -m0=LZMA2 -mx=5 -ms=16m blocks.7z tree > /dev/null)

out="$work/out"
summary=""
for archive in solid blocks; do
    a="$work/$archive.7z"
    echo "$archive.7z: $(du -m "$a" | cut -f1) MB, $(7zz l -slt "$a" | grep '^Blocks' || true)"
    set -- -n ravelbox "'$driver' '$a' '$out'"
    [ -z "$before" ] || set -- "$@" -n before "'$before' '$a' '$out'"
    hyperfine --runs "$runs" --warmup 1 --export-json "$work/$archive.json" \
        --prepare "rm -rf '$out' && mkdir -p '$out'" \
        "$@" \
        -n 7zz "7zz x -bd -y -o'$out' '$a' >/dev/null" \
        -n bsdtar "bsdtar -xf '$a' -C '$out'"
    summary="$summary$("$python" - "$work/$archive.json" "$archive" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
line = f'{sys.argv[2]:7} ' + "  ".join(f"{k} {v:.2f}s" for k, v in r.items())
line += f'  ours/7zz {r["ravelbox"] / r["7zz"]:.2f}'
if "before" in r:
    line += f'  before/7zz {r["before"] / r["7zz"]:.2f}'
print(line)
PY
)
"
done
echo
echo "mean times"
printf '%s' "$summary"
