#!/usr/bin/env bash
# The counter while the database is busy: another connection (another program, a long write)
# holds SQLite's write lock for 5 seconds and a save in Mercavo waits for it; meanwhile wrk sends
# GET /api/session (logged in) and GET /static/app.js (answered 304) over 50 keep-alive
# connections.
#   Usage: bench/write_lock_load.sh [build/mercavo]
set -euo pipefail
source "$(dirname "$0")/common.sh"
start_mercavo "${1:-build/mercavo}" "${PORT:-47300}"
cookie=$(admin_cookie)
etag=$(curl -s -D - -o /dev/null "$base/static/app.js" | sed -n 's/^ETag: \(.*\)\r$/\1/p')

# Holds the write lock for 5 seconds from another connection.
hold_lock() {
  rm -f "$data/locked"
  python3 - "$data/d/pos.db" "$data/locked" <<'PY' &
import pathlib, sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)
c.execute("BEGIN IMMEDIATE")
c.execute("INSERT INTO audit_log (user_id, action, detail) VALUES (1, 'bench', 'lock')")
pathlib.Path(sys.argv[2]).touch()
time.sleep(5)
c.execute("ROLLBACK")
PY
  lock_pid=$!
  until [ -e "$data/locked" ]; do sleep 0.02; done
  # A write of Mercavo's own that has to wait for that lock.
  curl -s -o /dev/null -H "Cookie: $cookie" -H 'Content-Type: application/json' \
    -d '{"help_enabled":true}' "$base/api/settings/help" &
  sleep 0.1
}

for what in "GET /api/session|-H Cookie: $cookie|$base/api/session" \
            "GET /static/app.js (304)|-H If-None-Match: $etag|$base/static/app.js"; do
  IFS='|' read -r label header url <<<"$what"
  hold_lock
  echo "--- $label while another connection holds the write lock"
  wrk -t2 -c50 -d4s --latency --timeout 10s -H "${header#-H }" "$url" | grep -E "Requests/sec|99%|Non-2xx|timeout"
  wait "$lock_pid"
done
echo "resident memory: $(resident_memory)"
