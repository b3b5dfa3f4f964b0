#!/usr/bin/env bash
# Load on GET /api/startup/status: requests/s and latency with wrk over 50 keep-alive connections,
# resident memory idle and under load, and the time from process start to "Base de datos lista."
# on a fresh data folder.   Usage: bench/startup_status_load.sh [build/mercavo]
set -euo pipefail
bin=$(realpath "${1:-build/mercavo}")
data=$(mktemp -d)
port=${PORT:-47100}
log=$data/log.txt
trap 'kill $pid 2>/dev/null || true; rm -rf "$data"' EXIT

start=$(date +%s%N)
MERCAVO_DISABLE_UPDATES=1 "$bin" -data "$data/d" -desktop=false -host 127.0.0.1 -port "$port" 2>"$log" &
pid=$!
until grep -q "Base de datos lista." "$log" 2>/dev/null; do sleep 0.005; done
ready=$(date +%s%N)
echo "start to 'Base de datos lista.': $(( (ready - start) / 1000000 )) ms"

sleep 1
echo "resident memory idle: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
wrk -t2 -c50 -d10s --latency "http://127.0.0.1:$port/api/startup/status" > "$data/wrk.txt" &
wrk_pid=$!
sleep 5
echo "resident memory under load: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
wait $wrk_pid
grep -E "Requests/sec|99%|Latency " "$data/wrk.txt"
