#!/bin/sh
# Writing ZIP and 7z archives: ours at level normal against 7zz -mx5 (both formats) and zip -6, in
# one hyperfine run over the same tree.
#   bench/compress_archives.sh BUILD_DIR [MEGABYTES | FOLDER]
# Without a folder, makes a tree of about MEGABYTES (default 400) of mixed text and binary files.
# Prints mean wall seconds and archive size per command, our time and size over 7zz's, the peak
# memory of both 7z writers, and our 7z writer's time on one core over its time on eight.
# Environment: RUNS (default 1); BEFORE, an older build folder whose compress_bench is timed as two
# more commands of the same run (before-zip, before-7z).
set -eu
build=${1:?build folder}
what=${2:-400}
runs=${RUNS:-1}
driver="$build/bench/compress_bench"
before=${BEFORE:-}
python=$(command -v /usr/bin/python3 || command -v python3)
[ -x "$driver" ] || { echo "missing $driver: build the bench drivers first" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before/bench/compress_bench" ] || { echo "missing $before/bench/compress_bench (BEFORE)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/compress-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -d "$what" ]; then
    tree=$(cd "$what" && pwd)
else
    tree="$work/tree"
    mkdir -p "$tree"
    seq 1 4000000 | sed 's/$/ archive block stream folder entry/' > "$work/corpus.txt"
    head -c 16000000 /dev/urandom > "$work/corpus.bin"
    i=0
    total=0
    while [ "$total" -lt $((what * 1024 * 1024)) ]; do
        d="$tree/d$((i % 37))/e$((i % 11))"
        mkdir -p "$d"
        size=$(( (i * 7919) % 900000 + 1000 ))
        if [ $((i % 5)) -eq 0 ]; then src="$work/corpus.bin"; else src="$work/corpus.txt"; fi
        dd if="$src" of="$d/f$i" bs=4096 skip=$(( (i * 13) % 3000 )) count=$(( size / 4096 + 1 )) status=none
        total=$(( total + size ))
        i=$((i + 1))
    done
    rm -f "$work/corpus.txt" "$work/corpus.bin"
fi
echo "tree: $(find "$tree" -type f | wc -l) files, $(du -sm "$tree" | cut -f1) MB"

out="$work/out"
parent=$(dirname "$tree")
base=$(basename "$tree")
set -- -n ours-zip "'$driver' zip normal '$out' ours '$tree'" \
    -n 7zz-zip "cd '$parent' && 7zz a -tzip -mx5 -bd '$out/ref.zip' '$base' >/dev/null" \
    -n zip "cd '$parent' && zip -6 -r -q -y '$out/info.zip' '$base'" \
    -n ours-7z "'$driver' 7z normal '$out' ours '$tree'" \
    -n 7zz-7z "cd '$parent' && 7zz a -t7z -mx5 -bd '$out/ref.7z' '$base' >/dev/null" \
    -n ours-7z-1core "taskset -c 0 '$driver' 7z normal '$out' ours '$tree'"
[ -z "$before" ] || set -- "$@" -n before-zip "'$before/bench/compress_bench' zip normal '$out' before '$tree'" \
    -n before-7z "'$before/bench/compress_bench' 7z normal '$out' before '$tree'"
hyperfine --runs "$runs" --export-json "$work/times.json" \
    --prepare "rm -rf '$out' && mkdir -p '$out'" "$@"

# Sizes: one more run of each, outside the timing.
rm -rf "$out" && mkdir -p "$out"
"$driver" zip normal "$out" ours "$tree" >/dev/null
# The 7z writers' peak resident memory, in kilobytes, from these runs.
/usr/bin/time -f %M -o "$work/peak-ours" "$driver" 7z normal "$out" ours "$tree" >/dev/null
(cd "$parent" && 7zz a -tzip -mx5 -bd "$out/ref.zip" "$base" >/dev/null)
(cd "$parent" && zip -6 -r -q -y "$out/info.zip" "$base")
(cd "$parent" && /usr/bin/time -f %M -o "$work/peak-7zz" 7zz a -t7z -mx5 -bd "$out/ref.7z" "$base" >/dev/null)
if [ -n "$before" ]; then
    "$before/bench/compress_bench" zip normal "$out" before "$tree" >/dev/null
    "$before/bench/compress_bench" 7z normal "$out" before "$tree" >/dev/null
fi
"$python" - "$work/times.json" "$out" "$work/peak-ours" "$work/peak-7zz" <<'PY'
import json, os, sys
t = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
out = sys.argv[2]
peak = [int(open(p).read().split()[-1]) / 1024 for p in sys.argv[3:5]]
size = {"ours-zip": "ours.zip", "7zz-zip": "ref.zip", "zip": "info.zip", "ours-7z": "ours.7z", "7zz-7z": "ref.7z"}
if "before-zip" in t:
    size.update({"before-zip": "before.zip", "before-7z": "before.7z"})
s = {k: os.path.getsize(os.path.join(out, v)) for k, v in size.items()}
for k in size:
    print(f"{k:9} {t[k]:7.2f}s {s[k] / 1e6:9.1f} MB")
for fmt in ("zip", "7z"):
    print(f"{fmt}: ours/7zz time {t['ours-' + fmt] / t['7zz-' + fmt]:.2f}  size {s['ours-' + fmt] / s['7zz-' + fmt]:.3f}")
print(f"7z: peak ours {peak[0]:.0f} MiB  7zz {peak[1]:.0f} MiB  1->8 cores {t['ours-7z-1core'] / t['ours-7z']:.2f}x")
for fmt in ("zip", "7z"):
    if "before-" + fmt in t:
        print(f"{fmt}: ours/before time {t['ours-' + fmt] / t['before-' + fmt]:.2f}  size {s['ours-' + fmt] / s['before-' + fmt]:.3f}")
print(f"zip: ours/zip -6 time {t['ours-zip'] / t['zip']:.2f}  size {s['ours-zip'] / s['zip']:.3f}")
PY
