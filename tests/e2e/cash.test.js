// The cash-register screens in a real browser: today's close registered from the screen (with and
// without the expected amounts), the detail and the printed close, another cashier's shift closed
// from the pending list, a shift left open on an earlier day, leaving with an open shift, and which
// panels each permission opens.
const { test, expect, createUser, sql, loginThroughForm, saveScreenshot, PHONE } = require('./fixtures');

let serial = 0;

async function newUser(playwright, server, role, permissions) {
  const username = 'cc' + (++serial) + '_' + Date.now() % 100000;
  const password = 'clave-' + username;
  const id = await createUser(playwright.request, server.url, username, password,
    { role, first_name: 'Cuadre', last_name: String(serial), document: '20' + Date.now() % 1000000 + serial }, permissions);
  return { username, password, id, name: 'Cuadre ' + serial };
}

async function login(page, url, user) {
  await loginThroughForm(page, url, user.username, user.password);
  await page.waitForURL(url + '/');
  await expect(page.locator('#nav')).toBeVisible();
}

// A shift and a cash sale of 12 000 paid with 20 000, through the API as the cashier.
async function shiftWithSale(playwright, server, user) {
  const code = '7705' + serial + String(Date.now() % 1000);
  sql(server, `INSERT INTO products (barcode, name, category_id, stock_quantity, purchase_price_pesos, sale_price_pesos)
    VALUES ('${code}', 'Q${serial} QUESO', (SELECT id FROM categories LIMIT 1), 10, 7000, 12000)`);
  const productId = Number(sql(server, `SELECT id FROM products WHERE barcode = '${code}'`));
  const api = await playwright.request.newContext({ baseURL: server.url });
  await api.post('/login', { form: { username: user.username, password: user.password } });
  expect((await api.post('/api/accounting/open', { data: { opening_cash: 50000 } })).ok()).toBe(true);
  const sale = await api.post('/api/sales', { data: {
    ticket_id: 1, customer_id: null, items: [{ product_id: productId, quantity: 1 }],
    payments: [{ method: 'efectivo', amount: 20000 }] } });
  expect(sale.ok(), await sale.text()).toBe(true);
  await api.dispose();
}

function openingOf(server, user) {
  return sql(server, `SELECT id FROM cash_openings WHERE user_id = ${user.id} AND closed_at IS NULL`);
}

async function closeAlertBox(page, text) {
  const box = page.locator('.alert-overlay [role]').filter({ hasText: text });
  await expect(box).toBeVisible();
  await box.click();
}

test('a cashier registers today\'s close from the screen without seeing the expected amounts', async ({ page, server, playwright }) => {
  const user = await newUser(playwright, server, 'cajero', ['sales', 'dashboard_today']);
  await shiftWithSale(playwright, server, user);
  const opening = openingOf(server, user);
  await login(page, server.url, user);

  await page.locator('#nav .nav-btn[data-view="accounting"]').click();
  await expect(page.locator('#accMenu .menu-card:visible')).toHaveText([/Cuadre del dia/]);
  await page.getByRole('button', { name: /Cuadre del dia/ }).click();
  const panel = page.locator('#accPanel-hoy');
  await expect(panel.getByRole('heading', { name: 'Cuadre por medio de pago' })).toBeVisible();
  await expect(panel).toContainText('Registra cuanto hay en caja y en cada medio de pago. El administrador validara los montos.');
  await expect(panel.locator('[data-expected]:visible')).toHaveCount(0);
  await expect(panel.locator('[data-diff]:visible')).toHaveCount(0);
  await expect(panel.getByRole('button', { name: 'Ver detalle completo' })).toBeHidden();
  await expect(panel.getByRole('heading', { name: 'Resumen del dia' })).toBeHidden();

  await panel.getByLabel('Efectivo contado').fill('62000');
  await saveScreenshot(page, 'close-panel-cashier.png');
  await panel.getByRole('button', { name: 'Registrar cierre' }).click();
  await closeAlertBox(page, 'Cierre de caja registrado');
  expect(sql(server, `SELECT counted_cash_pesos || ':' || counted_transfer_pesos || ':' || counted_card_pesos || ':' || review_status
    || ':' || expected_cash_pesos FROM cash_closings WHERE opening_id = ${opening}`)).toBe('62000:0:0:pendiente:62000');
  expect(sql(server, `SELECT closed_at IS NOT NULL FROM cash_openings WHERE id = ${opening}`)).toBe('1');
  await expect(panel).toContainText('Aun no has registrado el efectivo inicial de tu caja para hoy.');
  await expect(panel.getByRole('heading', { name: 'Cuadre por medio de pago' })).toBeHidden();
});

test('an administrator: expected amounts, the detail, the printed close, and another cashier closed from the pending list', async ({ page, server, playwright }) => {
  const boss = await newUser(playwright, server, 'admin', ['admin', 'sales', 'dashboard', 'dashboard_expected', 'customers_payment']);
  const cashier = await newUser(playwright, server, 'cajero', ['sales']);
  await shiftWithSale(playwright, server, cashier);
  const opening = openingOf(server, cashier);
  await login(page, server.url, boss);

  await page.locator('#nav .nav-btn[data-view="accounting"]').click();
  await expect(page.locator('#accMenu .menu-card:visible')).toHaveCount(8);
  await expect(page.locator('#accMenu [data-panel="pendientes"] .menu-card-title')).toHaveText(/^Cajas pendientes \(\d+\)$/);

  await page.getByRole('button', { name: /Cajas pendientes/ }).click();
  const pending = page.locator('#accPanel-pendientes');
  await expect(pending).toContainText('Como administrador puedes ver y registrar el cierre de cualquier cajero pendiente.');
  await expect(pending.getByRole('columnheader')).toHaveText(['Cajero', 'Fecha', 'Efectivo inicial', 'Ventas', 'Esperado', 'Estado', 'Accion']);
  const row = pending.getByRole('row').filter({ hasText: cashier.name });
  await expect(row).toContainText('$50.000');
  await expect(row).toContainText('$62.000');
  await expect(row).toContainText('Abierta hoy');
  await row.getByRole('button', { name: 'Cuadrar' }).click();

  // Another cashier's close: the expected amounts, but not the day's summary.
  const panel = page.locator('#accPanel-hoy');
  await expect(panel.locator('#closeSubtitle')).toContainText('Caja de ' + cashier.name + ' · ');
  await expect(panel.getByRole('heading', { name: 'Resumen del dia' })).toBeHidden();
  const cashCard = panel.locator('.close-card[data-kind="cash"]');
  await expect(cashCard).toContainText('Debe haber $62.000');
  await cashCard.getByLabel('Efectivo contado').fill('61000');
  await expect(cashCard.locator('[data-diff]')).toHaveText('Diferencia -$1.000');
  await expect(cashCard).toHaveClass(/differs/);
  await cashCard.getByLabel('Efectivo contado').fill('62000');
  await expect(cashCard.locator('[data-diff]')).toHaveText('Diferencia $0');
  await expect(cashCard).toHaveClass(/matches/);
  await expect(panel.getByRole('button', { name: 'Ver detalle completo' })).toBeHidden();
  await panel.getByRole('button', { name: 'Registrar cierre' }).click();
  await closeAlertBox(page, 'Cierre de caja registrado');
  expect(sql(server, `SELECT counted_cash_pesos || ':' || review_status || ':' || cashier_user_id FROM cash_closings WHERE opening_id = ${opening}`))
    .toBe('62000:confirmado:' + cashier.id);
  await expect(pending.getByRole('row').filter({ hasText: cashier.name })).toHaveCount(0);

  // The administrator's own shift, opened from the panel's alert.
  await page.getByRole('button', { name: /Cuadre del dia/ }).click();
  await panel.getByRole('button', { name: 'Registrar efectivo inicial' }).click();
  const opening2 = page.getByRole('dialog', { name: 'Apertura de caja' });
  await expect(opening2).toContainText('Antes de registrar una venta o abono, indica cuanto efectivo hay en caja.');
  await opening2.getByLabel('Efectivo inicial en caja').fill('30000');
  await opening2.getByRole('button', { name: 'Registrar apertura' }).click();
  await expect(panel.getByRole('heading', { name: 'Resumen del dia' })).toBeVisible();
  await expect(panel.locator('#closeSubtitle')).toContainText('Caja de ' + boss.name);
  await expect(panel.locator('.close-card[data-kind="cash"]')).toContainText('Debe haber $30.000');
  await saveScreenshot(page, 'close-panel-desktop.png');

  await panel.getByRole('button', { name: 'Ver detalle completo' }).click();
  const detail = page.getByRole('dialog', { name: 'Detalle del cuadre' });
  await expect(detail).toContainText(boss.name + ' · Fecha de apertura: ');
  await expect(detail).toContainText('Revisa el detalle del turno. Los montos contados se ingresan en los cuadros del resumen del dia.');
  for (const caption of ['1. Apertura y ventas', '2. Efectivo inicial', '3. Pagos en ventas (por metodo)', '4. Abonos de clientes',
    '5. Creditos otorgados', '6. Salidas de dinero', '7. Debe haber en caja (esperado)', '8. Resultado del dia']) {
    await expect(detail.getByRole('table', { name: caption })).toBeVisible();
  }
  await expect(detail).toContainText('Sin ventas');
  await saveScreenshot(page, 'close-detail-desktop.png');

  await page.evaluate(() => { window.print = () => { window.printed = document.getElementById('printDoc').textContent; }; });
  await detail.getByRole('button', { name: 'Imprimir cuadre' }).click();
  const printed = await page.evaluate(() => window.printed);
  expect(printed).toContain('Cuadre de caja');
  expect(printed).toContain('Cajero: ' + boss.name + '   Fecha: ');
  expect(printed).toContain('= Efectivo esperado');
  expect(printed).toContain('Administrador');
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));

  await page.keyboard.press('Escape');
  await expect(detail).toBeHidden();
  await panel.getByRole('button', { name: 'Ver detalle completo' }).click();
  await detail.getByRole('button', { name: 'Registrar cierre' }).click();
  await closeAlertBox(page, 'Cierre de caja registrado');
  await expect(detail).toBeHidden();
  expect(sql(server, `SELECT COUNT(*) FROM cash_openings WHERE user_id = ${boss.id} AND closed_at IS NULL`)).toBe('0');
});

test('a shift left open on an earlier day blocks selling until it is closed', async ({ page, server, playwright }) => {
  const user = await newUser(playwright, server, 'cajero', ['sales', 'dashboard_today']);
  await shiftWithSale(playwright, server, user);
  const opening = openingOf(server, user);
  sql(server, `UPDATE cash_openings SET business_date = '2020-01-02' WHERE id = ${opening}`);
  const barcode = sql(server, `SELECT barcode FROM products WHERE name = 'Q${serial} QUESO'`);
  await login(page, server.url, user);

  const dialog = page.getByRole('dialog', { name: 'Caja pendiente de cierre' });
  await expect(dialog).toContainText('Tienes una caja abierta del dia 2020-01-02 sin cerrar. Debes cuadrarla antes de iniciar ventas hoy.');
  await dialog.getByRole('button', { name: 'Despues' }).click();
  await expect(dialog).toBeHidden();
  // Every sale leads back to it.
  await page.locator('#pos').getByLabel('Codigo de barras').fill(barcode);
  await page.locator('#pos').getByLabel('Codigo de barras').press('Enter');
  await expect(dialog).toBeVisible();
  await expect(page.locator('#cartBody tr')).toHaveCount(0);
  await dialog.getByRole('button', { name: 'Cerrar caja ahora' }).click();

  const panel = page.locator('#accPanel-hoy');
  await expect(page.locator('#accounting')).toBeVisible();
  await expect(panel).toContainText('Tienes una caja pendiente de cierre del dia 2020-01-02. Completa los cuadros de abajo y registra el cierre.');
  await panel.getByLabel('Efectivo contado').fill('62000');
  await panel.getByRole('button', { name: 'Registrar cierre' }).click();
  await closeAlertBox(page, 'Cierre de caja registrado');
  expect(sql(server, `SELECT business_date || ':' || counted_cash_pesos FROM cash_closings WHERE opening_id = ${opening}`)).toBe('2020-01-02:62000');
  await expect(panel).toContainText('Aun no has registrado el efectivo inicial de tu caja para hoy.');
});

test('leaving with a shift open asks first', async ({ page, server, playwright }) => {
  const user = await newUser(playwright, server, 'cajero', ['sales', 'dashboard_today']);
  await shiftWithSale(playwright, server, user);
  await login(page, server.url, user);
  await page.getByRole('link', { name: 'Salir' }).click();
  const dialog = page.getByRole('dialog', { name: 'Hay una caja abierta' });
  await expect(dialog).toContainText('Si sales sin cuadrar caja, otro cajero no podra vender hasta que esta caja quede cerrada. Un administrador tambien podra cerrarla antes de iniciar ventas.');
  await dialog.getByRole('button', { name: 'Ir a cuadrar caja' }).click();
  await expect(page.locator('#accPanel-hoy').getByRole('button', { name: 'Registrar cierre' })).toBeVisible();
  await page.getByRole('link', { name: 'Salir' }).click();
  await dialog.getByRole('link', { name: 'Salir sin cuadrar' }).click();
  await page.waitForURL(server.url + '/login');
});

const PANEL_RIGHTS = [
  { permissions: ['dashboard_expected'], cards: [] },
  { permissions: ['dashboard_pending'], cards: ['Cajas pendientes'] },
  { permissions: ['dashboard_closings', 'dashboard_discrepancies'], cards: ['Historial de cierres', 'Descuadres de caja'] },
  { permissions: ['dashboard'], cards: ['Cuadre del dia', 'Cajas pendientes', 'Historial de cierres', 'Ventas por fecha',
    'Reporte por periodo', 'Productos vendidos', 'Ventas por categorias', 'Descuadres de caja'] },
];

for (const r of PANEL_RIGHTS) {
  test(`panels open to their permission: ${r.permissions.join(' ')}`, async ({ page, server, playwright }) => {
    const user = await newUser(playwright, server, 'inventario', r.permissions);
    await login(page, server.url, user);
    await expect(page.locator('#nav .nav-btn[data-view="accounting"]')).toBeVisible();
    await page.locator('#nav .nav-btn[data-view="accounting"]').click();
    await expect(page.locator('#accMenu .menu-card-title:visible')).toHaveText(r.cards.map((c) => new RegExp('^' + c)));
    if (!r.cards.includes('Historial de cierres')) {
      await page.evaluate(() => openAccPanel('historial'));
      await closeAlertBox(page, 'Sin permiso para este reporte');
    }
  });
}

test('the close panel on a phone', async ({ browser, server, playwright }) => {
  const user = await newUser(playwright, server, 'admin', ['admin', 'sales', 'dashboard', 'dashboard_expected']);
  await shiftWithSale(playwright, server, user);
  const context = await browser.newContext(PHONE);
  const page = await context.newPage();
  await login(page, server.httpsUrl, user);
  await page.locator('#nav .nav-btn[data-view="accounting"]').click();
  await page.getByRole('button', { name: /Cuadre del dia/ }).click();
  await expect(page.locator('.close-card[data-kind="cash"]')).toContainText('Debe haber $62.000');
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
  await page.locator('#closeMethods').scrollIntoViewIfNeeded();
  await saveScreenshot(page, 'close-panel-phone.png');
  await context.close();
});
