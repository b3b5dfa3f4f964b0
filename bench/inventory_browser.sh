#!/usr/bin/env bash
# The inventory catalogue at 20,000 products (mercavo-bench-fill) in Chromium: every keystroke in the
# search and every change of a filter redraws the table (bench/inventory_browser.js measures it from
# the key or change event to the next frame, on the counter PC and with the CPU throttled 4x).
#   Usage: bench/inventory_browser.sh [build]
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(dirname "$(realpath "$0")")
port=${PORT:-47500}
base="http://127.0.0.1:$port"
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start() {  # data folder
  MERCAVO_DISABLE_UPDATES=1 "$build/mercavo" -data "$1" -desktop=false -host 127.0.0.1 -port "$port" 2>"$work/log" &
  pid=$!
  until grep -q "Base de datos lista." "$work/log" 2>/dev/null; do sleep 0.05; done
  sleep 3.2  # the start-up page's minimum display
}
stop() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""; }
sql() { /usr/bin/python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); r = c.execute(sys.argv[2], sys.argv[3:]).fetchone(); c.commit(); print(r[0] if r else "")' "$@"; }

# The password hash a new installation gives its administrator.
start "$work/fresh"
stop
hash=$(sql "$work/fresh/pos.db" "SELECT password_hash FROM users WHERE username = 'admin'")

mkdir -p "$work/d"
"$build/bench/mercavo-bench-fill" "$work/d/pos.db" --products 20000 --customers 10 --sales 2000 --customer-payments 10 --closings 5 >/dev/null
sql "$work/d/pos.db" "UPDATE users SET password_hash = ?, must_change_password = 0 WHERE username = 'admin'" "$hash" >/dev/null
start "$work/d"
cookie=$(curl -s -o /dev/null -D - -d 'username=admin&password=borde579' "$base/login" |
  sed -n 's/^Set-Cookie: \(pos_session=[0-9a-f]*\).*/\1/p')
# The browser logs in through the form, where the first password must be changed first.
curl -s -o /dev/null -H "Cookie: $cookie" -H 'Content-Type: application/json' \
  -d '{"current":"borde579","new":"clave-banco-2024"}' "$base/api/account/password"
NODE_PATH="$here/../node_modules" node "$here/inventory_browser.js" "$base" admin clave-banco-2024
