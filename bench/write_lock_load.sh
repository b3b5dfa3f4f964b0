#!/usr/bin/env bash
# The counter while the database is busy: another connection (another program, a long write)
# holds SQLite's write lock for 5 seconds; meanwhile wrk sends GET /api/session (logged in) and
# GET /static/app.js (answered 304) over 50 keep-alive connections for those 5 seconds.
#   Usage: bench/write_lock_load.sh [build/mercavo]
set -euo pipefail
source "$(dirname "$0")/common.sh"
start_mercavo "${1:-build/mercavo}" "${PORT:-47300}"
cookie=$(admin_cookie)
etag=$(curl -s -D - -o /dev/null "$base/static/app.js" | sed -n 's/^ETag: \(.*\)\r$/\1/p')

# Holds the write lock for 5 seconds from another connection.
hold_lock() {
  python3 - "$data/d/pos.db" <<'PY' &
import sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)
c.execute("BEGIN IMMEDIATE")
c.execute("INSERT INTO audit_log (user_id, action, detail) VALUES (1, 'bench', 'lock')")
time.sleep(5)
c.execute("ROLLBACK")
PY
  sleep 0.3
}

for what in "GET /api/session|-H Cookie: $cookie|$base/api/session" \
            "GET /static/app.js (304)|-H If-None-Match: $etag|$base/static/app.js"; do
  IFS='|' read -r label header url <<<"$what"
  hold_lock
  echo "--- $label while another connection holds the write lock"
  wrk -t2 -c50 -d4.5s --latency --timeout 10s -H "${header#-H }" "$url" | grep -E "Requests/sec|99%|Non-2xx|timeout"
  wait
done
echo "resident memory: $(resident_memory)"
