#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a few seconds on its seed corpus,
# several at a time. A run that finds something keeps its log and the input
# that found it (libFuzzer's artifact) and says where they are.
# usage: tools/run-fuzz.sh <build-dir> [seconds-per-target] [parallel]
set -euo pipefail
dir=$1
seconds=${2:-20}
parallel=${3:-1}
shopt -s nullglob

fuzz_one() {
  local target=$1 name corpus work seeds=()
  name=$(basename "$target")
  corpus="fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && seeds=("$corpus")
  if "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work.$name-" \
      "$work" "${seeds[@]}" >"$work.log" 2>&1; then
    echo "fuzzed $name for ${seconds}s: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$work.log" || tail -n 1 "$work.log")"
    rm -rf "$work" "$work.log"
  else
    echo "FUZZ FAILURE in $name (log: $work.log; reproducer: $(ls -d "$work.$name-"* 2>/dev/null | tr '\n' ' ')):"
    tail -n 60 "$work.log"
    rm -rf "$work"
    return 1
  fi
}

status=0
pids=()
for target in "$dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  fuzz_one "$target" &
  pids+=($!)
  if ((${#pids[@]} >= parallel)); then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
