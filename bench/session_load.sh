#!/usr/bin/env bash
# Load on the logged-in endpoints: GET /api/session with a session cookie and GET /static/app.js
# answered 304, each with wrk over 50 keep-alive connections; the latency of one login (bcrypt
# cost 10); resident memory before and after 1,000 logins.
#   Usage: bench/session_load.sh [build/mercavo]
set -euo pipefail
source "$(dirname "$0")/common.sh"
start_mercavo "${1:-build/mercavo}" "${PORT:-47200}"
cookie=$(admin_cookie)
echo "one login: $(curl -s -o /dev/null -w '%{time_total}' -d 'username=admin&password=borde579' "$base/login") s"

echo "--- GET /api/session (logged in)"
wrk -t2 -c50 -d10s --latency -H "Cookie: $cookie" "$base/api/session" | grep -E "Requests/sec|99%"

etag=$(curl -s -D - -o /dev/null "$base/static/app.js" | sed -n 's/^ETag: \(.*\)\r$/\1/p')
echo "--- GET /static/app.js answered 304"
wrk -t2 -c50 -d10s --latency -H "If-None-Match: $etag" "$base/static/app.js" | grep -E "Requests/sec|99%|Non-2xx"

echo "resident memory before 1,000 logins: $(resident_memory)"
start=$(date +%s%N)
seq 1000 | xargs -P 2 -I{} curl -s -o /dev/null -d 'username=admin&password=borde579' "$base/login"
end=$(date +%s%N)
echo "1,000 logins in $(( (end - start) / 1000000 )) ms (2 at a time)"
echo "resident memory after 1,000 logins: $(resident_memory)"
