// The customers screen in a real browser: the cards each permission opens (and a login without an
// error box for a user who may read only the summary), create, list, edit and delete with the page's
// own checks before any request, a payment on account in cash and transfer with the statement and a
// retried payment recorded once, the summary against the server's figures, and a phone over HTTPS.
const { test, expect, sql, saveScreenshot, PHONE } = require('./fixtures');
const {
  tag, newUser, login, apiAs, call, addProduct, newCustomer, sellerWithShift, closeAlert, watchWrites,
} = require('./shop_setup');

test.use({ viewport: { width: 1366, height: 768 }, timezoneId: 'America/Bogota' });

function customersView(page) {
  return page.locator('#customers');
}

async function openCard(page, title) {
  await page.locator('#nav .nav-btn[data-view="customers"]').click();
  await customersView(page).locator('#custMenu').getByRole('button', { name: new RegExp('^' + title) }).click();
}

const CARDS = [
  { permissions: ['customers_payment'], cards: ['Saldos y abonos'] },
  { permissions: ['customers_summary'], cards: ['Resumen de clientes'] },
  { permissions: ['customers_create', 'customers_view'], cards: ['Crear cliente', 'Clientes'] },
  { permissions: ['customers_delete'], cards: ['Clientes'] },
  { permissions: ['customers_create', 'customers_update', 'customers_payment', 'customers_summary'],
    cards: ['Crear cliente', 'Clientes', 'Saldos y abonos', 'Resumen de clientes'] },
];

test('each permission shows its own cards, and no login ends in an error box', async ({ page, server, playwright }) => {
  for (const c of CARDS) {
    const user = await newUser(playwright, server, 'inventario', c.permissions);
    const failed = [];
    const onResponse = (res) => { if (res.status() >= 400) failed.push(res.status() + ' ' + res.url()); };
    page.on('response', onResponse);
    await login(page, server.url, user);
    await page.waitForLoadState('networkidle');
    await expect(customersView(page)).toBeVisible();
    await expect(customersView(page).locator('#custMenu .menu-card:visible .menu-card-title'), c.permissions.join(' ')).toHaveText(c.cards);
    await expect(page.locator('.alert-overlay')).toHaveCount(0);
    expect(failed, c.permissions.join(' ')).toEqual([]);
    if (c.cards.length === 1) await expect(page.locator('.cust-panel:visible h3')).toHaveText(c.cards[0]);
    page.off('response', onResponse);
    await page.context().clearCookies();
  }
});

test('create, search, edit, and delete or deactivate, with the page\'s checks before any request', async ({ page, server, playwright }) => {
  const user = await newUser(playwright, server, 'inventario',
    ['customers_create', 'customers_view', 'customers_update', 'customers_delete']);
  const t = tag();
  const writes = watchWrites(page, '/api/customers');
  await login(page, server.url, user);
  await openCard(page, 'Crear cliente');
  const panel = page.locator('#custPanel-crear');
  await expect(panel).toContainText('El cupo de credito define el limite que el cliente puede deber. El nombre se guarda en mayuscula automaticamente.');

  // Nine digits never reach the server.
  await panel.getByLabel('Nombre').pressSequentially('  maria lopez ' + t);
  await expect(panel.getByLabel('Nombre')).toHaveValue('  MARIA LOPEZ ' + t);
  await panel.getByLabel('Documento').fill('DOC' + t);
  await panel.getByLabel('Telefono (10 digitos)').pressSequentially('300-123-456');
  await expect(panel.getByLabel('Telefono (10 digitos)')).toHaveValue('300123456');
  await panel.getByLabel('Cupo de credito').fill('150000');
  await panel.getByRole('button', { name: 'Guardar cliente' }).click();
  await closeAlert(page, 'El telefono debe tener exactamente 10 numeros');
  expect(writes).toEqual([]);

  await panel.getByLabel('Telefono (10 digitos)').fill('3001234567');
  await saveScreenshot(page, 'customers-create.png');
  await panel.getByRole('button', { name: 'Guardar cliente' }).click();
  await expect(page.locator('.toast-note').filter({ hasText: 'Cliente guardado' })).toBeVisible();
  await expect(panel.getByLabel('Nombre')).toHaveValue('');
  expect(sql(server, `SELECT name || '|' || document || '|' || phone || '|' || credit_limit_pesos || '|' || active FROM customers WHERE document = 'DOC${t}'`))
    .toBe(`MARIA LOPEZ ${t}|DOC${t}|3001234567|150000|1`);
  const id = Number(sql(server, `SELECT id FROM customers WHERE document = 'DOC${t}'`));

  // The same document again: the server's message as it is.
  await panel.getByLabel('Nombre').fill('otra ' + t);
  await panel.getByLabel('Documento').fill('DOC' + t);
  await panel.getByRole('button', { name: 'Guardar cliente' }).click();
  await closeAlert(page, 'ya existe un cliente con ese documento');

  // The list: search by name, document or phone.
  await openCard(page, 'Clientes');
  const list = page.locator('#custPanel-lista');
  const search = list.getByLabel('Buscar por nombre, documento o telefono');
  for (const needle of ['maria lopez ' + t, 'doc' + t]) {
    await search.fill(needle);
    await expect(list.locator('tbody tr')).toHaveCount(1);
    await expect(list.locator('tbody tr td').first()).toHaveText('MARIA LOPEZ ' + t);
  }
  await search.fill('no-existe-' + t);
  await expect(list.locator('tbody')).toHaveText('Sin coincidencias');
  await search.fill('DOC' + t);
  const row = list.locator('tbody tr').filter({ hasText: 'MARIA LOPEZ ' + t });
  await expect(row.locator('td')).toHaveText(['MARIA LOPEZ ' + t, 'DOC' + t, '3001234567', '$150.000', '$0', 'Activo', 'EditarEliminar']);

  // Edit: the phone check inside the dialog, then the change stored.
  await row.getByRole('button', { name: 'Editar' }).click();
  const dialog = page.getByRole('dialog', { name: 'Editar cliente' });
  await expect(dialog.getByLabel('Nombre')).toHaveValue('MARIA LOPEZ ' + t);
  await expect(dialog.getByLabel('Cliente activo')).toBeChecked();
  const writesBeforeEdit = writes.length;
  await dialog.getByLabel('Telefono').fill('31012');
  await dialog.getByRole('button', { name: 'Guardar cambios' }).click();
  await expect(dialog.getByRole('alert')).toHaveText('El telefono debe tener exactamente 10 numeros');
  expect(writes.length).toBe(writesBeforeEdit);
  await dialog.getByLabel('Telefono').fill('3109998877');
  await dialog.getByLabel('Cupo de credito').fill('200000');
  await dialog.getByLabel('Nombre').fill('maria lopez r ' + t);
  await saveScreenshot(page, 'customers-edit.png');
  await dialog.getByRole('button', { name: 'Guardar cambios' }).click();
  await expect(dialog).toBeHidden();
  await expect(page.locator('.toast-note').filter({ hasText: 'Cliente actualizado' })).toBeVisible();
  expect(sql(server, `SELECT name || '|' || phone || '|' || credit_limit_pesos FROM customers WHERE id = ${id}`))
    .toBe(`MARIA LOPEZ R ${t}|3109998877|200000`);
  // Escape and a click outside close the dialog too.
  await list.locator('tbody tr').first().getByRole('button', { name: 'Editar' }).click();
  await page.keyboard.press('Escape');
  await expect(dialog).toBeHidden();
  await list.locator('tbody tr').first().getByRole('button', { name: 'Editar' }).click();
  await page.mouse.click(5, 400);
  await expect(dialog).toBeHidden();

  // Deleting: a balance is refused in the page; with sales it deactivates; without, it deletes.
  const seller = await sellerWithShift(playwright, server);
  const product = addProduct(server, 'CL' + t + ' PAN', 5000);
  const debtor = await newCustomer(playwright, server, 'deudor ' + t);
  const buyer = await newCustomer(playwright, server, 'comprador ' + t);
  const fresh = await newCustomer(playwright, server, 'nuevo ' + t);
  await seller.sell([[product, 1]], [['credito', 5000]], debtor.id);
  await seller.sell([[product, 1]], [['efectivo', 5000]], buyer.id);
  await seller.api.dispose();
  await page.reload();
  await openCard(page, 'Clientes');
  await search.fill(t);
  const writesBefore = writes.length;
  await list.locator('tbody tr').filter({ hasText: 'DEUDOR ' + t }).getByRole('button', { name: 'Eliminar' }).click();
  await closeAlert(page, 'No puedes eliminar un cliente con saldo pendiente');
  expect(writes.length).toBe(writesBefore);

  let asked = '';
  page.once('dialog', (d) => { asked = d.message(); d.dismiss(); });
  await list.locator('tbody tr').filter({ hasText: 'COMPRADOR ' + t }).getByRole('button', { name: 'Eliminar' }).click();
  await expect.poll(() => asked).toBe('Vas a eliminar al cliente COMPRADOR ' + t +
    '. Si tiene ventas registradas se desactivara para conservar el historial. Continuar?');
  expect(writes.length).toBe(writesBefore);
  page.once('dialog', (d) => d.accept());
  await list.locator('tbody tr').filter({ hasText: 'COMPRADOR ' + t }).getByRole('button', { name: 'Eliminar' }).click();
  await expect(page.locator('.toast-note').filter({ hasText: 'Cliente desactivado (tiene historial)' })).toBeVisible();
  const inactive = list.locator('tbody tr').filter({ hasText: 'COMPRADOR ' + t });
  await expect(inactive.locator('td').nth(5)).toHaveText('Inactivo');
  await expect(inactive).toHaveClass(/row-inactive/);
  expect(sql(server, `SELECT active FROM customers WHERE id = ${buyer.id}`)).toBe('0');

  page.once('dialog', (d) => d.accept());
  await list.locator('tbody tr').filter({ hasText: 'NUEVO ' + t }).getByRole('button', { name: 'Eliminar' }).click();
  await expect(page.locator('.toast-note').filter({ hasText: 'Cliente eliminado' })).toBeVisible();
  await expect(list.locator('tbody tr').filter({ hasText: 'NUEVO ' + t })).toHaveCount(0);
  expect(sql(server, `SELECT COUNT(*) FROM customers WHERE id = ${fresh.id}`)).toBe('0');
  await saveScreenshot(page, 'customers-list.png');
});

test('a payment in cash and transfer: the guard, the checks, one record when retried, and the statement', async ({ page, server, playwright }) => {
  const t = tag();
  const customer = await newCustomer(playwright, server, 'abonos ' + t);
  const seller = await sellerWithShift(playwright, server);
  const product = addProduct(server, 'CL' + t + ' MERCADO', 40000);
  const creditSale = await seller.sell([[product, 2]], [['credito', 80000]], customer.id);
  const voided = await seller.sell([[product, 1]], [['efectivo', 30000], ['credito', 10000]], customer.id);
  await seller.cancel(voided, [], 'efectivo');
  await seller.api.dispose();

  const cashier = await newUser(playwright, server, 'cajero', ['sales', 'customers_payment', 'customers_view']);
  const writes = watchWrites(page, '/api/customers/payment');
  await login(page, server.url, cashier);
  // No shift yet: the opening dialog comes by itself; leave it for now.
  const opening = page.getByRole('dialog', { name: 'Apertura de caja' });
  await expect(opening).toBeVisible();
  await opening.getByRole('button', { name: 'Cancelar' }).click();

  await openCard(page, 'Saldos y abonos');
  const panel = page.locator('#custPanel-abonos');
  await expect(panel.locator('#paymentPreview')).toHaveText('Ingresa un valor en efectivo o transferencia.');
  await panel.getByLabel('Cliente').selectOption({ label: 'ABONOS ' + t + ' - saldo $80.000' });
  const figures = panel.locator('#statementFigures');
  await expect(figures.locator('dd')).toHaveText(['ABONOS ' + t, '$1.000.000', '$80.000', '$920.000']);
  const rows = panel.locator('#statementRows tr');
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(0).locator('td').nth(1)).toHaveText('Credito');
  await expect(rows.nth(0).locator('td').nth(2)).toHaveText('Venta #' + voided + ' · Total $0 · Credito $0 (anulada)');
  await expect(rows.nth(0).locator('td').nth(5)).toHaveText('$80.000');
  await expect(rows.nth(1).locator('td').nth(2)).toHaveText('Venta #' + creditSale + ' · Total $80.000 · Credito $80.000');
  await expect(rows.nth(1).locator('td').nth(5)).toHaveText('$80.000');

  // The cash guard comes first: the opening dialog again, and nothing sent.
  await panel.getByLabel('Abono en efectivo').fill('20000');
  await panel.getByRole('button', { name: 'Registrar abono' }).click();
  await expect(opening).toBeVisible();
  await opening.getByLabel('Efectivo inicial en caja').fill('10000');
  await opening.getByRole('button', { name: 'Registrar apertura' }).click();
  await expect(opening).toBeHidden();

  // The page's checks.
  await panel.getByLabel('Abono en efectivo').fill('-5000');
  await panel.getByRole('button', { name: 'Registrar abono' }).click();
  await closeAlert(page, 'Los valores no pueden ser negativos');
  await panel.getByLabel('Abono en efectivo').fill('');
  await panel.getByRole('button', { name: 'Registrar abono' }).click();
  await closeAlert(page, 'Ingresa un valor en efectivo o transferencia');
  expect(writes).toEqual([]);

  await panel.getByLabel('Abono en efectivo').pressSequentially('20.000');
  await panel.getByLabel('Abono por transferencia').fill('30000');
  await panel.getByLabel('Nota (opcional)').fill('pago quincena');
  await expect(panel.locator('#paymentPreview tr')).toHaveText(['Efectivo$20.000', 'Transferencia$30.000']);
  await saveScreenshot(page, 'customers-payment-form.png');

  // The first answer is lost on the way back: the payment is recorded, the page sees a failure.
  // Sent again, it carries the same request id and the server answers with what it recorded.
  await page.route('**/api/customers/payment', async (route) => {
    await route.fetch();
    await route.abort('connectionreset');
  }, { times: 1 });
  await panel.getByRole('button', { name: 'Registrar abono' }).click();
  await expect(page.locator('.alert-overlay [role="alert"]')).toBeVisible();
  await page.locator('.alert-overlay').click();
  await panel.getByRole('button', { name: 'Registrar abono' }).click();
  await expect(page.locator('.toast-note').filter({
    hasText: 'Abono registrado por efectivo $20.000 y transferencia $30.000. Nuevo saldo $30.000' })).toBeVisible();
  expect(writes).toHaveLength(2);
  expect(sql(server, `SELECT method || ':' || amount_pesos || ':' || note FROM customer_payments WHERE customer_id = ${customer.id} ORDER BY id`)
    .split('\n')).toEqual(['efectivo:20000:pago quincena', 'transferencia:30000:pago quincena']);
  expect(sql(server, `SELECT balance_pesos FROM customers WHERE id = ${customer.id}`)).toBe('30000');

  // The form empties; the statement and the selector follow at once.
  await expect(panel.getByLabel('Abono en efectivo')).toHaveValue('');
  await expect(panel.getByLabel('Cliente').locator('option:checked')).toHaveText('ABONOS ' + t + ' - saldo $30.000');
  await expect(figures.locator('dd').nth(2)).toHaveText('$30.000');
  await expect(rows).toHaveCount(4);
  const cells = async (i) => (await rows.nth(i).locator('td').allTextContents()).slice(1, 6);
  expect(await cells(0)).toEqual(['Abono', 'Transferencia · pago quincena', cashier.name, '- $30.000', '$30.000']);
  expect(await cells(1)).toEqual(['Abono', 'Efectivo · pago quincena', cashier.name, '- $20.000', '$60.000']);
  await expect(rows.nth(2).locator('td').nth(5)).toHaveText('$80.000');
  await saveScreenshot(page, 'customers-statement.png');

  // "Ver venta" opens the sale from the statement.
  await rows.nth(3).getByRole('button', { name: 'Ver venta' }).click();
  const detail = page.getByRole('dialog', { name: 'Venta #' + creditSale });
  await expect(detail).toBeVisible();
  await expect(detail.locator('#saleDetailItems tr td')).toHaveText(['CL' + t + ' MERCADO', '2', '$40.000', '$80.000']);
  await expect(detail.locator('#saleCancelBox')).toBeHidden();

  // More than the balance: the server's message as it is.
  await detail.locator('.modal-actions').getByRole('button', { name: 'Cerrar' }).click();
  await panel.getByLabel('Abono por transferencia').fill('40000');
  await panel.getByRole('button', { name: 'Registrar abono' }).click();
  await closeAlert(page, 'el abono supera el saldo del cliente');
});

test('the summary shows the server\'s figures, largest balance first', async ({ page, server, playwright }) => {
  const t = tag();
  const seller = await sellerWithShift(playwright, server);
  const product = addProduct(server, 'CL' + t + ' ARROZ', 10000);
  const big = await newCustomer(playwright, server, 'grande ' + t, 50000);
  await seller.sell([[product, 3]], [['credito', 30000]], big.id);
  await seller.api.dispose();
  // A limit lowered below the balance: nothing available.
  sql(server, `UPDATE customers SET credit_limit_pesos = 20000 WHERE id = ${big.id}`);
  const user = await newUser(playwright, server, 'inventario', ['customers_summary']);
  await login(page, server.url, user);
  const panel = page.locator('#custPanel-resumen');
  await expect(panel).toBeVisible();
  await expect(panel).toContainText('Panorama de la cartera: saldos pendientes, cupos y disponible por cliente.');
  const api = await apiAs(playwright, server, user);
  const data = await call(api, '/api/customers/summary');
  await api.dispose();
  const money = (n) => '$' + String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  await expect(panel.locator('.metric')).toHaveText([
    'Clientes activos' + data.active_customers, 'Con saldo pendiente' + data.with_balance,
    'Cartera total' + money(data.total_balance_pesos), 'Cupo total activo' + money(data.total_credit_limit_pesos),
    'Disponible total' + money(data.total_available_pesos)]);
  await expect(panel.locator('tbody tr td:first-child')).toHaveText(data.customers.map((c) => c.name));
  const row = panel.locator('tbody tr').filter({ hasText: 'GRANDE ' + t });
  await expect(row.locator('td')).toHaveText(['GRANDE ' + t, '', '', '$20.000', '$30.000', '$0', 'Activo']);
  await saveScreenshot(page, 'customers-summary.png');
});

test('a phone over HTTPS: the statement and a payment without sideways scrolling', async ({ browser, server, playwright }) => {
  const t = tag();
  const customer = await newCustomer(playwright, server, 'celular ' + t);
  const seller = await sellerWithShift(playwright, server);
  const product = addProduct(server, 'CL' + t + ' LECHE', 25000);
  const saleId = await seller.sell([[product, 2]], [['credito', 50000]], customer.id);
  await seller.api.dispose();
  const cashier = await newUser(playwright, server, 'cajero', ['customers_payment']);
  const api = await apiAs(playwright, server, cashier);
  await call(api, '/api/accounting/open', { opening_cash: 20000 });
  await api.dispose();

  const context = await browser.newContext({ ...PHONE, timezoneId: 'America/Bogota' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  try {
    await login(page, server.httpsUrl, cashier);
    const panel = page.locator('#custPanel-abonos');
    await expect(panel).toBeVisible();
    await panel.getByLabel('Cliente').selectOption({ label: 'CELULAR ' + t + ' - saldo $50.000' });
    await expect(panel.locator('#statementRows tr')).toHaveCount(1);
    await panel.getByLabel('Abono por transferencia').fill('15000');
    await panel.getByRole('button', { name: 'Registrar abono' }).click();
    await expect(page.locator('.toast-note').filter({ hasText: 'Abono registrado por transferencia $15.000. Nuevo saldo $35.000' })).toBeVisible();
    await expect(panel.locator('#statementRows tr')).toHaveCount(2);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
    await saveScreenshot(page, 'customers-phone-statement.png');
    await panel.locator('#statementRows tr').nth(1).getByRole('button', { name: 'Ver venta' }).click();
    await expect(page.getByRole('dialog', { name: 'Venta #' + saleId })).toBeVisible();
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
    await saveScreenshot(page, 'customers-phone-sale.png');
    expect(errors).toEqual([]);
  } finally {
    await context.close();
  }
});
