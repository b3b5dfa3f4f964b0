// The sales history and sale detail dialogs, opened from the sales screen ("Historial") and from a
// customer's statement ("Ver venta"): the day's sales with their filters, one sale with its lines
// and payments, its cancellation whole or in part, the receipt reprinted on the ticket printer and
// the voucher printed by the browser.

const saleHistory = {
  users: null,        // active users for the "Cajero" filter, loaded once (view-all only)
  detail: null,       // the SaleDetail open in the detail dialog
  cancelling: false,  // a cancellation is on its way to the server
  refundAnswer: null, // resolves the refund-method question
};

const SALE_STATUS_LABELS = { pagada: 'Pagada', credito: 'Credito', anulada: 'Anulada' };
const SALE_PAYMENT_LABELS = { efectivo: 'Efectivo', transferencia: 'Transferencia', tarjeta: 'Tarjeta', credito: 'Credito' };

// Administrators see every cashier's sales; everybody else only their own.
function canViewAllSales() {
  return sessionRole === 'admin' || can('admin');
}

function canCancelSales() {
  return can('sales_cancel');
}

// ---- History ----

async function openSalesHistory() {
  const viewAll = canViewAllSales();
  document.getElementById('historyDate').value = todayStr();
  document.getElementById('historyFrom').value = '';
  document.getElementById('historyTo').value = '';
  document.getElementById('salesHistoryHint').textContent = viewAll
    ? 'Ves todas las ventas del negocio. Filtra por cajero si lo necesitas.'
    : 'Solo ves las ventas que tu registraste.';
  document.getElementById('historyCashierBox').classList.toggle('hidden', !viewAll);
  const cashier = document.getElementById('historyCashier');
  cashier.innerHTML = '<option value="">Todos los cajeros</option>';
  openWindow('salesHistoryWindow');
  try {
    if (viewAll) {
      if (!saleHistory.users) saleHistory.users = ((await api('/api/users')) || []).filter((u) => u.active);
      cashier.innerHTML = '<option value="">Todos los cajeros</option>' +
        saleHistory.users.map((u) => '<option value="' + u.id + '">' + esc(u.username) + '</option>').join('');
    }
  } catch (err) {
    alertError(err);
  }
  await searchSalesHistory();
}

function salesHistoryQuery() {
  const params = new URLSearchParams();
  params.set('date', document.getElementById('historyDate').value || todayStr());
  const from = document.getElementById('historyFrom').value;
  const to = document.getElementById('historyTo').value;
  const cashier = canViewAllSales() ? document.getElementById('historyCashier').value : '';
  if (from) params.set('time_from', from.slice(0, 5));
  if (to) params.set('time_to', to.slice(0, 5));
  if (cashier) params.set('cashier_id', cashier);
  return '/api/sales/history?' + params.toString();
}

async function searchSalesHistory() {
  let rows;
  try {
    rows = (await api(salesHistoryQuery())) || [];
  } catch (err) {
    alertError(err);
    return;
  }
  renderSalesHistory(rows);
}

function renderSalesHistory(rows) {
  const viewAll = canViewAllSales();
  const mayCancel = canCancelSales();
  const head = (viewAll ? ['Cajero'] : []).concat(['#', 'Fecha', 'Hora', 'Cliente', 'Total', 'Pagado', 'Credito', 'Cambio', 'Estado']);
  const moneyFrom = head.indexOf('Total');
  const moneyTo = head.indexOf('Cambio');
  document.getElementById('historyHead').innerHTML = '<tr>' + head.map((h, i) =>
    '<th scope="col"' + (i >= moneyFrom && i <= moneyTo ? ' class="num"' : '') + '>' + esc(h) + '</th>').join('') +
    '<th scope="col"><span class="sr-only">Acciones</span></th></tr>';
  const body = document.getElementById('historyRows');
  if (!rows.length) {
    body.innerHTML = '<tr><td colspan="' + (head.length + 1) + '">Sin ventas en ese rango</td></tr>';
    return;
  }
  body.innerHTML = rows.map((r) => '<tr data-sale-id="' + esc(r.id) + '">' +
    (viewAll ? '<td>' + esc(r.cashier || '') + '</td>' : '') +
    '<td>#' + esc(r.id) + '</td><td>' + esc(r.sale_date) + '</td><td>' + esc(r.sale_time) + '</td>' +
    '<td>' + esc(r.customer || '—') + '</td>' +
    '<td class="num">' + esc(money(r.total_pesos)) + '</td><td class="num">' + esc(money(r.paid_pesos)) + '</td>' +
    '<td class="num">' + esc(money(r.credit_pesos)) + '</td><td class="num">' + esc(money(r.change_pesos)) + '</td>' +
    '<td>' + esc(SALE_STATUS_LABELS[r.status] || r.status) + '</td><td class="row-actions">' +
    (mayCancel ? '<button type="button" class="btn btn-small btn-danger" data-cancel>Anular</button>' : '') +
    '<button type="button" class="btn btn-small btn-secondary" data-open>Ver</button></td></tr>').join('');
}

// ---- Detail ----

function showSaleDetailError(message) {
  const box = document.getElementById('saleDetailError');
  box.textContent = messageText(message);
  box.classList.toggle('hidden', !message);
}

async function openSaleDetail(id) {
  let detail;
  try {
    detail = await api('/api/sales/detail?id=' + encodeURIComponent(id));
  } catch (err) {
    alertError(err);
    return;
  }
  saleHistory.detail = detail;
  showSaleDetailError('');
  renderSaleDetail();
  openWindow('saleDetailWindow');
}

function saleCancellable(d) {
  return canCancelSales() && d && d.status !== 'anulada';
}

function saleFigures(d, total) {
  return [['Fecha', d.sale_date], ['Hora', d.sale_time], ['Cajero', d.cashier || ''], ['Cliente', d.customer || '—'],
    ['Total', money(total)], ['Pagado', money(d.paid_pesos)], ['Credito', money(d.credit_pesos)],
    ['Cambio', money(d.change_pesos)], ['Estado', SALE_STATUS_LABELS[d.status] || d.status]];
}

function renderFigures(id, pairs) {
  document.getElementById(id).innerHTML = pairs
    .map(([label, value]) => '<div><dt>' + esc(label) + '</dt><dd>' + esc(value) + '</dd></div>').join('');
}

function renderSaleDetail() {
  const d = saleHistory.detail;
  const cancellable = saleCancellable(d);
  document.getElementById('saleDetailTitle').textContent = 'Venta #' + d.id;
  document.getElementById('saleDetailItemsHead').innerHTML = '<tr>' + (cancellable ? '<th scope="col">Anular</th>' : '') +
    '<th scope="col">Producto</th><th scope="col" class="num">Cant.</th><th scope="col" class="num">Precio</th>' +
    '<th scope="col" class="num">Total</th></tr>';
  const items = d.items || [];
  document.getElementById('saleDetailItems').innerHTML = items.length
    ? items.map((it) => '<tr data-item-id="' + esc(it.id) + '">' +
      (cancellable ? '<td><input class="qty-input" type="number" min="0" max="' + Math.round(Number(it.quantity) || 0) +
        '" step="1" inputmode="numeric" value="0" aria-label="Anular unidades de ' + esc(it.name) + '"></td>' : '') +
      '<td>' + esc(it.name) + '</td><td class="num">' + esc(String(Math.round(Number(it.quantity) || 0))) + '</td>' +
      '<td class="num">' + esc(money(it.unit_price_pesos)) + '</td><td class="num">' + esc(money(it.line_total_pesos)) + '</td></tr>').join('')
    : '<tr><td colspan="' + (cancellable ? 5 : 4) + '">Sin productos</td></tr>';
  const payments = d.payments || [];
  document.getElementById('saleDetailPayments').innerHTML = payments.length
    ? payments.map((p) => '<tr><td>' + esc(SALE_PAYMENT_LABELS[p.method] || p.method) + '</td><td class="num">' +
      esc(money(p.amount_pesos)) + '</td></tr>').join('')
    : '<tr><td colspan="2">Sin pagos</td></tr>';
  document.getElementById('saleReprint').classList.toggle('hidden', d.status === 'anulada');
  document.getElementById('saleCancelBox').classList.toggle('hidden', !cancellable);
  renderCancelPreview();
}

// The units typed per line, whole and within what the line holds.
function typedCancelQuantities() {
  const d = saleHistory.detail;
  const out = [];
  document.querySelectorAll('#saleDetailItems tr[data-item-id]').forEach((row) => {
    const field = row.querySelector('input');
    if (!field) return;
    const item = (d.items || []).find((it) => String(it.id) === row.dataset.itemId);
    if (!item) return;
    const max = Math.round(Number(item.quantity) || 0);
    const quantity = Math.min(max, Math.max(0, Math.round(Number(field.value) || 0)));
    if (quantity > 0) out.push({ item, quantity });
  });
  return out;
}

// What cancelling those units does to the money: the value returned, the part taken off the
// customer's credit, the part handed back, and the sale's new total.
function cancelFigures(d, lines) {
  const refund = lines.reduce((sum, l) => sum + Math.round((Number(l.item.unit_price_pesos) || 0) * l.quantity), 0);
  return refundFigures(d, refund);
}

function refundFigures(d, refund) {
  const credit = Math.min(refund, Number(d.credit_pesos) || 0);
  return { refund, credit, cash: Math.max(0, refund - credit), newTotal: Math.max(0, (Number(d.total_pesos) || 0) - refund) };
}

function renderCancelPreview() {
  const d = saleHistory.detail;
  const preview = document.getElementById('saleCancelPreview');
  const f = saleCancellable(d) ? cancelFigures(d, typedCancelQuantities()) : { refund: 0 };
  renderFigures('saleDetailSummary', saleFigures(d, f.refund > 0 ? f.newTotal : d.total_pesos));
  if (f.refund <= 0) {
    preview.classList.add('hidden');
    preview.innerHTML = '';
    return;
  }
  const pairs = [['Valor a retornar', money(f.refund)], ['Nuevo total venta', money(f.newTotal)]];
  if (f.credit > 0) pairs.push(['Ajuste en cartera', money(f.credit)]);
  renderFigures('saleCancelPreview', pairs);
  preview.classList.remove('hidden');
}

// ---- Cancellation ----

// Resolves to "efectivo" or "transferencia", or null when the cashier stops.
function askRefundMethod(amount) {
  document.getElementById('refundMethodText').textContent =
    'Se devolveran ' + money(amount) + ' al cliente. ¿Como registras la salida de dinero?';
  document.querySelector('#refundMethodWindow input[value="efectivo"]').checked = true;
  return new Promise((resolve) => {
    saleHistory.refundAnswer = resolve;
    openWindow('refundMethodWindow');
  });
}

function answerRefundMethod(method) {
  const resolve = saleHistory.refundAnswer;
  saleHistory.refundAnswer = null;
  if (resolve) resolve(method);
}

async function sendSaleCancel(saleId, items, refundMethod) {
  const body = { sale_id: saleId, items };
  if (refundMethod) body.refund_method = refundMethod;
  return api('/api/sales/cancel', { body });
}

async function afterSaleCancel(result) {
  toast((result.fully_voided ? 'Venta anulada por ' : 'Cancelacion registrada por ') + money(result.cancelled_pesos) +
    ' · Nuevo total ' + money(result.new_total_pesos));
  closeWindow('saleDetailWindow');
  if (!document.getElementById('salesHistoryWindow').classList.contains('hidden')) searchSalesHistory();
  if (custScreen.statementId) loadStatement().catch(() => {});
  refreshCloseAfterMoney();
  await loadAll().catch(() => {});
  if (can('sales')) loadLastSale().catch(() => {});
}

// The whole sale, from the list ("Anular") or the detail ("Anular venta completa").
async function cancelWholeSale(saleId, inDetail) {
  if (saleHistory.cancelling) return;
  const fail = (err) => (inDetail ? showSaleDetailError(err) : alertError(err));
  const yes = await confirmAction('Vas a anular la venta #' + saleId +
    ' completa. Se devolvera el inventario y se ajustara la cartera.',
  { title: 'Anular venta', confirmText: 'Anular venta', danger: true });
  if (!yes) return;
  saleHistory.cancelling = true;
  try {
    const d = await api('/api/sales/detail?id=' + encodeURIComponent(saleId));
    const f = refundFigures(d, Number(d.total_pesos) || 0);
    let method = '';
    if (f.cash > 0) {
      method = await askRefundMethod(f.cash);
      if (!method) return;
    }
    await afterSaleCancel(await sendSaleCancel(saleId, [], method));
  } catch (err) {
    fail(err);
  } finally {
    saleHistory.cancelling = false;
  }
}

async function cancelSelectedUnits() {
  const d = saleHistory.detail;
  if (!d || saleHistory.cancelling) return;
  const lines = typedCancelQuantities();
  if (!lines.length) {
    showSaleDetailError('Indica la cantidad a anular en al menos un producto');
    return;
  }
  showSaleDetailError('');
  const f = cancelFigures(d, lines);
  const yes = await confirmAction('Vas a anular productos por ' + money(f.refund) +
    '. El nuevo total de la venta quedara en ' + money(f.newTotal) + '.',
  { title: 'Anular productos', confirmText: 'Anular seleccion' });
  if (!yes) return;
  let method = '';
  if (f.cash > 0) {
    method = await askRefundMethod(f.cash);
    if (!method) return;
  }
  saleHistory.cancelling = true;
  try {
    const items = lines.map((l) => ({ item_id: l.item.id, quantity: l.quantity }));
    await afterSaleCancel(await sendSaleCancel(d.id, items, method));
  } catch (err) {
    showSaleDetailError(err);
  } finally {
    saleHistory.cancelling = false;
  }
}

// ---- Printing ----

async function reprintSale() {
  const d = saleHistory.detail;
  if (!d) return;
  try {
    const r = await api('/api/sales/print', { body: { sale_id: d.id, mode: 'reprint' } });
    if (r && r.print_warning) alertError(r.print_warning);
    else toast('Ticket enviado a la impresora');
  } catch (err) {
    alertError(messageText(err) || 'No se pudo imprimir el ticket');
  }
}

function printSaleVoucher() {
  const d = saleHistory.detail;
  if (!d) return;
  let body = pdInfo([['Cajero', d.cashier || ''], ['Cliente', d.customer || '—'],
    ['Fecha', (d.sale_date || '') + ' ' + (d.sale_time || '')], ['Estado', SALE_STATUS_LABELS[d.status] || d.status]]);
  body += pdTable('Productos', ['Producto', 'Cant.', 'Precio', 'Total'], (d.items || []).map((it) =>
    [it.name, String(Math.round(Number(it.quantity) || 0)), money(it.unit_price_pesos), money(it.line_total_pesos)]), { right: [1, 2, 3] });
  body += pdTable('Pagos', ['Forma de pago', 'Monto'], (d.payments || []).map((p) =>
    [SALE_PAYMENT_LABELS[p.method] || p.method, money(p.amount_pesos)]), { right: [1] });
  body += pdSection('Totales', [
    { label: 'Total', value: money(d.total_pesos), strong: true },
    { label: 'Pagado', value: money(d.paid_pesos) },
    { label: 'Credito', value: money(d.credit_pesos) },
    { label: 'Cambio', value: money(d.change_pesos) },
  ]);
  printDocument({ title: 'Comprobante de venta #' + d.id, body });
}

function bindSalesHistory() {
  if (!document.getElementById('salesHistoryWindow')) return;
  document.getElementById('historySearch').addEventListener('click', searchSalesHistory);
  document.getElementById('historyDate').addEventListener('change', searchSalesHistory);
  document.getElementById('historyCashier').addEventListener('change', searchSalesHistory);
  document.getElementById('historyRows').addEventListener('click', (ev) => {
    const row = ev.target.closest('[data-sale-id]');
    if (!row) return;
    const id = Number(row.dataset.saleId);
    if (ev.target.closest('[data-cancel]')) cancelWholeSale(id, false);
    else if (ev.target.closest('[data-open]')) openSaleDetail(id);
  });
  document.getElementById('saleDetailItems').addEventListener('input', renderCancelPreview);
  document.getElementById('saleCancelWhole').addEventListener('click', () => {
    if (saleHistory.detail) cancelWholeSale(saleHistory.detail.id, true);
  });
  document.getElementById('saleCancelSelected').addEventListener('click', cancelSelectedUnits);
  document.getElementById('saleReprint').addEventListener('click', reprintSale);
  document.getElementById('saleVoucher').addEventListener('click', printSaleVoucher);
  document.getElementById('refundMethodConfirm').addEventListener('click', () => {
    const chosen = document.querySelector('#refundMethodWindow input[name="refundMethod"]:checked');
    const method = chosen ? chosen.value : 'efectivo';
    answerRefundMethod(method);
    closeWindow('refundMethodWindow');
  });
  for (const id of ['salesHistoryWindow', 'saleDetailWindow', 'refundMethodWindow']) closeOnOutsideClick(id);
  // Closing the question any other way stops the cancellation.
  WINDOW_CLOSE_HOOKS.refundMethodWindow = () => answerRefundMethod(null);
  WINDOW_CLOSE_HOOKS.saleDetailWindow = () => {
    showSaleDetailError('');
    document.getElementById('saleCancelPreview').classList.add('hidden');
    saleHistory.detail = null;
  };
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindSalesHistory);
else bindSalesHistory();
