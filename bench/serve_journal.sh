# Sourced by the HTTP benchmark scripts: serve_journal JOURNAL copies JOURNAL (checkpointed first)
# into $work/data/journal.db, starts $ours_bin on a free loopback port with that data folder and a
# clean environment, and waits for /api/health. Sets `port` and `server_pid`; uses the caller's
# `work`, `ours_bin` and `die`, and leaves stopping the server to the caller's clean-up.
serve_journal() {
  local journal=$1
  mkdir -p "$work/data" "$work/home"
  sqlite3 "$journal" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
  cp "$journal" "$work/data/journal.db"

  port=
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
  done
  (
    for v in $(compgen -e); do
      [[ $v == LW_* || $v == XDG_DATA_HOME ]] && unset "$v"
    done
    export HOME=$work/home LW_DATA_DIR=$work/data
    exec "$ours_bin" --host 127.0.0.1 --port "$port"
  ) >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 150); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/api/health" && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; die "the server exited during start-up"; }
    sleep 0.1
  done
  curl -sf -o /dev/null "http://127.0.0.1:$port/api/health" || die "the server did not start"
}
