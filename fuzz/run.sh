#!/usr/bin/env bash
# Runs every fuzz target for SECONDS seconds, all at once, and prints for each its executions,
# time and findings (crashes, sanitizer reports, failed checks, timeouts, running out of memory).
# Fails when any target has a finding. The corpus grows in BUILD/fuzz-corpus/TARGET, starting from
# fresh seeds (fuzz_seed_corpus and the examples) and the kept regression inputs in
# fuzz/regressions/TARGET; findings land in BUILD/fuzz-findings/TARGET and logs in
# BUILD/fuzz-logs. Each run starts with empty findings directories: keep a finding, once
# understood, in fuzz/regressions/TARGET, where every later run (and every test build) replays it.
#
#   fuzz/run.sh BUILD SECONDS
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "use: fuzz/run.sh BUILD SECONDS" >&2
  exit 2
fi
build=$1
seconds=$2
fuzz_dir=$(cd "$(dirname "$0")" && pwd)
targets="classify convert names api stream player ym ay"

seeds=$build/fuzz-seeds
rm -rf "$seeds"
"$build/fuzz_seed_corpus" "$seeds"
"$build/fuzz_ym_seed_corpus" "$seeds/ym"
"$build/fuzz_ay_seed_corpus" "$seeds/ay"
cp "$fuzz_dir"/../examples/*.psg "$seeds/psg/"
mkdir -p "$build/fuzz-logs"

pids=""
for target in $targets; do
  case $target in
    names) seed_dir=$seeds/names max_len=1024 ;;
    ym) seed_dir=$seeds/ym max_len=65536 ;;
    ay) seed_dir=$seeds/ay max_len=65536 ;;
    *) seed_dir=$seeds/psg max_len=65536 ;;
  esac
  # The conversion, the C API and the player also read YM and VTX files: their seeds too; the C
  # API and the player .ay files as well.
  extra_seeds=""
  case $target in convert) extra_seeds=$seeds/ym ;; api|player) extra_seeds="$seeds/ym $seeds/ay" ;; esac
  rm -rf "$build/fuzz-findings/$target"
  mkdir -p "$build/fuzz-corpus/$target" "$build/fuzz-findings/$target"
  # A single input that runs 10 seconds is a finding (a hang), as is one that needs 2 GB: so is
  # one whose writes' moves back cost more than a bounded share of a frame each (the seeds hold
  # one frame of such writes as large as max_len lets in).
  "$build/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$target/" \
    "$build/fuzz-corpus/$target" "$seed_dir" $extra_seeds "$fuzz_dir/regressions/$target" \
    > "$build/fuzz-logs/$target.log" 2>&1 &
  pids="$pids $!"
done

failed=0
for pid in $pids; do
  wait "$pid" || failed=1
done

printf '%-10s %14s %10s %9s %8s\n' target executions seconds findings corpus
for target in $targets; do
  log=$build/fuzz-logs/$target.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  findings=$(find "$build/fuzz-findings/$target" -type f | wc -l)
  corpus=$(find "$build/fuzz-corpus/$target" -type f | wc -l)
  printf '%-10s %14s %10s %9s %8s\n' "$target" "${runs:-?}" "${time:-?}" "$findings" "$corpus"
  if [ "$findings" -ne 0 ] || [ -z "$runs" ]; then
    failed=1
    echo "--- $log (end)" >&2
    tail -n 60 "$log" >&2
  fi
done
exit "$failed"
