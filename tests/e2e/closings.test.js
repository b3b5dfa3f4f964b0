// The saved closings and the sales reports of "Cuadre de caja" in a real browser: the closings
// history with a closing's detail, the administrator's review (edit with its log row, confirm,
// reopen) and a cashier's narrower view; sales by date, the period report, products sold and sales
// by category drawn from the server's own answers; the discrepancies; every printed document, read
// back from the PDF Chromium prints; which panel each permission opens; the panels on a phone.
//
// Each test puts its records on dates of its own (moved there with SQL), so that the other tests
// of the shared server never reach its ranges.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test, expect, sql, saveScreenshot, screenshotDir, PHONE, ADMIN_PASSWORD } = require('./fixtures');

const ADMIN = { username: 'admin', password: ADMIN_PASSWORD };
const { newUser, login, apiAs, call, addProduct, sellerWithShift, closeAlert } = require('./shop_setup');

test.use({ viewport: { width: 1366, height: 768 } });

// A cashier's shift with two sales, closed by the cashier (pending review) with the counted
// amounts given, then moved to the business date `day`. Returns the closing id.
async function pendingClosing(playwright, server, day, counted, permissions = ['sales', 'dashboard_today']) {
  const seller = await sellerWithShift(playwright, server, permissions);
  const cheese = addProduct(server, 'QUESO ' + day, 12000);
  await seller.sell([[cheese, 1]], [['efectivo', 20000]]);
  await seller.sell([[cheese, 2]], [['transferencia', 24000]]);
  const closing = await call(seller.api, '/api/accounting/close', { counted_cash: counted, counted_transfer: 24000, counted_card: 0 });
  await seller.api.dispose();
  sql(server, `UPDATE cash_closings SET business_date = '${day}' WHERE id = ${closing.id}`);
  return { id: closing.id, seller: seller.user };
}

function closeButton(dialog) {
  return dialog.locator('.modal-actions').getByRole('button', { name: 'Cerrar' });
}

async function openPanel(page, title) {
  await page.locator('#nav .nav-btn[data-view="accounting"]').click();
  await page.locator('#accMenu').getByRole('button', { name: new RegExp('^' + title) }).click();
}

async function queryRange(panel, from, to) {
  await panel.getByLabel('Desde').fill(from);
  await panel.getByLabel('Hasta').fill(to);
  await panel.getByRole('button', { name: 'Consultar' }).click();
}

function rowsOf(table) {
  return table.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => Array.from(tr.cells).map((td) => td.textContent.trim())));
}

function pesos(n) {
  const whole = String(Math.abs(Math.round(n))).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  return (n < 0 ? '-$' : '$') + whole;
}

// Prints through the page's button with the browser's dialog replaced: the print area stays
// filled, Chromium prints it to a PDF, and the first page is read back as text and as a picture.
async function printAndRead(page, button, name) {
  await page.evaluate(() => { window.print = () => { window.printedHtml = document.getElementById('printDoc').innerHTML; }; });
  await button.click();
  await expect.poll(() => page.evaluate(() => (window.printedHtml || '').length)).toBeGreaterThan(0);
  await page.emulateMedia({ media: 'print' });
  fs.mkdirSync(screenshotDir, { recursive: true });
  const pdf = path.join(screenshotDir, name + '.pdf');
  await page.pdf({ path: pdf, format: 'A4', printBackground: true });
  await page.emulateMedia({ media: 'screen' });
  await page.evaluate(() => { window.printedHtml = ''; window.dispatchEvent(new Event('afterprint')); });
  execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', '-singlefile', pdf, path.join(screenshotDir, name + '-page1')]);
  const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [pdf], { encoding: 'utf8' }))[1]);
  return { first: execFileSync('pdftotext', ['-layout', '-f', '1', '-l', '1', pdf, '-'], { encoding: 'utf8' }), pages, pdf };
}

test('the closings history and a closing reviewed by the administrator: edit with its log, confirm, reopen, print', async ({ page, server, playwright }) => {
  const day = '2024-02-10';
  const { id, seller } = await pendingClosing(playwright, server, day, 43000);
  const boss = await newUser(playwright, server, 'admin', ['admin', 'dashboard', 'dashboard_expected', 'dashboard_closing_adjustments']);
  await login(page, server.url, boss);
  await openPanel(page, 'Historial de cierres');
  const panel = page.locator('#accPanel-historial');
  await expect(panel).toContainText('Filtra por fechas y haz clic en un cierre para ver su detalle completo.');

  // A date left empty asks for the range and sends nothing.
  const sent = [];
  page.on('request', (req) => { if (req.url().includes('/api/accounting/closings?from=2024')) sent.push(req.url()); });
  await panel.getByLabel('Desde').fill('');
  await panel.getByRole('button', { name: 'Consultar' }).click();
  await closeAlert(page, 'Selecciona el rango de fechas');
  expect(sent).toEqual([]);

  await queryRange(panel, '2024-02-11', '2024-02-11');
  await expect(panel).toContainText('Sin cierres en ese rango');
  await queryRange(panel, day, day);
  const table = panel.getByRole('table');
  await expect(table.getByRole('columnheader')).toHaveText(['Fecha', 'Cajero', 'Total ventas', 'Esperado', 'Contado cajero', 'Diferencia', 'Revision', 'Acciones']);
  // Expected cash: 50 000 opening + 12 000 cash sale; counted 43 000.
  await expect(rowsOf(table)).resolves.toEqual([[day, seller.name, '$36.000', '$62.000', '$43.000', '-$19.000', 'Pendiente', 'Ver detalleConfirmarHistorial']]);
  await saveScreenshot(page, 'closings-history-desktop.png');

  // The detail.
  await panel.getByRole('button', { name: 'Ver detalle' }).click();
  const detail = page.getByRole('dialog', { name: /^Cierre del / });
  for (const caption of ['Informacion general', '1. Efectivo inicial', '2. Pagos en ventas (por metodo)', '3. Abonos de clientes',
    '4. Creditos otorgados', '5. Salidas de dinero', '6. Registrado por el cajero', '7. Validacion administrador', '8. Resultado del dia']) {
    await expect(detail.getByRole('table', { name: caption })).toBeVisible();
  }
  const validation = detail.getByRole('table', { name: '7. Validacion administrador' });
  await expect(validation.getByRole('row', { name: /Efectivo esperado en caja/ })).toContainText('$62.000');
  await expect(validation.getByRole('row', { name: /Transferencias esperadas/ })).toContainText('$24.000');
  await expect(detail.getByRole('table', { name: 'Informacion general' }).getByRole('row', { name: /Revision admin/ })).toContainText('Pendiente');
  await expect(detail.getByRole('button', { name: 'Reabrir revision' })).toBeHidden();
  await saveScreenshot(page, 'closing-detail-desktop.png');

  // Edit: the opening raised by 10 000 raises the expected cash and lowers the difference by as much.
  await detail.getByRole('button', { name: 'Editar cuadre' }).click();
  const edit = page.getByRole('dialog', { name: 'Editar cuadre' });
  await expect(edit).toContainText('Corrige el efectivo inicial o los montos contados. El sistema recalcula automaticamente lo esperado y las diferencias.');
  await expect(edit.getByLabel('Efectivo inicial en caja')).toHaveValue('50000');
  await expect(edit.getByLabel('Efectivo contado en caja')).toHaveValue('43000');
  await edit.getByLabel('Efectivo inicial en caja').fill('60000');
  const edits = [];
  page.on('request', (req) => { if (req.url().endsWith('/api/accounting/closing/edit')) edits.push(req.postDataJSON()); });
  await edit.getByRole('button', { name: 'Guardar cambios' }).click();
  await closeAlert(page, 'Cuadre actualizado');
  expect(edits).toEqual([{ id, opening_cash: 60000, counted_cash: 43000, counted_transfer: 24000, counted_card: 0 }]);
  await expect(validation.getByRole('row', { name: /Efectivo esperado en caja/ })).toContainText('$72.000');
  await expect(validation.getByRole('row', { name: /Diferencia efectivo/ })).toContainText('-$29.000');
  await expect(rowsOf(table)).resolves.toEqual([[day, seller.name, '$36.000', '$72.000', '$43.000', '-$29.000', 'Pendiente', 'Ver detalleConfirmarHistorial']]);

  // Another administrator confirms it meanwhile: the edit is refused until the review is reopened.
  const other = await apiAs(playwright, server);
  await call(other, '/api/accounting/closing/review', { id });
  await other.dispose();
  await detail.getByRole('button', { name: 'Editar cuadre' }).click();
  await closeAlert(page, 'El cuadre ya fue confirmado. Usa Reabrir revision para poder editarlo.');
  await expect(edit).toBeHidden();
  await detail.getByRole('button', { name: 'Reabrir revision' }).click();
  const reopen = page.getByRole('dialog', { name: 'Reabrir revision del cuadre' });
  await expect(reopen).toContainText('El cuadre volvera a estado pendiente y podras editarlo antes de confirmarlo de nuevo. ' +
    'Los descuadres registrados dejaran de contarse hasta una nueva confirmacion.');
  await expect(reopen).toContainText('Estado actual');
  await reopen.getByRole('button', { name: 'Reabrir revision' }).click();
  await closeAlert(page, 'Cuadre reabierto; ahora puedes editarlo');
  await expect(detail.getByRole('button', { name: 'Editar cuadre' })).toBeVisible();

  // The adjustment log: the edit with its changed amount, and the reopening.
  await detail.getByRole('button', { name: 'Historial' }).click();
  const log = page.getByRole('dialog', { name: 'Historial del cuadre #' + id });
  await expect(log).toContainText(seller.name + ' · Fecha del cuadre: ' + day);
  const logRows = await rowsOf(log.getByRole('table'));
  expect(logRows.map((r) => r.slice(1))).toEqual([
    ['Reapertura', boss.username, 'Estado: confirmado → pendiente'],
    ['Edicion', boss.username, 'Efectivo inicial $50.000 → $60.000'],
  ]);
  expect(logRows[0][0]).toMatch(/^\d{2}\/\d{2}\/\d{4} \d{2}:\d{2}$/);
  await saveScreenshot(page, 'closing-adjustments-desktop.png');
  await closeButton(log).click();

  // The printed closing.
  const printed = await printAndRead(page, detail.getByRole('button', { name: 'Imprimir' }), 'closing-document');
  expect(printed.first).toContain('Detalle de cierre de caja');
  expect(printed.first).toMatch(/Cerrado: .*Cajero: /);
  expect(printed.first).toContain('= Efectivo esperado');
  const doc = execFileSync('pdftotext', [printed.pdf, '-'], { encoding: 'utf8' });
  expect(doc).toContain('Revision administrativa');
  expect(doc).toContain('Administrador');
  await closeButton(detail).click();

  // Confirmed from the list, with the review's lines.
  await panel.getByRole('button', { name: 'Confirmar' }).click();
  const confirm = page.getByRole('dialog', { name: 'Confirmar revision de cierre' });
  await expect(confirm).toContainText('Revisa que el cuadre de este cajero este correcto antes de confirmar la revision administrativa.');
  for (const line of ['Cajero', 'Fecha del cuadre', 'Cerrado por', 'Venta total', 'Efectivo contado', 'Diferencia efectivo',
    'Transferencias contadas', 'Diferencia transferencias', 'Tarjeta contada', 'Diferencia tarjeta']) {
    await expect(confirm.locator('dt', { hasText: new RegExp('^' + line + '$') })).toHaveCount(1);
  }
  await confirm.getByRole('button', { name: 'Confirmar cierre' }).click();
  await closeAlert(page, 'Cierre confirmado');
  await expect(rowsOf(table)).resolves.toEqual([[day, seller.name, '$36.000', '$72.000', '$43.000', '-$29.000', 'Confirmado', 'Ver detalleReabrirHistorial']]);
  expect(sql(server, `SELECT review_status || ':' || had_discrepancy FROM cash_closings WHERE id = ${id}`)).toBe('confirmado:1');
});

test('a cashier sees only their closings, without expected amounts or review controls', async ({ page, server, playwright }) => {
  const day = '2024-02-12';
  const { seller } = await pendingClosing(playwright, server, day, 62000, ['sales', 'dashboard_today', 'dashboard_closings']);
  await pendingClosing(playwright, server, day, 62000);
  await login(page, server.url, seller);
  // A cashier without a shift is offered the opening first.
  await page.getByRole('dialog', { name: 'Apertura de caja' }).getByRole('button', { name: 'Cancelar' }).click();
  await openPanel(page, 'Historial de cierres');
  const panel = page.locator('#accPanel-historial');
  await queryRange(panel, day, day);
  const table = panel.getByRole('table');
  await expect(table.getByRole('columnheader')).toHaveText(['Fecha', 'Cajero', 'Total ventas', 'Contado cajero', 'Revision', 'Acciones']);
  await expect(rowsOf(table)).resolves.toEqual([[day, seller.name, '$36.000', '$62.000', 'Pendiente', 'Ver detalle']]);
  await table.getByRole('row').nth(1).getByRole('cell').first().click();
  const detail = page.getByRole('dialog', { name: /^Cierre del / });
  await expect(detail.getByRole('table', { name: '6. Registrado por el cajero' })).toBeVisible();
  await expect(detail.getByRole('table', { name: '7. Validacion administrador' })).toHaveCount(0);
  for (const name of ['Editar cuadre', 'Reabrir revision', 'Historial']) await expect(detail.getByRole('button', { name })).toBeHidden();
  const printed = await printAndRead(page, detail.getByRole('button', { name: 'Imprimir' }), 'closing-document-cashier');
  expect(printed.first).toContain('Efectivo contado');
  expect(printed.first).not.toContain('= Efectivo esperado');
  await page.evaluate(() => openClosingAdjustments(1));
  await closeAlert(page, 'Sin permiso para ver el historial de ajustes');
});

// Sales on a day of their own: a cashier's cash sale and transfer sale (QUESO, category A), another
// cashier's card sale (PAN, without category), all moved to `day`.
async function salesOfADay(playwright, server, day) {
  const first = await sellerWithShift(playwright, server);
  const second = await sellerWithShift(playwright, server);
  const cheese = addProduct(server, 'QUESO R' + day, 12000);
  const bread = addProduct(server, 'PAN R' + day, 3000);
  sql(server, `UPDATE products SET category_id = NULL WHERE id = ${bread}`);
  const ids = [
    await first.sell([[cheese, 1]], [['efectivo', 20000]]),
    await first.sell([[cheese, 2], [bread, 1]], [['transferencia', 27000]]),
    await second.sell([[bread, 3]], [['tarjeta', 9000]]),
  ];
  await first.api.dispose();
  await second.api.dispose();
  sql(server, `UPDATE sales SET created_at = '${day} 17:00:0' || (id % 10) WHERE id IN (${ids.join(',')})`);
  return { first: first.user, second: second.user };
}

test('the sales reports show the server\'s answers and print', async ({ page, server, playwright }) => {
  const day = '2024-03-05';
  const { first } = await salesOfADay(playwright, server, day);
  await login(page, server.url, ADMIN);
  const api = await apiAs(playwright, server);

  // Sales by date.
  await openPanel(page, 'Ventas por fecha');
  const sales = page.locator('#accPanel-ventas');
  await sales.getByLabel('Fecha').fill(day);
  const dateAnswer = await call(api, '/api/accounting/sales?date=' + day);
  await expect(sales.getByRole('table', { name: '1. Apertura y ventas' }).getByRole('row', { name: /Total vendido/ }))
    .toContainText(pesos(dateAnswer.report.total_sales));
  await expect(sales.getByRole('table', { name: '1. Apertura y ventas' }).getByRole('row', { name: /Ventas del dia/ }))
    .toContainText(String(dateAnswer.report.sales_count));
  await expect(sales.getByRole('table', { name: '3. Pagos en ventas (por metodo)' }).getByRole('row', { name: /Pagos con tarjeta/ }))
    .toContainText(pesos(dateAnswer.report.card));
  const dayTable = sales.locator('table.acc-table');
  await expect(dayTable.locator('tbody tr')).toHaveCount(dateAnswer.sales.length);
  await expect(dayTable.getByRole('columnheader')).toHaveText(['#', 'Hora', 'Cliente', 'Total', 'Pagado', 'Credito', 'Cambio', 'Utilidad', 'Estado']);
  expect((await rowsOf(dayTable)).map((r) => [r[0], r[3], r[6]]))
    .toEqual(dateAnswer.sales.map((s) => [String(s.id), pesos(s.total_pesos), pesos(s.change_pesos)]));
  await sales.getByRole('button', { name: 'Ver cajeros' }).click();
  const cashiers = page.getByRole('dialog', { name: 'Cajeros del dia' });
  await expect(cashiers).toContainText('Fecha: ' + day + ' · 2 cajero(s) con ventas');
  expect(await rowsOf(cashiers.getByRole('table'))).toEqual(dateAnswer.cashiers.map((c) =>
    [c.cashier, String(c.sales_count), pesos(c.total_sales), pesos(c.profit_pesos)]));
  await saveScreenshot(page, 'sales-by-date-cashiers-desktop.png');
  await closeButton(cashiers).click();
  let printed = await printAndRead(page, sales.getByRole('button', { name: 'Imprimir reporte' }), 'sales-by-date-document');
  expect(printed.first).toContain('Ventas por fecha');
  expect(printed.first).toContain('Resumen del dia');
  expect(printed.first).toContain('Cajeros del dia');

  // The period report: printing before a query asks for one and prints nothing.
  await openPanel(page, 'Reporte por periodo');
  const period = page.locator('#accPanel-periodo');
  await expect(period.locator('dl.figures')).toBeVisible();
  await page.evaluate(() => { periodPanel.data = null; window.print = () => { window.printedHtml = 'printed'; }; });
  await period.getByRole('button', { name: 'Imprimir reporte' }).click();
  await closeAlert(page, 'Primero consulta un periodo');
  expect(await page.evaluate(() => window.printedHtml || '')).toBe('');
  await queryRange(period, day, day);
  const periodAnswer = await call(api, `/api/accounting/period?from=${day}&to=${day}`);
  const lines = period.locator('dl.figures');
  for (const [label, value] of [['Periodo', day + ' a ' + day], ['Ventas', String(periodAnswer.report.sales_count)],
    ['Total vendido', pesos(periodAnswer.report.total_sales)], ['Efectivo en ventas', pesos(periodAnswer.report.cash)],
    ['Total transferencias', pesos(periodAnswer.report.total_transfer)], ['Tarjeta en ventas', pesos(periodAnswer.report.card)],
    ['Costo de mercancia', pesos(periodAnswer.report.cost)], ['Utilidad bruta', pesos(periodAnswer.report.profit)],
    ['Cierres registrados', String(periodAnswer.report.closing_count)]]) {
    await expect(lines.locator('div').filter({ has: page.locator('dt', { hasText: new RegExp('^' + label + '$') }) }).locator('dd')).toHaveText(value);
  }
  const periodSales = period.locator('section', { hasText: 'Ventas del periodo' }).getByRole('table');
  expect((await rowsOf(periodSales)).map((r) => [r[0], r[3]])).toEqual(periodAnswer.sales.map((s) => [String(s.id), pesos(s.total_pesos)]));
  const top = period.locator('section', { hasText: 'Productos mas vendidos' }).getByRole('table');
  expect(await rowsOf(top)).toEqual(periodAnswer.top.map((t) => [t.name, String(t.quantity), pesos(t.total)]));
  await saveScreenshot(page, 'period-report-desktop.png');
  printed = await printAndRead(page, period.getByRole('button', { name: 'Imprimir reporte' }), 'period-document');
  expect(printed.first).toContain('Reporte por periodo');
  expect(printed.first).toContain(day + ' a ' + day);

  // Products sold, for all cashiers and then for one.
  await openPanel(page, 'Productos vendidos');
  const products = page.locator('#accPanel-productos');
  await products.getByLabel('Desde').fill(day);
  await products.getByLabel('Hasta').fill('');
  await products.getByRole('button', { name: 'Consultar' }).click();
  await closeAlert(page, 'Selecciona el rango de fechas');
  await queryRange(products, day, day);
  const productsAnswer = await call(api, `/api/accounting/products?from=${day}&to=${day}`);
  await expect(products.locator('dl.figures')).toContainText('Periodo' + day + ' a ' + day);
  const productTable = products.locator('table.acc-table');
  await expect(productTable.getByRole('columnheader')).toHaveText(['Producto', 'Categoria', 'Cantidad', 'Total vendido', 'Utilidad', 'Ventas']);
  expect(await rowsOf(productTable)).toEqual(productsAnswer.products.map((p) =>
    [p.product, p.category, String(Math.round(p.quantity)), pesos(p.total_pesos), pesos(p.profit_pesos), String(p.sale_count)]));
  const sum = (key) => productsAnswer.products.reduce((a, p) => a + p[key], 0);
  await expect(products.locator('dl.figures')).toContainText('Cantidad vendida' + Math.round(sum('quantity')));
  await expect(products.locator('dl.figures')).toContainText('Total vendido' + pesos(sum('total_pesos')));
  await expect(products.locator('dl.figures')).toContainText('CajeroTodos');
  const requests = [];
  page.on('request', (req) => { if (req.url().includes('/api/accounting/products?')) requests.push(new URL(req.url()).searchParams.get('cashier_id')); });
  await products.getByLabel('Cajero').selectOption({ label: first.username });
  await products.getByRole('button', { name: 'Consultar' }).click();
  await expect(products.locator('dl.figures')).toContainText('Cajero' + first.name);
  expect(requests).toEqual([String(first.id)]);
  const oneAnswer = await call(api, `/api/accounting/products?from=${day}&to=${day}&cashier_id=${first.id}`);
  expect(await rowsOf(productTable)).toEqual(oneAnswer.products.map((p) =>
    [p.product, p.category, String(Math.round(p.quantity)), pesos(p.total_pesos), pesos(p.profit_pesos), String(p.sale_count)]));
  await saveScreenshot(page, 'products-sold-desktop.png');
  printed = await printAndRead(page, products.getByRole('button', { name: 'Imprimir reporte' }), 'products-document');
  expect(printed.first).toContain('Productos vendidos');
  expect(printed.first).toContain(first.name);

  // Sales by category: the products without category form one row.
  await openPanel(page, 'Ventas por categorias');
  const byCategory = page.locator('#accPanel-categorias');
  await queryRange(byCategory, day, day);
  const categoriesAnswer = await call(api, `/api/accounting/categories?from=${day}&to=${day}`);
  await expect(byCategory.locator('dl.figures')).toContainText('Periodo' + day + ' a ' + day);
  expect(await rowsOf(byCategory.locator('table.acc-table'))).toEqual(categoriesAnswer.categories.map((c) =>
    [c.category, String(Math.round(c.quantity)), pesos(c.total_pesos), pesos(c.profit_pesos), String(c.sale_count)]));
  await expect(byCategory.locator('table.acc-table')).toContainText('SIN CATEGORIA');
  await queryRange(byCategory, '2024-03-06', '2024-03-06');
  await expect(byCategory).toContainText('Sin ventas por categoria en ese rango');
  await queryRange(byCategory, day, day);
  await expect(byCategory.locator('table.acc-table')).toContainText('SIN CATEGORIA');
  printed = await printAndRead(page, byCategory.getByRole('button', { name: 'Imprimir reporte' }), 'categories-document');
  expect(printed.first).toContain('Ventas por categoria');
  expect(printed.first).toContain('SIN CATEGORIA');
  await api.dispose();
});

test('a long period: its sales shown a page at a time, printed whole on several pages with the table header on each', async ({ page, server, playwright }) => {
  const day = '2024-03-20';
  const seller = await sellerWithShift(playwright, server);
  const product = addProduct(server, 'ARROZ LARGO', 2000, 1000);
  const ids = [];
  for (let i = 0; i < 30; i++) ids.push(await seller.sell([[product, 1]], [['efectivo', 2000]]));
  await seller.api.dispose();
  sql(server, `UPDATE sales SET created_at = '${day} 16:00:00' WHERE id IN (${ids.join(',')})`);
  // Eight more copies of those sales, without their lines: 270 sales on the day.
  const copy = `INSERT INTO sales (customer_id, user_id, subtotal_pesos, total_pesos, paid_pesos, cost_pesos, profit_pesos, status, created_at)
    SELECT customer_id, user_id, subtotal_pesos, total_pesos, paid_pesos, cost_pesos, profit_pesos, status, created_at FROM sales WHERE id IN (${ids.join(',')});`;
  sql(server, copy.repeat(8));
  await login(page, server.url, ADMIN);
  await openPanel(page, 'Reporte por periodo');
  const period = page.locator('#accPanel-periodo');
  await queryRange(period, day, day);
  const list = period.locator('section', { hasText: 'Ventas del periodo' });
  await expect(list.locator('tbody tr')).toHaveCount(250);
  await expect(list).toContainText('Mostrando 1-250 de 270');
  await expect(list.getByRole('button', { name: 'Anterior' })).toBeDisabled();
  await list.getByRole('button', { name: 'Siguiente' }).click();
  await expect(list.locator('tbody tr')).toHaveCount(20);
  await expect(list).toContainText('Mostrando 251-270 de 270');
  await expect(list.getByRole('button', { name: 'Siguiente' })).toBeDisabled();
  const printed = await printAndRead(page, period.getByRole('button', { name: 'Imprimir reporte' }), 'period-long-document');
  expect(printed.pages).toBeGreaterThan(1);
  const whole = execFileSync('pdftotext', [printed.pdf, '-'], { encoding: 'utf8' });
  expect(whole.match(/Pagada/g).length).toBe(270);
  for (let p = 2; p <= printed.pages; p++) {
    const text = execFileSync('pdftotext', ['-layout', '-f', String(p), '-l', String(p), printed.pdf, '-'], { encoding: 'utf8' });
    if (!text.includes('Pagada')) continue;
    expect(text, 'page ' + p).toMatch(/#\s+Fecha\s+Cajero\s+Cliente\s+Total\s+Pagado\s+Credito\s+Estado/);
  }
  // Letter paper too.
  await page.evaluate(() => { window.print = () => {}; });
  await period.getByRole('button', { name: 'Imprimir reporte' }).click();
  await page.emulateMedia({ media: 'print' });
  const letter = path.join(screenshotDir, 'period-long-letter.pdf');
  await page.pdf({ path: letter, format: 'Letter', printBackground: true });
  await page.emulateMedia({ media: 'screen' });
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  expect(execFileSync('pdfinfo', [letter], { encoding: 'utf8' })).toMatch(/Page size:\s+612 x 792/);
});

test('the discrepancies with their summary, the badge of the month and the printed report', async ({ page, server, playwright }) => {
  const day = '2024-04-08';
  const short = await pendingClosing(playwright, server, day, 59000);
  const over = await pendingClosing(playwright, server, '2024-04-09', 63500);
  const api = await apiAs(playwright, server);
  await call(api, '/api/accounting/closing/review', { id: short.id });
  await call(api, '/api/accounting/closing/review', { id: over.id });
  const boss = await newUser(playwright, server, 'admin', ['admin', 'dashboard', 'dashboard_expected']);
  await login(page, server.url, boss);
  await page.locator('#nav .nav-btn[data-view="accounting"]').click();
  const month = await call(api, '/api/accounting/discrepancies');
  const monthCount = (await call(api, '/api/accounting/discrepancies?from=' + month.from.slice(0, 8) + '01&to=' + month.to)).items.length;
  await expect(page.locator('#accMenu [data-panel="descuadres"] .menu-card-title'))
    .toHaveText(monthCount ? 'Descuadres de caja (' + monthCount + ')' : 'Descuadres de caja');

  await page.locator('#accMenu').getByRole('button', { name: /^Descuadres de caja/ }).click();
  const panel = page.locator('#accPanel-descuadres');
  await expect(panel).toContainText('Cierres confirmados por administracion donde el conteo del cajero no coincidio con lo esperado. ' +
    'Un valor negativo es faltante y uno positivo es sobrante.');
  await expect(panel.getByLabel('Desde')).toHaveValue(/^\d{4}-\d{2}-01$/);
  await queryRange(panel, day, '2024-04-09');
  const answer = await call(api, `/api/accounting/discrepancies?from=${day}&to=2024-04-09`);
  const summary = panel.locator('section', { hasText: 'Resumen por cajero' }).getByRole('table');
  await expect(summary).toContainText(short.seller.name);
  await expect(summary.getByRole('columnheader')).toHaveText(['Cajero', 'Descuadres', 'Faltantes', 'Sobrantes', 'Diferencia neta', 'Ultimo']);
  expect(await rowsOf(summary)).toEqual(answer.summary.map((s) =>
    [s.cashier, String(s.count), pesos(s.total_short), pesos(s.total_over), pesos(s.total_difference), s.last_date]));
  expect(answer.summary.map((s) => s.total_difference)).toEqual([1500, -3000]);
  const items = panel.locator('section', { hasText: 'Detalle' }).last().getByRole('table');
  expect(await rowsOf(items)).toEqual(answer.items.map((i) => [i.business_date, i.cashier, pesos(i.difference_cash),
    pesos(i.difference_transfer), pesos(i.difference_card), pesos(i.total_difference), i.reviewed_by]));
  await expect(items.locator('td.is-danger').first()).toHaveText('-$3.000');
  await expect(items.locator('td.is-done').first()).toHaveText('$1.500');
  await saveScreenshot(page, 'discrepancies-desktop.png');

  // Filtered by cashier; printed with the cashier's name.
  await panel.getByLabel('Cajero').selectOption({ label: short.seller.username });
  await panel.getByRole('button', { name: 'Consultar' }).click();
  await expect(summary.locator('tbody tr')).toHaveCount(1);
  const printed = await printAndRead(page, panel.getByRole('button', { name: 'Imprimir reporte' }), 'discrepancies-document');
  expect(printed.first).toContain('Descuadres de caja');
  expect(printed.first).toContain('Cajero: ' + short.seller.username);
  expect(printed.first).toContain('Detalle de descuadres');

  // A reopened closing leaves the report.
  await call(api, '/api/accounting/closing/reopen', { id: short.id });
  await queryRange(panel, '2024-04-08', '2024-04-08');
  await expect(summary).toContainText('Sin descuadres en el rango');
  await api.dispose();
});

const PANEL_RIGHTS = [
  ['dashboard_closings', 'Historial de cierres', 'historial', /\/api\/accounting\/closings\?/],
  ['dashboard_sales_date', 'Ventas por fecha', 'ventas', /\/api\/accounting\/sales\?/],
  ['dashboard_period', 'Reporte por periodo', 'periodo', /\/api\/accounting\/period\?/],
  ['dashboard_products', 'Productos vendidos', 'productos', /\/api\/accounting\/products\?/],
  ['dashboard_categories', 'Ventas por categorias', 'categorias', /\/api\/accounting\/categories\?/],
  ['dashboard_discrepancies', 'Descuadres de caja', 'descuadres', /\/api\/accounting\/discrepancies\?/],
];

test('each report panel opens to its own permission, without the administrator\'s controls', async ({ page, server, playwright }) => {
  for (const [permission, title, key, request] of PANEL_RIGHTS) {
    const user = await newUser(playwright, server, 'inventario', [permission]);
    await page.context().clearCookies();
    await login(page, server.url, user);
    await page.locator('#nav .nav-btn[data-view="accounting"]').click();
    await expect(page.locator('#accMenu .menu-card-title:visible')).toHaveText([new RegExp('^' + title)]);
    const loaded = page.waitForResponse((res) => request.test(res.url()));
    await page.locator('#accMenu').getByRole('button', { name: new RegExp('^' + title) }).click();
    expect((await loaded).status(), permission).toBe(200);
    const panel = page.locator('#accPanel-' + key);
    await expect(panel.getByRole('heading', { level: 3 }).first()).toBeVisible();
    await expect(panel.locator('.admin-only:visible')).toHaveCount(0);
    const other = PANEL_RIGHTS.find((r) => r[2] !== key)[2];
    await page.evaluate((p) => openAccPanel(p), other);
    await closeAlert(page, 'Sin permiso para este reporte');
  }
});

test('the closings history and the period report on a phone over HTTPS', async ({ browser, server, playwright }) => {
  const day = '2024-05-02';
  await pendingClosing(playwright, server, day, 62000);
  const context = await browser.newContext(PHONE);
  const page = await context.newPage();
  await login(page, server.httpsUrl, ADMIN);
  await openPanel(page, 'Historial de cierres');
  const panel = page.locator('#accPanel-historial');
  await queryRange(panel, day, day);
  // The panel opens on today's closings; the day's single closing replaces them when its answer comes.
  await expect(panel.getByRole('button', { name: 'Ver detalle' })).toHaveCount(1);
  await expect(panel.getByRole('button', { name: 'Ver detalle' })).toBeVisible();
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
  await panel.scrollIntoViewIfNeeded();
  await saveScreenshot(page, 'closings-history-phone.png');
  await panel.getByRole('button', { name: 'Ver detalle' }).click();
  await expect(page.getByRole('dialog', { name: /^Cierre del / })).toBeVisible();
  await saveScreenshot(page, 'closing-detail-phone.png');
  await page.keyboard.press('Escape');
  await openPanel(page, 'Reporte por periodo');
  const period = page.locator('#accPanel-periodo');
  await queryRange(period, day, day);
  await expect(period.locator('dl.figures')).toContainText('Periodo' + day + ' a ' + day);
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
  await period.scrollIntoViewIfNeeded();
  await saveScreenshot(page, 'period-report-phone.png');
  await context.close();
});
