#!/usr/bin/env bash
# Runs a command again and again on a machine kept busy, to show that its tests hold under load.
#
#   tools/soak.sh [-n SPINNERS] [-k RUNS] [-l LOGDIR] COMMAND [ARG...]
#
# SPINNERS processes (default 15, one a core on the project's machine) spin on the processor for
# as long as the soak lasts, at the same priority as the command; every one of them is killed
# when the script ends, however it ends (a failure, Ctrl-C, SIGTERM). The command then runs
# RUNS times (default 20), one after the other; the soak stops at the first run that fails.
# Each run's output goes to LOGDIR/run-N.log (default build/soak); the log of a run that passes
# is removed, the failing one is kept and named. Each run's time is printed, then a summary.
# The exit status is 0 when every run passed, else the failing run's status.
#
# Examples:
#   tools/soak.sh make test JOBS=4
#   tools/soak.sh -k 20 make test-web JOBS=4
#   tools/soak.sh -k 20 ctest --test-dir build -j 8 --output-on-failure
set -uo pipefail

spinners=15
runs=20
logs=build/soak
while getopts 'n:k:l:' option; do
  case $option in
    n) spinners=$OPTARG ;;
    k) runs=$OPTARG ;;
    l) logs=$OPTARG ;;
    *) echo "use: $0 [-n SPINNERS] [-k RUNS] [-l LOGDIR] COMMAND [ARG...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -eq 0 ]; then
  echo "use: $0 [-n SPINNERS] [-k RUNS] [-l LOGDIR] COMMAND [ARG...]" >&2
  exit 2
fi
mkdir -p "$logs"

pids=()
stop_spinners() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  pids=()
}
trap stop_spinners EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
for ((i = 0; i < spinners; i++)); do
  # A busy loop in a shell of its own: nothing but processor time.
  bash -c 'while :; do :; done' &
  pids+=($!)
done

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
echo "soak: $spinners spinning processes; $runs runs of: $*"
total_start=$(now)
for ((k = 1; k <= runs; k++)); do
  log="$logs/run-$k.log"
  start=$(now)
  "$@" >"$log" 2>&1
  status=$?
  seconds=$(since "$start")
  if [ $status -ne 0 ]; then
    echo "soak: run $k of $runs FAILED (status $status) after ${seconds} s; its log: $log"
    exit $status
  fi
  echo "soak: run $k of $runs passed in ${seconds} s"
  rm -f "$log"
done
echo "soak: all $runs runs passed, $(since "$total_start") s in all, under $spinners spinning processes"
