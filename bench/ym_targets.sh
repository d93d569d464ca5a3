#!/usr/bin/env bash
# ym_targets.sh: the figures of the YM2149's speed targets, each counted by valgrind
# --tool=callgrind over a whole run of tonemill (user space, the same on every run):
#   the busy song as PSG (busy-standard.psg) and its registers as a YM5! at 2 MHz for the YM2149
#     (busy-song.ym, both from make_bench_inputs), and the ratio of the two;
#   unheard-envelope.ym (make_bench_inputs): a minute whose envelope restarts at period 0 in every
#     frame, unheard, and its instructions per second of audio;
#   with REAL_YM_DIR, every *.ym and *.vtx file there: instructions, seconds of audio (the
#     length that --json gives) and instructions per second of audio.
#
# Usage: bench/ym_targets.sh BUILD_DIR
#   BUILD_DIR  a build with TONEMILL_BENCH=ON: tonemill and make_bench_inputs
# Environment:
#   REAL_YM_DIR=  a directory of YM and VTX recordings
#   TONEMILL=     the tonemill binary to measure (default: BUILD_DIR/tonemill)
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$1
tonemill=${TONEMILL:-$build/tonemill}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions of one whole run of tonemill -q on an input, the output written to the work folder.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    "$tonemill" -q "$1" -o "$work/out.wav" >/dev/null 2>"$work/valgrind.txt" || true
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/valgrind.txt"
  rm -f "$work/out.wav" "$work/callgrind.out"
}

mkdir "$work/inputs"
"$build/make_bench_inputs" "$work/inputs"
psg=$(instructions "$work/inputs/busy-standard.psg")
ym=$(instructions "$work/inputs/busy-song.ym")
echo "| input | instructions |"
echo "|---|---:|"
echo "| busy-standard.psg | $psg |"
echo "| busy-song.ym (YM2149, 2 MHz) | $ym |"
awk -v a="$ym" -v b="$psg" 'BEGIN { printf "| ratio (target 1.25) | %.2f |\n", a / b }'
unheard=$(instructions "$work/inputs/unheard-envelope.ym")
awk -v n="$unheard" 'BEGIN { printf "| unheard-envelope.ym (60 s) | %d (%.2f M a second, target 2.5 M) |\n", n, n / 60e6 }'

if [ -n "${REAL_YM_DIR:-}" ]; then
  echo
  echo "| file | audio (s) | instructions | per second of audio (target 1.5 M) |"
  echo "|---|---:|---:|---:|"
  for f in "$REAL_YM_DIR"/*.ym "$REAL_YM_DIR"/*.vtx; do
    [ -e "$f" ] || continue
    n=$(instructions "$f")
    seconds=$("$tonemill" --json "$f" | sed -n 's/.*"length_seconds":\([0-9.]*\).*/\1/p')
    awk -v f="$(basename "$f")" -v n="$n" -v s="$seconds" \
      'BEGIN { printf "| %s | %.2f | %d | %.2f M |\n", f, s, n, n / s / 1e6 }'
  done
fi
