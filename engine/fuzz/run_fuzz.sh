#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, several at once, each from the seeds
# that make_seeds.py makes, and fails when any target finds a crash, a leak or a time-out.
#
# Usage: engine/fuzz/run_fuzz.sh BUILD_DIR [SECONDS_EACH] [PARALLEL]
# The corpora grow in BUILD_DIR/fuzz-corpus/<target> and are kept between runs; findings land in
# BUILD_DIR/fuzz-findings/<target>/ and each target's log in BUILD_DIR/fuzz-logs/<target>.log.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-12}
parallel=${3:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)

targets=()
for exe in "$build"/engine/fuzz/*_fuzz; do
  [ -x "$exe" ] && targets+=("$(basename "$exe")")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "run_fuzz: no fuzz targets in $build (configure with -DRAVELBOX_FUZZ=ON)" >&2
  exit 1
fi

seeds="$build/fuzz-seeds"
python3 "$here/make_seeds.py" "$seeds" >/dev/null
mkdir -p "$build/fuzz-logs" "$build/fuzz-corpus" "$build/fuzz-findings"

# The decoders may take up to half the physical memory (an xz dictionary of 3 GiB is legal), so a
# single allocation counts as a fault only past the whole of it; what is really used stays under
# the 2 GiB resident limit, since no target reads more than a few MiB of output.
malloc_limit=$(awk '/^MemTotal:/ {print int($2 / 1024)}' /proc/meminfo)

run_one() {
  local target=$1 build=$2 seconds=$3 seeds=$4 malloc_limit=$5
  local corpus="$build/fuzz-corpus/$target" findings="$build/fuzz-findings/$target"
  mkdir -p "$corpus" "$findings"
  # A crash, a leak, an input slower than 30 s or more than 2 GiB of memory ends the run with a
  # non-zero status and leaves the input in the findings folder.
  "$build/engine/fuzz/$target" -max_total_time="$seconds" -timeout=30 -report_slow_units=30 -rss_limit_mb=2048 -malloc_limit_mb="$malloc_limit" \
      -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds/$target" \
      >"$build/fuzz-logs/$target.log" 2>&1
}
export -f run_one

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
printf '%s\n' "${targets[@]}" |
  xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} "$build" "$seconds" "$seeds" "$malloc_limit" || status=$?

failed=0
for target in "${targets[@]}"; do
  log="$build/fuzz-logs/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if grep -qE '^==[0-9]+==ERROR|runtime error:|^SUMMARY: |Test unit written to' "$log" || [ -z "$runs" ]; then
    echo "run_fuzz: $target FAILED (see $log)"
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$log" | head -5
    failed=1
  else
    printf 'run_fuzz: %-18s %10s executions in %s s\n' "$target" "$runs" "$seconds"
  fi
done
[ $failed -eq 0 ] && [ $status -eq 0 ]
