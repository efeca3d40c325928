#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (or those named in FUZZ_TARGETS) for a while each, one
# after the other at the lowest priority, and prints each target's runs, coverage and findings.
# Usage: fuzz/run.sh BUILD_DIR SECONDS [extra seed folder...]
# FUZZ_NICE sets the priority (default 19: the lowest, for a machine in use; 0 for a real run).
# The seeds in fuzz/corpus/<target> are read, never written: what a run learns goes to
# BUILD_DIR/fuzz-corpus/<target>, crashes to BUILD_DIR/fuzz-artifacts/<target>/, the output to
# BUILD_DIR/fuzz-logs/<target>.log. Exits 1 when any target found a crash.
set -uo pipefail

build_dir=${1:?build folder}
seconds=${2:-600}
shift 2 || true
extra_seeds=("$@")
here=$(cd "$(dirname "$0")" && pwd)
targets=${FUZZ_TARGETS:-$(cd "$here/corpus" && ls)}

failed=0
for t in $targets; do
  bin="$build_dir/fuzz/fuzz_$t"
  [[ -x "$bin" ]] || { echo "$t: no program $bin"; failed=1; continue; }
  work="$build_dir/fuzz-corpus/$t"
  artifacts="$build_dir/fuzz-artifacts/$t/"
  log="$build_dir/fuzz-logs/$t.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  nice -n "${FUZZ_NICE:-19}" "$bin" -max_total_time="$seconds" -max_len=65536 -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "$here/corpus/$t" "${extra_seeds[@]}" >"$log" 2>&1
  status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  cov=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]*' | tail -1)
  ft=$(grep -E '^#[0-9]+' "$log" | grep -o 'ft: [0-9]*' | tail -1)
  crashes=$(find "$artifacts" -type f | wc -l)
  echo "$t: exit $status, ${runs:-?} runs in ${seconds}s, ${cov:-cov: ?}, ${ft:-ft: ?}, $crashes artifact(s) in $artifacts"
  [[ $status -ne 0 || $crashes -ne 0 ]] && failed=1
done
exit $failed
