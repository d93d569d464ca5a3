#!/usr/bin/env bash
# run_benchmarks.sh: the whole-run benchmark. It converts each input with the tonemill binary and
# prints, as a Markdown table, for each input:
#   frames and seconds of audio (50 frames a second);
#   wall time of the whole run (median of RUNS runs, the output file removed before each run);
#   times realtime: seconds of audio per second of wall time;
#   instructions per second of audio, counted by valgrind --tool=callgrind over the whole run
#     (user space: the process from its first instruction, the kernel's side of the writes not
#     counted), which gives the same figure on every run;
#   write calls of the run, counted by strace (when it is installed);
#   the floor: the median wall time of write_floor, which writes the same number of bytes to the
#     same file through a buffer of FLOOR_BLOCK bytes and does nothing else, measured in the same
#     run, interleaved with the conversions; and the ratio of the conversion's wall time to it;
#   the tick model: the median wall time of tick_model, which converts the same input with the
#     plain tick-by-tick renderer (chip_tick two or three times per sample), interleaved too, and
#     the ratio of the conversion's wall time to it (inputs of at most TICK_MODEL_FRAMES frames).
#
# The inputs: the files of make_bench_inputs (the three-minute busy song as standard and as
# extended file, the worst inputs within the 2 MiB limit, the fast-envelope inputs) and the
# bundled examples; with REAL_DIR, also every *.psg file there.
#
# Usage: bench/run_benchmarks.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  a build with TONEMILL_BENCH=ON: tonemill, make_bench_inputs, write_floor, tick_model
#   WORK_DIR   where the inputs and the output go (default: a fresh directory under /tmp,
#              removed at the end); the largest output is about 4.3 GB
# Environment:
#   RUNS=5             timed runs of each conversion, of its floor and of its tick model
#   LONG_RUNS=1        timed runs for inputs of more than 100,000 frames
#   CALLGRIND=1        0 leaves the instruction counts out
#   CALLGRIND_FRAMES=  count instructions only for inputs of at most this many frames
#   FLOOR_BLOCK=4096   the floor's buffer; 0 writes one piece per frame
#   TICK_MODEL_FRAMES=100000  time the tick model only for inputs of at most this many frames
#   ONLY=              a regular expression: only the inputs whose file name matches
#   REAL_DIR=          a directory of further inputs (*.psg)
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
floor_block=${FLOOR_BLOCK:-4096}
tick_model_frames=${TICK_MODEL_FRAMES:-100000}
real_dir=${REAL_DIR:-}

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
  "$work/inputs/fast-envelope-moves-back.psg"
  "$work/inputs/fast-envelope-frames.psg"
)
if [ -n "$real_dir" ]; then
  for f in "$real_dir"/*.psg; do inputs+=("$f"); done
fi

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

floor_args=()
if [ "$floor_block" != 0 ]; then floor_args=("$floor_block"); fi

echo "| input | frames | audio (s) | wall (s) | × realtime | instructions / s of audio | write calls | floor (s) | wall / floor | tick model (s) | wall / tick model |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for input in "${inputs[@]}"; do
  name=$(basename "$input")
  if [ -n "$only" ] && ! [[ $name =~ $only ]]; then continue; fi
  frames=$("$tonemill" -i "$input" 2>/dev/null | awk -F': ' '$1 == "Frames" { print $2 }' || true)
  if [ -z "$frames" ] || [ "$frames" -eq 0 ]; then continue; fi  # not a PSG file, or no frame
  n=$runs
  if [ "$frames" -gt 100000 ]; then n=$long_runs; fi
  with_tick_model=0
  if [ "$frames" -le "$tick_model_frames" ]; then with_tick_model=1; fi
  conversion_times=()
  floor_times=()
  tick_model_times=()
  for ((r = 0; r < n; r++)); do
    conversion_times+=("$(time_once "$tonemill" -q "$input" "$out")")
    floor_times+=("$(time_once "$build/write_floor" "$out" "$frames" "${floor_args[@]}")")
    if [ "$with_tick_model" = 1 ]; then tick_model_times+=("$(time_once "$build/tick_model" "$input" "$out")"); fi
  done
  rm -f "$out"
  wall=$(printf '%s\n' "${conversion_times[@]}" | median)
  floor=$(printf '%s\n' "${floor_times[@]}" | median)
  tick_model=0
  if [ "$with_tick_model" = 1 ]; then tick_model=$(printf '%s\n' "${tick_model_times[@]}" | median); fi

  instructions_per_second="-"
  if [ "$callgrind" = 1 ] && { [ -z "$callgrind_frames" ] || [ "$frames" -le "$callgrind_frames" ]; }; then
    collected=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tonemill" -q "$input" "$out" 2>&1 >/dev/null |
      awk '/Collected :/ { print $NF }')
    rm -f "$out"
    instructions_per_second=$(awk -v i="$collected" -v f="$frames" 'BEGIN { printf "%.0f", i / (f / 50) }')
  fi
  write_calls="-"
  if command -v strace >/dev/null 2>&1; then
    write_calls=$(strace -f -c -e trace=write,writev,pwrite64 -o "$work/strace.txt" "$tonemill" -q "$input" "$out" >/dev/null 2>&1 &&
      awk '$NF ~ /^(write|writev|pwrite64)$/ { calls += $4 } END { print calls + 0 }' "$work/strace.txt")
    rm -f "$out" "$work/strace.txt"
  fi
  awk -v name="$name" -v f="$frames" -v wall="$wall" -v floor="$floor" -v ips="$instructions_per_second" \
    -v calls="$write_calls" -v tick="$tick_model" 'BEGIN {
    audio = f / 50
    tick_s = tick > 0 ? sprintf("%.3f", tick / 1e9) : "-"
    tick_r = tick > 0 ? sprintf("%.2f", wall / tick) : "-"
    printf "| %s | %d | %.2f | %.3f | %.0f | %s | %s | %.3f | %.2f | %s | %s |\n", name, f, audio, wall / 1e9, audio / (wall / 1e9), ips, calls, floor / 1e9, wall / floor, tick_s, tick_r
  }'
done
