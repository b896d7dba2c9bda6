#!/bin/sh
# 7z extraction: ours against 7zz and bsdtar on the same archives, in one run.
#   bench/sevenz_bench.sh BUILD_DIR [MEGABYTES]
# Makes a tree of about MEGABYTES of mixed text and binary files, archives it twice with 7zz (one
# solid LZMA2 block; and many blocks with -ms=16m), then times each tool extracting each archive
# into a fresh folder. Prints wall seconds per tool and archive.
set -eu
build=${1:?build folder}
mb=${2:-400}
driver="$build/bench/sevenz_extract_bench"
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

now() { date +%s.%N; }
timed() {
    label=$1
    shift
    rm -rf "$work/out"
    mkdir -p "$work/out"
    sync
    start=$(now)
    "$@" > /dev/null
    end=$(now)
    printf '%-8s %-8s %6.2f s\n' "$archive" "$label" "$(echo "$end - $start" | bc)"
}

for archive in solid blocks; do
    a="$work/$archive.7z"
    echo "$archive.7z: $(du -m "$a" | cut -f1) MB, $(7zz l "$a" | grep -c '^Block' || true) $(7zz l -slt "$a" | grep '^Blocks')"
    timed 7zz 7zz x -bd -y -o"$work/out" "$a"
    timed bsdtar bsdtar -xf "$a" -C "$work/out"
    timed ravelbox "$driver" "$a" "$work/out"
done
