#!/usr/bin/env bash
# limits.sh: time and peak memory of tonemill on the worst inputs of each variant that fit the
# 2 MiB input limit (the files of make_bench_inputs), plus an input that is refused because its
# output would pass the 4 GB a WAV file can describe. Prints a Markdown table and fails if any
# run's peak memory reaches MAX_RSS_KB (16 MB) or any run ends other than expected.
#
# Usage: bench/limits.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a build with TONEMILL_BENCH=ON (tonemill, make_bench_inputs)
#   WORK_DIR   where inputs and outputs go (default: a fresh directory under /tmp, removed at
#              the end); the largest output is about 4.3 GB
# Environment: ONLY= a regular expression: only the inputs whose name matches
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [WORK_DIR]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
tonemill=${TONEMILL:-$build/tonemill}
max_rss_kb=${MAX_RSS_KB:-16384}
if [ $# -ge 2 ]; then
  work=$2
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/tonemill-limits-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

"$build/make_bench_inputs" "$work"
# 2378 pause tokens of 1024 frames each: one token more than a WAV file can hold.
{
  printf 'PSG\032'; head -c 12 /dev/zero
  printf '\010\017'
  for _ in $(seq 2378); do printf '\376\000'; done
} > "$work/refused-standard-frames.psg"

failed=0
echo "| input | input bytes | frames | output bytes | status | wall time (s) | peak memory (MB) |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for input in "$work"/worst-*.psg "$work"/busy-*.psg "$work/refused-standard-frames.psg"; do
  name=$(basename "$input" .psg)
  if [ -n "${ONLY:-}" ] && ! [[ $name =~ $ONLY ]]; then continue; fi
  out="$work/$name.wav"
  rm -f "$out"
  frames=$({ "$tonemill" --info "$input" || true; } | sed -n "s/^Frames: //p")
  set +e
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$tonemill" -q "$input" "$out" > /dev/null 2>&1
  status=$?
  set -e
  # time -o puts "Command exited with non-zero status N" before the figures of a failed run.
  read -r wall rss_kb < <(tail -n 1 "$work/time.txt")
  bytes=$( [ -f "$out" ] && stat -c %s "$out" || echo "none" )
  expected_status=0
  case "$name" in refused-*) expected_status=1 ;; esac
  if [ "$status" -ne "$expected_status" ]; then
    echo "$name: exit status $status, expected $expected_status" >&2
    failed=1
  fi
  if [ "$rss_kb" -ge "$max_rss_kb" ]; then
    echo "$name: peak memory $rss_kb kB reaches the limit of $max_rss_kb kB" >&2
    failed=1
  fi
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$(stat -c %s "$input")" "$frames" "$bytes" \
    "$status" "$wall" "$(awk -v k="$rss_kb" 'BEGIN { printf "%.1f", k / 1024 }')"
  rm -f "$out"
done
exit "$failed"
