# Shared by the load scripts: start Mercavo on a fresh data folder in the background and wait until
# the start-up page lets logins through. Sets bin, data, pid, base; removes everything on exit.
#   Usage (after `set -euo pipefail`): source bench/common.sh; start_mercavo BINARY PORT
start_mercavo() {
  bin=$(realpath "$1")
  data=$(mktemp -d)
  base="http://127.0.0.1:$2"
  trap 'kill $pid 2>/dev/null || true; rm -rf "$data"' EXIT
  MERCAVO_DISABLE_UPDATES=1 "$bin" -data "$data/d" -desktop=false -host 127.0.0.1 -port "$2" 2>"$data/log" &
  pid=$!
  until grep -q "Base de datos lista." "$data/log" 2>/dev/null; do sleep 0.05; done
  wait_for_day_copy "$data/log"
  sleep 3.2  # the start-up page's minimum display
}

# The Cookie header value of a fresh administrator session.
admin_cookie() {
  curl -s -o /dev/null -D - -d 'username=admin&password=borde579' "$base/login" |
    sed -n 's/^Set-Cookie: \(pos_session=[0-9a-f]*\).*/\1/p'
}

resident_memory() { awk '/VmRSS/ {print $2, $3}' "/proc/$pid/status"; }

# Start Mercavo on a copy of an existing pos.db (its -wal and -shm too, if any), left untouched:
# the copy's administrator gets the password a new installation has (borde579) and no forced
# change. Sets bin, data, pid, base; removes everything on exit.
#   Usage: start_mercavo_copy BINARY PORT DATABASE
start_mercavo_copy() {
  bin=$(realpath "$1")
  data=$(mktemp -d)
  base="http://127.0.0.1:$2"
  trap 'kill $pid 2>/dev/null || true; rm -rf "$data"' EXIT
  MERCAVO_DISABLE_UPDATES=1 "$bin" -data "$data/fresh" -desktop=false -host 127.0.0.1 -port "$2" 2>"$data/log" &
  pid=$!
  until grep -q "Base de datos lista." "$data/log" 2>/dev/null; do sleep 0.05; done
  kill $pid; wait $pid 2>/dev/null || true
  local hash
  hash=$(sqlite3 "$data/fresh/pos.db" "SELECT password_hash FROM users WHERE username = 'admin'")
  mkdir -p "$data/d"
  for ext in "" -wal -shm; do [ -f "$3$ext" ] && cp "$3$ext" "$data/d/pos.db$ext"; done
  sqlite3 "$data/d/pos.db" "UPDATE users SET password_hash = '$hash', must_change_password = 0 WHERE username = 'admin'"
  MERCAVO_DISABLE_UPDATES=1 "$bin" -data "$data/d" -desktop=false -host 127.0.0.1 -port "$2" 2>"$data/log" &
  pid=$!
  until grep -q "Base de datos lista." "$data/log" 2>/dev/null; do sleep 0.05; done
  wait_for_day_copy "$data/log"
  sleep 3.2  # the start-up page's minimum display
}

# The day's copy of the database starts with Mercavo; measurements wait for it (about a minute on
# the 1,000,000-sale database, milliseconds on a fresh one).
wait_for_day_copy() {
  until grep -q "Respaldo verificado\|Respaldo fallido" "$1" 2>/dev/null; do sleep 0.1; done
}
