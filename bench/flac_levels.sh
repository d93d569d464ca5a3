#!/usr/bin/env bash
# flac_levels.sh: the size and the wall time of a batch to FLAC at each compression level, beside
# the same batch to WAV: the figures the default level (--flac-level) was chosen by. Each wall
# time is the median of RUNS runs, WAV and FLAC runs taken in turn so that a drift of the
# machine's speed touches both; the output folders are kept from run to run (each run replaces
# its files, as a user's second batch would). Prints a Markdown table.
#
# Usage: bench/flac_levels.sh TONEMILL INPUT_DIR [WORK_DIR]
#   INPUT_DIR  recordings (/work/shared/real-ym here), converted as one batch
# Environment: RUNS (default 7), LEVELS (default "0 1 2 3 4 5 6 7 8"), OPTIONS (e.g. --pcm16),
#              JOBS (-j; default: one per processor)
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 TONEMILL INPUT_DIR [WORK_DIR]" >&2
  exit 2
fi
tonemill=$1
inputs=$2
runs=${RUNS:-7}
levels=${LEVELS:-0 1 2 3 4 5 6 7 8}
# shellcheck disable=SC2206 # the options are words
options=(${OPTIONS:-})
[ -n "${JOBS:-}" ] && options+=(-j "$JOBS")
if [ $# -ge 3 ]; then
  work=$3
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/tonemill-flac-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

# The wall seconds of one run of the command.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$tonemill" -q "${options[@]}" -o "$work/wav/" "$inputs" 2>/dev/null || true
wav_bytes=$(du -sb "$work/wav" | cut -f1)
echo "| level | bytes | against WAV | wall s (FLAC) | wall s (WAV) | wall ratio |"
echo "|---:|---:|---:|---:|---:|---:|"
for level in $levels; do
  flac=(--format flac --flac-level "$level" -o "$work/flac$level/")
  "$tonemill" -q "${options[@]}" "${flac[@]}" "$inputs" 2>/dev/null || true
  ratios=() flac_times=() wav_times=()
  for _ in $(seq "$runs"); do
    f=$(wall "$tonemill" -q "${options[@]}" "${flac[@]}" "$inputs")
    w=$(wall "$tonemill" -q "${options[@]}" -o "$work/wav/" "$inputs")
    flac_times+=("$f") wav_times+=("$w") ratios+=("$(awk -v f="$f" -v w="$w" 'BEGIN { print f / w }')")
  done
  bytes=$(du -sb "$work/flac$level" | cut -f1)
  printf '| %s | %s | %.4f | %.3f | %.3f | %.2f |\n' "$level" "$bytes" "$(awk -v a="$bytes" -v b="$wav_bytes" 'BEGIN { print a / b }')" \
    "$(printf '%s\n' "${flac_times[@]}" | median)" "$(printf '%s\n' "${wav_times[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
done
echo "WAV: $wav_bytes bytes"
