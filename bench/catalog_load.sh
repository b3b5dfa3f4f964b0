#!/usr/bin/env bash
# The catalogue at shop scale: a 20,000-row CSV uploaded for preview and applied (created), then
# applied again (all updated); the product list of 10,000 rows through HTTP. Prints times, the
# answer sizes and the server's resident and peak memory.
#   Usage: bench/catalog_load.sh [build/mercavo]
set -euo pipefail
source "$(dirname "$0")/common.sh"
start_mercavo "${1:-build/mercavo}" "${PORT:-47210}"
cookie=$(admin_cookie)
work="$data/bench"
mkdir -p "$work"

# 20,000 rows as Spanish Excel saves them: semicolons, CRLF.
awk 'BEGIN {
  printf "Codigo;Producto;Categoria;Proveedor;Cantidad;Cantidad minima;Costo compra;Precio venta;Estado\r\n";
  for (i = 1; i <= 20000; i++)
    printf "77%08d;PRODUCTO %d;CATEGORIA %d;PROVEEDOR %d;%d;5;%d;%d;Activo\r\n", i, i, i % 25, i % 40, i % 90, 1000 + i, 1600 + i;
}' > "$work/catalogo.csv"
echo "file: $(stat -c %s "$work/catalogo.csv") bytes, 20,000 rows"
echo "resident memory before: $(resident_memory)"

post() {  # path, body file, output file → "seconds bytes"
  curl -s -o "$3" -w '%{time_total} s, answer %{size_download} bytes, status %{http_code}' -H "Cookie: $cookie" \
    -H 'Content-Type: application/octet-stream' --data-binary "@$2" "$base$1"
}
echo "parse: $(post /api/inventory/import/parse "$work/catalogo.csv" "$work/parsed.json")"
node -e 'const p = JSON.parse(require("fs").readFileSync(process.argv[1]));
         process.stdout.write(JSON.stringify({mode: "upsert", rows: p.rows}));' "$work/parsed.json" > "$work/import.json"
echo "import body: $(stat -c %s "$work/import.json") bytes"
echo "apply (all created): $(post /api/inventory/import "$work/import.json" "$work/result1.json")"
echo "  $(head -c 120 "$work/result1.json")"
echo "apply again (all updated): $(post /api/inventory/import "$work/import.json" "$work/result2.json")"
echo "  $(head -c 120 "$work/result2.json")"
echo "resident memory after the imports: $(resident_memory), peak $(awk '/VmHWM/ {print $2, $3}' "/proc/$pid/status")"

echo "--- GET /api/products (10,000 rows listed), 5 runs"
for _ in 1 2 3 4 5; do
  curl -s -o /dev/null -w '%{time_total} s, %{size_download} bytes\n' -H "Cookie: $cookie" "$base/api/products"
done
echo "resident memory at the end: $(resident_memory), peak $(awk '/VmHWM/ {print $2, $3}' "/proc/$pid/status")"
