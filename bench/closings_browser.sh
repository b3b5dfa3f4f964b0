#!/usr/bin/env bash
# The six report panels of "Cuadre de caja" in Chromium on a copy of the 1,000,000-sale database
# (mercavo-bench-fill, default size: four years ending 2024-12-31): each opened on a month-long range
# (a single busy day for the sales of a date), timed from the click on its menu card to the table
# drawn (bench/closings_browser.js; the server's answer and the page's drawing reported apart).
#   Usage: bench/closings_browser.sh [build] [DATABASE] [FROM] [TO]
set -euo pipefail
build=$(realpath "${1:-build}")
db=$(realpath "${2:-/tmp/mercavo-bench/large.db}")
from=${3:-2024-06-01}
to=${4:-2024-06-30}
here=$(dirname "$(realpath "$0")")
[ -f "$db" ] || { echo "missing $db (build/bench/mercavo-bench-fill $db)"; exit 1; }
source "$here/common.sh"
start_mercavo_copy "$build/mercavo" "${PORT:-47600}" "$db"
# The browser logs in through the form, where the first password must be changed first.
cookie=$(admin_cookie)
curl -s -o /dev/null -H "Cookie: $cookie" -H 'Content-Type: application/json' \
  -d '{"current":"borde579","new":"clave-banco-2024"}' "$base/api/account/password"
NODE_PATH="$here/../node_modules" node "$here/closings_browser.js" "$base" admin clave-banco-2024 "$from" "$to"
