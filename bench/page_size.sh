#!/usr/bin/env bash
# Build report of the page: each script and stylesheet, raw and Brotli-compressed (as the program
# embeds them). Aims: main script 300 KB raw / 90 KB Brotli, lazy chunks 15 KB.
set -euo pipefail
cd "$(dirname "$0")/../frontend"
npm run build >/dev/null
printf '%-40s %10s %10s\n' file raw brotli
for f in dist/assets/*; do
  printf '%-40s %10d %10d\n' "$(basename "$f")" "$(stat -c %s "$f")" "$(brotli -c -q 11 -w 22 "$f" | wc -c)"
done
