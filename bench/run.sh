#!/usr/bin/env bash
# The HTTP load run, the engine benchmark, the Fidelity benchmark, the trade-views run, the backup
# run, the sample run and the market-data run.
#
# HTTP load run: our server against a bare libmicrohttpd server, in the same run on the same
# machine. Starts both on free loopback ports (ours on an empty temporary data folder), waits
# until they answer, then runs wrk for each case:
#   {bare /api/health, ours /api/health, ours /api/system/first-run
#    [, ours /api/lookups/mistakes when that route answers]} x {8, 32, 256 connections}, 2 threads,
# and prints requests/s, mean latency (time per request), p50 and p99 per case, the ratio of
# our /api/health throughput to the bare server's, and whether the goal is met (at 8
# connections: ratio >= 0.8 and p99 < 5 ms). Both servers are stopped before the engine run.
#
# Engine benchmark (bench/import_bench all): a generated thinkorswim statement of BENCH_FILLS
# stock fills over BENCH_TICKERS tickers imported into an empty database, timed per phase
# (parse, insert, reconcile, rebuild) and as one import_tos_file call, a full rebuild of the
# account, and the bare SQLite work of the same size (the import's raw_executions and
# execution_assignments rows, each table with one prepared statement in one transaction); each
# scenario in its own process, with its peak resident memory. Prints the table and the ratio of
# the whole import to the bare SQLite work (goal: at most 1.3), then a one-day statement imported
# into that journal, the same file again and the bare insert of its rows (goal: 30 ms each).
#
# Trade-views run (bench/views.sh): the read routes on the journal the engine benchmark imported,
# through our server, beside `sqlite3 -json` on the same file.
# Then the dashboard, the list reports and the review queue on a journal of BENCH_VIEW_FILLS fills
# (default 190,000, about 52,000 trades) built for them alone, beside `sqlite3 -json` on that file.
#
# Concurrent-lists run (bench/concurrent_lists.sh): 32 clients read the whole trade list of that
# journal at once; the server's peak and lasting memory against its idle size.
#
# Backup run (bench/backup_bench): a backup and a restore of that same journal through the backup
# service, beside the sqlite3 shell's `.backup` (and, for the restore, its integrity check,
# `.backup` and `.restore`) of the same file (goal: at most 1.5 times).
#
# Market-data run (bench/market_bench): a year of 2-minute bars for 20 symbols; the chart context
# of one trade beside the bare reads of the same ranges, and an upsert of 170,000 bars beside the
# same rows in one prepared insert (goals: at most 2 times, and the chart context under 50 ms).
#
# Usage: bench/run.sh BUILD_DIR          (BUILD_DIR built with -DLW_BUILD_BENCH=ON)
#        nice -n -20 bench/run.sh BUILD_DIR   (on a machine busy with other work)
# Environment: BENCH_DURATION seconds per case (default 4), BENCH_WARMUP (default 1);
# BENCH_FILLS (default 100000), BENCH_TICKERS (default 300), BENCH_REPEAT runs of the whole
# import and of the baseline, the fastest counts (default 3).
# Exit status: 0 when every HTTP case ran without socket errors or non-2xx answers and every
# engine scenario ran to its end, else 1 (a missed goal is reported, not an error: figures vary
# from machine to machine).
set -euo pipefail

# With autogroup scheduling (kernel.sched_autogroup_enabled=1) a nice value only ranks a process
# against the others of its own session, so `nice -n -20` alone does not lift the run above
# builds started from other sessions, and their load shows up as a long latency tail. When
# started with a raised priority, run again in a session of our own whose autogroup gets the
# same nice value (needs the right to raise priority, as nice -n -20 itself does).
if [[ -z ${LW_BENCH_OWN_SESSION:-} && -w /proc/self/autogroup ]] && (($(nice) < 0)); then
  LW_BENCH_OWN_SESSION=1 setsid bash -c 'echo "$(nice)" >/proc/self/autogroup 2>/dev/null; exec "$@"' \
    bash "$0" "$@" &
  child=$!
  trap 'kill -TERM "$child" 2>/dev/null' INT TERM
  status=0
  wait "$child" || status=$?
  while kill -0 "$child" 2>/dev/null; do  # a trapped signal interrupted the wait
    status=0
    wait "$child" || status=$?
  done
  exit "$status"
fi

build_dir=${1:?usage: bench/run.sh BUILD_DIR}
duration=${BENCH_DURATION:-4}
warmup=${BENCH_WARMUP:-1}
threads=2
connection_counts=(8 32 256)
goal_ratio=0.8
goal_p99_ms=5

ours_bin=$build_dir/ledgerwick-backend
bare_bin=$build_dir/bench/bare_server
engine_bin=$build_dir/bench/import_bench

die() {
  echo "bench: $*" >&2
  exit 1
}

[[ -x $ours_bin ]] || die "$ours_bin not found; build with -DLW_BUILD_BENCH=ON (make bench)"
[[ -x $bare_bin ]] || die "$bare_bin not found; build with -DLW_BUILD_BENCH=ON (make bench)"
[[ -x $engine_bin ]] || die "$engine_bin not found; build with -DLW_BUILD_BENCH=ON (make bench)"
command -v wrk >/dev/null || die "wrk not found; install it with scripts/install-deps.sh --bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/lw-bench.XXXXXX")
results_dir=$build_dir/bench-http
mkdir -p "$results_dir"
rm -f "$results_dir"/*.txt
pids=()

stop_servers() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}

cleanup() {
  stop_servers
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# GET on 127.0.0.1:PORT PATH; prints the whole answer (status line, headers, body).
http_get() {
  timeout 2 bash -c '
    exec 3<>"/dev/tcp/127.0.0.1/$0" || exit 1
    printf "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n" "$1" "$0" >&3
    cat <&3' "$1" "$2" 2>/dev/null
}

http_status() {
  http_get "$1" "$2" | head -n 1 | awk '{ print $2 }'
}

http_body() {
  http_get "$1" "$2" | awk 'body { print; next } /^\r?$/ { body = 1 }'
}

# A loopback port nobody listens on (checked again by the server's own bind).
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  die "no free loopback port found"
}

# wait_ready NAME PID PORT LOG: until GET /api/health answers 200; fails when the process
# exits or 15 s pass.
wait_ready() {
  local name=$1 pid=$2 port=$3 log=$4
  local deadline=$((SECONDS + 15))
  while ((SECONDS < deadline)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "bench: the $name server exited during start-up; its output:" >&2
      sed 's/^/  /' "$log" >&2
      exit 1
    fi
    [[ $(http_status "$port" /api/health) == 200 ]] && return 0
    sleep 0.1
  done
  echo "bench: the $name server did not answer GET /api/health on port $port within 15 s; its output:" >&2
  sed 's/^/  /' "$log" >&2
  exit 1
}

# Our server, with a clean environment for its settings: an empty data folder, a private home,
# no access log.
ours_port=$(free_port)
mkdir -p "$work/data" "$work/home"
(
  for v in $(compgen -e); do
    [[ $v == LW_* || $v == XDG_DATA_HOME ]] && unset "$v"
  done
  export HOME=$work/home LW_DATA_DIR=$work/data
  exec "$ours_bin" --host 127.0.0.1 --port "$ours_port"
) >"$work/ours.log" 2>&1 &
pids+=($!)
wait_ready ours "${pids[-1]}" "$ours_port" "$work/ours.log"

# The bare server answers the same body as ours, so both send answers of the same size.
health_body=$(http_body "$ours_port" /api/health)
bare_port=$(free_port)
while [[ $bare_port == "$ours_port" ]]; do bare_port=$(free_port); done
"$bare_bin" --host 127.0.0.1 --port "$bare_port" --body "$health_body" >"$work/bare.log" 2>&1 &
pids+=($!)
wait_ready bare "${pids[-1]}" "$bare_port" "$work/bare.log"

ours_pid=${pids[0]}
bare_pid=${pids[1]}
cases=("bare $bare_port $bare_pid /api/health" "ours $ours_port $ours_pid /api/health"
  "ours $ours_port $ours_pid /api/system/first-run")
if [[ $(http_status "$ours_port" /api/lookups/mistakes) == 200 ]]; then
  cases+=("ours $ours_port $ours_pid /api/lookups/mistakes")
fi
for c in "${cases[@]}"; do
  read -r server port _ route <<<"$c"
  status=$(http_status "$port" "$route")
  [[ $status == 200 ]] || die "$server GET $route answered ${status:-nothing} instead of 200"
done

# wrk reports its exact figures (microseconds) through this script's done(); the
# human-readable --latency output is kept in $results_dir.
cat >"$work/report.lua" <<'EOF'
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("LWBENCH %d %d %.2f %.2f %.2f %d %d\n",
    summary.requests, summary.duration, latency.mean,
    latency:percentile(50), latency:percentile(99),
    e.connect + e.read + e.write + e.timeout, e.status))
end
EOF

# CPU time (user + system, in clock ticks) a process has used so far.
cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}

run_wrk() {  # PORT ROUTE CONNECTIONS SECONDS
  wrk -t "$threads" -c "$3" -d "${4}s" --latency -s "$work/report.lua" "http://127.0.0.1:$1$2"
}

clock_hz=$(getconf CLK_TCK)
priority="nice $(nice)"
if [[ -r /proc/self/autogroup ]]; then
  priority+=", autogroup $(awk '{ print $NF }' /proc/self/autogroup)"
fi
echo "HTTP load run: wrk, $threads threads, ${duration}s per case, $(nproc) cores, $priority," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews the figures)"
for c in "${cases[@]}"; do
  read -r server port _ route <<<"$c"
  run_wrk "$port" "$route" 8 "$warmup" >/dev/null || die "wrk failed on $server $route"
done

rows=()
declare -A rps_of p99_of errors_of  # by "SERVER ROUTE CONNECTIONS"
failed=0
for conns in "${connection_counts[@]}"; do
  for c in "${cases[@]}"; do
    read -r server port pid route <<<"$c"
    out=$results_dir/${server}_$(echo "${route#/api/}" | tr '/' '_')_c${conns}.txt
    ticks_before=$(cpu_ticks "$pid")
    run_wrk "$port" "$route" "$conns" "$duration" >"$out" 2>&1 || {
      cat "$out" >&2
      die "wrk failed on $server $route with $conns connections"
    }
    ticks=$(($(cpu_ticks "$pid") - ticks_before))
    line=$(grep '^LWBENCH ' "$out") || die "no figures in $out"
    read -r _ requests duration_us mean_us p50_us p99_us socket_errors status_errors <<<"$line"
    if ((socket_errors > 0 || status_errors > 0)); then
      echo "bench: $server $route c=$conns: $socket_errors socket errors, $status_errors non-2xx answers" >&2
      failed=1
    fi
    rps=$(awk -v n="$requests" -v d="$duration_us" 'BEGIN { printf "%.0f", n / (d / 1e6) }')
    cpu_us=$(awk -v t="$ticks" -v hz="$clock_hz" -v n="$requests" 'BEGIN { printf "%.1f", t / hz * 1e6 / n }')
    rows+=("$server $route $conns $rps $mean_us $p50_us $p99_us $cpu_us $((socket_errors + status_errors))")
    rps_of["$server $route $conns"]=$rps
    p99_of["$server $route $conns"]=$p99_us
    errors_of["$server $route $conns"]=$((socket_errors + status_errors))
  done
done

printf '\n%-6s %-24s %5s %9s %8s %8s %8s %11s %6s\n' \
  server route conns "req/s" "mean ms" "p50 ms" "p99 ms" "cpu us/req" errors
for r in "${rows[@]}"; do
  read -r server route conns rps mean p50 p99 cpu errors <<<"$r"
  awk -v s="$server" -v r="$route" -v c="$conns" -v q="$rps" -v m="$mean" -v a="$p50" -v b="$p99" -v u="$cpu" \
    -v e="$errors" 'BEGIN { printf "%-6s %-24s %5d %9d %8.3f %8.3f %8.3f %11.1f %6d\n",
                            s, r, c, q, m / 1000, a / 1000, b / 1000, u, e }'
done

# Ratio of our /api/health throughput to the bare server's, and the goal at 8 connections.
echo
goal_met=1
check() {  # TEXT CONDITION(awk)
  if awk "BEGIN { exit !($2) }"; then
    echo "  ok      $1"
  else
    echo "  MISSED  $1"
    goal_met=0
  fi
}
for conns in "${connection_counts[@]}"; do
  ratio=$(awk -v o="${rps_of[ours /api/health $conns]}" -v b="${rps_of[bare /api/health $conns]}" \
    'BEGIN { printf "%.2f", o / b }')
  echo "ours/bare throughput on /api/health at $conns connections: $ratio"
  ((conns == 8)) && ratio8=$ratio
done
echo "goal at 8 connections:"
check "ours/bare throughput on /api/health $ratio8 >= $goal_ratio" "$ratio8 >= $goal_ratio"
for c in "${cases[@]}"; do
  read -r server _ _ route <<<"$c"
  [[ $server == ours ]] || continue
  p99_ms=$(awk -v p="${p99_of[ours $route 8]}" 'BEGIN { printf "%.3f", p / 1000 }')
  check "p99 of ours $route $p99_ms ms < $goal_p99_ms ms" "$p99_ms < $goal_p99_ms"
done
((goal_met)) && echo "goal met" || echo "goal MISSED"
# Many clients at once: the tail latency and whether any request failed.
for server in ours bare; do
  p99_ms=$(awk -v p="${p99_of[$server /api/health 256]}" 'BEGIN { printf "%.3f", p / 1000 }')
  echo "$server /api/health at 256 connections: p99 $p99_ms ms, ${errors_of[$server /api/health 256]} errors"
done
echo "wrk output per case: $results_dir"

# The engine benchmark, with both servers stopped so that they take no share of the machine.
stop_servers
echo
engine_out=$build_dir/bench-engine.txt
if ! TMPDIR=$work "$engine_bin" all --fills "${BENCH_FILLS:-100000}" --tickers "${BENCH_TICKERS:-300}" \
  --repeat "${BENCH_REPEAT:-3}" --work "$work/engine" 2>&1 | tee "$engine_out"; then
  echo "bench: the engine benchmark failed" >&2
  failed=1
fi
echo "engine benchmark output: $engine_out"

# The Fidelity imports: a generated history into an empty journal and again beside the bare
# insert of its rows, an orders file enriching it, and busy days of one ticker.
echo
fidelity_out=$build_dir/bench-fidelity.txt
if ! TMPDIR=$work "$build_dir/bench/fidelity_bench" all --repeat "${BENCH_REPEAT:-3}" 2>&1 | tee "$fidelity_out"; then
  echo "bench: the Fidelity benchmark failed" >&2
  failed=1
fi
echo "Fidelity benchmark output: $fidelity_out"

# The read routes on the journal the engine benchmark imported.
echo
views_out=$build_dir/bench-views.txt
if [[ -f $work/engine/phases.db ]]; then
  # ROUTE@TIME_GOAL[@MEMORY_GOAL]: the most time the route may take as a multiple of the baseline,
  # and the most its memory may grow as a multiple of its answer.
  # The rows of work proportional to the answer: one ticker and a first page of the list, the list
  # reports (growth bounded whatever the journal), the dashboard and the review queue; then the
  # breakdown reports.
  view_routes=(/api/trades@2@3 "/api/trades?ticker={ticker}@0.01" "/api/trades?limit=50@0.01"
    /api/trades/export.csv@2 /api/dashboard/bootstrap@1@2 "/api/calendar/month?year=2024&month=2@2"
    /api/reports/symbols@0.5@32MB /api/reports/setups@0.5@32MB /api/reports/mistakes@0.5@32MB
    /api/reports/symbols/EBI@2 "/api/review/trades?review_status=all&include_open=true@2@2"
    "/api/review/trades?limit=50@0.01"
    /api/reports/timing@2@32MB /api/reports/holding@2@32MB /api/reports/monthly@2@32MB
    /api/reports/r-distribution@2@32MB /api/reports/mae-mfe@2@32MB /api/reports/adherence@2@32MB
    /api/reports/adherence-by-setup@2@32MB /api/reports/discipline-trend@2@32MB)
  # Candles and rule checks for the excursion and adherence reports.
  sqlite3 "$work/engine/phases.db" <"$(dirname "$0")/report_fixture.sql"
  if ! TMPDIR=$work "$(dirname "$0")/views.sh" "$build_dir" "$work/engine/phases.db" "${view_routes[@]}" 2>&1 |
    tee "$views_out"; then
    echo "bench: the trade-views run failed" >&2
    failed=1
  fi
  echo "trade-views output: $views_out"

  # Many clients reading the whole trade list at once: peak and lasting memory.
  echo
  lists_out=$build_dir/bench-lists.txt
  if ! TMPDIR=$work "$(dirname "$0")/concurrent_lists.sh" "$build_dir" "$work/engine/phases.db" 2>&1 |
    tee "$lists_out"; then
    echo "bench: the concurrent-lists run failed" >&2
    failed=1
  fi
  echo "concurrent-lists output: $lists_out"
  # The screens that aggregate every trade, on a journal the size of a power user's: a statement
  # of BENCH_VIEW_FILLS fills (default 190,000: about 52,000 trades, 206,000 assignments) walked
  # into a journal of its own, then the dashboard, the three list reports, a detail report and
  # the whole review queue beside the same sqlite3 baseline on that journal.
  echo
  power_out=$build_dir/bench-views-power.txt
  mkdir -p "$work/power"
  if "$engine_bin" generate --out "$work/power/statement.csv" --fills "${BENCH_VIEW_FILLS:-190000}" \
    --tickers "${BENCH_TICKERS:-300}" >/dev/null &&
    "$engine_bin" phases --statement "$work/power/statement.csv" --db "$work/power/journal.db" \
      --results "$work/power/phases.tsv" >/dev/null; then
    power_routes=(/api/dashboard/bootstrap@1@2 /api/reports/symbols@0.5@32MB /api/reports/setups@0.5@32MB
      /api/reports/mistakes@0.5@32MB "/api/reports/setups/detail?setup=Unassigned@1"
      "/api/review/trades?review_status=all&include_open=true@2@2")
    if ! TMPDIR=$work "$(dirname "$0")/views.sh" "$build_dir" "$work/power/journal.db" "${power_routes[@]}" 2>&1 |
      tee "$power_out"; then
      echo "bench: the power-user views run failed" >&2
      failed=1
    fi
  else
    echo "bench: the power-user journal could not be built" >&2
    failed=1
  fi
  rm -rf "$work/power"
  echo "power-user views output: $power_out"

  # A backup and a restore of the same journal.
  echo
  backup_out=$build_dir/bench-backup.txt
  if ! TMPDIR=$work "$build_dir/bench/backup_bench" --journal "$work/engine/phases.db" \
    --repeat "${BENCH_REPEAT:-3}" 2>&1 | tee "$backup_out"; then
    echo "bench: the backup run failed" >&2
    failed=1
  fi
  echo "backup run output: $backup_out"
fi

# The sample journal: the load-sample operation timed on an empty journal and over the sample.
echo
sample_out=$build_dir/bench-sample.txt
if ! TMPDIR=${work:-${TMPDIR:-/tmp}} "$build_dir/bench/sample_bench" --repeat "${BENCH_REPEAT:-3}" 2>&1 | tee "$sample_out"; then
  echo "bench: the sample run failed" >&2
  failed=1
fi
echo "sample run output: $sample_out"

# The candle cache: the chart context of one trade and a batched upsert, beside the bare SQLite work.
echo
market_out=$build_dir/bench-market.txt
if ! TMPDIR=${work:-${TMPDIR:-/tmp}} "$build_dir/bench/market_bench" --repeat "${BENCH_REPEAT:-3}" 2>&1 | tee "$market_out"; then
  echo "bench: the market-data run failed" >&2
  failed=1
fi
echo "market-data run output: $market_out"
exit "$failed"
