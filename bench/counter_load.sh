#!/usr/bin/env bash
# The counter on a shop with 20,000 products and 2,000 customers (mercavo-bench-fill, 20,000 sales):
# the product and customer lists as the 10-second refresh asks for them (full answer, gzipped
# answer, and the 304 of an unchanged list: median and 95th percentile of the time to answer on
# loopback), the static scripts gzipped, then the sales screen in Chromium (bench/counter_browser.js:
# scan -> line and keystroke -> search list, on the counter PC and with the CPU throttled 4x).
#   Usage: bench/counter_load.sh [build]
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(dirname "$(realpath "$0")")
port=${PORT:-47400}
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
"$build/bench/mercavo-bench-fill" "$work/d/pos.db" --products 20000 --customers 2000 --sales 20000 \
  --customer-payments 2000 --closings 50 >/dev/null
sql "$work/d/pos.db" "UPDATE users SET password_hash = ?, must_change_password = 0 WHERE username = 'admin'" "$hash" >/dev/null
start "$work/d"
cookie=$(curl -s -o /dev/null -D - -d 'username=admin&password=borde579' "$base/login" |
  sed -n 's/^Set-Cookie: \(pos_session=[0-9a-f]*\).*/\1/p')

# p50 and p95 in ms of N answers; prints "status bytes p50 p95".
measure() {  # n, path, extra curl args...
  local n=$1 path=$2
  shift 2
  local times=() out code size
  for ((i = 0; i < n; i++)); do
    out=$(curl -s -o "$work/body" -w '%{http_code} %{size_download} %{time_starttransfer}' -H "Cookie: $cookie" "$@" "$base$path")
    read -r code size t <<<"$out"
    times+=("$t")
  done
  printf '%s %s ' "$code" "$size"
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$n" '{ a[NR] = $1 } END { printf "%.2f %.2f\n", a[int((n + 1) / 2)] * 1000, a[int(n * 0.95 + 0.999)] * 1000 }'
}

printf "%-34s %6s %10s %9s %9s\n" answer status bytes "p50 ms" "p95 ms"
for list in products customers; do
  read -r code size p50 p95 <<<"$(measure 20 "/api/$list")"
  printf "%-34s %6s %10s %9s %9s\n" "/api/$list full" "$code" "$size" "$p50" "$p95"
  read -r code size p50 p95 <<<"$(measure 20 "/api/$list" -H 'Accept-Encoding: gzip')"
  printf "%-34s %6s %10s %9s %9s\n" "/api/$list gzip" "$code" "$size" "$p50" "$p95"
  etag=$(curl -s -o /dev/null -D - -H "Cookie: $cookie" "$base/api/$list" | sed -n 's/^ETag: \(.*\)\r$/\1/Ip')
  read -r code size p50 p95 <<<"$(measure 200 "/api/$list" -H "If-None-Match: $etag" -H 'Accept-Encoding: gzip')"
  printf "%-34s %6s %10s %9s %9s\n" "/api/$list unchanged (304)" "$code" "$size" "$p50" "$p95"
done
for file in zxing.min.js app.js; do
  read -r code size p50 p95 <<<"$(measure 5 "/static/$file")"
  printf "%-34s %6s %10s %9s %9s\n" "/static/$file" "$code" "$size" "$p50" "$p95"
  read -r code size p50 p95 <<<"$(measure 5 "/static/$file" -H 'Accept-Encoding: gzip')"
  printf "%-34s %6s %10s %9s %9s\n" "/static/$file gzip" "$code" "$size" "$p50" "$p95"
done

# The browser logs in through the form, where the first password must be changed first.
curl -s -o /dev/null -H "Cookie: $cookie" -H 'Content-Type: application/json' \
  -d '{"current":"borde579","new":"clave-banco-2024"}' "$base/api/account/password"
echo
NODE_PATH="$here/../node_modules" node "$here/counter_browser.js" "$base" admin clave-banco-2024
