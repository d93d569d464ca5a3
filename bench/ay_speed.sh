#!/usr/bin/env bash
# ay_speed.sh: how fast every song of every .ay file of a folder converts, as a whole process on
# one core, to a file: `tonemill -q IN.ay -o OUT.wav --song N`, the song's length (from --json)
# over the run's wall time (the median of RUNS runs, the output removed before each). With
# CALLGRIND=1 also the instructions of one run that valgrind --tool=callgrind counts (user space,
# the same on every run) and their count a second of audio. A line a song, then the median and
# the slowest song.
#
# Usage: bench/ay_speed.sh TONEMILL AY_DIR
# Environment:
#   RUNS=5       runs a song, the median quoted
#   CPU=0        the processor taskset pins each run to
#   CALLGRIND=   1: count instructions too
#   OPTIONS=     more options for every run (--stems, --pcm16, ...)
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 TONEMILL AY_DIR" >&2
  exit 2
fi
tonemill=$1
dir=$2
runs=${RUNS:-5}
cpu=${CPU:-0}
# The whole script on the one processor, so that no run pays for starting taskset.
if [ -z "${AY_SPEED_PINNED:-}" ]; then
  AY_SPEED_PINNED=1 exec taskset -c "$cpu" "$0" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
read -r -a options <<<"${OPTIONS:-}"

# The wall seconds of one run (bash's clock: no process started but the run's).
wall() {
  rm -f "$work"/out*.wav
  local start=$EPOCHREALTIME
  "$tonemill" -q "${options[@]}" "$1" -o "$work/out.wav" --song "$2" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  echo "$start $end"
}

instructions() {
  rm -f "$work"/out*.wav
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    "$tonemill" -q "${options[@]}" "$1" -o "$work/out.wav" --song "$2" >/dev/null 2>"$work/valgrind.txt" || true
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/valgrind.txt"
  rm -f "$work/callgrind.out"
}

: >"$work/rows"
for f in "$dir"/*.ay; do
  [ -e "$f" ] || continue
  songs=$("$tonemill" --json "$f" | grep -o '"length_seconds":' | wc -l)
  songs=$((songs - 1))  # the last is the played length
  for ((n = 1; n <= songs; ++n)); do
    seconds=$("$tonemill" --json --song "$n" "$f" | sed -n 's/.*"duration_seconds":\([0-9.]*\).*/\1/p')
    times=$(for ((r = 0; r < runs; ++r)); do wall "$f" "$n"; done | awk '{ printf "%.6f\n", $2 - $1 }' | sort -n)
    median=$(echo "$times" | sed -n "$(((runs + 1) / 2))p")
    count=-
    [ -n "${CALLGRIND:-}" ] && count=$(instructions "$f" "$n")
    name=$(basename "$f" .ay)
    name=${name##*_files_}
    echo "$name $n $seconds $median $count" >>"$work/rows"
  done
done

echo "| file | song | audio (s) | wall (s) | × realtime | instructions | a second of audio |"
echo "|---|---:|---:|---:|---:|---:|---:|"
awk '{ x = $3 / $4; per = ($5 == "-") ? "-" : sprintf("%.1f M", $5 / $3 / 1e6);
       printf "| %s | %d | %.2f | %.4f | %.0f | %s | %s |\n", $1, $2, $3, $4, x, $5, per }' "$work/rows"
echo
awk '{ print $3 / $4, $1, $2 }' "$work/rows" | sort -g >"$work/factors"
total=$(wc -l <"$work/factors")
awk -v n="$total" '{ f[NR] = $1; w[NR] = $2 " song " $3 }
  END { m = (n % 2) ? f[(n + 1) / 2] : (f[n / 2] + f[n / 2 + 1]) / 2;
        printf "songs: %d; median %.0f × realtime; slowest %.0f × (%s)\n", n, m, f[1], w[1] }' "$work/factors"
