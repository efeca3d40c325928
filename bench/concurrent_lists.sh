#!/usr/bin/env bash
# Concurrent-lists run: the memory of our server while many clients read the whole trade list at
# once, and what it keeps afterwards.
#
# Starts our server on a copy of JOURNAL_DB (the journal the engine benchmark imports), reads one
# trade list to warm it up and takes its resident size as the idle figure. Then BENCH_CLIENTS
# (default 32) curl clients ask for GET /api/trades at the same moment, one connection each, and
# the run reports: the peak resident size during the burst (the kernel's high-water mark, reset
# just before), the resident size 3 s after the last answer, the idle size, and whether every
# client got the whole answer (status 200, the same size as the warm-up's). Goals: peak under
# 300 MiB; afterwards at most 64 MiB above idle.
#
# Usage: bench/concurrent_lists.sh BUILD_DIR JOURNAL_DB
set -euo pipefail

build_dir=${1:?usage: bench/concurrent_lists.sh BUILD_DIR JOURNAL_DB}
journal=${2:?usage: bench/concurrent_lists.sh BUILD_DIR JOURNAL_DB}
clients=${BENCH_CLIENTS:-32}
ours_bin=$build_dir/ledgerwick-backend
goal_peak_mib=300
goal_after_mib=64

die() {
  echo "bench: $*" >&2
  exit 1
}
[[ -x $ours_bin ]] || die "$ours_bin not found"
[[ -f $journal ]] || die "$journal not found"
for tool in curl sqlite3; do
  command -v "$tool" >/dev/null || die "$tool not found; install it with scripts/install-deps.sh --bench"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lw-lists.XXXXXX")
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

source "$(dirname "$0")/serve_journal.sh"
mkdir -p "$work/out"
serve_journal "$journal"
trades=$(sqlite3 "$work/data/journal.db" "SELECT COUNT(*) FROM trades")

mib() {  # FIELD of /proc/PID/status, in MiB
  awk -v f="$1:" '$1 == f { printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status"
}

url=http://127.0.0.1:$port/api/trades
size=$(curl -s -o /dev/null -w '%{size_download}' "$url")
sleep 1
idle=$(mib VmRSS)

echo 5 >"/proc/$server_pid/clear_refs"  # resets the high-water mark (VmHWM)
start=$(date +%s.%N)
pids=()
for i in $(seq 1 "$clients"); do
  curl -s -o /dev/null -w '%{http_code} %{size_download}\n' "$url" >"$work/out/$i.txt" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }')
peak=$(mib VmHWM)
sleep 3
after=$(mib VmRSS)

whole=0
for i in $(seq 1 "$clients"); do
  [[ $(cat "$work/out/$i.txt") == "200 $size" ]] && whole=$((whole + 1))
done

echo "Concurrent trade lists: $clients clients, GET /api/trades of $trades trades ($((size / 1024 / 1024)) MiB each)"
echo "  whole answers: $whole of $clients in $seconds s"
echo "  idle (after one list): $idle MiB; peak during the burst: $peak MiB; 3 s after: $after MiB"
goal_met=1
check() {  # TEXT CONDITION(awk)
  if awk "BEGIN { exit !($2) }"; then
    echo "  ok      $1"
  else
    echo "  MISSED  $1"
    goal_met=0
  fi
}
check "every client got the whole list" "$whole == $clients"
check "peak $peak MiB < $goal_peak_mib MiB" "$peak < $goal_peak_mib"
check "after $after MiB <= idle $idle MiB + $goal_after_mib MiB" "$after <= $idle + $goal_after_mib"
((goal_met)) && echo "goal met" || echo "goal MISSED"
