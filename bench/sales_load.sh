#!/usr/bin/env bash
# Sales through HTTP: 8 keep-alive clients (wrk) each charging 5-line cash sales as fast as they
# are answered, for 15 s, on 200 products with ample stock; then, on a copy of the same database,
# the same rows written straight through SQLite (mercavo-bench-raw-sales). Prints both rates, their
# ratio, the sale latency and the server's resident memory.
#   Usage: bench/sales_load.sh [build]
set -euo pipefail
build=${1:-build}
source "$(dirname "$0")/common.sh"
start_mercavo "$build/mercavo" "${PORT:-47250}"
cookie=$(admin_cookie)
json() { curl -s -H "Cookie: $cookie" -H 'Content-Type: application/json' "$@"; }

json -d '{"opening_cash":100000}' "$base/api/accounting/open" >/dev/null
node -e 'const rows = [];
  for (let i = 1; i <= 200; i++)
    rows.push({barcode: String(880000 + i), name: "PRODUCTO " + i, category: "", supplier: "", stock: 100000000,
               min_stock: 0, purchase: 1000 + i, sale: 1500 + i, active: true});
  process.stdout.write(JSON.stringify({mode: "upsert", rows}));' > "$data/products.json"
json --data-binary "@$data/products.json" "$base/api/inventory/import" >/dev/null
json "$base/api/products" | node -e 'let s = ""; process.stdin.on("data", d => s += d).on("end", () =>
  process.stdout.write(JSON.parse(s).map(p => p.id).join(",")));' > "$data/ids"

cat > "$data/sale.lua" <<LUA
local ids = {$(cat "$data/ids")}
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Cookie"] = "$cookie"
request = function()
  local items = {}
  for i = 1, 5 do
    items[i] = string.format('{"product_id":%d,"quantity":1}', ids[math.random(#ids)])
  end
  return wrk.format(nil, "/api/sales", nil,
    '{"items":[' .. table.concat(items, ",") .. '],"payments":[{"method":"efectivo","pesos":100000}]}')
end
LUA
echo "resident memory before: $(resident_memory)"
echo "--- POST /api/sales, 5 lines, cash, 8 keep-alive clients, 15 s"
wrk -t2 -c8 -d15s --latency -s "$data/sale.lua" "$base" | tee "$data/wrk.txt" | grep -E "Requests/sec|50%|90%|99%|Non-2xx|requests in"
echo "resident memory after: $(resident_memory)"
http_rate=$(awk '/Requests\/sec/ {print $2}' "$data/wrk.txt")

kill "$pid"; wait "$pid" 2>/dev/null || true
cp "$data/d/pos.db" "$data/raw.db"
raw=$("$build/bench/mercavo-bench-raw-sales" "$data/raw.db" 15)
echo "$raw"
raw_rate=$(echo "$raw" | sed -n 's/.*= \([0-9.]*\) sales\/s/\1/p')
awk -v h="$http_rate" -v r="$raw_rate" 'BEGIN { printf "HTTP / raw SQLite: %.0f%%\n", 100 * h / r }'
