#!/usr/bin/env bash
# The customer statement (one customer with 10,000 movements) and the receivables summary on a
# 10,000-sale and a 1,000,000-sale database (made by mercavo-bench-fill when missing, kept in DIR
# for later runs, shared with inventory_reports.sh): the time of each on both and their ratio.
#   Usage: bench/customer_reports.sh [build] [DIR]
set -euo pipefail
build=${1:-build}
dir=${2:-/tmp/mercavo-bench}
mkdir -p "$dir"
[ -f "$dir/small.db" ] || "$build/bench/mercavo-bench-fill" "$dir/small.db" --sales 10000 --customer-payments 2000 --closings 50
[ -f "$dir/large.db" ] || "$build/bench/mercavo-bench-fill" "$dir/large.db"
"$build/bench/mercavo-bench-customers" "$dir/small.db" > "$dir/customers-small.txt"
"$build/bench/mercavo-bench-customers" "$dir/large.db" > "$dir/customers-large.txt"
printf "%-24s %12s %12s %7s\n" query "10k sales" "1M sales" ratio
paste "$dir/customers-small.txt" "$dir/customers-large.txt" |
  awk -F'\t' '{ printf "%-24s %9.2f ms %9.2f ms %6.2fx\n", $1, $2, $4, ($2 > 0 ? $4 / $2 : 0) }'
