#!/usr/bin/env bash
# Trade-views run: the read routes of a large journal, end to end through our HTTP server, beside
# the bare SQLite baseline on the same file.
#
# Starts our server on a copy of JOURNAL_DB (a journal of tens of thousands of trades, as the
# engine benchmark leaves it), then for each route:
#   - the answer's status and size;
#   - the time of the fastest of BENCH_VIEW_REPEAT requests (curl, one connection per request);
#   - the server's memory growth for the first request of the route: its peak resident size
#     during the request (the kernel's high-water mark, reset just before) minus its resident
#     size before, and that growth divided by the answer's size.
# The baseline is the sqlite3 shell writing the same trades joined with their assignments as JSON
# (`sqlite3 -json`, output to a file), fastest of the same number of runs, with its peak resident
# size. Prints one row per route, its time against the route's goal (a multiple of the baseline,
# 2 unless given) and, where a memory goal is given, its memory growth against that multiple of
# the answer's size.
#
# Usage: bench/views.sh BUILD_DIR JOURNAL_DB [ROUTE[@TIME_GOAL[@MEMORY_GOAL]]...]
#        (run.sh calls it after the engine benchmark; default routes /api/trades and
#        /api/trades/export.csv). A MEMORY_GOAL ending in "MB" bounds the growth itself in MiB
#        instead of as a multiple of the answer. "{ticker}" in a route stands for the journal's most
#        traded ticker.
# Environment: BENCH_VIEW_REPEAT (default 5).
set -euo pipefail

build_dir=${1:?usage: bench/views.sh BUILD_DIR JOURNAL_DB}
journal=${2:?usage: bench/views.sh BUILD_DIR JOURNAL_DB}
repeat=${BENCH_VIEW_REPEAT:-5}
ours_bin=$build_dir/ledgerwick-backend

die() {
  echo "bench: $*" >&2
  exit 1
}
[[ -x $ours_bin ]] || die "$ours_bin not found"
[[ -f $journal ]] || die "$journal not found"
for tool in curl sqlite3 /usr/bin/time; do
  command -v "$tool" >/dev/null || die "$tool not found; install it with scripts/install-deps.sh --bench"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lw-views.XXXXXX")
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

source "$(dirname "$0")/serve_journal.sh"
serve_journal "$journal"
db=$work/data/journal.db
trades=$(sqlite3 "$db" "SELECT COUNT(*) FROM trades")
top_ticker=$(sqlite3 "$db" "SELECT ticker FROM trades GROUP BY ticker ORDER BY COUNT(*) DESC, ticker LIMIT 1")
assignments=$(sqlite3 "$db" "SELECT COUNT(*) FROM execution_assignments")

status_kib() {  # PID FIELD: a field of /proc/PID/status in KiB
  awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"
}

# The bare SQLite baseline: the trades joined with their assignments, newest trade first.
baseline_sql="SELECT t.*, a.assignment_id, a.raw_execution_id, a.assigned_shares, a.side, a.price AS assigned_price,
  a.realized_pl AS assigned_realized_pl, a.position_after_assignment, a.assignment_order, a.assignment_note
FROM trades t LEFT JOIN execution_assignments a ON a.trade_id = t.trade_id
ORDER BY t.open_datetime DESC, t.trade_id DESC, a.assignment_order, a.assignment_id;"
baseline_s=
baseline_kib=0
for _ in $(seq 1 "$repeat"); do
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/baseline.mem" sqlite3 -json "$db" "$baseline_sql" >"$work/baseline.json"
  s=$(awk -v a="$start" -v b="$(date +%s%N)" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
  [[ -z $baseline_s ]] || awk -v s="$s" -v b="$baseline_s" 'BEGIN { exit !(s < b) }' && baseline_s=$s
  baseline_kib=$(cat "$work/baseline.mem")
done
baseline_bytes=$(stat -c %s "$work/baseline.json")

echo "Trade-views run: $trades trades, $assignments assignments; fastest of $repeat; $(nproc) cores," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '\n%-40s %6s %10s %9s %11s %13s %10s\n' route status "answer MB" seconds "x baseline" "mem growth MB" "x answer"
printf '%-40s %6s %10.1f %9.3f %11s %13.1f %10s\n' "baseline: sqlite3 -json" - \
  "$(awk -v b="$baseline_bytes" 'BEGIN { print b / 1048576 }')" "$baseline_s" 1.00 \
  "$(awk -v k="$baseline_kib" 'BEGIN { print k / 1024 }')" "(peak RSS)"

declare -A seconds_of growth_ratio_of growth_mib_of goal_of memory_goal_of
specs=("${@:3}")
((${#specs[@]})) || specs=(/api/trades@2@3 /api/trades/export.csv@2)
routes=()
for spec in "${specs[@]}"; do
  IFS=@ read -r route goal memory_goal <<<"$spec"
  route=${route//\{ticker\}/$top_ticker}
  routes+=("$route")
  goal_of[$route]=${goal:-2}
  memory_goal_of[$route]=$memory_goal
done
failed=0
for route in "${routes[@]}"; do
  url="http://127.0.0.1:$port$route"
  rss_before=$(status_kib "$server_pid" VmRSS)
  echo 5 >"/proc/$server_pid/clear_refs" 2>/dev/null || true  # resets the high-water mark
  read -r code bytes < <(curl -s -o "$work/answer" -w '%{http_code} %{size_download}\n' "$url")
  hwm=$(status_kib "$server_pid" VmHWM)
  growth_kib=$((hwm - rss_before))
  ((growth_kib < 0)) && growth_kib=0
  [[ $code == 200 ]] || failed=1
  best=
  for _ in $(seq 1 "$repeat"); do
    s=$(curl -s -o /dev/null -w '%{time_total}\n' "$url")
    [[ -z $best ]] || awk -v s="$s" -v b="$best" 'BEGIN { exit !(s < b) }' && best=$s
  done
  seconds_of[$route]=$best
  growth_ratio_of[$route]=$(awk -v g="$growth_kib" -v b="$bytes" 'BEGIN { printf "%.2f", b ? g * 1024 / b : 0 }')
  growth_mib_of[$route]=$(awk -v g="$growth_kib" 'BEGIN { printf "%.1f", g / 1024 }')
  printf '%-40s %6s %10.1f %9.3f %11.2f %13.1f %10s\n' "$route" "$code" \
    "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "$best" \
    "$(awk -v s="$best" -v b="$baseline_s" 'BEGIN { print s / b }')" \
    "$(awk -v k="$growth_kib" 'BEGIN { print k / 1024 }')" "${growth_ratio_of[$route]}"
done

echo
for route in "${routes[@]}"; do
  ratio=$(awk -v s="${seconds_of[$route]}" -v b="$baseline_s" 'BEGIN { printf "%.2f", s / b }')
  goal=${goal_of[$route]}
  memory_goal=${memory_goal_of[$route]}
  memory=${growth_ratio_of[$route]}
  if [[ $memory_goal == *MB ]]; then
    memory=${growth_mib_of[$route]}
    memory_goal=${memory_goal%MB}
  fi
  verdict=$(awk -v r="$ratio" -v g="$goal" -v m="$memory" -v mg="${memory_goal:-0}" \
    'BEGIN { print (r <= g && (mg == 0 || m <= mg)) ? "ok    " : "MISSED" }')
  line="${ratio}x the baseline (goal <= $goal)"
  if [[ ${memory_goal_of[$route]} == *MB ]]; then
    line+=", memory growth $memory MB (goal <= $memory_goal MB)"
  elif [[ -n $memory_goal ]]; then
    line+=", memory growth ${memory}x the answer (goal <= $memory_goal)"
  fi
  echo "  $verdict $route: $line"
done
exit "$failed"
