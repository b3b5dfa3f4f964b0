#!/usr/bin/env bash
# The inventory report on a 10,000-sale and a 1,000,000-sale database (made by mercavo-bench-fill
# when missing, kept in DIR for later runs), over the same probe day: the time of each part on
# both and their ratio.
#   Usage: bench/inventory_reports.sh [build] [DIR]
set -euo pipefail
build=${1:-build}
dir=${2:-/tmp/mercavo-bench}
mkdir -p "$dir"
[ -f "$dir/small.db" ] || "$build/bench/mercavo-bench-fill" "$dir/small.db" --sales 10000 --customer-payments 2000 --closings 50
[ -f "$dir/large.db" ] || "$build/bench/mercavo-bench-fill" "$dir/large.db"
"$build/bench/mercavo-bench-reports" "$dir/small.db" > "$dir/small.txt"
"$build/bench/mercavo-bench-reports" "$dir/large.db" > "$dir/large.txt"
printf "%-24s %12s %12s %7s\n" part "10k sales" "1M sales" ratio
paste "$dir/small.txt" "$dir/large.txt" |
  awk -F'\t' '{ printf "%-24s %9.2f ms %9.2f ms %6.2fx\n", $1, $2, $4, ($2 > 0 ? $4 / $2 : 0) }'
