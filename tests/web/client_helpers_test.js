// Runs the joined client script in a bare context (no page) and checks the helpers every screen
// relies on. Usage: node client_helpers_test.js path/to/app.js
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const vm = require('node:vm');

const source = fs.readFileSync(process.argv[2], 'utf8');
// Just enough of a browser for the script to load; "loading" keeps init() waiting for a page.
const context = vm.createContext({
  document: { readyState: 'loading', addEventListener() {} },
  window: {},
  navigator: {},
  crypto: require('node:crypto').webcrypto,
});
vm.runInContext(source, context, { filename: 'app.js' });
const run = (code) => vm.runInContext(code, context);

// The files share one scope: a function declared twice silently takes the later file's body (the
// checkout once read the inventory's field helper instead of its own).
const declared = [...source.matchAll(/^(?:async )?function ([A-Za-z0-9_$]+)/gm)].map((m) => m[1]);
assert.deepEqual(declared.filter((name, i) => declared.indexOf(name) !== i), [], 'functions declared twice');

// Money: peso sign, dots between thousands, no decimals.
assert.equal(run('money(1234567)'), '$1.234.567');
assert.equal(run('money(999)'), '$999');
assert.equal(run('money(1000)'), '$1.000');
assert.equal(run('money(undefined)'), '$0');
assert.equal(run('money(null)'), '$0');
assert.equal(run('money(2500.5)'), '$2.501');
assert.equal(run('money(-2500.5)'), '-$2.501');
assert.equal(run('money("15000")'), '$15.000');

// Dates from the server.
assert.equal(run('fmtDateTime("2024-05-01 22:05:00")'), '01/05/2024 22:05');
assert.equal(run('fmtDateTime("2024-05-01")'), '01/05/2024');
assert.equal(run('fmtDateTime("")'), '—');
assert.equal(run('fmtDateTime("sin fecha")'), 'sin fecha');
assert.match(run('todayStr()'), /^\d{4}-\d{2}-\d{2}$/);
assert.match(run('monthStartStr()'), /^\d{4}-\d{2}-01$/);

// Escaping before markup.
assert.equal(run(`esc('<a href="x">&\\'')`), '&lt;a href=&quot;x&quot;&gt;&amp;&#39;');
assert.equal(run('esc(null)'), '');

// Permissions: seeing expected amounts alone opens the cash view but none of its reports.
run('perms = ["dashboard_expected"]');
assert.equal(run('canAny(VIEW_PERMS.accounting)'), true);
assert.equal(run('canAnyDashboard()'), false);
assert.equal(run('canSeeExpected()'), true);
run('perms = ["dashboard_period"]');
assert.equal(run('canAccPanel("periodo")'), true);
assert.equal(run('canAccPanel("hoy")'), false);
assert.equal(run('canAccPanel("otro")'), true);
run('perms = ["dashboard"]');
assert.equal(run('Object.keys(DASHBOARD_PANEL_PERMS).every(canAccPanel)'), true);
assert.equal(run('canSeeExpected()'), false);
run('perms = ["inventory_reports"]');
assert.equal(run('VIEW_ORDER.filter(viewAllowed).join()'), 'inventory,help');
run('helpEnabled = false');
assert.equal(run('VIEW_ORDER.filter(viewAllowed).join()'), 'inventory');

// Camera reads: digits only, whatever separates the groups.
assert.equal(run('scanDigits("770 1234-56789 0")'), '7701234567890');
assert.equal(run('scanDigits("ABC")'), '');
for (const [name, text] of [
  ['NotAllowedError', 'Permiso de camara denegado. Permite el acceso cuando el navegador lo solicite.'],
  ['NotFoundError', 'No se encontro camara en este dispositivo.'],
  ['NotReadableError', 'La camara esta en uso por otra aplicacion.'],
  ['OverconstrainedError', 'No se pudo usar la camara trasera. Intenta de nuevo.'],
  ['AbortError', 'No se pudo abrir la camara. Revisa los permisos del navegador.'],
]) {
  assert.equal(run(`cameraErrorMessage({ name: ${JSON.stringify(name)} })`), text, name);
}

// Print blocks: values are escaped, empty pairs left out, an empty table says so.
assert.equal(run('pdInfo([["Cajero", "Ana <b>"], ["Nota", ""], { label: "Caja", value: 0 }])'),
  '<dl class="pd-info"><div><dt>Cajero</dt><dd>Ana &lt;b&gt;</dd></div><div><dt>Caja</dt><dd>0</dd></div></dl>');
assert.match(run('pdTable("Ventas", ["Producto", "Total"], [], { right: [1] })'),
  /<th class="pd-num">Total<\/th>.*<td colspan="2">Sin datos<\/td>/);
assert.match(run('pdTable("", ["A", "B"], [["x", "$1.000"]], { right: [1] })'), /<td>x<\/td><td class="pd-num">\$1\.000<\/td>/);
assert.match(run('pdSection("Totales", [{ label: "Total", value: "$5", strong: true }])'), /<tr class="pd-strong"><td>Total<\/td>/);
run('businessProfile = { name: "", nit: "900", address: "", phone: "", ticketMessages: [] }');
assert.match(run('pdHeader("2024-05-01 10:00")'), /<strong class="pd-name">Negocio<\/strong><span class="pd-contact">NIT: 900<\/span>/);
run('businessProfile.phone = "3001234567"');
assert.match(run('pdHeader("2024-05-01 10:00")'), /Tel: 3001234567  ·  NIT: 900/);

// Summary box: the administrator's totals, or the cashier's own shift.
assert.deepEqual(JSON.parse(run(`JSON.stringify(summaryCards({ show_global: true, products: 3, customers: 2,
  sales_today: 1500, profit_today: 500, credit_balance: 0 }))`)),
  [['Productos', '3'], ['Clientes', '2'], ['Ventas hoy', '$1.500'], ['Utilidad hoy', '$500'], ['Cartera', '$0']]);
assert.deepEqual(JSON.parse(run('JSON.stringify(summaryCards({ show_global: false, sales_count: 4, sales_pesos: 20000, profit_pesos: 0 }).map((c) => c[0]))')),
  ['Ventas', 'Total vendido', 'Utilidad']);
assert.equal(run('summaryCards({ show_global: false, cashier: "Ana" })[0].join()'), 'Cajero,Ana');

// Checkout: the payments each pay type sends, and the messages that stop it.
const pay = (checkout, fields, total) => JSON.parse(run(`JSON.stringify(buildPayments(${JSON.stringify(checkout)}, ${total},
  (id) => (${JSON.stringify(fields)})[id] ?? null))`));
const CHECKOUTS = [
  [{ payType: 'contado', method: 'efectivo' }, {}, 42000, { payments: [{ method: 'efectivo', amount: 42000 }] }],
  [{ payType: 'contado', method: 'efectivo' }, { payWith: 50000 }, 42000, { payments: [{ method: 'efectivo', amount: 50000 }] }],
  [{ payType: 'contado', method: 'efectivo' }, { payWith: 41999 }, 42000, { error: 'El monto recibido es menor al total' }],
  [{ payType: 'contado', method: 'tarjeta' }, { payWith: 1 }, 42000, { payments: [{ method: 'tarjeta', amount: 42000 }] }],
  [{ payType: 'contado', method: 'mixto' }, { mixCash: 50000, mixTransfer: 50000 }, 100000,
    { payments: [{ method: 'transferencia', amount: 50000 }, { method: 'efectivo', amount: 50000 }] }],
  [{ payType: 'contado', method: 'mixto' }, { mixCash: 50000, mixTransfer: 40000 }, 100000,
    { error: 'Transferencia + efectivo + tarjeta debe ser igual al total ($100.000)' }],
  [{ payType: 'contado', method: 'mixto' }, { mixCard: 100000 }, 100000, { error: 'En pago mixto usa al menos dos formas de pago' }],
  [{ payType: 'credito', customerId: 0 }, {}, 100000, { error: 'Selecciona un cliente para la venta a credito' }],
  [{ payType: 'credito', customerId: 7 }, {}, 100000, { payments: [{ method: 'credito', amount: 100000 }], customerId: 7 }],
  [{ payType: 'mixto', customerId: 0 }, { partCash: 20000 }, 100000, { error: 'Selecciona un cliente para la venta credito y contado' }],
  [{ payType: 'mixto', customerId: 7 }, { partCash: 20000 }, 100000,
    { payments: [{ method: 'efectivo', amount: 20000 }, { method: 'credito', amount: 80000 }], customerId: 7 }],
  [{ payType: 'mixto', customerId: 7 }, { partCash: 100000 }, 100000, { error: 'El contado y el credito deben ser mayores a cero' }],
  [{ payType: 'mixto', customerId: 7 }, {}, 100000, { error: 'El contado y el credito deben ser mayores a cero' }],
];
for (const [checkout, fields, total, expected] of CHECKOUTS) {
  assert.deepEqual(pay(checkout, fields, total), expected, JSON.stringify([checkout, fields]));
}

// A checkout attempt keeps its id while the same sale is sent again; another sale gets a new one.
run('sales.checkout = { attempt: null }');
const first = run('saleRequestFor({ ticket_id: 1, items: [1] }).request_id');
assert.match(first, /^[0-9a-f-]{32,36}$/);
assert.equal(run('saleRequestFor({ ticket_id: 1, items: [1] }).request_id'), first);
assert.notEqual(run('saleRequestFor({ ticket_id: 1, items: [2] }).request_id'), first);

// The search: name or barcode, any case, active products only, at most eight.
run(`products = [{ id: 1, name: 'ARROZ DIANA', barcode: '7701', active: true, stock: 3 },
  { id: 2, name: 'ARROZ ROA', barcode: '7702', active: false, stock: 1 },
  { id: 3, name: 'PANELA', barcode: '99770', active: true, stock: 0 }]
  .concat(Array.from({ length: 20 }, (_, i) => ({ id: 10 + i, name: 'CAFE ' + i, barcode: '55' + i, active: true, stock: 1 })));
  indexSalesProducts()`);
assert.deepEqual(JSON.parse(run('JSON.stringify(searchProducts("arroz").map((p) => p.id))')), [1]);
assert.deepEqual(JSON.parse(run('JSON.stringify(searchProducts("770").map((p) => p.id))')), [1, 3]);
assert.equal(run('searchProducts("cafe").length'), 8);
assert.equal(run('searchProducts("  ").length'), 0);
assert.equal(run('sales.byBarcode.has("7702")'), false);
// What a line may hold: what is free plus what the line holds already.
assert.equal(run('lineMaximum({ id: 1, stock: 3 }, { items: [{ productId: 1, quantity: 2 }] })'), 5);
assert.equal(run('lineMaximum({ id: 1, stock: 2.5 }, { items: [] })'), 2);

// The categories list goes only to users the server gives it to (holders of only inventory_import
// or inventory_delete are refused it).
for (const [codes, allowed] of [[['inventory_import'], false], [['inventory_delete', 'inventory_import'], false],
  [['inventory_view'], true], [['sales'], true], [['admin'], true]]) {
  run(`perms = ${JSON.stringify(codes)}`);
  assert.equal(run('SHARED_LISTS.categories.allowed()'), allowed, codes.join());
}

// Low stock: nothing left, or at or under a minimum above zero.
for (const [stock, min, low] of [[0, 0, true], [-1, 0, true], [3, 3, true], [4, 3, false], [5, 0, false], [0.4, 2, true]]) {
  assert.equal(run(`isLowStock({ stock: ${stock}, min_stock: ${min} })`), low, `${stock}/${min}`);
}

// The import summary classifies rows as the server applies them; "replace" counts the loaded
// products whose barcode is missing from the file (a row rejected for its price keeps its product).
const classify = (rows, mode, loaded) => JSON.parse(run(`JSON.stringify(classifyImportRows(${JSON.stringify(rows)}, '${mode}',
  new Map(${JSON.stringify(loaded)}.map((b) => [b, {}]))))`));
const fileRows = [
  { barcode: '1', name: 'A', purchase: 100, sale: 150, stock: 2 },
  { barcode: '2', name: 'B', purchase: 100, sale: 100, stock: 2 },
  { barcode: '1', name: 'A OTRA VEZ', purchase: 100, sale: 150, stock: 2 },
  { barcode: '3X', name: 'C', purchase: 100, sale: 150, stock: 2 },
  { barcode: '4', name: ' ', purchase: 100, sale: 150, stock: 2 },
  { barcode: '5', name: 'E', purchase: 100, sale: 150, stock: 0 },
];
assert.deepEqual(classify(fileRows, 'upsert', ['1', '2', '9']).actions, ['update', 'invalid', 'repeated', 'invalid', 'invalid', 'new']);
assert.deepEqual(classify(fileRows, 'insert', ['1']).actions.slice(0, 3), ['unchanged', 'invalid', 'repeated']);
assert.deepEqual(classify(fileRows, 'replace', ['1', '2', '9']).counts,
  { total: 6, created: 1, updated: 1, skipped: 1, invalid: 3, removed: 1 });
assert.equal(run(`importResultText({ created: 2, updated: 0, deleted: 1, deactivated: 0, skipped: 3 })`),
  'Importacion completada: 2 creados, 1 eliminados, 3 omitidos');
assert.equal(run('importResultText({ created: 0 })'), 'Importacion completada: sin cambios');

// The report's CSV: byte-order mark, ";" between cells, CRLF, quoted cells where needed.
assert.equal(run(`csvCell('a;b')`), '"a;b"');
assert.equal(run(`csvCell('di "x"')`), '"di ""x"""');
assert.equal(run(`csvCell('plano')`), 'plano');
const csv = run(`inventoryReportCSV({ from: '2024-05-01', to: '2024-05-31', summary: { units_sold: 4 },
  movements: [{ created_at: '2024-05-02 10:00:00', barcode: '1', product: 'PAN; BLANCO', category: 'G', type: 'entrada',
    quantity_delta: 5, reference: 'carga inicial', user: 'admin' }], low_stock: null, out_of_stock: null })`);
assert.ok(csv.startsWith('\ufeffReporte de inventario 2024-05-01 a 2024-05-31\r\n\r\nResumen\r\nIndicador;Valor\r\n'));
assert.match(csv, /\r\nUnidades vendidas;4\r\n/);
assert.match(csv, /\r\n2024-05-02 10:00:00;1;"PAN; BLANCO";G;Entrada;5;carga inicial;admin\r\n/);
assert.ok(csv.endsWith('\r\n\r\nCantidad baja\r\nCodigo;Producto;Categoria;Cantidad;Minimo;Costo;Precio\r\n'));

// The workbook rows of the catalogue export, every cell as text.
assert.deepEqual(JSON.parse(run(`JSON.stringify(exportRows([{ barcode: '007', name: 'SAL', category_name: 'G', supplier: '',
  stock: 2.6, min_stock: 1, purchase_pesos: 1000, sale_pesos: 1500, active: false, last_moved_at: '' }]))`)),
  [['007', 'SAL', 'G', '', '3', '1', '1000', '1500', '2600', '3900', 'Inactivo', '—']]);

// The cancellation preview: value returned, the part off the customer's credit, the part handed
// back and the new total (a cash sale, a credit sale, units beyond what the line holds).
run(`var cashSale = { total_pesos: 42000, credit_pesos: 0, items: [{ id: 1, unit_price_pesos: 12000, quantity: 1 }, { id: 2, unit_price_pesos: 30000, quantity: 1 }] };
  var creditSale = { total_pesos: 100000, credit_pesos: 80000, items: [{ id: 3, unit_price_pesos: 12000, quantity: 2 }] }`);
const CANCELS = [
  ['cashSale', [[0, 1]], { refund: 12000, credit: 0, cash: 12000, newTotal: 30000 }],
  ['creditSale', [[0, 1]], { refund: 12000, credit: 12000, cash: 0, newTotal: 88000 }],
  ['creditSale', [[0, 2]], { refund: 24000, credit: 24000, cash: 0, newTotal: 76000 }],
  ['cashSale', [], { refund: 0, credit: 0, cash: 0, newTotal: 42000 }],
];
for (const [sale, picks, expected] of CANCELS) {
  const lines = picks.map(([i, q]) => `{ item: ${sale}.items[${i}], quantity: ${q} }`).join(', ');
  assert.deepEqual(JSON.parse(run(`JSON.stringify(cancelFigures(${sale}, [${lines}]))`)), expected, sale + JSON.stringify(picks));
}
// The whole of a part-credit sale: the credit first, the rest handed back.
assert.deepEqual(JSON.parse(run('JSON.stringify(refundFigures({ total_pesos: 100000, credit_pesos: 80000 }, 100000))')),
  { refund: 100000, credit: 80000, cash: 20000, newTotal: 0 });

// A payment on account stops in the page, in this order.
const PAYMENTS = [
  [0, 5000, 0, 'Selecciona un cliente'],
  [7, -5000, 0, 'Los valores no pueden ser negativos'],
  [7, 5000, -1, 'Los valores no pueden ser negativos'],
  [7, 0, 0, 'Ingresa un valor en efectivo o transferencia'],
  [7, 20000, 30000, ''],
];
for (const [customer, cash, transfer, expected] of PAYMENTS) {
  assert.equal(run(`paymentProblem(${customer}, ${cash}, ${transfer})`), expected, JSON.stringify([customer, cash, transfer]));
}
for (const [phone, ok] of [['', true], ['3001234567', true], ['300123456', false], ['300 123 4567', false], ['30012345678', false]]) {
  assert.equal(run(`validCustomerPhone(${JSON.stringify(phone)})`), ok, phone);
}

// The statement's detail column: a credit sale (cancelled or not) and payments with and without a note.
const DETAILS = [
  [{ kind: 'credito', sale_id: 9, total_pesos: 100000, credit_pesos: 80000, status: 'credito' }, 'Venta #9 · Total $100.000 · Credito $80.000'],
  [{ kind: 'credito', sale_id: 9, status: 'anulada' }, 'Venta #9 · Total $0 · Credito $0 (anulada)'],
  [{ kind: 'abono', method: 'transferencia', note: 'nequi' }, 'Transferencia · nequi'],
  [{ kind: 'abono', method: 'efectivo' }, 'Efectivo'],
  [{ kind: 'abono' }, '—'],
];
for (const [row, expected] of DETAILS) assert.equal(run(`statementDetail(${JSON.stringify(row)})`), expected);

// A closing's adjustment in words: the amounts an edit changed, or the reopening.
const ADJUSTMENTS = [
  [{ action: 'reabierto', old_opening_cash_pesos: 5, new_opening_cash_pesos: 5 }, 'Estado: confirmado → pendiente'],
  [{ action: 'editado', old_opening_cash_pesos: 50000, new_opening_cash_pesos: 60000, old_counted_cash_pesos: 1, new_counted_cash_pesos: 1,
    old_counted_transfer_pesos: 0, new_counted_transfer_pesos: 0, old_counted_card_pesos: 2000, new_counted_card_pesos: 0 },
  'Efectivo inicial $50.000 → $60.000 · Tarjeta $2.000 → $0'],
  [{ action: 'editado', old_counted_cash_pesos: 7, new_counted_cash_pesos: 7 }, 'Sin cambio de montos'],
];
for (const [row, expected] of ADJUSTMENTS) assert.equal(run(`adjustmentDetail(${JSON.stringify(row)})`), expected);

// The summary lines of products sold and sales by category add up the rows; the quantity is rounded.
assert.deepEqual(JSON.parse(run('JSON.stringify(breakdownTotals([{ quantity: 2.5, total_pesos: 5000, profit_pesos: 1000 }, ' +
  '{ quantity: 1.25, total_pesos: 300, profit_pesos: -50 }]))')), { quantity: 4, total: 5300, profit: 950 });

// Settings: an umbrella code opens up into the boxes it stands for, and keeps itself.
assert.deepEqual(JSON.parse(run('JSON.stringify([...widenPermissions(["inventory", "sales"])].sort())')),
  ['inventory', 'inventory_adjust', 'inventory_create', 'inventory_delete', 'inventory_import', 'inventory_reports',
    'inventory_update', 'inventory_view', 'sales']);
assert.equal(run('widenPermissions(["dashboard"]).has("dashboard_closing_adjustments")'), false);
assert.equal(run('widenPermissions(["dashboard"]).size'), 10);
assert.equal(run('widenPermissions(["customers"]).size'), 7);
// Every box of the window is an assignable code, once.
const boxes = JSON.parse(run('JSON.stringify(PERM_GROUPS.flatMap((g) => g.items.map((i) => i[0])))'));
assert.equal(boxes.length, 27);
assert.equal(new Set(boxes).size, 27);

// Lock-outs the page explains before any request: one's own configuration access, the last active administrator.
const SHOP = [
  { id: 1, active: true, permissions: ['admin'] },
  { id: 2, active: true, permissions: ['sales'] },
  { id: 3, active: false, permissions: ['admin'] },
];
const LOCKOUTS = [
  [1, 1, { admin: false }, 'no puedes quitarte el acceso a configuracion'],
  [1, 1, { admin: true }, ''],
  [2, 1, { active: false }, 'debe quedar al menos un administrador activo'],
  [2, 1, { remove: true }, 'debe quedar al menos un administrador activo'],
  [2, 1, { admin: false }, 'debe quedar al menos un administrador activo'],
  [1, 2, { active: false }, ''],
  [1, 3, { remove: true }, ''],
  [1, 99, { remove: true }, ''],
];
for (const [actor, target, change, expected] of LOCKOUTS) {
  assert.equal(run(`userLockoutProblem(${JSON.stringify(SHOP)}, ${actor}, ${target}, ${JSON.stringify(change)})`), expected,
    JSON.stringify([actor, target, change]));
}
const twoAdmins = JSON.stringify([...SHOP, { id: 4, active: true, permissions: ['admin', 'sales'] }]);
assert.equal(run(`userLockoutProblem(${twoAdmins}, 2, 1, { active: false })`), '');

// Role labels, the message lines as typed, and the printer list with a printer that is not connected.
assert.deepEqual(JSON.parse(run('JSON.stringify(["admin", "cajero", "inventario", "bodega", ""].map(roleLabel))')),
  ['Administrador', 'Cajero', 'Inventario', 'bodega', '—']);
assert.deepEqual(JSON.parse(run('JSON.stringify(typedTicketMessages([" Gracias ", "", "Vuelva pronto", "   ", ""]))')),
  ['Gracias', 'Vuelva pronto']);
assert.deepEqual(JSON.parse(run('JSON.stringify(printerNameOptions(["EPSON"], "TM-T20"))')),
  [{ value: 'TM-T20', text: 'TM-T20 (no detectada)' }, { value: 'EPSON', text: 'EPSON' }]);
assert.deepEqual(JSON.parse(run('JSON.stringify(printerNameOptions([], ""))')), [{ value: '', text: 'No se detectaron impresoras' }]);
assert.equal(run('printerNameOptions(["EPSON"], "EPSON").length'), 1);

// Receipt preview lines laid out like the printer: dashes across, two columns filling the width.
const PREVIEW_LINES = [
  [{ dashed: true }, 10, '----------'],
  [{ left: 'TOTAL', right: '$23.500' }, 20, 'TOTAL        $23.500'],
  [{ left: 'PRODUCTO LARGO', right: '$13.500' }, 20, 'PRODUCTO LAR $13.500'],
  [{ right: '$1' }, 6, '    $1'],
  [{ left: 'x', right: '1234567890' }, 10, ' 1234567890'],
  [{ text: 'Venta #0' }, 32, 'Venta #0'],
  [{}, 32, ''],
];
for (const [line, width, expected] of PREVIEW_LINES) {
  assert.equal(run(`ticketPreviewLineText(${JSON.stringify(line)}, ${width})`), expected, JSON.stringify(line));
}
assert.equal(run('clampFooterLines(9)'), 6);
assert.equal(run('clampFooterLines(0)'), 2);
assert.equal(run('clampFooterLines(undefined)'), 5);

console.log('client helpers: ok');
