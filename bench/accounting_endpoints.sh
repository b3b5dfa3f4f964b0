#!/usr/bin/env bash
# The accounting endpoints through HTTP on the 10,000-sale and the 1,000,000-sale databases of
# inventory_reports.sh (over its probe day 2025-06-02, and the probe customer of
# customer_reports.sh): the median of 5 answers per endpoint on each, their ratio, and the median of three
# real closes of a fresh shift. Each database is moved into a temporary data folder for the run and
# moved back; its administrator gets the password borde579 and no forced change.
#   Usage: bench/accounting_endpoints.sh [build] [DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
dir=$(realpath "${2:-/tmp/mercavo-bench}")
port=${PORT:-47300}
base="http://127.0.0.1:$port"
work=$(mktemp -d)
pid=""
moved=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  if [ -n "$moved" ]; then
    for ext in "" -wal -shm; do [ -f "$work/d/pos.db$ext" ] && mv "$work/d/pos.db$ext" "$dir/$moved.db$ext"; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

start() {  # data folder
  MERCAVO_DISABLE_UPDATES=1 "$build/mercavo" -data "$1" -desktop=false -host 127.0.0.1 -port "$port" 2>"$work/log" &
  pid=$!
  until grep -q "Base de datos lista." "$work/log" 2>/dev/null; do sleep 0.05; done
  # The day's copy starts with Mercavo: measure after it.
  until grep -q "Respaldo verificado\|Respaldo fallido" "$work/log" 2>/dev/null; do sleep 0.1; done
  sleep 3.2  # the start-up page's minimum display
}
stop() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""; }
sql() { /usr/bin/python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); r = c.execute(sys.argv[2], sys.argv[3:]).fetchone(); c.commit(); print(r[0] if r else "")' "$@"; }

# The password hash a new installation gives its administrator.
start "$work/fresh"
stop
hash=$(sql "$work/fresh/pos.db" "SELECT password_hash FROM users WHERE username = 'admin'")

day=2025-06-02
endpoints=(
  "sales of a date|/api/accounting/sales?date=$day"
  "period|/api/accounting/period?from=$day&to=$day"
  "products sold|/api/accounting/products?from=$day&to=$day"
  "sales by category|/api/accounting/categories?from=$day&to=$day"
  "dashboard summary|/api/summary"
  "close screen (day)|/api/accounting/close"
  "pending shifts|/api/accounting/pending"
  "closings of a month|/api/accounting/closings?from=2025-06-01&to=2025-06-30"
  "discrepancies (month)|/api/accounting/discrepancies?from=2025-06-01&to=2025-06-30"
  "receivables summary|/api/customers/summary"
  "customer statement|/api/customers/detail?id=PROBE"
)

for name in small large; do
  [ -f "$dir/$name.db" ] || { echo "missing $dir/$name.db (run inventory_reports.sh and customer_reports.sh first)"; exit 1; }
  mkdir -p "$work/d"
  for ext in "" -wal -shm; do [ -f "$dir/$name.db$ext" ] && mv "$dir/$name.db$ext" "$work/d/pos.db$ext"; done
  moved=$name
  sql "$work/d/pos.db" "UPDATE users SET password_hash = ?, must_change_password = 0 WHERE username = 'admin'" "$hash" >/dev/null
  probe=$(sql "$work/d/pos.db" "SELECT id FROM customers WHERE name = 'CLIENTE SONDA'")
  start "$work/d"
  cookie=$(curl -s -o /dev/null -D - -d 'username=admin&password=borde579' "$base/login" |
    sed -n 's/^Set-Cookie: \(pos_session=[0-9a-f]*\).*/\1/p')
  : > "$work/$name.txt"
  for entry in "${endpoints[@]}"; do
    label=${entry%%|*}
    path=${entry#*|}
    path=${path/PROBE/$probe}
    times=()
    for run in 1 2 3 4 5; do
      out=$(curl -s -o "$work/body" -w '%{http_code} %{time_total}' -H "Cookie: $cookie" "$base$path")
      [ "${out%% *}" = 200 ] || { echo "$label: HTTP ${out%% *}: $(head -c 200 "$work/body")"; exit 1; }
      times+=("${out#* }")
    done
    median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
    awk -v l="$label" -v t="$median" 'BEGIN { printf "%s\t%.2f\n", l, t * 1000 }' >> "$work/$name.txt"
  done
  # Real closes: three fresh shifts of the administrator, each closed at once; the median.
  times=()
  for run in 1 2 3; do
    curl -s -H "Cookie: $cookie" -d '{"opening_cash":100000}' "$base/api/accounting/open" > "$work/open"
    out=$(curl -s -o "$work/body" -w '%{http_code} %{time_total}' -H "Cookie: $cookie" \
      -d '{"counted_cash":100000,"counted_transfer":0,"counted_card":0}' "$base/api/accounting/close")
    [ "${out%% *}" = 200 ] || { echo "close: HTTP ${out%% *}: $(cat "$work/body") (open: $(cat "$work/open"))"; exit 1; }
    times+=("${out#* }")
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)
  awk -v t="$median" 'BEGIN { printf "record a close\t%.2f\n", t * 1000 }' >> "$work/$name.txt"
  stop
  for ext in "" -wal -shm; do [ -f "$work/d/pos.db$ext" ] && mv "$work/d/pos.db$ext" "$dir/$name.db$ext"; done
  moved=""
  rm -rf "$work/d"
done

printf "%-26s %12s %12s %7s\n" endpoint "10k sales" "1M sales" ratio
paste "$work/small.txt" "$work/large.txt" |
  awk -F'\t' '{ printf "%-26s %9.2f ms %9.2f ms %6.2fx\n", $1, $2, $4, ($2 > 0 ? $4 / $2 : 0) }'
