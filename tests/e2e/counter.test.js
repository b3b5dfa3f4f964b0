// The sales screen in a real browser: a shift opened through its dialog, tickets filled from a
// bar-code reader, the camera field and the search, the quantity rules, every way to charge with
// the sale checked in the database, the refusals, the money-out, and a phone over HTTPS.
const { test, expect, createUser, sql, loginThroughForm, saveScreenshot, PHONE } = require('./fixtures');

let serial = 0;

// A cashier of their own per test: shifts and tickets never leak from one test into another.
async function newCashier(playwright, server, extra = []) {
  const username = 'caja' + (++serial) + '_' + Date.now() % 100000;
  const password = 'clave-' + username;
  const id = await createUser(playwright.request, server.url, username, password,
    { role: 'cajero', first_name: 'Caja', last_name: String(serial), document: '10' + Date.now() % 1000000 + serial }, ['sales', 'customers_view', 'dashboard_today', ...extra]);
  return { username, password, id };
}

// Products straight into the catalogue; names carry the test's tag so that searches stay apart.
function addProducts(server, rows) {
  const values = rows.map((p) => `('${p.barcode}', '${p.name}', (SELECT id FROM categories LIMIT 1), ${p.stock}, 1000, ${p.price}, ${p.active === false ? 0 : 1})`);
  sql(server, 'INSERT INTO products (barcode, name, category_id, stock_quantity, purchase_price_pesos, sale_price_pesos, active) VALUES ' +
    values.join(', ') + ';');
  return Object.fromEntries(rows.map((p) => [p.barcode, Number(sql(server, `SELECT id FROM products WHERE barcode = '${p.barcode}'`))]));
}

async function login(page, url, user) {
  await loginThroughForm(page, url, user.username, user.password);
  await page.waitForURL(url + '/');
  await expect(page.locator('#nav')).toBeVisible();
}

// The opening dialog comes by itself for a cashier without a shift.
async function openShift(page, amount = '50000') {
  const dialog = page.getByRole('dialog', { name: 'Apertura de caja' });
  await expect(dialog).toBeVisible();
  await dialog.getByLabel('Efectivo inicial en caja').fill(amount);
  await dialog.getByRole('button', { name: 'Registrar apertura' }).click();
  await expect(dialog).toBeHidden();
}

function cartRows(page) {
  return page.locator('#cartBody tr');
}

async function expectCart(page, lines) {
  await expect(cartRows(page)).toHaveCount(lines.length);
  for (let i = 0; i < lines.length; i++) {
    await expect(cartRows(page).nth(i).locator('td').first()).toContainText(lines[i][0]);
    await expect(cartRows(page).nth(i).locator('.qty-input')).toHaveValue(String(lines[i][1]));
  }
}

function reservations(server, userId) {
  return sql(server, `SELECT ticket_id || ':' || p.barcode || ':' || r.quantity FROM cart_reservations r JOIN products p ON p.id = r.product_id
    WHERE r.user_id = ${userId} AND r.expires_at > CURRENT_TIMESTAMP ORDER BY ticket_id, p.barcode`).split('\n').filter(Boolean);
}

async function closeAlert(page, text) {
  const box = page.locator('.alert-overlay [role="alert"]').filter({ hasText: text });
  await expect(box).toBeVisible();
  await box.click();
  await expect(box).toBeHidden();
}

test('a shift opened through the dialog, then tickets filled by the reader, the search and by hand', async ({ page, server, playwright }) => {
  const user = await newCashier(playwright, server);
  const tag = 'T1' + serial;
  addProducts(server, [
    { barcode: '7701' + serial + '01', name: tag + ' ARROZ', stock: 20, price: 3000 },
    { barcode: '7701' + serial + '02', name: tag + ' PANELA', stock: 5, price: 2500 },
    { barcode: '7701' + serial + '03', name: tag + ' VIEJO', stock: 9, price: 1000, active: false },
  ]);
  const rice = '7701' + serial + '01';
  const panela = '7701' + serial + '02';
  await login(page, server.url, user);

  // The dialog asks again for a positive amount before anything reaches the server.
  const dialog = page.getByRole('dialog', { name: 'Apertura de caja' });
  await expect(dialog).toContainText('Antes de vender o registrar abonos, indica cuanto efectivo hay en caja al iniciar el turno.');
  await expect(dialog.getByLabel('Efectivo inicial en caja')).toHaveAttribute('placeholder', 'Ej: 50000');
  await dialog.getByRole('button', { name: 'Registrar apertura' }).click();
  await expect(dialog.getByRole('alert')).toHaveText('Debes ingresar un valor mayor a cero');
  await openShift(page, '50000');
  await expect(page.locator('#toast')).toContainText('Apertura de caja registrada: $50.000');
  expect(sql(server, `SELECT opening_cash_pesos FROM cash_openings WHERE user_id = ${user.id} AND closed_at IS NULL`)).toBe('50000');

  // A reader types each code and Enter within milliseconds: every scan is its own unit.
  const barcode = page.locator('#pos').getByLabel('Codigo de barras');
  await expect(barcode).toBeFocused();
  await page.keyboard.type([rice, rice, panela, rice].join('\n') + '\n', { delay: 0 });
  await expectCart(page, [[tag + ' ARROZ', 3], [tag + ' PANELA', 1]]);
  await expect(page.locator('#ticketTotal')).toHaveText('$11.500');
  await expect(barcode).toBeFocused();
  await expect.poll(() => reservations(server, user.id)).toEqual(['1:' + rice + ':3.0', '1:' + panela + ':1.0']);
  await expect(cartRows(page).first()).toContainText('Cod: ' + rice);

  // "Agregar" with a trailing space; unknown and inactive codes are refused.
  await barcode.fill(panela + ' ');
  await page.getByRole('button', { name: 'Agregar' }).click();
  await expectCart(page, [[tag + ' ARROZ', 3], [tag + ' PANELA', 2]]);
  for (const code of ['999999999', '7701' + serial + '03']) {
    await barcode.fill(code);
    await barcode.press('Enter');
    await closeAlert(page, 'Sin producto activo con ese codigo');
  }

  // Quantities: whole and at least 1; never more than the stock left free.
  const panelaQty = cartRows(page).nth(1).locator('.qty-input');
  await panelaQty.fill('2.6');
  await panelaQty.press('Enter');
  await expect(panelaQty).toHaveValue('3');
  await expect.poll(() => reservations(server, user.id)).toContain('1:' + panela + ':3.0');
  await panelaQty.fill('0');
  await panelaQty.press('Enter');
  await expect(panelaQty).toHaveValue('1');
  await panelaQty.fill('9');
  await panelaQty.press('Enter');
  await closeAlert(page, 'Solo hay 5 unidades disponibles de ' + tag + ' PANELA');
  await expect(panelaQty).toHaveValue('5');
  await barcode.fill(panela);
  await barcode.press('Enter');
  await closeAlert(page, 'Solo hay 5 unidades disponibles de ' + tag + ' PANELA');
  await expect.poll(() => reservations(server, user.id)).toContain('1:' + panela + ':5.0');

  // The search lists name, code, price and the free quantity; choosing adds one unit.
  const search = page.getByLabel('Buscar producto por nombre o codigo');
  await search.fill(tag.toLowerCase() + ' arr');
  const results = page.locator('#searchResults .search-item');
  await expect(results).toHaveCount(1);
  await expect(results.first()).toContainText(tag + ' ARROZ');
  await expect(results.first()).toContainText('$3.000');
  await expect(results.first()).toContainText('cantidad 17');
  await results.first().click();
  await expect(search).toHaveValue('');
  await expectCart(page, [[tag + ' ARROZ', 4], [tag + ' PANELA', 5]]);
  await search.fill('no existe nada asi');
  await expect(page.locator('#searchResults')).toHaveText('Sin coincidencias');
  await search.fill('');

  // A second ticket holds its own reservations; deleting it frees them.
  await page.getByRole('button', { name: 'Nueva venta' }).click();
  await expect(page.getByLabel('Venta activa')).toHaveValue('2');
  await expect(cartRows(page)).toHaveCount(0);
  await page.keyboard.type(rice + '\n');
  await expectCart(page, [[tag + ' ARROZ', 1]]);
  await expect.poll(() => reservations(server, user.id)).toContain('2:' + rice + ':1.0');
  await saveScreenshot(page, 'sales-desktop.png');
  await page.getByRole('button', { name: 'Eliminar venta' }).click();
  const del = page.getByRole('dialog', { name: 'Eliminar venta' });
  await expect(del).toContainText('Esta venta tiene productos registrados. Si la eliminas se perderan los siguientes productos:');
  await expect(del.getByRole('row')).toHaveCount(2);
  await expect(del).toContainText('Total de la venta');
  await del.getByRole('button', { name: 'Eliminar venta' }).click();
  await expect(page.locator('#toast')).toContainText('Venta eliminada');
  await expect(page.getByLabel('Venta activa')).toHaveValue('1');
  await expect.poll(() => reservations(server, user.id)).toEqual(['1:' + rice + ':4.0', '1:' + panela + ':5.0']);
  await expect(barcode).toBeFocused();

  // "Quitar" releases the line.
  await cartRows(page).nth(1).getByRole('button', { name: 'Quitar' }).click();
  await expectCart(page, [[tag + ' ARROZ', 4]]);
  await expect.poll(() => reservations(server, user.id)).toEqual(['1:' + rice + ':4.0']);

  // Cash with "Paga con" empty: exactly the total, no change; the ticket stays, empty.
  await page.getByRole('button', { name: 'Cobrar' }).click();
  const checkout = page.getByRole('dialog', { name: 'Cobrar venta' });
  await expect(checkout.locator('#checkoutTotal')).toHaveText('$12.000');
  await checkout.getByRole('button', { name: 'Confirmar venta' }).click();
  await expect(checkout).toBeHidden();
  await expect(page.locator('#toast')).toContainText(/Venta #\d+ por \$12\.000/);
  const saleId = sql(server, `SELECT MAX(id) FROM sales WHERE user_id = ${user.id}`);
  expect(sql(server, `SELECT method || ':' || amount_pesos FROM payments WHERE sale_id = ${saleId}`)).toBe('efectivo:12000');
  expect(sql(server, `SELECT stock_quantity FROM products WHERE barcode = '${rice}'`)).toBe('16.0');
  await expect(cartRows(page)).toHaveCount(0);
  await expect(page.getByLabel('Venta activa')).toHaveValue('1');
  expect(reservations(server, user.id)).toEqual([]);
  await expect(page.locator('#lastSale')).toContainText('Venta #' + saleId);
  await expect(barcode).toBeFocused();

  // An empty ticket is not charged.
  await page.getByRole('button', { name: 'Cobrar' }).click();
  await closeAlert(page, 'Agrega productos a la venta');
});

const CHARGES = [
  { name: 'cash with change', type: 'Contado', method: 'Efectivo', fill: { 'Paga con': '20000' }, live: ['#changeValue', '$8.000'],
    stored: ['efectivo:20000'], change: 8000 },
  { name: 'transfer', type: 'Contado', method: 'Transferencia', stored: ['transferencia:12000'] },
  { name: 'card', type: 'Contado', method: 'Tarjeta', stored: ['tarjeta:12000'] },
  { name: 'mixed', type: 'Contado', method: 'Mixto', fill: { Transferencia: '7000', Efectivo: '5000' }, live: ['#remainingValue', '$0'],
    stored: ['transferencia:7000', 'efectivo:5000'] },
  { name: 'credit', type: 'Credito', customer: true, stored: ['credito:12000'], balance: 12000 },
  { name: 'part credit', type: 'Credito y contado', customer: true, fill: { Contado: '2000' },
    stored: ['efectivo:2000', 'credito:10000'], balance: 10000 },
];

const REFUSALS = [
  { type: 'Contado', method: 'Efectivo', fill: { 'Paga con': '11999' }, message: 'El monto recibido es menor al total' },
  { type: 'Contado', method: 'Mixto', fill: { Transferencia: '7000', Efectivo: '4000' }, message: 'Transferencia + efectivo + tarjeta debe ser igual al total ($12.000)' },
  { type: 'Contado', method: 'Mixto', fill: { Tarjeta: '12000' }, message: 'En pago mixto usa al menos dos formas de pago' },
  { type: 'Credito', message: 'Selecciona un cliente para la venta a credito' },
  { type: 'Credito y contado', message: 'Selecciona un cliente para la venta credito y contado' },
  { type: 'Credito y contado', customer: true, fill: { Contado: '12000' }, message: 'El contado y el credito deben ser mayores a cero' },
];

async function chooseCheckout(dialog, c, customerName) {
  await dialog.getByRole('button', { name: c.type, exact: true }).click();
  if (c.method) await dialog.getByRole('button', { name: c.method, exact: true }).click();
  if (c.customer) {
    const field = dialog.getByLabel('Nombre, documento o telefono');
    await field.fill(customerName.toLowerCase());
    await field.press('Enter');
    await expect(dialog.locator('#chosenCustomer')).toContainText(customerName + ' - saldo');
  }
  for (const [label, value] of Object.entries(c.fill || {})) await dialog.getByLabel(label, { exact: true }).fill(value);
}

test('every way to charge is stored as sent; the refusals keep the dialog open', async ({ page, server, playwright }) => {
  const user = await newCashier(playwright, server);
  const code = '7702' + serial + '01';
  addProducts(server, [{ barcode: code, name: 'C' + serial + ' CAFE', stock: 100, price: 12000 }]);
  const customerName = 'CLIENTA' + serial;
  sql(server, `INSERT INTO customers (name, document, phone, credit_limit_pesos) VALUES ('${customerName}', 'D${serial}', '300${serial}', 1000000)`);
  await login(page, server.url, user);
  await openShift(page);
  const dialog = page.getByRole('dialog', { name: 'Cobrar venta' });

  for (const r of REFUSALS) {
    await page.keyboard.type(code + '\n');
    await expect(cartRows(page)).toHaveCount(1);
    await page.getByRole('button', { name: 'Cobrar' }).click();
    await chooseCheckout(dialog, r, customerName);
    await dialog.getByRole('button', { name: 'Confirmar venta' }).click();
    await closeAlert(page, r.message);
    await expect(dialog).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(dialog).toBeHidden();
    await cartRows(page).first().getByRole('button', { name: 'Quitar' }).click();
    await expect(cartRows(page)).toHaveCount(0);
  }
  expect(sql(server, `SELECT COUNT(*) FROM sales WHERE user_id = ${user.id}`)).toBe('0');

  for (const c of CHARGES) {
    await page.locator('#pos').getByLabel('Codigo de barras').focus();
    await page.keyboard.type(code + '\n');
    await expect(cartRows(page)).toHaveCount(1);
    await page.getByRole('button', { name: 'Cobrar' }).click();
    await expect(dialog.getByRole('button', { name: 'Contado', exact: true })).toHaveAttribute('aria-pressed', 'true');
    await expect(dialog.getByRole('button', { name: 'Efectivo', exact: true })).toHaveAttribute('aria-pressed', 'true');
    const before = Number(sql(server, `SELECT balance_pesos FROM customers WHERE name = '${customerName}'`));
    await chooseCheckout(dialog, c, customerName);
    if (c.live) await expect(dialog.locator(c.live[0])).toHaveText(c.live[1]);
    if (c.name === 'part credit') await expect(dialog.getByLabel('A credito')).toHaveValue('$10.000');
    await dialog.getByRole('button', { name: 'Confirmar venta' }).click();
    await expect(dialog).toBeHidden();
    await expect(page.locator('#toast')).toContainText(
      new RegExp('Venta #\\d+ por \\$12\\.000' + (c.change ? ' - cambio \\$8\\.000' : '')));
    const saleId = sql(server, `SELECT MAX(id) FROM sales WHERE user_id = ${user.id}`);
    expect(sql(server, `SELECT method || ':' || amount_pesos FROM payments WHERE sale_id = ${saleId} ORDER BY id`).split('\n'), c.name).toEqual(c.stored);
    expect(sql(server, `SELECT change_due_pesos FROM sales WHERE id = ${saleId}`), c.name).toBe(String(c.change || 0));
    const after = Number(sql(server, `SELECT balance_pesos FROM customers WHERE name = '${customerName}'`));
    expect(after - before, c.name).toBe(c.balance || 0);
    await expect(cartRows(page)).toHaveCount(0);
  }
  await expect(page.locator('#lastSale')).toContainText('Cambio');
});

test('the server refuses what another session holds; the money-out is checked and recorded', async ({ page, server, playwright, browser }) => {
  const user = await newCashier(playwright, server);
  const other = await newCashier(playwright, server);
  const code = '7703' + serial + '01';
  addProducts(server, [{ barcode: code, name: 'M' + serial + ' LECHE', stock: 2, price: 4000 }]);

  // Another cashier on another browser holds both units.
  const context = await browser.newContext();
  const otherPage = await context.newPage();
  await login(otherPage, server.url, other);
  await openShift(otherPage);
  await otherPage.keyboard.type(code + '\n' + code + '\n');
  await expect(otherPage.locator('#cartBody .qty-input')).toHaveValue('2');

  await login(page, server.url, user);
  await openShift(page);
  await page.keyboard.type(code + '\n');
  await closeAlert(page, 'Sin cantidad disponible de M' + serial + ' LECHE');
  await expect(cartRows(page)).toHaveCount(0);
  // A list from before the other ticket took them: the line shows, the server refuses, it goes.
  await page.evaluate((c) => { sales.byBarcode.get(c).stock = 2; }, code);
  await page.keyboard.type(code + '\n');
  await closeAlert(page, 'stock ocupado para M' + serial + ' LECHE (disponible: 0)');
  await expect(cartRows(page)).toHaveCount(0);
  expect(reservations(server, user.id)).toEqual([]);
  await context.close();

  await page.getByRole('button', { name: 'Salidas dinero' }).click();
  const dialog = page.getByRole('dialog', { name: 'Salida de dinero' });
  await expect(dialog.getByRole('button', { name: 'Efectivo' })).toHaveAttribute('aria-pressed', 'true');
  await expect(dialog).toContainText('Ejemplo: compra insumos, pago servicios, retiro autorizado');
  await dialog.getByRole('button', { name: 'Registrar salida' }).click();
  await expect(dialog.getByRole('alert')).toHaveText('Ingresa un monto mayor a cero');
  await closeAlert(page, 'Ingresa un monto mayor a cero');
  await dialog.getByLabel('Monto a sacar').fill('5000');
  await dialog.getByRole('button', { name: 'Registrar salida' }).click();
  await closeAlert(page, 'Escribe la justificacion de la salida');
  await dialog.getByLabel('Justificacion').fill('compra de bolsas');
  // The server's refusal stays in the dialog: no transfers came in during this shift.
  await dialog.getByRole('button', { name: 'Transferencia' }).click();
  await dialog.getByRole('button', { name: 'Registrar salida' }).click();
  await closeAlert(page, 'no hay saldo suficiente en transferencias para este pago');
  await expect(dialog.getByRole('alert')).toHaveText('no hay saldo suficiente en transferencias para este pago');
  await dialog.getByRole('button', { name: 'Efectivo' }).click();
  await dialog.getByRole('button', { name: 'Registrar salida' }).click();
  await expect(dialog).toBeHidden();
  await expect(page.locator('#toast')).toContainText('Salida de dinero registrada por $5.000');
  expect(sql(server, `SELECT method || ':' || amount_pesos || ':' || justification FROM supplier_payments WHERE user_id = ${user.id}`))
    .toBe('efectivo:5000:compra de bolsas');
  await expect(page.locator('#pos').getByLabel('Codigo de barras')).toBeFocused();
});

test('a catalogue past ten thousand products: every one is found by code and by name', async ({ page, server, playwright }) => {
  const user = await newCashier(playwright, server);
  // Named to sort after everything else, so that the last ones lie beyond the first ten thousand.
  sql(server, `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10050)
    INSERT INTO products (barcode, name, category_id, stock_quantity, purchase_price_pesos, sale_price_pesos)
    SELECT '99' || (100000 + i), 'ZZ GRANEL ' || (100000 + i), (SELECT id FROM categories LIMIT 1), 10, 100, 200 FROM n;`);
  await login(page, server.url, user);
  await openShift(page);
  await expect.poll(() => page.evaluate(() => products.length)).toBeGreaterThan(10050);
  await page.keyboard.type('99110050\n');
  await expectCart(page, [['ZZ GRANEL 110050', 1]]);
  await page.getByLabel('Buscar producto por nombre o codigo').fill('granel 110049');
  await expect(page.locator('#searchResults .search-item')).toHaveCount(1);
  await page.locator('#searchResults .search-item').click();
  await expectCart(page, [['ZZ GRANEL 110050', 1], ['ZZ GRANEL 110049', 1]]);
  sql(server, "DELETE FROM products WHERE name LIKE 'ZZ GRANEL %' AND id NOT IN (SELECT product_id FROM cart_reservations)");
});

test('a phone over HTTPS: compact header, no sideways scroll, a sale from the camera field', async ({ browser, server, playwright }) => {
  const user = await newCashier(playwright, server);
  const code = '7704' + serial + '01';
  addProducts(server, [{ barcode: code, name: 'F' + serial + ' HUEVOS X30', stock: 10, price: 15000 }]);
  const context = await browser.newContext(PHONE);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await login(page, server.httpsUrl, user);
  await openShift(page);

  const header = await page.locator('header.topbar').boundingBox();
  expect(header.height).toBeLessThanOrEqual(120);
  // Every view the user has stays reachable in the scrolling row.
  for (const view of ['pos', 'customers', 'accounting', 'help']) {
    const button = page.locator(`#nav .nav-btn[data-view="${view}"]`);
    await button.scrollIntoViewIfNeeded();
    await button.click();
    await expect(page.locator('#' + view)).toBeVisible();
  }
  await page.locator('#nav .nav-btn[data-view="pos"]').click();

  // A code read by the camera waits in the field for "Agregar".
  await page.evaluate((c) => {
    const field = document.getElementById('barcodeInput');
    field.value = c;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }, code);
  await page.getByRole('button', { name: 'Agregar' }).click();
  await page.keyboard.type(code + '\n');
  await expect(page.locator('#cartBody .qty-input')).toHaveValue('2');
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
  for (const button of await page.locator('#pos button:visible').all()) {
    expect((await button.boundingBox()).height, await button.textContent()).toBeGreaterThanOrEqual(44);
  }
  await saveScreenshot(page, 'sales-phone.png');

  await page.getByRole('button', { name: 'Cobrar' }).click();
  const dialog = page.getByRole('dialog', { name: 'Cobrar venta' });
  await dialog.getByLabel('Paga con').fill('50000');
  await expect(dialog.locator('#changeValue')).toHaveText('$20.000');
  await saveScreenshot(page, 'checkout-phone.png');
  await dialog.getByRole('button', { name: 'Confirmar venta' }).click();
  await expect(page.locator('#toast')).toContainText(/Venta #\d+ por \$30\.000 - cambio \$20\.000/);
  expect(errors).toEqual([]);
  await context.close();
});
