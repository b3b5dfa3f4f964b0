#!/usr/bin/env bash
# A copy of the 1,000,000-sale database (bench/inventory_reports.sh makes it) while the counter
# works: the copy's time and size, then /api/session latency and the sales rate (wrk, 8 keep-alive
# clients, 10 s each) without a copy and while one runs. The database is copied into a temporary
# data folder (the original is left alone); its administrator gets the password borde579.
# Then the download of the copy (time, rate, the server's memory after it).
#   Usage: bench/backup_load.sh [build] [DIR]
set -euo pipefail
build=${1:-build}
dir=$(realpath "${2:-/tmp/mercavo-bench}")
[ -f "$dir/large.db" ] || { echo "missing $dir/large.db (run bench/inventory_reports.sh first)"; exit 1; }
source "$(dirname "$0")/common.sh"
echo "database: $(du -h "$dir/large.db" | cut -f1), $(sqlite3 "$dir/large.db" 'SELECT COUNT(*) FROM sales') sales"
# No copy of today yet: the day's copy runs at start, and start_mercavo_copy waits for it.
start_mercavo_copy "$build/mercavo" "${PORT:-47320}" "$dir/large.db"
grep "Respaldo" "$data/log"
ls -l "$data/d/respaldos"
cookie=$(admin_cookie)
json() { curl -s -H "Cookie: $cookie" -H 'Content-Type: application/json' "$@"; }

# 200 products with ample stock and an open shift for the sales.
json -d '{"opening_cash":100000}' "$base/api/accounting/open" >/dev/null
node -e 'const rows = [];
  for (let i = 1; i <= 200; i++)
    rows.push({barcode: String(770000 + i), name: "RESPALDO BENCH " + i, category: "", supplier: "", stock: 100000000,
               min_stock: 0, purchase: 1000 + i, sale: 1500 + i, active: true});
  process.stdout.write(JSON.stringify({mode: "upsert", rows}));' > "$data/products.json"
json --data-binary "@$data/products.json" "$base/api/inventory/import" >/dev/null
ids=$(sqlite3 "$data/d/pos.db" "SELECT group_concat(id) FROM products WHERE name LIKE 'RESPALDO BENCH %'")
cat > "$data/sale.lua" <<LUA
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
  wrk -t2 -c8 -d10s --latency -s "$data/sale.lua" "$base" |
    awk '/ 50%/ {p50=$2} / 99%/ {p99=$2} /Requests\/sec/ {rps=$2} /Non-2xx/ {bad=$4} END {printf "%s sales/s, p50 %s, p99 %s, non-2xx %s\n", rps, p50, p99, bad+0}'
}

measure "without a copy"
before=$(grep -c "Respaldo verificado" "$data/log")
json -X POST "$base/api/backups" >/dev/null
sleep 0.5
measure "while a copy runs"
running=$(json "$base/api/backups" | python3 -c 'import json, sys; print(json.load(sys.stdin)["running"])')
echo "copy still running after both measurements: $running"
until [ "$(grep -c "Respaldo verificado\|Respaldo fallido" "$data/log")" -gt "$before" ]; do sleep 0.5; done
grep "Respaldo" "$data/log" | tail -3
name=$(ls "$data/d/respaldos" | grep '^pos-.*\.db$' | tail -1)
size=$(stat -c %s "$data/d/respaldos/$name")
echo -n "download of $name ($size bytes): "
curl -s -o /dev/null -w '%{http_code} in %{time_total} s, %{speed_download} bytes/s\n' -H "Cookie: $cookie" \
  "$base/api/backups/download?name=$name"
echo "server resident memory after the download: $(resident_memory)"
echo "rotation at most 14 daily + 12 monthly copies: $(python3 -c "print(f'{26 * $size / 1e9:.1f} GB')") for copies of this size"
