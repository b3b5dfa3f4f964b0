#!/usr/bin/env bash
# A copy of the 1,000,000-sale database (bench/inventory_reports.sh makes it) while the counter
# works: the copy's time and size, then /api/session latency and the sales rate (wrk, 8 keep-alive
# clients, 10 s each) without a copy and while one runs. The database is copied into a temporary
# data folder (the original is left alone); its administrator gets the password borde579.
# Then the download of the copy (time, rate, the server's memory after it).
#   Usage: bench/backup_load.sh [build] [DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
dir=$(realpath "${2:-/tmp/mercavo-bench}")
port=${PORT:-47320}
base="http://127.0.0.1:$port"
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
[ -f "$dir/large.db" ] || { echo "missing $dir/large.db (run bench/inventory_reports.sh first)"; exit 1; }

sql() { python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); r = c.execute(sys.argv[2], sys.argv[3:]).fetchone(); c.commit(); print(r[0] if r else "")' "$@"; }
start() {
  MERCAVO_DISABLE_UPDATES=1 "$build/mercavo" -data "$1" -desktop=false -host 127.0.0.1 -port "$port" 2>>"$work/log" &
  pid=$!
  until grep -q "Base de datos lista." "$work/log" 2>/dev/null; do sleep 0.05; done
  sleep 3.2  # the start-up page's minimum display
}

# The password hash a new installation gives its administrator.
start "$work/fresh"
kill "$pid"; wait "$pid" 2>/dev/null || true
hash=$(sql "$work/fresh/pos.db" "SELECT password_hash FROM users WHERE username = 'admin'")
: > "$work/log"

mkdir -p "$work/d"
cp "$dir/large.db" "$work/d/pos.db"
[ -f "$dir/large.db-wal" ] && cp "$dir/large.db-wal" "$work/d/pos.db-wal"
sql "$work/d/pos.db" "UPDATE users SET password_hash = ?, must_change_password = 0 WHERE username = 'admin'" "$hash" >/dev/null
echo "database: $(du -h "$work/d/pos.db" | cut -f1), $(sql "$work/d/pos.db" 'SELECT COUNT(*) FROM sales') sales"

start "$work/d"  # no copy of today yet: the day's copy starts now
cookie=$(curl -s -o /dev/null -D - -d 'username=admin&password=borde579' "$base/login" |
  sed -n 's/^Set-Cookie: \(pos_session=[0-9a-f]*\).*/\1/p')
json() { curl -s -H "Cookie: $cookie" -H 'Content-Type: application/json' "$@"; }
until grep -q "Respaldo verificado\|Respaldo fallido" "$work/log"; do sleep 0.5; done
grep "Respaldo" "$work/log"
ls -l "$work/d/respaldos"

# 200 products with ample stock and an open shift for the sales.
json -d '{"opening_cash":100000}' "$base/api/accounting/open" >/dev/null
node -e 'const rows = [];
  for (let i = 1; i <= 200; i++)
    rows.push({barcode: String(770000 + i), name: "RESPALDO BENCH " + i, category: "", supplier: "", stock: 100000000,
               min_stock: 0, purchase: 1000 + i, sale: 1500 + i, active: true});
  process.stdout.write(JSON.stringify({mode: "upsert", rows}));' > "$work/products.json"
json --data-binary "@$work/products.json" "$base/api/inventory/import" >/dev/null
ids=$(sql "$work/d/pos.db" "SELECT group_concat(id) FROM products WHERE name LIKE 'RESPALDO BENCH %'")
cat > "$work/sale.lua" <<LUA
local ids = {$ids}
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Cookie"] = "$cookie"
request = function()
  local items = {}
  for i = 1, 5 do items[i] = string.format('{"product_id":%d,"quantity":1}', ids[math.random(#ids)]) end
  return wrk.format(nil, "/api/sales", nil,
    '{"items":[' .. table.concat(items, ",") .. '],"payments":[{"method":"efectivo","pesos":100000}]}')
end
LUA

measure() {
  echo "--- $1"
  echo -n "GET /api/session: "
  wrk -t2 -c8 -d10s --latency -H "Cookie: $cookie" "$base/api/session" |
    awk '/ 50%/ {p50=$2} / 99%/ {p99=$2} /Requests\/sec/ {rps=$2} END {printf "p50 %s, p99 %s, %s req/s\n", p50, p99, rps}'
  echo -n "POST /api/sales (5 lines, cash): "
  wrk -t2 -c8 -d10s --latency -s "$work/sale.lua" "$base" |
    awk '/ 50%/ {p50=$2} / 99%/ {p99=$2} /Requests\/sec/ {rps=$2} /Non-2xx/ {bad=$4} END {printf "%s sales/s, p50 %s, p99 %s, non-2xx %s\n", rps, p50, p99, bad+0}'
}

measure "without a copy"
before=$(grep -c "Respaldo verificado" "$work/log")
json -X POST "$base/api/backups" >/dev/null
sleep 0.5
measure "while a copy runs"
running=$(json "$base/api/backups" | python3 -c 'import json, sys; print(json.load(sys.stdin)["running"])')
echo "copy still running after both measurements: $running"
until [ "$(grep -c "Respaldo verificado\|Respaldo fallido" "$work/log")" -gt "$before" ]; do sleep 0.5; done
grep "Respaldo" "$work/log" | tail -3
name=$(ls "$work/d/respaldos" | grep '^pos-.*\.db$' | tail -1)
size=$(stat -c %s "$work/d/respaldos/$name")
echo -n "download of $name ($size bytes): "
curl -s -o /dev/null -w '%{http_code} in %{time_total} s, %{speed_download} bytes/s\n' -H "Cookie: $cookie" \
  "$base/api/backups/download?name=$name"
echo "server resident memory after the download: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
echo "rotation at most 14 daily + 12 monthly copies: $(python3 -c "print(f'{26 * $size / 1e9:.1f} GB')") for copies of this size"
