#!/usr/bin/env bash
# The customers screen in Chromium on a shop with 2,000 customers, one of them with a statement of
# 10,000 payments: choosing that customer -> statement drawn, a keystroke in the list's search ->
# rows drawn, and a payment on account -> new statement drawn (bench/customers_browser.js), on the
# counter PC (1366x768).
#   Usage: bench/customers_browser.sh [build]
set -euo pipefail
build=${1:-build}
here=$(dirname "$(realpath "$0")")
source "$here/common.sh"
start_mercavo "$build/mercavo" "${PORT:-47410}"
db="$data/d/pos.db"
sqlite3 -cmd '.timeout 5000' "$db" <<'SQL'
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO customers (name, document, phone, credit_limit_pesos, balance_pesos)
  SELECT 'CLIENTE ' || i, 'D' || i, printf('300%07d', i), 500000, (i % 7) * 10000 FROM n;
INSERT INTO customers (name, document, phone, credit_limit_pesos, balance_pesos)
  VALUES ('EXTRACTO LARGO', 'DX', '3109999999', 100000000, 90000000);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO customer_payments (customer_id, user_id, method, amount_pesos, note, created_at)
  SELECT (SELECT id FROM customers WHERE document = 'DX'), 1, CASE i % 2 WHEN 0 THEN 'efectivo' ELSE 'transferencia' END,
         1000, CASE WHEN i % 3 = 0 THEN 'abono ' || i END, datetime('2024-01-01', '+' || i || ' hours') FROM n;
SQL
# The browser logs in through the form, where the first password must be changed first.
cookie=$(admin_cookie)
curl -s -o /dev/null -H "Cookie: $cookie" -H 'Content-Type: application/json' \
  -d '{"current":"borde579","new":"clave-banco-2024"}' "$base/api/account/password"
NODE_PATH="$here/../node_modules" node "$here/customers_browser.js" "$base" admin clave-banco-2024
