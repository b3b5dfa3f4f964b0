#!/usr/bin/env bash
# The catalogue at shop scale: a 20,000-row CSV uploaded for preview and applied (created), then
# applied again (all updated); the product list of 10,000 rows through HTTP, exported as a
# workbook and that workbook parsed. Prints times, the answer sizes and the server's resident and
# peak memory.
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
echo "--- the list as a workbook: export, then parse for an import"
curl -s -o "$work/list.json" -H "Cookie: $cookie" "$base/api/products"
node -e 'const list = JSON.parse(require("fs").readFileSync(process.argv[1]));
  const header = ["Codigo", "Producto", "Categoria", "Proveedor", "Cantidad", "Cantidad minima", "Costo compra",
                  "Precio venta", "Valor costo", "Valor venta", "Estado", "Ultimo movimiento"];
  const rows = list.map(p => [p.barcode, p.name, p.category_name, p.supplier, String(p.stock), String(p.min_stock),
    String(p.purchase_pesos), String(p.sale_pesos), String(p.stock * p.purchase_pesos), String(p.stock * p.sale_pesos),
    p.active ? "Activo" : "Inactivo", p.last_moved_at]);
  process.stdout.write(JSON.stringify({sheet: "Catalogo", header, rows}));' "$work/list.json" > "$work/export.json"
echo "export: $(post /api/inventory/export-xlsx "$work/export.json" "$work/catalogo.xlsx")"
echo "parse of that workbook: $(post /api/inventory/import/parse "$work/catalogo.xlsx" "$work/parsed-xlsx.json")"
echo "resident memory at the end: $(resident_memory), peak $(awk '/VmHWM/ {print $2, $3}' "/proc/$pid/status")"
