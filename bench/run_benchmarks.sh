#!/usr/bin/env bash
# run_benchmarks.sh: the whole-run benchmark. It converts each input with the tonemill binary and
# prints, as a Markdown table, for each input:
#   frames and seconds of audio (50 frames a second);
#   wall time of the whole run (median of RUNS runs, the output file removed before each run);
#   times realtime: seconds of audio per second of wall time;
#   instructions per second of audio, counted by valgrind --tool=callgrind over the whole run
#     (user space: the process from its first instruction, the kernel's side of the writes not
#     counted), which gives the same figure on every run;
#   the floor: the median wall time of write_floor, which writes the same number of bytes to the
#     same file in the same pieces (a 44-byte header, one 1764-byte write per frame) and does
#     nothing else, measured in the same run, interleaved with the conversions; and the ratio of
#     the conversion's wall time to it.
#
# The inputs: the files of make_bench_inputs (the three-minute busy song as standard and as
# extended file, and the worst inputs within the 2 MiB limit) and the bundled examples.
#
# Usage: bench/run_benchmarks.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a build with TONEMILL_BENCH=ON: tonemill, make_bench_inputs, write_floor
#   WORK_DIR   where the inputs and the output go (default: a fresh directory under /tmp,
#              removed at the end); the largest output is about 4.3 GB
# Environment:
#   RUNS=5             timed runs of each conversion and of its floor (the median is shown)
#   LONG_RUNS=1        timed runs for inputs of more than 100,000 frames
#   CALLGRIND=1        0 leaves the instruction counts out
#   CALLGRIND_FRAMES=  count instructions only for inputs of at most this many frames
#   ONLY=              a regular expression: only the inputs whose file name matches
#   TONEMILL=          the tonemill binary to measure (default: BUILD_DIR/tonemill)
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [WORK_DIR]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
tonemill=${TONEMILL:-$build/tonemill}
runs=${RUNS:-5}
long_runs=${LONG_RUNS:-1}
callgrind=${CALLGRIND:-1}
callgrind_frames=${CALLGRIND_FRAMES:-}
only=${ONLY:-}

if [ $# -ge 2 ]; then
  work=$2
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/tonemill-bench-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/inputs"
"$build/make_bench_inputs" "$work/inputs"
out="$work/out.wav"

inputs=(
  "$work/inputs/busy-standard.psg"
  "$work/inputs/busy-extended.psg"
  "$source_dir/examples/tune.psg"
  "$source_dir/examples/tune-standard.psg"
  "$work/inputs/worst-standard-frames.psg"
  "$work/inputs/worst-standard-writes.psg"
  "$work/inputs/worst-extended-frames.psg"
  "$work/inputs/worst-extended-writes.psg"
  "$work/inputs/worst-extended-moves-back.psg"
  "$work/inputs/worst-extended-records.psg"
)

# Wall time of one run of a command, in nanoseconds, its output file removed first.
time_once() {
  rm -f "$out"
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $((end - start))
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

echo "| input | frames | audio (s) | wall (s) | × realtime | instructions / s of audio | floor (s) | wall / floor |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for input in "${inputs[@]}"; do
  name=$(basename "$input")
  if [ -n "$only" ] && ! [[ $name =~ $only ]]; then continue; fi
  frames=$("$tonemill" -i "$input" | awk -F': ' '$1 == "Frames" { print $2 }')
  n=$runs
  if [ "$frames" -gt 100000 ]; then n=$long_runs; fi
  conversion_times=()
  floor_times=()
  for ((r = 0; r < n; r++)); do
    conversion_times+=("$(time_once "$tonemill" -q "$input" "$out")")
    floor_times+=("$(time_once "$build/write_floor" "$out" "$frames")")
  done
  rm -f "$out"
  wall=$(printf '%s\n' "${conversion_times[@]}" | median)
  floor=$(printf '%s\n' "${floor_times[@]}" | median)

  instructions_per_second="-"
  if [ "$callgrind" = 1 ] && { [ -z "$callgrind_frames" ] || [ "$frames" -le "$callgrind_frames" ]; }; then
    collected=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tonemill" -q "$input" "$out" 2>&1 >/dev/null |
      awk '/Collected :/ { print $NF }')
    rm -f "$out"
    instructions_per_second=$(awk -v i="$collected" -v f="$frames" 'BEGIN { printf "%.0f", i / (f / 50) }')
  fi
  awk -v name="$name" -v f="$frames" -v wall="$wall" -v floor="$floor" -v ips="$instructions_per_second" 'BEGIN {
    audio = f / 50
    printf "| %s | %d | %.2f | %.3f | %.0f | %s | %.3f | %.2f |\n", name, f, audio, wall / 1e9, audio / (wall / 1e9), ips, floor / 1e9, wall / floor
  }'
done
