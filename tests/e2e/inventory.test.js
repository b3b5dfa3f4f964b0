// The inventory view in a real browser: the cards each permission opens, the catalogue filters and
// its workbook export, the product form with its refusals and price calculator, the edit window
// that keeps the units held in carts, deletion, the scan and adjustment panels, the reports, the
// import wizard in every mode (on a server of its own: "Reemplazar todo" empties the catalogue of
// everything else), and a phone over HTTPS.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const {
  test, expect, createUser, sql, loginThroughForm, saveScreenshot, startServer, ADMIN_PASSWORD, INITIAL_ADMIN_PASSWORD, PHONE,
} = require('./fixtures');

let serial = 0;

// The counter PC.
test.use({ viewport: { width: 1366, height: 768 } });

async function newUser(playwright, server, role, permissions) {
  const username = 'inv' + (++serial) + '_' + Date.now() % 100000;
  const password = 'clave-' + username;
  const id = await createUser(playwright.request, server.url, username, password,
    { role, first_name: 'Inv', last_name: String(serial), document: '30' + Date.now() % 1000000 + serial }, permissions);
  return { username, password, id };
}

async function login(page, url, user) {
  await loginThroughForm(page, url, user.username, user.password);
  await page.waitForURL(url + '/');
  await expect(page.locator('#nav')).toBeVisible();
}

async function loginAdmin(page, url) {
  await login(page, url, { username: 'admin', password: ADMIN_PASSWORD });
}

// Products straight into the catalogue, in the category GENERAL unless told.
function addProducts(server, rows) {
  const values = rows.map((p) => `('${p.barcode}', '${p.name}', COALESCE((SELECT id FROM categories WHERE name = '${p.category || 'GENERAL'}'),
    (SELECT id FROM categories LIMIT 1)), ${p.stock}, ${p.min ?? 0}, ${p.cost ?? 1000}, ${p.price ?? 1500}, ${p.active === false ? 0 : 1})`);
  sql(server, 'INSERT INTO products (barcode, name, category_id, stock_quantity, min_stock_quantity, purchase_price_pesos,' +
    ' sale_price_pesos, active) VALUES ' + values.join(', ') + ';');
  return Object.fromEntries(rows.map((p) => [p.barcode, Number(sql(server, `SELECT id FROM products WHERE barcode = '${p.barcode}'`))]));
}

// A sale line naming the product, as a recorded sale leaves it.
function recordSale(server, productId) {
  sql(server, `INSERT INTO sales (user_id, subtotal_pesos, total_pesos, paid_pesos, cost_pesos, profit_pesos, status)
    VALUES (1, 1500, 1500, 1500, 1000, 500, 'pagada');
    INSERT INTO sale_items (sale_id, product_id, quantity, unit_cost_pesos, unit_price_pesos, line_total_pesos, profit_pesos)
    VALUES (last_insert_rowid(), ${productId}, 1, 1000, 1500, 1500, 500);`);
}

async function openInventory(page) {
  await page.locator('#nav .nav-btn[data-view="inventory"]').click();
  await expect(page.locator('#invMenu')).toBeVisible();
}

async function openCard(page, title) {
  await page.locator('#invMenu').getByRole('button', { name: new RegExp('^' + title) }).click();
}

async function closeAlert(page, text, role = 'alert') {
  const box = page.locator(`.alert-overlay [role="${role}"]`).filter({ hasText: text });
  await expect(box).toBeVisible();
  await box.click();
  await expect(box).toBeHidden();
}

function catalogRows(page) {
  return page.locator('#invTableBody tr');
}

const CARDS = ['Catalogo de productos', 'Crear producto', 'Actualizar inventario y precios', 'Ajustar cantidades',
  'Reportes de inventario', 'Importar catalogo'];

const CARD_RIGHTS = [
  { permissions: ['inventory_adjust'], cards: ['Ajustar cantidades'] },
  { permissions: ['inventory_import'], cards: ['Importar catalogo'] },
  { permissions: ['inventory_delete'], cards: ['Catalogo de productos'] },
  { permissions: ['inventory_view', 'inventory_reports'], cards: ['Catalogo de productos', 'Reportes de inventario'] },
  { permissions: ['inventory_create', 'inventory_update'], cards: ['Catalogo de productos', 'Crear producto', 'Actualizar inventario y precios'] },
];

for (const r of CARD_RIGHTS) {
  test(`cards of ${r.permissions.join(' ')}, and no error box after the login`, async ({ page, server, playwright }) => {
    const user = await newUser(playwright, server, 'inventario', r.permissions);
    await login(page, server.url, user);
    await page.waitForLoadState('networkidle');
    await expect(page.locator('.alert-overlay')).toHaveCount(0);
    await openInventory(page);
    await expect(page.locator('#invMenu .menu-card:visible .menu-card-title')).toHaveText(CARDS.filter((c) => r.cards.includes(c)));
  });
}

test('adjusting quantities only: never a price, the list, the card and the saved quantity', async ({ page, server, playwright }) => {
  const tag = 'AJ' + Date.now() % 100000;
  const ids = addProducts(server, [
    { barcode: '8801' + serial + '1', name: tag + ' JABON', stock: 4, cost: 2000, price: 3000 },
    { barcode: '8801' + serial + '2', name: tag + ' VELA', stock: 0, cost: 500, price: 900, active: false },
  ]);
  const soap = Object.keys(ids)[0];
  const user = await newUser(playwright, server, 'inventario', ['inventory_adjust']);
  await login(page, server.url, user);
  await openInventory(page);
  await openCard(page, 'Ajustar cantidades');
  const panel = page.locator('#invPanel-ajustar');
  await expect(panel).toContainText('Escanea o busca un producto para cambiar solo la cantidad disponible. No se muestran ni modifican precios.');
  await expect(page.locator('#adjBarcode')).toBeFocused();

  await page.locator('#adjBarcode').fill('123');
  await page.locator('#adjBarcode').press('Enter');
  await closeAlert(page, 'Sin producto con ese codigo');

  await panel.getByPlaceholder('Buscar por nombre o codigo').fill(tag.toLowerCase());
  await expect(page.locator('#adjTableBody tr')).toHaveCount(2);
  await expect(page.locator('#adjTableBody tr').nth(1)).toContainText('Inactivo');
  await panel.getByPlaceholder('Buscar por nombre o codigo').fill(tag + ' NADA');
  await expect(page.locator('#adjTableBody')).toHaveText('Sin coincidencias');
  await panel.getByPlaceholder('Buscar por nombre o codigo').fill(tag);
  await page.locator('#adjTableBody tr').first().getByRole('button', { name: 'Ajustar' }).click();
  const card = page.locator('#adjCard');
  await expect(card).toContainText(tag + ' JABON');
  await expect(card).toContainText('Cod: ' + soap);
  await expect(card).toContainText('GENERAL');
  await expect(card.getByLabel('Cantidad actual')).toHaveValue('4');
  await card.getByLabel('Agregar unidades').fill('-9');
  await expect(card.getByLabel('Nueva cantidad')).toHaveValue('0');
  await card.getByLabel('Nueva cantidad').fill('');
  await card.getByRole('button', { name: 'Guardar cantidad' }).click();
  await expect(card.locator('#adjMsg')).toHaveText('Cantidad invalida');
  await card.getByLabel('Agregar unidades').fill('6');
  await expect(card.getByLabel('Nueva cantidad')).toHaveValue('10');
  await saveScreenshot(page, 'inventory-adjust-desktop.png');
  await card.getByRole('button', { name: 'Guardar cantidad' }).click();
  await closeAlert(page, new RegExp('^Cantidad actualizada: ' + tag + ' JABON - nueva cantidad 10 - modificado \\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}$'), 'status');
  await expect(card).toBeHidden();
  await expect(page.locator('#adjTableBody tr').first().locator('td').nth(3)).toHaveText('10');
  expect(sql(server, `SELECT stock_quantity FROM products WHERE id = ${ids[soap]}`)).toBe('10.0');
  // No price anywhere in the view, and none fetched.
  await expect(page.locator('#inventory')).not.toContainText('$');
  expect(await page.evaluate(() => products.length)).toBe(0);
});

test('catalogue: the low-stock banner, the filters, the pages and the export opened as a workbook', async ({ page, server, playwright }) => {
  const tag = 'CT' + Date.now() % 100000;
  sql(server, `INSERT OR IGNORE INTO categories (name) VALUES ('${tag} ASEO')`);
  addProducts(server, [
    { barcode: '8802' + serial + '1', name: tag + ' ARROZ', stock: 4.4, min: 2 },
    { barcode: '8802' + serial + '2', name: tag + ' AZUCAR', stock: 4.6, min: 2 },
    { barcode: '8802' + serial + '3', name: tag + ' CAFE', stock: 2, min: 3, category: tag + ' ASEO' },
    { barcode: '8802' + serial + '4', name: tag + ' DETERGENTE', stock: 9, category: tag + ' ASEO' },
    { barcode: '8802' + serial + '5', name: tag + ' VIEJO', stock: 0, active: false },
  ]);
  await loginAdmin(page, server.url);
  await openInventory(page);
  await openCard(page, 'Catalogo de productos');
  const panel = page.locator('#invPanel-catalogo');
  await expect(page.locator('#invLowBanner')).toContainText(/^Atencion: \d+ producto\(s\) con cantidad baja o agotada: /);
  await expect(page.locator('#invLowBanner')).toContainText(tag + ' CAFE');

  const search = panel.getByPlaceholder('Buscar por nombre o codigo');
  await search.fill(tag.toLowerCase());
  await expect(catalogRows(page)).toHaveCount(5);
  const cafe = catalogRows(page).filter({ hasText: tag + ' CAFE' });
  await expect(cafe).toHaveClass(/row-low/);
  await expect(cafe.locator('td').nth(4)).toHaveText('2 bajo');
  await expect(catalogRows(page).filter({ hasText: tag + ' VIEJO' })).toHaveClass(/row-inactive/);
  await expect(cafe.getByRole('button', { name: 'Editar' })).toBeVisible();
  await expect(cafe.locator('td').nth(8)).toHaveText('$1.500');

  // Quantity 5 with "Menor a": rounded stock 4 or less (4.6 rounds to 5).
  await panel.getByLabel('Cantidad', { exact: true }).fill('5');
  await panel.getByLabel('Comparar').selectOption({ label: 'Menor a' });
  await expect(catalogRows(page).locator('td:nth-child(2)')).toHaveText([tag + ' ARROZ', tag + ' CAFE', tag + ' VIEJO']);
  await panel.getByLabel('Comparar').selectOption({ label: 'Cantidad exacta' });
  await expect(catalogRows(page).locator('td:nth-child(2)')).toHaveText([tag + ' AZUCAR']);
  await panel.getByLabel('Comparar').selectOption({ label: 'Mayor a' });
  await expect(catalogRows(page).locator('td:nth-child(2)')).toHaveText([tag + ' DETERGENTE']);
  await panel.getByLabel('Cantidad', { exact: true }).fill('');
  await panel.getByLabel('Estado').selectOption({ label: 'Inactivos' });
  await expect(catalogRows(page).locator('td:nth-child(2)')).toHaveText([tag + ' VIEJO']);
  await panel.getByLabel('Estado').selectOption({ label: 'Activos' });
  await panel.getByLabel('Categoria').selectOption({ label: tag + ' ASEO' });
  await expect(catalogRows(page).locator('td:nth-child(2)')).toHaveText([tag + ' CAFE', tag + ' DETERGENTE']);
  await saveScreenshot(page, 'inventory-catalog-desktop.png');

  // The export of the filtered rows: a ZIP with its worksheet holding exactly them.
  const [download] = await Promise.all([page.waitForEvent('download'), panel.getByRole('button', { name: 'Exportar Excel' }).click()]);
  const today = await page.evaluate(() => todayStr());
  expect(download.suggestedFilename()).toBe('catalogo-inventario-' + today + '.xlsx');
  await expect(page.locator('#toast')).toContainText('Catalogo exportado (2 productos)');
  const file = await download.path();
  expect(fs.readFileSync(file).subarray(0, 4).toString('hex')).toBe('504b0304');
  const sheet = execFileSync('python3', ['-c', `import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml').decode())`, file], { encoding: 'utf8' });
  expect(sheet).toContain('Ultimo movimiento');
  expect(sheet).toContain(tag + ' CAFE');
  expect(sheet).toContain(tag + ' DETERGENTE');
  expect(sheet).not.toContain(tag + ' ARROZ');

  await search.fill(tag + ' NADA');
  await expect(catalogRows(page)).toHaveText(['Sin coincidencias con los filtros']);
  await panel.getByRole('button', { name: 'Exportar Excel' }).click();
  await closeAlert(page, 'No hay productos para exportar con los filtros actuales');

  // A long catalogue is drawn a page at a time.
  sql(server, `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
    INSERT INTO products (barcode, name, category_id, stock_quantity, purchase_price_pesos, sale_price_pesos)
    SELECT '8812${serial}' || (100 + i), 'PG${tag} LOTE ' || (100 + i), (SELECT id FROM categories LIMIT 1), 10, 100, 200 FROM n;`);
  await page.evaluate(() => loadAll());
  await panel.getByLabel('Categoria').selectOption({ label: 'Todas las categorias' });
  await panel.getByLabel('Estado').selectOption({ label: 'Todos' });
  await search.fill('pg' + tag.toLowerCase());
  await expect(catalogRows(page)).toHaveCount(50);
  await expect(page.locator('#invPageInfo')).toHaveText('Mostrando 1-50 de 60');
  await expect(panel.getByRole('button', { name: 'Anterior' })).toBeDisabled();
  await panel.getByRole('button', { name: 'Siguiente' }).click();
  await expect(page.locator('#invPageInfo')).toHaveText('Mostrando 51-60 de 60');
  await expect(catalogRows(page).first()).toContainText('PG' + tag + ' LOTE 151');
  await search.fill('pg' + tag.toLowerCase() + ' lote 15');
  await expect(page.locator('#invPager')).toBeHidden();
  await expect(catalogRows(page)).toHaveCount(10);
});

test('create: every refusal in its order, the price calculator and the saved product', async ({ page, server }) => {
  const taken = '8803' + (++serial) + '1';
  addProducts(server, [{ barcode: taken, name: 'YA EXISTE ' + serial, stock: 1 }]);
  const code = '8803' + serial + '2';
  await loginAdmin(page, server.url);
  await openInventory(page);
  await openCard(page, 'Crear producto');
  const panel = page.locator('#invPanel-crear');
  await expect(panel.getByLabel('Codigo de barras')).toBeFocused();
  await expect(panel.getByLabel('Codigo de barras')).toHaveAttribute('placeholder', 'Solo numeros');
  await expect(panel.getByLabel('% utilidad')).toHaveValue('30');
  const save = panel.getByRole('button', { name: 'Guardar producto' });

  // Price calculator: 1000 at 30 % suggests 1300; a price of 1250 sets 25 %.
  await panel.getByLabel('Costo de compra').fill('1000');
  await expect(panel.getByLabel('Precio venta sugerido')).toHaveValue('1300');
  await expect(panel.getByLabel('Precio de venta')).toHaveValue('');
  await panel.getByLabel('Precio de venta').fill('1250');
  await expect(panel.getByLabel('% utilidad')).toHaveValue('25');
  await expect(panel.getByLabel('Precio venta sugerido')).toHaveValue('1250');
  await panel.getByLabel('% utilidad').fill('40');
  await expect(panel.getByLabel('Precio venta sugerido')).toHaveValue('1400');
  await panel.getByLabel('Costo de compra').fill('500');
  await expect(panel.getByLabel('% utilidad')).toHaveValue('150');
  await panel.getByLabel('Precio de venta').fill('');
  await expect(panel.getByLabel('% utilidad')).toHaveValue('30');

  // A taken barcode is marked when the field is left, and stops the save first.
  await panel.getByLabel('Codigo de barras').pressSequentially(taken + 'x');
  await expect(panel.getByLabel('Codigo de barras')).toHaveValue(taken);
  await panel.getByLabel('Nombre del producto').click();
  await expect(panel.locator('#pcBarcodeMsg')).toHaveText('Ya existe un producto con este codigo');
  await expect(panel.getByLabel('Codigo de barras')).toHaveClass(/input-error/);
  await save.click();
  await closeAlert(page, 'Codigo de barras duplicado');

  await panel.getByLabel('Codigo de barras').fill('');
  const refusals = [
    [async () => {}, 'Debes seleccionar una categoria'],
    [() => panel.getByLabel('Categoria').selectOption({ label: 'GENERAL' }), 'Debes ingresar el costo de compra', () => panel.getByLabel('Costo de compra').fill('')],
    [() => panel.getByLabel('Costo de compra').fill('1000'), 'Debes ingresar el precio de venta'],
    [() => panel.getByLabel('Precio de venta').fill('1000'), 'El precio de venta debe ser mayor al costo de compra'],
    [() => panel.getByLabel('Precio de venta').fill('1500'), 'El codigo de barras debe ser numerico'],
    [() => panel.getByLabel('Codigo de barras').fill(code), 'el nombre del producto es obligatorio'],
  ];
  for (const [step, message, extra] of refusals) {
    await step();
    if (extra) await extra();
    await save.click();
    await closeAlert(page, message);
  }

  await panel.getByLabel('Nombre del producto').pressSequentially('leche entera ' + serial);
  await expect(panel.getByLabel('Nombre del producto')).toHaveValue('LECHE ENTERA ' + serial);
  await panel.getByLabel('Proveedor').fill('  colanta ');
  await panel.getByLabel('Cantidad inicial').fill('12');
  await panel.getByLabel('Cantidad minima').fill('3');
  await saveScreenshot(page, 'inventory-create-desktop.png');
  await save.click();
  await expect(page.locator('#toast')).toContainText('Producto guardado');
  await expect(panel.getByLabel('Codigo de barras')).toHaveValue('');
  await expect(panel.getByLabel('% utilidad')).toHaveValue('30');
  expect(sql(server, `SELECT name || '|' || supplier || '|' || stock_quantity || '|' || min_stock_quantity || '|' || purchase_price_pesos || '|' ||
    sale_price_pesos FROM products WHERE barcode = '${code}'`)).toBe(`LECHE ENTERA ${serial}|COLANTA|12.0|3.0|1000|1500`);
});

test('edit: the units in a cart stay, a sale meanwhile is refused, delete deactivates a sold product', async ({ page, server, playwright }) => {
  const tag = 'ED' + Date.now() % 100000;
  const code = '8804' + (++serial) + '1';
  const ids = addProducts(server, [
    { barcode: code, name: tag + ' CAFE', stock: 10, cost: 1000, price: 1500 },
    { barcode: '8804' + serial + '2', name: tag + ' NUEVO', stock: 1 },
  ]);
  sql(server, `INSERT INTO inventory_movements (product_id, user_id, type, quantity_delta, unit_cost_pesos, total_cost_pesos, reference)
    VALUES (${ids[code]}, 1, 'entrada', 10, 1000, 10000, 'carga inicial')`);
  // A cashier holds 3 in an open ticket.
  const cashier = await newUser(playwright, server, 'cajero', ['sales']);
  const till = await playwright.request.newContext({ baseURL: server.url });
  await till.post('/login', { form: { username: cashier.username, password: cashier.password } });
  expect((await till.post('/api/accounting/open', { data: { opening_cash: 10000 } })).ok()).toBe(true);
  const reserved = await till.post('/api/cart/reserve', { data: { ticket_id: 1, product_id: ids[code], quantity: 3 } });
  expect(reserved.ok(), await reserved.text()).toBe(true);

  await loginAdmin(page, server.url);
  await openInventory(page);
  await openCard(page, 'Catalogo de productos');
  await page.locator('#invPanel-catalogo').getByPlaceholder('Buscar por nombre o codigo').fill(tag);
  const row = catalogRows(page).filter({ hasText: tag + ' CAFE' });
  await expect(row.locator('td').nth(4)).toHaveText('7');
  await row.getByRole('button', { name: 'Editar' }).click();
  const dialog = page.getByRole('dialog', { name: 'Editar producto' });
  await expect(dialog.getByLabel('Cantidad inicial')).toHaveValue('10');
  await expect(dialog.getByLabel('% utilidad')).toHaveValue('50');
  await expect(dialog.getByLabel('Producto activo (desmarca para desactivar)')).toBeChecked();
  await dialog.getByLabel('Precio de venta').fill('1800');
  await saveScreenshot(page, 'inventory-edit-desktop.png');
  await dialog.getByRole('button', { name: 'Guardar cambios' }).click();
  await expect(dialog).toBeHidden();
  await expect(page.locator('#toast')).toContainText('Producto actualizado');
  expect(sql(server, `SELECT stock_quantity || ' ' || sale_price_pesos FROM products WHERE id = ${ids[code]}`)).toBe('10.0 1800');
  expect(sql(server, `SELECT group_concat(type || ' ' || quantity_delta) FROM inventory_movements WHERE product_id = ${ids[code]}`)).toBe('entrada 10.0');

  // One unit sold while the window is open: the save is refused and writes nothing.
  await row.getByRole('button', { name: 'Editar' }).click();
  sql(server, `UPDATE products SET stock_quantity = 9 WHERE id = ${ids[code]}`);
  await dialog.getByLabel('Precio de venta').fill('2000');
  await dialog.getByRole('button', { name: 'Guardar cambios' }).click();
  await expect(dialog.locator('#peMsg')).toHaveText('la cantidad de ' + tag + ' CAFE cambio mientras editabas; vuelve a abrirlo');
  expect(sql(server, `SELECT stock_quantity || ' ' || sale_price_pesos FROM products WHERE id = ${ids[code]}`)).toBe('9.0 1800');
  // The window's own checks speak in its message line.
  await dialog.getByLabel('Precio de venta').fill('900');
  await dialog.getByRole('button', { name: 'Guardar cambios' }).click();
  await closeAlert(page, 'El precio de venta debe ser mayor al costo de compra');
  await expect(dialog.locator('#peMsg')).toHaveText('El precio de venta debe ser mayor al costo de compra');
  await dialog.getByRole('button', { name: 'Cancelar' }).click();
  await expect(dialog).toBeHidden();

  // Delete: a sold product is only deactivated; one never sold goes.
  recordSale(server, ids[code]);
  await page.evaluate(() => loadAll());
  await row.getByRole('button', { name: 'Editar' }).click();
  await dialog.getByRole('button', { name: 'Eliminar producto' }).click();
  const confirm = page.getByRole('dialog', { name: 'Eliminar producto' });
  await expect(confirm).toContainText('Vas a eliminar ' + tag + ' CAFE. Esta accion no se puede deshacer.');
  await expect(confirm.locator('strong')).toHaveText(tag + ' CAFE');
  await expect(confirm).toContainText('Si tiene ventas registradas se desactivara para conservar el historial. Las ventas anteriores no se borran.');
  await confirm.getByRole('button', { name: 'Eliminar producto' }).click();
  await expect(page.locator('#toast')).toContainText('Producto desactivado (tiene ventas)');
  await expect(dialog).toBeHidden();
  await expect(row.locator('td').nth(9)).toHaveText('Inactivo');
  const fresh = catalogRows(page).filter({ hasText: tag + ' NUEVO' });
  await fresh.getByRole('button', { name: 'Editar' }).click();
  await dialog.getByRole('button', { name: 'Eliminar producto' }).click();
  await confirm.getByRole('button', { name: 'Eliminar producto' }).click();
  await expect(page.locator('#toast')).toContainText('Producto eliminado');
  await expect(fresh).toHaveCount(0);
  await till.dispose();
});

test('scan panel: a product loaded by its code, units added, prices changed and saved', async ({ page, server }) => {
  const code = '8805' + (++serial) + '1';
  const name = 'SC' + Date.now() % 100000 + ' PANELA';
  const ids = addProducts(server, [{ barcode: code, name, stock: 2, min: 1, cost: 1000, price: 1300 }]);
  await loginAdmin(page, server.url);
  await openInventory(page);
  await openCard(page, 'Actualizar inventario y precios');
  const panel = page.locator('#invPanel-actualizar');
  await expect(panel).toContainText('Escanea o escribe el codigo de barras para cargar el producto y ajustar su cantidad y precios.');
  await expect(panel.getByLabel('Codigo de barras')).toBeFocused();
  await page.keyboard.type('999000111\n');
  await closeAlert(page, 'Sin producto con ese codigo');
  await expect(page.locator('#upCard')).toBeHidden();

  await panel.getByLabel('Codigo de barras').fill(code);
  await panel.getByRole('button', { name: 'Buscar producto' }).click();
  const card = page.locator('#upCard');
  await expect(card).toContainText(name);
  await expect(card).toContainText('Cod: ' + code);
  await expect(card).toContainText('Activo');
  await expect(card.getByLabel('Cantidad actual')).toHaveValue('2');
  await expect(card.getByLabel('Agregar unidades')).toBeFocused();
  await card.getByLabel('Agregar unidades').fill('-3');
  await expect(card.getByLabel('Nueva cantidad')).toHaveValue('0');
  await card.getByLabel('Agregar unidades').fill('10');
  await expect(card.getByLabel('Nueva cantidad')).toHaveValue('12');
  await card.getByLabel('Costo de compra').fill('');
  await card.getByRole('button', { name: 'Guardar cambios' }).click();
  await expect(card.locator('#upMsg')).toHaveText('El costo de compra es obligatorio');
  await card.getByLabel('Costo de compra').fill('1100');
  await card.getByLabel('Precio de venta').fill('');
  await card.getByRole('button', { name: 'Guardar cambios' }).click();
  await expect(card.locator('#upMsg')).toHaveText('El precio de venta es obligatorio');
  await card.getByLabel('Precio de venta').fill('1000');
  await card.getByRole('button', { name: 'Guardar cambios' }).click();
  await expect(card.locator('#upMsg')).toHaveText('El precio de venta debe ser mayor al costo de compra');
  await card.getByLabel('Precio de venta').fill('1650');
  await expect(card.getByLabel('% utilidad')).toHaveValue('50');
  await card.getByLabel('Proveedor').fill('la granja');
  await saveScreenshot(page, 'inventory-scan-desktop.png');
  await card.getByRole('button', { name: 'Guardar cambios' }).click();
  await expect(page.locator('#toast')).toContainText('Inventario actualizado: ' + name);
  await expect(card).toBeHidden();
  await expect(panel.getByLabel('Codigo de barras')).toHaveValue('');
  expect(sql(server, `SELECT stock_quantity || ' ' || min_stock_quantity || ' ' || purchase_price_pesos || ' ' || sale_price_pesos || ' ' || supplier
    FROM products WHERE id = ${ids[code]}`)).toBe('12.0 1.0 1100 1650 LA GRANJA');
});

test('reports: the figures and tables of the server\'s answer, the date checks and the CSV export', async ({ page, server }) => {
  await loginAdmin(page, server.url);
  await openInventory(page);
  await openCard(page, 'Reportes de inventario');
  const panel = page.locator('#invPanel-reportes');
  const today = await page.evaluate(() => todayStr());
  const from = await page.evaluate(() => daysAgoStr(30));
  await expect(panel.getByLabel('Hasta')).toHaveValue(today);
  await expect(panel.getByLabel('Desde')).toHaveValue(from);
  const answer = await (await page.request.get(`${server.url}/api/inventory/reports?from=${from}&to=${today}`)).json();
  const metric = (label) => panel.locator('.metric').filter({ has: page.getByText(label, { exact: true }) }).locator('.metric-value');
  const money = (n) => '$' + String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  await expect(metric('Productos activos (actual)')).toHaveText(String(answer.summary.active_products));
  await expect(metric('Productos inactivos (actual)')).toHaveText(String(answer.summary.inactive_products));
  await expect(metric('Cantidad total activa (actual)')).toHaveText(String(answer.summary.total_units));
  await expect(metric('Valor inventario costo (actual)')).toHaveText(money(answer.summary.total_cost_pesos));
  await expect(metric('Valor inventario venta (actual)')).toHaveText(money(answer.summary.total_retail_pesos));
  await expect(metric('Agotados (actual)')).toHaveText(String(answer.summary.out_of_stock_count));
  await expect(metric('Cantidad baja (actual)')).toHaveText(String(answer.summary.low_stock_count));
  await expect(metric(`Unidades vendidas (${from} a ${today})`)).toHaveText(String(answer.summary.units_sold));
  await expect(panel.getByRole('heading', { name: `Periodo ${from} a ${today}` })).toBeVisible();
  const tableRows = (heading) => panel.locator('.report-block').filter({ has: page.getByRole('heading', { name: heading, exact: true }) }).locator('tbody tr');
  await expect(tableRows('Movimientos de inventario en el periodo')).toHaveCount(Math.max(1, answer.movements.length));
  await expect(tableRows('Valor por categoria (cantidad actual)')).toHaveCount(Math.max(1, answer.by_category.length));
  await expect(tableRows('Sin ventas en el periodo')).toHaveCount(Math.max(1, answer.no_sales.length));
  const alerts = (answer.out_of_stock || []).length + (answer.low_stock || []).length;
  await expect(tableRows('Cantidad baja o agotada')).toHaveCount(Math.max(1, alerts));
  if ((answer.out_of_stock || []).length) await expect(tableRows('Cantidad baja o agotada').first()).toContainText('Agotado');
  const first = answer.movements[0];
  if (first) {
    await expect(tableRows('Movimientos de inventario en el periodo').first().locator('td').nth(2)).toHaveText(first.product);
  }
  await saveScreenshot(page, 'inventory-reports-desktop.png');

  const [download] = await Promise.all([page.waitForEvent('download'), panel.getByRole('button', { name: 'Exportar reporte Excel' }).click()]);
  expect(download.suggestedFilename()).toBe(`reporte-inventario-${from}-a-${today}.csv`);
  await expect(page.locator('#toast')).toContainText('Reporte de inventario exportado');
  const csv = fs.readFileSync(await download.path(), 'utf8');
  expect(csv.startsWith(`\ufeffReporte de inventario ${from} a ${today}\r\n\r\nResumen\r\nIndicador;Valor\r\nProductos activos;${answer.summary.active_products}\r\n`)).toBe(true);

  await panel.getByLabel('Desde').fill(today);
  await panel.getByLabel('Hasta').fill(from);
  await panel.getByRole('button', { name: 'Consultar' }).click();
  await closeAlert(page, 'La fecha inicial no puede ser mayor que la final');
  await panel.getByLabel('Desde').fill('');
  await panel.getByRole('button', { name: 'Consultar' }).click();
  await closeAlert(page, 'Selecciona el rango de fechas');
});

// Windows-1252, ";" and CRLF: what Excel in Spanish saves as CSV.
function spanishCSV(lines) {
  return Buffer.from(lines.join('\r\n') + '\r\n', 'latin1');
}

test('import wizard: a Spanish Excel CSV, the exported workbook, each mode and the replace confirmation', async ({ browser }) => {
  // A server of its own: "Reemplazar todo" leaves the catalogue equal to the file.
  const server = await startServer();
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  try {
    const api = await context.request;
    await api.post(server.url + '/login', { form: { username: 'admin', password: INITIAL_ADMIN_PASSWORD } });
    expect((await api.post(server.url + '/api/account/password', { data: { current: INITIAL_ADMIN_PASSWORD, new: ADMIN_PASSWORD } })).ok()).toBe(true);
    await page.context().clearCookies();
    await loginAdmin(page, server.url);
    await openInventory(page);
    await openCard(page, 'Catalogo de productos');
    await expect(catalogRows(page)).toHaveText(['Aun no hay productos. Crea el primero en "Crear producto".']);

    await openCard(page, 'Importar catalogo');
    const panel = page.locator('#invPanel-importar');
    await expect(panel).toContainText('Carga el archivo Excel/CSV exportado desde el catalogo (o uno con el mismo formato y columnas). Antes de guardar te mostramos un resumen de lo que se va a hacer.');
    await expect(panel.locator('#impFileLine')).toHaveText('Formato esperado: el mismo del boton "Exportar Excel" del catalogo (.xlsx o .csv).');
    const chooser = panel.getByLabel('Archivo Excel o CSV');

    // A file the server cannot read: its message, and the wizard stays at step 1.
    await chooser.setInputFiles({ name: 'roto.xlsx', mimeType: 'application/octet-stream', buffer: Buffer.from('PK\u0003\u0004basura') });
    await expect(panel.locator('#impFileLine')).toHaveText('el archivo no es un Excel valido');
    await expect(panel.locator('#impFileLine')).toHaveClass(/is-danger/);
    await expect(panel.locator('#impStep2')).toBeHidden();

    await chooser.setInputFiles({
      name: 'catalogo.csv', mimeType: 'text/csv', buffer: spanishCSV([
        'Código;Producto;Categoría;Proveedor;Cantidad;Cantidad mínima;Costo compra;Precio venta;Estado',
        '7701;Piña golden;Frutas;Don José;10;2;$ 2.000;$ 3.500;Activo',
        '7702;Ñame;Frutas;;5;0;1.000;1.200;Activo',
        '7703;Malo;Frutas;;5;0;2000;1500;Activo',
        '7701;Piña repetida;Frutas;;1;0;100;200;Activo',
      ]),
    });
    await expect(panel.locator('#impFileLine')).toHaveText('4 producto(s) leido(s) del archivo "catalogo.csv".');
    await expect(panel.locator('#impSteps li.reached')).toHaveCount(2);
    await expect(panel.getByLabel(/Actualizar coincidencias y agregar nuevos/)).toBeChecked();
    await panel.getByRole('button', { name: 'Ver resumen' }).click();
    const card = (label) => panel.locator('#impCards .metric').filter({ has: page.getByText(label, { exact: true }) }).locator('.metric-value');
    await expect(card('Filas en el archivo')).toHaveText('4');
    await expect(card('Nuevos a crear')).toHaveText('2');
    await expect(card('A actualizar')).toHaveText('0');
    await expect(card('Sin cambios / omitidos')).toHaveText('1');
    await expect(card('Filas invalidas')).toHaveText('1');
    await expect(panel.locator('#impInvalid')).toHaveText('Hay 1 fila(s) con datos invalidos (codigo no numerico, sin nombre, o precio de venta menor o igual al costo). Esas filas no se guardaran.');
    await expect(panel.locator('#impDetail tr td:last-child')).toHaveText(['Nuevo', 'Nuevo', 'Se omite (datos invalidos)', 'Se omite (repetido)']);
    await expect(panel.locator('#impDetail tr').first()).toContainText('Piña golden');
    await saveScreenshot(page, 'inventory-import-desktop.png');
    await panel.getByRole('button', { name: 'Guardar importacion' }).click();
    const confirm = page.getByRole('dialog', { name: 'Confirmar importacion' });
    await expect(confirm).toContainText('Vas a guardar la importacion en modo "Actualizar y agregar". ¿Continuar?');
    await expect(confirm.getByRole('button', { name: 'Guardar' })).toHaveClass(/btn-primary/);
    await confirm.getByRole('button', { name: 'Guardar' }).click();
    await closeAlert(page, 'Importacion completada: 2 creados, 2 omitidos', 'status');
    await expect(panel.locator('#impStep2')).toBeHidden();
    expect(sql(server, "SELECT group_concat(barcode || ' ' || name || ' ' || supplier || ' ' || stock_quantity, '|') FROM (SELECT * FROM products ORDER BY barcode)"))
      .toBe('7701 PIÑA GOLDEN DON JOSÉ 10.0|7702 ÑAME  5.0');

    // The exported workbook comes back unchanged: every row "Actualizar", nothing moves.
    await openCard(page, 'Catalogo de productos');
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Exportar Excel' }).click()]);
    const workbook = await download.path();
    await openCard(page, 'Importar catalogo');
    await chooser.setInputFiles({ name: 'catalogo.xlsx', mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', buffer: fs.readFileSync(workbook) });
    await expect(panel.locator('#impFileLine')).toHaveText('2 producto(s) leido(s) del archivo "catalogo.xlsx".');
    await panel.getByRole('button', { name: 'Ver resumen' }).click();
    await expect(panel.locator('#impDetail tr td:last-child')).toHaveText(['Actualizar', 'Actualizar']);
    const moves = sql(server, 'SELECT COUNT(*) FROM inventory_movements');
    await panel.getByRole('button', { name: 'Guardar importacion' }).click();
    await confirm.getByRole('button', { name: 'Guardar' }).click();
    await closeAlert(page, 'Importacion completada: 2 actualizados', 'status');
    expect(sql(server, 'SELECT COUNT(*) FROM inventory_movements')).toBe(moves);

    // "Solo agregar nuevos": the existing one stays as it is.
    const extra = spanishCSV(['Codigo;Producto;Costo;Precio;Cantidad', '7701;OTRO NOMBRE;100;200;1', '7704;Mango;800;1000;3']);
    await chooser.setInputFiles({ name: 'nuevos.csv', mimeType: 'text/csv', buffer: extra });
    await panel.getByLabel(/Solo agregar nuevos/).check();
    await panel.getByRole('button', { name: 'Ver resumen' }).click();
    await expect(panel.locator('#impDetail tr td:last-child')).toHaveText(['Sin cambios (ya existe)', 'Nuevo']);
    // The summary follows the choice while it is shown.
    await panel.getByLabel(/Actualizar coincidencias/).check();
    await expect(panel.locator('#impDetail tr td:last-child')).toHaveText(['Actualizar', 'Nuevo']);
    await panel.getByLabel(/Solo agregar nuevos/).check();
    await panel.getByRole('button', { name: 'Guardar importacion' }).click();
    await expect(confirm).toContainText('Vas a guardar la importacion en modo "Solo agregar nuevos". ¿Continuar?');
    await confirm.getByRole('button', { name: 'Guardar' }).click();
    await closeAlert(page, 'Importacion completada: 1 creados, 1 omitidos', 'status');
    expect(sql(server, "SELECT name FROM products WHERE barcode = '7701'")).toBe('PIÑA GOLDEN');

    // "Reemplazar todo el catalogo": the red confirm, and what leaves the catalogue.
    const rows = ['Codigo;Producto;Costo;Precio;Cantidad', '7701;Piña golden;2000;3500;10', '7702;Ñame;1500;1000;5'];
    await chooser.setInputFiles({ name: 'todo.csv', mimeType: 'text/csv', buffer: spanishCSV(rows) });
    await panel.getByLabel(/Reemplazar todo el catalogo/).check();
    await panel.getByRole('button', { name: 'Ver resumen' }).click();
    // 7702's row is refused for its price but its product stays; only 7704 leaves.
    await expect(card('A quitar del catalogo')).toHaveText('1');
    await panel.getByRole('button', { name: 'Guardar importacion' }).click();
    await expect(confirm).toContainText('Vas a guardar la importacion en modo "Reemplazar todo". Se quitaran del catalogo los productos que no esten en el archivo. ¿Continuar?');
    const red = confirm.getByRole('button', { name: 'Guardar' });
    await expect(red).toHaveClass(/btn-danger/);
    await page.mouse.move(0, 0);
    expect(await red.evaluate((b) => getComputedStyle(b).backgroundColor)).toBe('rgb(178, 29, 24)');
    await saveScreenshot(page, 'inventory-import-replace-confirm.png');
    await red.click();
    await closeAlert(page, 'Importacion completada: 1 actualizados, 1 eliminados, 1 omitidos', 'status');
    expect(sql(server, "SELECT group_concat(barcode) FROM (SELECT barcode FROM products ORDER BY barcode)")).toBe('7701,7702');
  } finally {
    await context.close();
    await server.stop();
  }
});

test('a phone over HTTPS: the catalogue and the scan panel fit the screen', async ({ browser, server }) => {
  const code = '8806' + (++serial) + '1';
  addProducts(server, [{ barcode: code, name: 'TEL' + serial + ' GALLETAS SALADAS', stock: 3, min: 5 }]);
  const context = await browser.newContext(PHONE);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  try {
    await loginAdmin(page, server.httpsUrl);
    await openInventory(page);
    await openCard(page, 'Catalogo de productos');
    await page.locator('#invPanel-catalogo').getByPlaceholder('Buscar por nombre o codigo').fill('TEL' + serial);
    await expect(catalogRows(page)).toHaveCount(1);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
    await saveScreenshot(page, 'inventory-catalog-phone.png');
    await openCard(page, 'Actualizar inventario y precios');
    const panel = page.locator('#invPanel-actualizar');
    await panel.getByLabel('Codigo de barras').fill(code);
    await panel.getByLabel('Codigo de barras').press('Enter');
    await expect(page.locator('#upCard')).toBeVisible();
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
    await page.locator('#upCard').scrollIntoViewIfNeeded();
    await saveScreenshot(page, 'inventory-scan-phone.png');
    expect(errors).toEqual([]);
  } finally {
    await context.close();
  }
});
