// The sales history and sale detail dialogs in a real browser: the filters by date, time and
// cashier for an administrator and a cashier's own scope; the detail with a partial cancellation
// of a cash sale (the refund question, stopped once) and of a credit sale opened from the
// statement, a whole cancellation from the list, a refusal shown as the server writes it, the
// reprint on a network printer and the browser-printed voucher.
const net = require('node:net');
const { test, expect, sql, saveScreenshot } = require('./fixtures');
const {
  tag, newUser, login, apiAs, call, addProduct, stockOf, newCustomer, sellerWithShift, closeAlert, watchWrites,
} = require('./shop_setup');

test.use({ viewport: { width: 1366, height: 768 }, timezoneId: 'America/Bogota' });

// Mercavo's business zone (America/Bogota, five hours behind UTC all year) at a time of today, or of
// an earlier day, as the UTC text the database stores.
function storedAt(hhmmss, daysBack = 0) {
  return `datetime(date('now', '-5 hours', '-${daysBack} days') || ' ${hhmmss}', '+5 hours')`;
}

function moveSale(server, saleId, hhmmss, daysBack = 0) {
  sql(server, `UPDATE sales SET created_at = ${storedAt(hhmmss, daysBack)} WHERE id = ${saleId}`);
}

function businessDate(server, daysBack = 0) {
  return sql(server, `SELECT date('now', '-5 hours', '-${daysBack} days')`);
}

async function openHistory(page) {
  await page.locator('#nav .nav-btn[data-view="pos"]').click();
  await page.getByRole('button', { name: 'Historial' }).click();
  const dialog = page.getByRole('dialog', { name: 'Historial de ventas' });
  await expect(dialog).toBeVisible();
  return dialog;
}

function historyIds(dialog) {
  return dialog.locator('#historyRows tr[data-sale-id]').evaluateAll((rows) => rows.map((r) => Number(r.dataset.saleId)));
}

test('the history by date, time and cashier for an administrator, and only their own for a cashier', async ({ page, server, playwright }) => {
  const t = tag();
  const product = addProduct(server, 'HV' + t + ' CAFE', 8000);
  const first = await sellerWithShift(playwright, server, ['sales']);
  const second = await sellerWithShift(playwright, server, ['sales']);
  const atHalfPast = await first.sell([[product, 1]], [['efectivo', 10000]]);
  const morning = await first.sell([[product, 2]], [['efectivo', 16000]]);
  const yesterday = await first.sell([[product, 1]], [['transferencia', 8000]]);
  const other = await second.sell([[product, 1]], [['tarjeta', 8000]]);
  moveSale(server, atHalfPast, '14:30:45');
  moveSale(server, morning, '09:05:00');
  moveSale(server, yesterday, '11:00:00', 1);
  moveSale(server, other, '14:31:00');
  await first.api.dispose();
  await second.api.dispose();

  const boss = await newUser(playwright, server, 'admin', ['admin', 'sales']);
  await login(page, server.url, boss);
  const dialog = await openHistory(page);
  await expect(dialog.locator('#salesHistoryHint')).toHaveText('Ves todas las ventas del negocio. Filtra por cajero si lo necesitas.');
  await expect(dialog.getByLabel('Fecha')).toHaveValue(businessDate(server));
  const cashier = dialog.getByLabel('Cajero');
  await expect(cashier.locator('option').first()).toHaveText('Todos los cajeros');
  await expect(cashier.locator('option', { hasText: first.user.username })).toHaveCount(1);
  await expect(dialog.locator('#historyHead th')).toHaveText(['Cajero', '#', 'Fecha', 'Hora', 'Cliente', 'Total', 'Pagado',
    'Credito', 'Cambio', 'Estado', 'Acciones']);
  await expect(dialog.locator(`#historyRows tr[data-sale-id="${atHalfPast}"]`)).toBeVisible();
  const all = await historyIds(dialog);
  expect(all).toEqual(expect.arrayContaining([atHalfPast, morning, other]));
  expect(all).not.toContain(yesterday);

  // The cashier filter searches at once; the rows are newest first.
  await cashier.selectOption({ label: first.user.username });
  await expect.poll(() => historyIds(dialog)).toEqual([atHalfPast, morning]);
  const row = dialog.locator(`#historyRows tr[data-sale-id="${atHalfPast}"] td`);
  await expect(row).toHaveText([first.user.name, '#' + atHalfPast, businessDate(server), '14:30', '—', '$8.000', '$10.000', '$0',
    '$2.000', 'Pagada', 'Ver']);

  // A time window: 14:30:45 is inside 14:00-14:30; 14:31:00 is not.
  await dialog.getByLabel('Desde').fill('14:00');
  await dialog.getByLabel('Hasta').fill('14:30');
  await dialog.getByRole('button', { name: 'Buscar' }).click();
  await expect.poll(() => historyIds(dialog)).toEqual([atHalfPast]);
  await cashier.selectOption({ label: second.user.username });
  await expect(dialog.locator('#historyRows')).toHaveText('Sin ventas en ese rango');
  await dialog.getByLabel('Hasta').fill('');
  await dialog.getByRole('button', { name: 'Buscar' }).click();
  await expect.poll(() => historyIds(dialog)).toEqual([other]);
  await saveScreenshot(page, 'sales-history-admin.png');

  // Another date.
  await cashier.selectOption({ label: first.user.username });
  await dialog.getByLabel('Desde').fill('');
  await dialog.getByLabel('Fecha').fill(businessDate(server, 1));
  await dialog.getByLabel('Fecha').dispatchEvent('change');
  await expect.poll(() => historyIds(dialog)).toEqual([yesterday]);
  await dialog.locator('.modal-actions').getByRole('button', { name: 'Cerrar' }).click();
  await expect(dialog).toBeHidden();

  // The first cashier: no cashier column or filter, and never another cashier's sales.
  await page.context().clearCookies();
  await login(page, server.url, first.user);
  const own = await openHistory(page);
  await expect(own.locator('#salesHistoryHint')).toHaveText('Solo ves las ventas que tu registraste.');
  await expect(own.getByLabel('Cajero')).toBeHidden();
  await expect(own.locator('#historyHead th')).toHaveText(['#', 'Fecha', 'Hora', 'Cliente', 'Total', 'Pagado', 'Credito',
    'Cambio', 'Estado', 'Acciones']);
  await expect.poll(() => historyIds(own)).toEqual([atHalfPast, morning]);
  // No "Anular" without the permission.
  await expect(own.getByRole('button', { name: 'Anular' })).toHaveCount(0);
  // Asking the server for the other cashier still answers only their own.
  const answer = await page.evaluate((id) => api('/api/sales/history?cashier_id=' + id), second.user.id);
  expect(answer.map((r) => r.id)).toEqual([atHalfPast, morning]);
});

test('a cash sale cancelled in part and then whole, a refusal as the server writes it, the reprint and the voucher', async ({ page, server, playwright }) => {
  const t = tag();
  const rice = addProduct(server, 'HV' + t + ' ARROZ', 30000, 10);
  const oil = addProduct(server, 'HV' + t + ' ACEITE', 12000, 10);
  const boss = await newUser(playwright, server, 'admin', ['admin', 'sales', 'sales_cancel']);
  const api = await apiAs(playwright, server, boss);
  await call(api, '/api/accounting/open', { opening_cash: 50000 });
  const sale = (await call(api, '/api/sales', { ticket_id: 1, customer_id: null,
    items: [{ product_id: rice, quantity: 1 }, { product_id: oil, quantity: 1 }],
    payments: [{ method: 'efectivo', amount: 50000 }] })).sale_id;
  const cancels = watchWrites(page, '/api/sales/cancel');

  await login(page, server.url, boss);
  const history = await openHistory(page);
  await history.locator(`#historyRows tr[data-sale-id="${sale}"]`).getByRole('button', { name: 'Ver' }).click();
  const detail = page.getByRole('dialog', { name: 'Venta #' + sale });
  await expect(detail).toBeVisible();
  await expect(detail.locator('#saleDetailSummary dt')).toHaveText(['Fecha', 'Hora', 'Cajero', 'Cliente', 'Total', 'Pagado',
    'Credito', 'Cambio', 'Estado']);
  await expect(detail.locator('#saleDetailSummary dd').nth(4)).toHaveText('$42.000');
  await expect(detail.locator('#saleDetailItemsHead th')).toHaveText(['Anular', 'Producto', 'Cant.', 'Precio', 'Total']);
  await expect(detail.locator('#saleDetailPayments tr')).toHaveText(['Efectivo$50.000']);
  await expect(detail).toContainText('Indica cuantas unidades anular por producto, o anula la venta completa.');

  // Nothing typed: the dialog says so.
  await detail.getByRole('button', { name: 'Anular productos seleccionados' }).click();
  await expect(detail.getByRole('alert')).toHaveText('Indica la cantidad a anular en al menos un producto');

  // One unit of the 12 000 line: the preview, and the summary's total follows.
  await detail.getByLabel('Anular unidades de HV' + t + ' ACEITE').fill('1');
  const preview = detail.locator('#saleCancelPreview');
  await expect(preview.locator('div')).toHaveText(['Valor a retornar$12.000', 'Nuevo total venta$30.000']);
  await expect(detail.locator('#saleDetailSummary dd').nth(4)).toHaveText('$30.000');
  await saveScreenshot(page, 'sale-detail-preview.png');

  // The refund question stopped once: nothing is sent.
  const confirm = page.locator('.confirm-card');
  const refund = page.getByRole('dialog', { name: 'Devolucion al cliente' });
  await detail.getByRole('button', { name: 'Anular productos seleccionados' }).click();
  await expect(confirm.getByRole('heading')).toHaveText('Anular productos');
  await expect(confirm).toContainText('Vas a anular productos por $12.000. El nuevo total de la venta quedara en $30.000.');
  await confirm.getByRole('button', { name: 'Anular seleccion' }).click();
  await expect(refund).toContainText('Se devolveran $12.000 al cliente. ¿Como registras la salida de dinero?');
  await expect(refund.getByLabel('Efectivo')).toBeChecked();
  await saveScreenshot(page, 'sale-refund-question.png');
  await refund.getByRole('button', { name: 'Cancelar' }).click();
  await expect(refund).toBeHidden();
  expect(cancels).toEqual([]);

  await detail.getByRole('button', { name: 'Anular productos seleccionados' }).click();
  await confirm.getByRole('button', { name: 'Anular seleccion' }).click();
  await refund.getByLabel('Transferencia').check();
  await refund.getByRole('button', { name: 'Registrar devolucion' }).click();
  await expect(page.locator('.toast-note').filter({ hasText: 'Cancelacion registrada por $12.000 · Nuevo total $30.000' })).toBeVisible();
  await expect(detail).toBeHidden();
  expect(sql(server, `SELECT total_pesos || ':' || paid_pesos || ':' || status FROM sales WHERE id = ${sale}`)).toBe('30000:38000:pagada');
  expect(stockOf(server, oil)).toBe(10);
  expect(sql(server, `SELECT description FROM ledger_entries WHERE sale_id = ${sale} AND account_code = '1105' AND credit_pesos > 0`))
    .toBe('Devolucion por transferencia');

  // A refusal: another session cancelled the sale meanwhile; the dialog shows the server's words.
  await history.locator(`#historyRows tr[data-sale-id="${sale}"]`).getByRole('button', { name: 'Ver' }).click();
  await detail.getByLabel('Anular unidades de HV' + t + ' ARROZ').fill('1');
  const stale = await newUser(playwright, server, 'admin', ['admin', 'sales_cancel']);
  const staleApi = await apiAs(playwright, server, stale);
  await call(staleApi, '/api/sales/cancel', { sale_id: sale, items: [], refund_method: 'efectivo' });
  await staleApi.dispose();
  await detail.getByRole('button', { name: 'Anular productos seleccionados' }).click();
  await confirm.getByRole('button', { name: 'Anular seleccion' }).click();
  await refund.getByRole('button', { name: 'Registrar devolucion' }).click();
  await expect(detail.getByRole('alert')).toHaveText('la venta ya esta anulada');
  await detail.locator('.modal-actions').getByRole('button', { name: 'Cerrar' }).click();
  expect(stockOf(server, rice)).toBe(10);

  // A whole cancellation from the list, of another sale.
  const whole = (await call(api, '/api/sales', { ticket_id: 1, customer_id: null,
    items: [{ product_id: rice, quantity: 2 }], payments: [{ method: 'efectivo', amount: 60000 }] })).sale_id;
  await history.getByRole('button', { name: 'Buscar' }).click();
  await history.locator(`#historyRows tr[data-sale-id="${whole}"]`).getByRole('button', { name: 'Anular' }).click();
  await expect(confirm.getByRole('heading')).toHaveText('Anular venta');
  await expect(confirm).toContainText('Vas a anular la venta #' + whole + ' completa. Se devolvera el inventario y se ajustara la cartera.');
  await expect(confirm.getByRole('button', { name: 'Anular venta' })).toHaveClass(/btn-danger/);
  await confirm.getByRole('button', { name: 'Anular venta' }).click();
  await expect(refund).toContainText('Se devolveran $60.000 al cliente.');
  await refund.getByRole('button', { name: 'Registrar devolucion' }).click();
  await expect(page.locator('.toast-note').filter({ hasText: 'Venta anulada por $60.000 · Nuevo total $0' })).toBeVisible();
  await expect(history.locator(`#historyRows tr[data-sale-id="${whole}"]`)).toHaveCount(0);
  expect(sql(server, `SELECT status || ':' || total_pesos FROM sales WHERE id = ${whole}`)).toBe('anulada:0');
  expect(stockOf(server, rice)).toBe(10);
  expect(sql(server, `SELECT description FROM ledger_entries WHERE sale_id = ${whole} AND account_code = '1105' AND credit_pesos > 0`))
    .toBe('Devolucion en caja');

  // Opened by id, a cancelled sale offers no cancellation and no receipt.
  await page.evaluate((id) => openSaleDetail(id), whole);
  const voided = page.getByRole('dialog', { name: 'Venta #' + whole });
  await expect(voided.locator('#saleDetailItems')).toHaveText('Sin productos');
  await expect(voided.locator('#saleCancelBox')).toBeHidden();
  await expect(voided.getByRole('button', { name: 'Imprimir ticket' })).toBeHidden();
  await voided.locator('.modal-actions').getByRole('button', { name: 'Cerrar' }).click();

  // The reprint: without a printer, the server's warning; with one, the ticket reaches it.
  const third = (await call(api, '/api/sales', { ticket_id: 1, customer_id: null,
    items: [{ product_id: oil, quantity: 1 }], payments: [{ method: 'efectivo', amount: 12000 }] })).sale_id;
  await history.getByRole('button', { name: 'Buscar' }).click();
  await history.locator(`#historyRows tr[data-sale-id="${third}"]`).getByRole('button', { name: 'Ver' }).click();
  const receipt = page.getByRole('dialog', { name: 'Venta #' + third });
  await receipt.getByRole('button', { name: 'Imprimir ticket' }).click();
  await closeAlert(page, 'La impresora no esta activa en la configuracion');

  const received = [];
  const printer = net.createServer((socket) => socket.on('data', (chunk) => received.push(chunk)));
  await new Promise((resolve) => printer.listen(0, '127.0.0.1', resolve));
  const admin = await apiAs(playwright, server);
  try {
    await call(admin, '/api/printer/config', { printer_enabled: true, printer_connection: 'network', printer_host: '127.0.0.1',
      printer_port: printer.address().port, print_ticket_on_charge: false, open_drawer_on_charge: false });
    await receipt.getByRole('button', { name: 'Imprimir ticket' }).click();
    await expect(page.locator('.toast-note').filter({ hasText: 'Ticket enviado a la impresora' })).toBeVisible();
    await expect.poll(() => Buffer.concat(received).toString('latin1')).toContain('ACEITE');
  } finally {
    await call(admin, '/api/printer/config', { printer_enabled: false, printer_connection: 'network', printer_host: '127.0.0.1' });
    await admin.dispose();
    printer.close();
  }

  // The voucher, printed by the browser.
  await page.evaluate(() => { window.print = () => { window.printed = document.getElementById('printDoc').innerText; }; });
  await receipt.getByRole('button', { name: 'Imprimir comprobante' }).click();
  const printed = await page.evaluate(() => window.printed);
  for (const text of ['Comprobante de venta #' + third, 'Cajero', boss.name, 'Productos', 'HV' + t + ' ACEITE', 'Forma de pago',
    'Efectivo', 'Totales', 'Pagado', 'Cambio']) {
    expect(printed).toContain(text);
  }
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  await api.dispose();
});

test('part of a credit sale, opened from the statement, comes off the customer\'s balance without a refund question', async ({ page, server, playwright }) => {
  const t = tag();
  const small = addProduct(server, 'HV' + t + ' AZUCAR', 12000, 5);
  const large = addProduct(server, 'HV' + t + ' CARNE', 88000, 5);
  const customer = await newCustomer(playwright, server, 'credito ' + t);
  const seller = await sellerWithShift(playwright, server);
  const sale = await seller.sell([[small, 1], [large, 1]], [['efectivo', 20000], ['credito', 80000]], customer.id);
  await seller.api.dispose();

  const boss = await newUser(playwright, server, 'admin', ['admin', 'sales', 'sales_cancel', 'customers_payment']);
  await login(page, server.url, boss);
  await page.locator('#nav .nav-btn[data-view="customers"]').click();
  await page.locator('#custMenu').getByRole('button', { name: /^Saldos y abonos/ }).click();
  const panel = page.locator('#custPanel-abonos');
  await panel.getByLabel('Cliente').selectOption({ label: 'CREDITO ' + t + ' - saldo $80.000' });
  await panel.getByRole('button', { name: 'Ver venta' }).click();
  const detail = page.getByRole('dialog', { name: 'Venta #' + sale });
  await detail.getByLabel('Anular unidades de HV' + t + ' AZUCAR').fill('1');
  await expect(detail.locator('#saleCancelPreview div')).toHaveText(['Valor a retornar$12.000', 'Nuevo total venta$88.000',
    'Ajuste en cartera$12.000']);
  await detail.getByRole('button', { name: 'Anular productos seleccionados' }).click();
  await page.locator('.confirm-card').getByRole('button', { name: 'Anular seleccion' }).click();
  await expect(page.locator('.toast-note').filter({ hasText: 'Cancelacion registrada por $12.000 · Nuevo total $88.000' })).toBeVisible();
  await expect(page.getByRole('dialog', { name: 'Devolucion al cliente' })).toBeHidden();
  expect(sql(server, `SELECT balance_pesos FROM customers WHERE id = ${customer.id}`)).toBe('68000');
  expect(sql(server, `SELECT status || ':' || credit_amount_pesos FROM sales WHERE id = ${sale}`)).toBe('credito:68000');
  expect(stockOf(server, small)).toBe(5);
  // The statement follows.
  await expect(panel.locator('#statementFigures dd').nth(2)).toHaveText('$68.000');
  await expect(panel.locator('#statementRows tr td').nth(2)).toHaveText('Venta #' + sale + ' · Total $88.000 · Credito $68.000');
});
