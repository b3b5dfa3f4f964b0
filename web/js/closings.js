// "Cuadre de caja", the saved closings: the closings history with a closing's detail, the
// administrator's review (confirm, edit, reopen), a closing's adjustment log, the cash
// discrepancies per cashier, and the printed closing and discrepancy documents.

const closingsView = {
  byId: {},          // the closings last listed (history and period report), by id
  detail: null,      // the ClosingDetail open in the detail dialog
  users: null,       // active users for the cashier selectors (administrators), loaded once
};

const discrepancyPanel = { data: null };  // the last CashDiscrepancyReport, kept for printing

const REVIEW_LABELS = { pendiente: 'Pendiente', confirmado: 'Confirmado' };

function reviewLabel(status) {
  return status === 'confirmado' ? REVIEW_LABELS.confirmado : REVIEW_LABELS.pendiente;
}

function canSeeAdjustments() {
  return can('dashboard_closing_adjustments') || can('dashboard');
}

// The date fields of a panel: empty ones get today (or the first day of the month where asked).
function fillEmptyDates(defaults) {
  for (const [id, value] of Object.entries(defaults)) {
    const field = document.getElementById(id);
    if (field && !field.value) field.value = value;
  }
}

// Administrators pick a cashier in the reports: active users by user name after "Todos los cajeros".
async function loadCashierSelectors() {
  if (!can('admin')) return;
  if (!closingsView.users) {
    closingsView.users = ((await api('/api/users')) || []).filter((u) => u.active)
      .sort((a, b) => (a.username < b.username ? -1 : a.username > b.username ? 1 : 0));
  }
  const options = '<option value="">Todos los cajeros</option>' +
    closingsView.users.map((u) => '<option value="' + u.id + '">' + esc(u.username) + '</option>').join('');
  for (const select of document.querySelectorAll('#accounting [data-cashier-select]')) {
    const chosen = select.value;
    select.innerHTML = options;
    select.value = chosen;
  }
}

// Opening a report panel: its empty dates filled, the cashier selectors, its data; then, for an
// administrator, the review alert and the badges, after the panel's own answer so that they do
// not compete with it on a long range.
async function openReportPanel(dates, load) {
  fillEmptyDates(dates);
  await loadCashierSelectors();
  await load();
  if (can('admin')) loadBadges().then(() => { if (cash.close) renderTodayClose(); }).catch(() => {});
}

function dateRangeOf(fromId, toId) {
  const from = document.getElementById(fromId).value;
  const to = document.getElementById(toId).value;
  if (!from || !to) {
    toast('Selecciona el rango de fechas', false);
    return null;
  }
  return { from, to };
}

// A money cell coloured by sign: short (below 0) in the danger colour, over in the primary colour.
function signedMoneyCell(amount) {
  const n = Number(amount) || 0;
  const cls = n < 0 ? ' is-danger' : n > 0 ? ' is-done' : '';
  return '<td class="num' + cls + '">' + esc(money(n)) + '</td>';
}

// A table of records with header cells; rows are cell markup already escaped.
function accTableHtml(headers, rows, empty, numeric = []) {
  const head = headers.map((h, i) => '<th scope="col"' + (numeric.includes(i) ? ' class="num"' : '') + '>' +
    (h ? esc(h) : '<span class="sr-only">Acciones</span>') + '</th>').join('');
  const body = rows.length
    ? rows.join('')
    : '<tr><td colspan="' + headers.length + '" class="empty-row">' + esc(empty) + '</td></tr>';
  return '<table class="acc-table"><thead><tr>' + head + '</tr></thead><tbody>' + body + '</tbody></table>';
}

// ---- Closings history ----

// The closings table of the history and of the period report.
function closingsTableHtml(list) {
  const expected = canSeeExpected();
  const admin = can('admin');
  const adjustments = canSeeAdjustments();
  const headers = ['Fecha', 'Cajero', 'Total ventas'].concat(expected ? ['Esperado'] : [], ['Contado cajero'],
    expected ? ['Diferencia'] : [], ['Revision', '']);
  const numeric = expected ? [2, 3, 4, 5] : [2, 3];
  const rows = list.map((c) => {
    const confirmed = c.review_status === 'confirmado';
    let actions = '<button type="button" class="btn btn-small btn-secondary" data-closing-detail="' + c.id + '">Ver detalle</button>';
    if (admin && !confirmed) actions += '<button type="button" class="btn btn-small btn-primary" data-closing-confirm="' + c.id + '">Confirmar</button>';
    if (admin && confirmed) actions += '<button type="button" class="btn btn-small btn-secondary" data-closing-reopen="' + c.id + '">Reabrir</button>';
    if (adjustments) actions += '<button type="button" class="btn btn-small btn-secondary" data-closing-log="' + c.id + '">Historial</button>';
    return '<tr class="clickable" data-closing-row="' + c.id + '"><td>' + esc(c.business_date || c.closed_at) + '</td><td>' + esc(c.cashier) + '</td>' +
      '<td class="num">' + esc(money(c.total_sales)) + '</td>' +
      (expected ? '<td class="num">' + esc(money(c.expected_cash)) + '</td>' : '') +
      '<td class="num"><strong>' + esc(money(c.counted_cash)) + '</strong></td>' +
      (expected ? signedMoneyCell(c.difference) : '') +
      '<td><span class="badge ' + (confirmed ? 'badge-ok' : 'badge-low') + '">' + reviewLabel(c.review_status) + '</span></td>' +
      '<td class="row-actions">' + actions + '</td></tr>';
  });
  return accTableHtml(headers, rows, 'Sin cierres en ese rango', numeric);
}

function rememberClosings(list) {
  for (const c of list) closingsView.byId[c.id] = c;
}

function openClosingsPanel() {
  return openReportPanel({ closingsFrom: todayStr(), closingsTo: todayStr() }, loadClosings);
}

async function loadClosings() {
  const range = dateRangeOf('closingsFrom', 'closingsTo');
  if (!range) return;
  const list = (await api('/api/accounting/closings?from=' + encodeURIComponent(range.from) + '&to=' + encodeURIComponent(range.to))) || [];
  rememberClosings(list);
  document.getElementById('closingsTable').innerHTML = closingsTableHtml(list);
}

// After a review changes: the review alert, the badges and every list on screen follow.
async function reloadAfterReview() {
  await loadBadges().catch(() => {});
  if (cash.close) renderTodayClose();
  const shown = (id) => !document.getElementById(id).classList.contains('hidden');
  if (shown('accPanel-historial')) await loadClosings().catch(alertError);
  if (shown('accPanel-periodo') && periodPanel.data) await loadPeriodReport().catch(alertError);
  if (shown('accPanel-descuadres')) await loadDiscrepancies().catch(alertError);
}

// ---- A closing's detail ----

function fetchClosing(id) {
  return api('/api/accounting/closing?id=' + encodeURIComponent(id));
}

function closingExpectedTransfer(d) {
  return Math.max(0, (d.transfer || 0) + (d.abono_transfer || 0) - (d.supplier_transfer || 0));
}

function detailSectionHtml(title, rows) {
  return '<table class="detail-table"><caption>' + esc(title) + '</caption><tbody>' +
    rows.map(([label, value]) => '<tr><th scope="row">' + esc(label) + '</th><td class="num">' + esc(value) + '</td></tr>').join('') +
    '</tbody></table>';
}

function renderClosingDetail() {
  const d = closingsView.detail;
  const confirmed = d.review_status === 'confirmado';
  document.getElementById('closingDetailTitle').textContent = 'Cierre del ' + (d.closed_at || '');
  const sections = [
    ['Informacion general', [['Fecha del cuadre', d.business_date], ['Cajero', d.cashier || 'Cajero'], ['Venta total', money(d.total_sales)],
      ['Cerrado por', d.closed_by || '—'], ['Revision admin', reviewLabel(d.review_status)], ['Revisado por', d.reviewed_by || '—']]],
    ['1. Efectivo inicial', [['Efectivo inicial en caja', money(d.opening_cash)]]],
    ['2. Pagos en ventas (por metodo)', [['Pagos en efectivo', money(Math.max(0, (d.cash || 0) - (d.change || 0)))],
      ['Pagos en transferencia', money(d.transfer)], ['Pagos con tarjeta', money(d.card)]]],
    ['3. Abonos de clientes', [['Abonos en efectivo', money(d.abono_cash)], ['Abonos en transferencia', money(d.abono_transfer)]]],
    ['4. Creditos otorgados', [['Credito otorgado', money(d.credit)]]],
    ['5. Salidas de dinero', [['Salidas en efectivo', money(d.supplier_cash)], ['Salidas en transferencia', money(d.supplier_transfer)]]],
    ['6. Registrado por el cajero', [['Efectivo contado en caja', money(d.counted_cash)], ['Transferencias contadas', money(d.counted_transfer)],
      ['Tarjeta contada', money(d.counted_card)]]],
  ];
  if (d.can_see_expected) {
    sections.push(['7. Validacion administrador', [['Efectivo esperado en caja', money(d.expected_cash)], ['Diferencia efectivo', money(d.difference)],
      ['Transferencias esperadas', money(closingExpectedTransfer(d))], ['Diferencia transferencias', money(d.difference_transfer)],
      ['Tarjeta esperada', money(d.card)], ['Diferencia tarjeta', money(d.difference_card)]]]);
    sections.push(['8. Resultado del dia', [['Costo de mercancia', money(d.cost)], ['Utilidad bruta', money(d.profit)]]]);
  }
  let html = '<div class="detail-sections">' + sections.map(([title, rows]) => detailSectionHtml(title, rows)).join('') + '</div>';
  const payouts = d.supplier_payments || [];
  if (payouts.length) {
    html += recordTable('Detalle salidas de dinero', ['Hora', 'Medio', 'Monto', 'Motivo'],
      payouts.map((p) => [hourOf(p.created_at), METHOD_LABELS[p.method] || p.method, money(p.amount_pesos), p.justification]), [2]);
  }
  document.getElementById('closingDetailBody').innerHTML = html;
  document.getElementById('closingEditBtn').classList.toggle('hidden', !(can('admin') && !confirmed));
  document.getElementById('closingReopenBtn').classList.toggle('hidden', !(can('admin') && confirmed));
  document.getElementById('closingAdjustBtn').classList.toggle('hidden', !canSeeAdjustments());
}

async function openClosingDetail(id) {
  try {
    closingsView.detail = await fetchClosing(id);
  } catch (err) {
    alertError(err);
    return;
  }
  document.getElementById('closingDetailError').classList.add('hidden');
  renderClosingDetail();
  openWindow('closingDetailWindow');
}

function closingDetailOpen() {
  return !document.getElementById('closingDetailWindow').classList.contains('hidden');
}

// The error of a call made from the detail: in the dialog when it is open, and as an alert.
function showClosingError(err) {
  if (closingDetailOpen()) showDialogError('closingDetailError', err);
  alertError(err);
}

// ---- Review: confirm and reopen ----

async function confirmClosingReview(id) {
  let d;
  try {
    d = await fetchClosing(id);
  } catch (err) {
    showClosingError(err);
    return;
  }
  const details = [
    { label: 'Cajero', value: d.cashier || 'Cajero' },
    { label: 'Fecha del cuadre', value: d.business_date },
    { label: 'Cerrado por', value: d.closed_by || '—' },
    { label: 'Venta total', value: money(d.total_sales) },
    { label: 'Efectivo contado', value: money(d.counted_cash) },
  ];
  const expected = d.can_see_expected;
  if (expected) details.push({ label: 'Diferencia efectivo', value: money(d.difference) });
  details.push({ label: 'Transferencias contadas', value: money(d.counted_transfer) });
  if (expected) details.push({ label: 'Diferencia transferencias', value: money(d.difference_transfer) });
  details.push({ label: 'Tarjeta contada', value: money(d.counted_card) });
  if (expected) details.push({ label: 'Diferencia tarjeta', value: money(d.difference_card) });
  const ok = await confirmAction('Revisa que el cuadre de este cajero este correcto antes de confirmar la revision administrativa.', {
    title: 'Confirmar revision de cierre', details, cancelText: 'Cancelar', confirmText: 'Confirmar cierre',
  });
  if (!ok) return;
  let updated;
  try {
    updated = await api('/api/accounting/closing/review', { body: { id: Number(id) } });
  } catch (err) {
    showClosingError(err);
    return;
  }
  alertSuccess('Cierre confirmado');
  if (closingsView.detail && closingsView.detail.id === updated.id && closingDetailOpen()) {
    closingsView.detail = updated;
    renderClosingDetail();
  }
  await reloadAfterReview();
}

async function reopenClosingReview(id) {
  const c = (closingsView.detail && closingsView.detail.id === Number(id)) ? closingsView.detail : closingsView.byId[id] || {};
  const ok = await confirmAction('El cuadre volvera a estado pendiente y podras editarlo antes de confirmarlo de nuevo. ' +
    'Los descuadres registrados dejaran de contarse hasta una nueva confirmacion.', {
    title: 'Reabrir revision del cuadre',
    details: [{ label: 'Cajero', value: c.cashier || 'Cajero' }, { label: 'Fecha del cuadre', value: c.business_date || '' },
      { label: 'Estado actual', value: 'Confirmado' }],
    cancelText: 'Cancelar', confirmText: 'Reabrir revision',
  });
  if (!ok) return;
  let updated;
  try {
    updated = await api('/api/accounting/closing/reopen', { body: { id: Number(id) } });
  } catch (err) {
    showClosingError(err);
    return;
  }
  alertSuccess('Cuadre reabierto; ahora puedes editarlo');
  if (closingsView.detail && closingsView.detail.id === updated.id && closingDetailOpen()) {
    closingsView.detail = updated;
    renderClosingDetail();
  }
  await reloadAfterReview();
}

// ---- Edit ----

// The detail on screen may be stale (another administrator confirmed it meanwhile): the closing
// is read again before the form opens.
async function openClosingEdit() {
  const current = closingsView.detail;
  if (!current || !can('admin')) return;
  let d;
  try {
    d = await fetchClosing(current.id);
  } catch (err) {
    showClosingError(err);
    return;
  }
  closingsView.detail = d;
  if (d.review_status === 'confirmado') {
    renderClosingDetail();
    alertError('El cuadre ya fue confirmado. Usa Reabrir revision para poder editarlo.');
    return;
  }
  document.getElementById('closingEditOpening').value = String(d.opening_cash || 0);
  document.getElementById('closingEditCash').value = String(d.counted_cash || 0);
  document.getElementById('closingEditTransfer').value = String(Math.max(0, d.counted_transfer || 0));
  document.getElementById('closingEditCard').value = String(d.counted_card || 0);
  document.getElementById('closingEditError').classList.add('hidden');
  openWindow('closingEditWindow');
}

async function saveClosingEdit() {
  const d = closingsView.detail;
  const read = (id) => Number(document.getElementById(id).value.replace(/\D+/g, '')) || 0;
  const body = {
    id: d.id,
    opening_cash: read('closingEditOpening'),
    counted_cash: read('closingEditCash'),
    counted_transfer: read('closingEditTransfer'),
    counted_card: read('closingEditCard'),
  };
  let updated;
  try {
    updated = await api('/api/accounting/closing/edit', { body });
  } catch (err) {
    showDialogError('closingEditError', err);
    alertError(err);
    return;
  }
  closeWindow('closingEditWindow');
  alertSuccess('Cuadre actualizado');
  closingsView.detail = updated;
  document.getElementById('closingDetailError').classList.add('hidden');
  renderClosingDetail();
  openWindow('closingDetailWindow');
  await reloadAfterReview();
}

// ---- Adjustment log ----

const ADJUST_AMOUNT_LABELS = [
  ['opening_cash', 'Efectivo inicial '],
  ['counted_cash', 'Efectivo contado '],
  ['counted_transfer', 'Transferencia '],
  ['counted_card', 'Tarjeta '],
];

// What an adjustment changed, in words.
function adjustmentDetail(row) {
  if (row.action === 'reabierto') return 'Estado: confirmado → pendiente';
  const changes = ADJUST_AMOUNT_LABELS
    .filter(([key]) => row['old_' + key + '_pesos'] !== row['new_' + key + '_pesos'])
    .map(([key, label]) => label + money(row['old_' + key + '_pesos']) + ' → ' + money(row['new_' + key + '_pesos']));
  return changes.length ? changes.join(' · ') : 'Sin cambio de montos';
}

async function openClosingAdjustments(id) {
  if (!canSeeAdjustments()) {
    alertError('Sin permiso para ver el historial de ajustes');
    return;
  }
  const c = (closingsView.detail && closingsView.detail.id === Number(id)) ? closingsView.detail : closingsView.byId[id] || {};
  let report;
  try {
    report = await api('/api/accounting/closing/adjustments?closing_id=' + encodeURIComponent(id));
  } catch (err) {
    showClosingError(err);
    return;
  }
  document.getElementById('closingAdjustTitle').textContent = 'Historial del cuadre #' + id;
  document.getElementById('closingAdjustHint').textContent = (c.cashier || 'Cajero') + ' · Fecha del cuadre: ' + (c.business_date || '');
  const rows = ((report && report.items) || []).map((a) => '<tr><td>' + esc(fmtDateTime(a.created_at)) + '</td>' +
    '<td>' + (a.action === 'reabierto' ? 'Reapertura' : 'Edicion') + '</td><td>' + esc(a.actor) + '</td>' +
    '<td>' + esc(adjustmentDetail(a)) + '</td></tr>');
  document.getElementById('closingAdjustTable').innerHTML =
    accTableHtml(['Fecha', 'Accion', 'Realizado por', 'Detalle'], rows, 'Este cuadre no tiene ajustes registrados');
  openWindow('closingAdjustWindow');
}

// ---- The printed closing ----

function printSavedClosing() {
  const d = closingsView.detail;
  if (!d) return;
  const expected = d.can_see_expected;
  const r = { ...d, date: d.business_date, expected_transfer: closingExpectedTransfer(d), expected_card: d.card };
  const counted = {
    cash: [d.counted_cash, d.difference],
    transfer: [d.counted_transfer, d.difference_transfer],
    card: [d.counted_card, d.difference_card],
  };
  let body = shiftDocumentBody(r, counted, expected, d.supplier_payments, []);
  body += pdSection('Revision administrativa', [
    { label: 'Cerrado por', value: d.closed_by || '—' },
    { label: 'Estado', value: reviewLabel(d.review_status) },
    { label: 'Revisado por', value: d.reviewed_by || '—' },
  ]);
  printDocument({
    title: 'Detalle de cierre de caja',
    subtitle: 'Cerrado: ' + (d.closed_at || '') + '   Cajero: ' + (d.cashier || 'Cajero'),
    body,
    signatures: ['Cajero', 'Administrador'],
  });
}

// ---- Discrepancies ----

function openDiscrepancyPanel() {
  return openReportPanel({ discrepancyFrom: monthStartStr(), discrepancyTo: todayStr() }, loadDiscrepancies);
}

async function loadDiscrepancies() {
  const range = dateRangeOf('discrepancyFrom', 'discrepancyTo');
  if (!range) return;
  const params = new URLSearchParams(range);
  const cashier = can('admin') ? document.getElementById('discrepancyCashier').value : '';
  if (cashier) params.set('cashier_id', cashier);
  const data = await api('/api/accounting/discrepancies?' + params.toString());
  const select = document.getElementById('discrepancyCashier');
  data.cashierName = cashier && select.selectedOptions[0] ? select.selectedOptions[0].textContent : '';
  discrepancyPanel.data = data;
  renderDiscrepancies();
  // The menu's count is the current month's, whatever range the panel shows.
  api('/api/accounting/discrepancies?from=' + monthStartStr() + '&to=' + todayStr())
    .then((month) => setBadge('descuadres', ((month && month.items) || []).length)).catch(() => {});
}

function renderDiscrepancies() {
  const data = discrepancyPanel.data;
  const summary = (data.summary || []).map((s) => '<tr><td>' + esc(s.cashier) + '</td><td class="num">' + esc(s.count) + '</td>' +
    '<td class="num is-danger">' + esc(money(s.total_short)) + '</td><td class="num is-done">' + esc(money(s.total_over)) + '</td>' +
    signedMoneyCell(s.total_difference) + '<td>' + esc(s.last_date) + '</td></tr>');
  const items = (data.items || []).map((i) => '<tr><td>' + esc(i.business_date) + '</td><td>' + esc(i.cashier) + '</td>' +
    signedMoneyCell(i.difference_cash) + signedMoneyCell(i.difference_transfer) + signedMoneyCell(i.difference_card) +
    signedMoneyCell(i.total_difference) + '<td>' + esc(i.reviewed_by || '—') + '</td></tr>');
  document.getElementById('discrepancyBody').innerHTML =
    '<section class="report-block"><h4>Resumen por cajero</h4><div class="table-wrap">' +
    accTableHtml(['Cajero', 'Descuadres', 'Faltantes', 'Sobrantes', 'Diferencia neta', 'Ultimo'], summary, 'Sin descuadres en el rango', [1, 2, 3, 4]) +
    '</div></section><section class="report-block"><h4>Detalle</h4><div class="table-wrap">' +
    accTableHtml(['Fecha', 'Cajero', 'Dif. efectivo', 'Dif. transferencia', 'Dif. tarjeta', 'Dif. total', 'Confirmado por'], items,
      'Sin descuadres en el rango', [2, 3, 4, 5]) +
    '</div></section>';
}

function printDiscrepancies() {
  const data = discrepancyPanel.data;
  if (!data) {
    toast('Primero consulta los descuadres', false);
    return;
  }
  const body =
    pdTable('Resumen por cajero', ['Cajero', 'Descuadres', 'Faltantes', 'Sobrantes', 'Diferencia neta', 'Ultimo'],
      (data.summary || []).map((s) => [s.cashier, String(s.count), money(s.total_short), money(s.total_over), money(s.total_difference), s.last_date]),
      { right: [1, 2, 3, 4] }) +
    pdTable('Detalle de descuadres', ['Fecha', 'Cajero', 'Dif. efectivo', 'Dif. transferencia', 'Dif. tarjeta', 'Dif. total', 'Confirmado por'],
      (data.items || []).map((i) => [i.business_date, i.cashier, money(i.difference_cash), money(i.difference_transfer), money(i.difference_card),
        money(i.total_difference), i.reviewed_by || '—']), { right: [2, 3, 4, 5] });
  printDocument({
    title: 'Descuadres de caja',
    subtitle: data.from + ' a ' + data.to + (data.cashierName ? '   Cajero: ' + data.cashierName : ''),
    body,
  });
}

// ---- Wiring ----

// The action buttons of a closings table (history or period report); a click elsewhere on a row
// opens its detail.
function onClosingsTableClick(ev) {
  const button = ev.target.closest('button');
  const pick = (name) => button && button.dataset[name];
  if (pick('closingDetail')) openClosingDetail(button.dataset.closingDetail);
  else if (pick('closingConfirm')) confirmClosingReview(button.dataset.closingConfirm);
  else if (pick('closingReopen')) reopenClosingReview(button.dataset.closingReopen);
  else if (pick('closingLog')) openClosingAdjustments(button.dataset.closingLog);
  else if (!button) {
    const row = ev.target.closest('[data-closing-row]');
    if (row) openClosingDetail(row.dataset.closingRow);
  }
}

function bindClosingScreens() {
  if (!document.getElementById('accPanel-historial')) return;
  const run = (fn) => () => fn().catch(alertError);
  document.getElementById('closingsSearch').addEventListener('click', run(loadClosings));
  document.getElementById('closingsTable').addEventListener('click', onClosingsTableClick);
  document.getElementById('periodBody').addEventListener('click', onClosingsTableClick);
  document.getElementById('closingEditBtn').addEventListener('click', openClosingEdit);
  document.getElementById('closingReopenBtn').addEventListener('click', () => reopenClosingReview(closingsView.detail.id));
  document.getElementById('closingAdjustBtn').addEventListener('click', () => openClosingAdjustments(closingsView.detail.id));
  document.getElementById('closingPrintBtn').addEventListener('click', printSavedClosing);
  document.getElementById('closingEditSave').addEventListener('click', saveClosingEdit);
  for (const id of ['closingEditOpening', 'closingEditCash', 'closingEditTransfer', 'closingEditCard']) {
    document.getElementById(id).addEventListener('input', (ev) => onlyDigits(ev.target));
  }
  document.getElementById('discrepancySearch').addEventListener('click', run(loadDiscrepancies));
  document.getElementById('discrepancyPrint').addEventListener('click', printDiscrepancies);
  closeOnOutsideClick('closingDetailWindow');
}

ACC_PANEL_OPENERS.historial = openClosingsPanel;
ACC_PANEL_OPENERS.descuadres = openDiscrepancyPanel;
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindClosingScreens);
else bindClosingScreens();
