// The cash register: the shift check before selling, the opening, pending-close and leaving
// dialogs, and in "Cuadre de caja" the menu with its badges, today's close (with its detail
// dialog, the registration and the printed close) and the shifts pending close.

const cash = {
  status: null,        // the user's CashOpening, from /api/accounting/open
  close: null,         // the last /api/accounting/close answer
  closingId: 0,        // the opening being closed; 0 = the user's own
  external: false,     // that opening belongs to another cashier
  pending: [],         // /api/accounting/pending
  reviewCount: 0,      // closings awaiting review (administrators)
};

// Panels drawn by other screens register their opener here (key of the menu card -> function).
const ACC_PANEL_OPENERS = {};

function sellsOrTakesPayments() {
  return can('sales') || can('customers_payment');
}

function shiftOpenToday() {
  return !!(cash.status && cash.status.opened && !cash.status.is_prior_day);
}

function priorDayPending() {
  return !!(cash.status && cash.status.is_prior_day && cash.status.can_close_active);
}

function expectedVisible() {
  return cash.close && typeof cash.close.can_see_expected === 'boolean' ? cash.close.can_see_expected : canSeeExpected();
}

// The close of today opens to its own permission, and to a seller while a shift of theirs is open.
function canTodayPanel() {
  return canAccPanel('hoy') || (sellsOrTakesPayments() && (shiftOpenToday() || priorDayPending()));
}

async function loadCashStatus() {
  if (!sellsOrTakesPayments()) return;
  cash.status = await api('/api/accounting/open');
  const card = document.querySelector('#accMenu [data-panel="hoy"]');
  if (card && document.getElementById('accounting') && !document.getElementById('accounting').classList.contains('hidden')) {
    card.classList.toggle('hidden', !canTodayPanel());
  }
}

// Before a sale, an abono or a money-out. False (and the right dialog) when the user may not.
function ensureCashOpen() {
  const s = cash.status;
  if (s && s.day_closed) {
    toast('La caja del dia ya fue cerrada', false);
    return false;
  }
  if (priorDayPending()) {
    openPendingCloseDialog();
    return false;
  }
  if (!shiftOpenToday()) {
    openOpeningDialog();
    return false;
  }
  return true;
}

// ---- Opening, pending close, leaving ----

function openOpeningDialog() {
  if (priorDayPending()) {
    openPendingCloseDialog();
    return;
  }
  document.getElementById('openingHint').textContent = sessionRole === 'cajero'
    ? 'Antes de vender o registrar abonos, indica cuanto efectivo hay en caja al iniciar el turno.'
    : 'Antes de registrar una venta o abono, indica cuanto efectivo hay en caja.';
  const win = document.getElementById('openingWindow');
  if (win.classList.contains('hidden')) {
    document.getElementById('openingCash').value = '';
    document.getElementById('openingError').classList.add('hidden');
  }
  openWindow('openingWindow');
}

function showDialogError(id, message) {
  const box = document.getElementById(id);
  box.textContent = messageText(message);
  box.classList.remove('hidden');
}

async function confirmOpening() {
  const amount = Math.round(Number(document.getElementById('openingCash').value.replace(/\D+/g, '')) || 0);
  if (amount <= 0) {
    showDialogError('openingError', 'Debes ingresar un valor mayor a cero');
    return;
  }
  try {
    cash.status = await api('/api/accounting/open', { body: { opening_cash: amount } });
  } catch (err) {
    showDialogError('openingError', err);
    alertError(err);
    if (messageText(err).includes('caja del dia anterior')) {
      await loadCashStatus().catch(() => {});
      closeWindow('openingWindow');
      openPendingCloseDialog();
    }
    return;
  }
  closeWindow('openingWindow');
  toast('Apertura de caja registrada: ' + money(amount));
  // The answer carries no id; the close needs it.
  await loadCashStatus().catch(() => {});
  if (canTodayPanel()) loadTodayClose(0).catch(() => {});
}

function openPendingCloseDialog() {
  document.getElementById('pendingCloseText').textContent = 'Tienes una caja abierta del dia ' +
    (cash.status ? cash.status.date : '') + ' sin cerrar. Debes cuadrarla antes de iniciar ventas hoy.';
  openWindow('pendingCloseWindow');
}

// "Cuadre de caja", the panel of today's close, loaded for the shift given (0 = the user's own).
async function goToTodayClose(openingId) {
  if (document.querySelector('#nav .nav-btn[data-view="accounting"]:not(.hidden)')) goView('accounting');
  else showView('accounting');
  await openAccPanel('hoy', openingId);
}

function leaveWithOpenShift() {
  if (!shiftOpenToday()) return false;
  openWindow('logoutWindow');
  return true;
}

// ---- Menu and badges ----

function menuCards() {
  return Array.from(document.querySelectorAll('#accMenu [data-panel]'));
}

function setBadge(panel, count) {
  const title = document.querySelector('#accMenu [data-panel="' + panel + '"] .menu-card-title');
  if (title) title.textContent = title.dataset.title + (count > 0 ? ' (' + count + ')' : '');
}

async function loadBadges() {
  const jobs = [];
  if (canAccPanel('pendientes')) setBadge('pendientes', cash.pending.length);
  if (can('admin') && canAccPanel('historial')) {
    jobs.push(api('/api/accounting/closings?from=2000-01-01&to=' + todayStr()).then((rows) => {
      cash.reviewCount = (rows || []).filter((r) => r.review_status === 'pendiente').length;
      setBadge('historial', cash.reviewCount);
    }));
  }
  if (canAccPanel('descuadres')) {
    jobs.push(api('/api/accounting/discrepancies?from=' + monthStartStr() + '&to=' + todayStr()).then((data) => {
      setBadge('descuadres', ((data && data.items) || []).length);
    }));
  }
  await Promise.all(jobs);
}

function showAccountingMenu() {
  const hoy = document.querySelector('#accMenu [data-panel="hoy"]');
  if (hoy) hoy.classList.toggle('hidden', !canTodayPanel());
  loadBadges().catch(() => {});
}

async function openAccPanel(panel, openingId = 0) {
  const allowed = panel === 'hoy' ? canTodayPanel() : canAccPanel(panel);
  if (!allowed) {
    toast('Sin permiso para este reporte', false);
    return;
  }
  document.querySelectorAll('#accounting .acc-panel').forEach((el) => el.classList.toggle('hidden', el.id !== 'accPanel-' + panel));
  menuCards().forEach((c) => c.classList.toggle('active', c.dataset.panel === panel));
  document.querySelectorAll('#accounting .admin-only').forEach((el) => el.classList.toggle('hidden', !can('admin')));
  try {
    if (panel === 'hoy') {
      if (can('admin')) await loadBadges();
      await loadTodayClose(openingId);
    } else if (panel === 'pendientes') {
      await loadPending();
    } else if (ACC_PANEL_OPENERS[panel]) {
      await ACC_PANEL_OPENERS[panel]();
    }
  } catch (err) {
    alertError(err);
  }
}

// ---- Today's close ----

async function loadTodayClose(openingId = 0) {
  const url = '/api/accounting/close' + (openingId > 0 ? '?opening_id=' + openingId : '');
  const data = await api(url);
  cash.close = data;
  cash.closingId = openingId > 0 ? openingId : 0;
  cash.external = openingId > 0 && !(cash.status && cash.status.id === openingId);
  renderTodayClose();
}

function ownShiftActive() {
  return shiftOpenToday() || priorDayPending();
}

function expectedTransfer(r) {
  if (r.expected_transfer !== undefined) return r.expected_transfer;
  if (r.total_transfer !== undefined) return r.total_transfer;
  return (r.transfer || 0) + (r.abono_transfer || 0) - (r.supplier_transfer || 0);
}

function expectedAmounts(r) {
  return { cash: r.expected_cash || 0, transfer: expectedTransfer(r) || 0, card: r.expected_card || r.card || 0 };
}

function closeAlert(text, buttonText, action) {
  const box = document.createElement('div');
  box.className = 'note close-alert';
  const p = document.createElement('p');
  p.textContent = text;
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'btn btn-small btn-primary';
  b.textContent = buttonText;
  b.addEventListener('click', action);
  box.append(p, b);
  return box;
}

function renderTodayClose() {
  const data = cash.close;
  if (!data) return;
  const r = data.report || {};
  const showExpected = expectedVisible();
  const alerts = document.getElementById('closeAlerts');
  alerts.innerHTML = '';
  if (can('admin') && cash.reviewCount > 0) {
    alerts.append(closeAlert('Hay ' + cash.reviewCount + ' cierre(s) de cajeros pendiente(s) por revisar y confirmar.',
      'Revisar cierres', () => openAccPanel('historial')));
  }
  if (priorDayPending()) {
    alerts.append(closeAlert('Tienes una caja pendiente de cierre del dia ' + cash.status.date +
      '. Completa los cuadros de abajo y registra el cierre.', 'Cerrar caja ahora', () => loadTodayClose(cash.status.id).catch(alertError)));
  }
  if (sellsOrTakesPayments() && !ownShiftActive()) {
    alerts.append(closeAlert('Aun no has registrado el efectivo inicial de tu caja para hoy.', 'Registrar efectivo inicial', openOpeningDialog));
  }
  document.getElementById('closeSummaryBlock').classList.toggle('hidden', !showExpected || cash.external);

  const concernsShift = (r.opening_id || 0) > 0 || !!r.cashier;
  document.getElementById('closeMethods').classList.toggle('hidden', !concernsShift);
  document.getElementById('closeSubtitle').textContent = showExpected
    ? (r.cashier ? 'Caja de ' + r.cashier : 'Caja activa') + ' · ' + (r.date || '')
    : 'Registra cuanto hay en caja y en cada medio de pago. El administrador validara los montos.';
  const expected = expectedAmounts(r);
  for (const card of document.querySelectorAll('#closeMethods .close-card')) {
    const kind = card.dataset.kind;
    card.querySelector('input').value = '';
    const line = card.querySelector('[data-expected]');
    line.textContent = 'Debe haber ' + money(expected[kind]);
    line.classList.toggle('hidden', !showExpected);
    card.querySelector('[data-diff]').classList.toggle('hidden', !showExpected);
    updateCloseDifference(card);
  }
  const ownOpen = ownShiftActive() && !cash.external;
  document.getElementById('registerCloseBtn').classList.toggle('hidden', !(ownShiftActive() || cash.closingId > 0));
  document.getElementById('closeDetailBtn').classList.toggle('hidden', !(ownOpen && showExpected));
  document.getElementById('printCloseBtn').classList.toggle('hidden', !(ownOpen && showExpected));
}

function updateCloseDifference(card) {
  const r = (cash.close && cash.close.report) || {};
  const expected = expectedAmounts(r)[card.dataset.kind];
  const counted = Math.round(Number(card.querySelector('input').value) || 0);
  const diff = counted - expected;
  const line = card.querySelector('[data-diff]');
  line.textContent = 'Diferencia ' + money(diff);
  line.classList.toggle('is-done', diff === 0);
  line.classList.toggle('is-danger', diff !== 0);
  card.classList.toggle('matches', diff === 0);
  card.classList.toggle('differs', diff !== 0);
}

function countedAmounts() {
  const read = (id) => Math.round(Number(document.getElementById(id).value) || 0);
  return { counted_cash: read('countedCash'), counted_transfer: read('countedTransfer'), counted_card: read('countedCard') };
}

async function registerClose() {
  const openingId = cash.closingId > 0 ? cash.closingId : (cash.status && cash.status.id) || 0;
  try {
    await api('/api/accounting/close', { body: { ...countedAmounts(), opening_id: openingId } });
  } catch (err) {
    if (!document.getElementById('closeDetailWindow').classList.contains('hidden')) showDialogError('closeDetailError', err);
    alertError(err);
    return;
  }
  alertSuccess('Cierre de caja registrado');
  closeWindow('closeDetailWindow');
  await loadCashStatus().catch(() => {});
  if (canAccPanel('pendientes')) await loadPending().catch(() => {});
  if (canTodayPanel()) await loadTodayClose(0).catch(() => {});
  else if (sellsOrTakesPayments()) openOpeningDialog();
}

// After a sale, an abono or a money-out, the close on screen follows.
function refreshCloseAfterMoney() {
  if (cash.close && canTodayPanel()) loadTodayClose(cash.closingId).catch(() => {});
}

// ---- Close detail and the printed close ----

function shiftSections(r, showExpected) {
  const sections = [
    ['1. Apertura y ventas', [['Cajero', r.cashier || 'Cajero'], ['Fecha', r.date || ''], ['Ventas del dia', String(r.sales_count || 0)],
      ['Total vendido', money(r.total_sales)]]],
    ['2. Efectivo inicial', [['Efectivo inicial en caja', money(r.opening_cash)]]],
    ['3. Pagos en ventas (por metodo)', [['Pagos en efectivo', money(Math.max(0, (r.cash || 0) - (r.change || 0)))],
      ['Pagos en transferencia', money(r.transfer)], ['Pagos con tarjeta', money(r.card)]]],
    ['4. Abonos de clientes', [['Abonos en efectivo', money(r.abono_cash)], ['Abonos en transferencia', money(r.abono_transfer)]]],
    ['5. Creditos otorgados', [['Credito otorgado', money(r.credit)]]],
    ['6. Salidas de dinero', [['Salidas en efectivo', money(r.supplier_cash)], ['Salidas en transferencia', money(r.supplier_transfer)]]],
  ];
  if (showExpected) {
    const e = expectedAmounts(r);
    sections.push(['7. Debe haber en caja (esperado)', [['Efectivo esperado', money(e.cash)], ['Transferencias esperadas', money(e.transfer)],
      ['Tarjeta esperada', money(e.card)]]]);
    sections.push(['8. Resultado del dia', [['Costo de mercancia', money(r.cost)], ['Utilidad bruta', money(r.profit)]]]);
  }
  return sections;
}

const METHOD_LABELS = { efectivo: 'Efectivo', transferencia: 'Transferencia', tarjeta: 'Tarjeta', credito: 'Credito' };

function hourOf(text) {
  const m = /(\d{2}):(\d{2})/.exec(String(text || ''));
  return m ? m[1] + ':' + m[2] : '';
}

function recordTable(caption, headers, rows, right = []) {
  const cls = (i) => (right.includes(i) ? ' class="num"' : '');
  return '<table class="detail-table"><caption>' + esc(caption) + '</caption><thead><tr>' +
    headers.map((h, i) => '<th scope="col"' + cls(i) + '>' + esc(h) + '</th>').join('') + '</tr></thead><tbody>' +
    rows.map((row) => '<tr>' + row.map((c, i) => '<td' + cls(i) + '>' + esc(c) + '</td>').join('') + '</tr>').join('') +
    '</tbody></table>';
}

function openCloseDetail() {
  const data = cash.close;
  if (!data || !expectedVisible()) return;
  const r = data.report || {};
  document.getElementById('closeDetailTitle').textContent =
    priorDayPending() && !cash.external ? 'Cierre de caja pendiente' : 'Detalle del cuadre';
  document.getElementById('closeDetailSubtitle').textContent = (r.cashier || 'Cajero') + ' · Fecha de apertura: ' + (r.date || '');
  let html = shiftSections(r, true).map(([title, rows]) =>
    '<table class="detail-table"><caption>' + esc(title) + '</caption><tbody>' +
    rows.map(([label, value]) => '<tr><th scope="row">' + esc(label) + '</th><td class="num">' + esc(value) + '</td></tr>').join('') +
    '</tbody></table>').join('');
  const payouts = data.supplier_payments || [];
  if (payouts.length) {
    html += recordTable('Detalle salidas de dinero', ['Hora', 'Medio', 'Monto', 'Motivo'],
      payouts.map((p) => [hourOf(p.created_at), METHOD_LABELS[p.method] || p.method, money(p.amount_pesos), p.justification]), [2]);
  }
  const top = data.top || [];
  html += top.length
    ? recordTable('Productos mas vendidos', ['Producto', 'Cantidad', 'Total'],
      top.map((t) => [t.name, String(Math.round(t.quantity || 0)), money(t.total)]), [1, 2])
    : '<h4>Productos mas vendidos</h4><p class="muted">Sin ventas</p>';
  document.getElementById('closeDetailBody').innerHTML = html;
  document.getElementById('closeDetailError').classList.add('hidden');
  openWindow('closeDetailWindow');
}

// The body of a close document: what the shift took in by method, what should be there and what
// was counted. counted: null (nothing counted yet) or {cash, transfer, card}, each [counted,
// difference]; showExpected: the reader may see expected amounts, differences, cost and profit.
function shiftDocumentBody(r, counted, showExpected, payouts, top) {
  const e = expectedAmounts(r);
  const expectedLine = (label, value, strong) => (showExpected ? [{ label, value: money(value), strong }] : []);
  const countedLines = (label, pair) => (counted
    ? [{ label, value: money(pair[0]) }].concat(showExpected ? [{ label: 'Diferencia', value: money(pair[1]), strong: true }] : []) : []);
  let body = pdInfo([['Cajero', r.cashier || 'Cajero'], ['Fecha', r.date], ['Ventas', String(r.sales_count || 0)],
    ['Total vendido', money(r.total_sales)]]);
  body += pdSection('Efectivo en caja', [
    { label: 'Efectivo inicial en caja', value: money(r.opening_cash) },
    { label: '(+) Pagos en efectivo', value: money(Math.max(0, (r.cash || 0) - (r.change || 0))) },
    { label: '(+) Abonos en efectivo', value: money(r.abono_cash) },
    { label: '(−) Salidas en efectivo', value: money(r.supplier_cash) },
    ...expectedLine('= Efectivo esperado', e.cash, true),
    ...countedLines('Efectivo contado', counted && counted.cash),
  ]);
  body += pdSection('Transferencias', [
    { label: 'Pagos en transferencia', value: money(r.transfer) },
    { label: '(+) Abonos en transferencia', value: money(r.abono_transfer) },
    { label: '(−) Salidas por transferencia', value: money(r.supplier_transfer) },
    ...expectedLine('= Transferencias esperadas', e.transfer, false),
    ...countedLines('Transferencias contadas', counted && counted.transfer),
  ]);
  body += pdSection('Tarjeta', [{ label: 'Pagos con tarjeta', value: money(r.card) }, ...countedLines('Tarjeta contada', counted && counted.card)]);
  body += pdSection('Creditos y resultado', [
    { label: 'Credito otorgado', value: money(r.credit) },
    ...expectedLine('Costo de mercancia', r.cost, false),
    ...expectedLine('Utilidad bruta', r.profit, true),
  ]);
  if ((payouts || []).length) {
    body += pdTable('Detalle salidas de dinero', ['Hora', 'Medio', 'Monto', 'Motivo'],
      payouts.map((p) => [hourOf(p.created_at), METHOD_LABELS[p.method] || p.method, money(p.amount_pesos), p.justification]), { right: [2] });
  }
  if ((top || []).length) {
    body += pdTable('Productos mas vendidos', ['Producto', 'Cantidad', 'Total'],
      top.map((t) => [t.name, String(Math.round(t.quantity || 0)), money(t.total)]), { right: [1, 2] });
  }
  return body;
}

function printClose() {
  const data = cash.close;
  if (!data || !expectedVisible()) {
    toast('Primero abre el cuadre del dia', false);
    return;
  }
  const r = data.report || {};
  const e = expectedAmounts(r);
  const c = countedAmounts();
  const anyCounted = ['countedCash', 'countedTransfer', 'countedCard'].some((id) => document.getElementById(id).value !== '');
  const counted = anyCounted ? {
    cash: [c.counted_cash, c.counted_cash - e.cash],
    transfer: [c.counted_transfer, c.counted_transfer - e.transfer],
    card: [c.counted_card, c.counted_card - e.card],
  } : null;
  printDocument({
    title: 'Cuadre de caja',
    subtitle: 'Cajero: ' + (r.cashier || 'Cajero') + '   Fecha: ' + (r.date || ''),
    body: shiftDocumentBody(r, counted, true, data.supplier_payments, data.top),
    signatures: ['Cajero', 'Administrador'],
  });
}

// ---- Pending shifts ----

async function loadPending() {
  if (!canAccPanel('pendientes')) return;
  cash.pending = (await api('/api/accounting/pending')) || [];
  setBadge('pendientes', cash.pending.length);
  renderPending();
}

function renderPending() {
  const box = document.getElementById('pendingTable');
  if (!box) return;
  if (!cash.pending.length) {
    box.innerHTML = '<p class="muted">No hay cajas pendientes de cierre</p>';
    return;
  }
  const showExpected = canSeeExpected();
  const head = ['Cajero', 'Fecha', 'Efectivo inicial', 'Ventas'].concat(showExpected ? ['Esperado'] : [], ['Estado', 'Accion']);
  box.innerHTML = '<table><thead><tr>' + head.map((h) => '<th scope="col">' + (h === 'Accion' ? '<span class="sr-only">Accion</span>' : esc(h)) + '</th>').join('') +
    '</tr></thead><tbody>' + cash.pending.map((p) => '<tr>' +
      '<td>' + esc(p.cashier) + '</td><td>' + esc(p.date) + '</td><td class="num">' + esc(money(p.opening_cash_pesos)) + '</td>' +
      '<td class="num">' + esc(p.sales_count) + '</td>' +
      (showExpected ? '<td class="num">' + esc(money(p.expected_cash)) + '</td>' : '') +
      '<td>' + (p.is_prior_day ? 'Dia anterior' : 'Abierta hoy') + '</td>' +
      '<td>' + (can('admin') || p.user_id === sessionUserId
        ? '<button type="button" class="btn btn-small btn-primary" data-square="' + p.id + '">Cuadrar</button>' : '') + '</td>' +
      '</tr>').join('') + '</tbody></table>';
}

function bindCashScreens() {
  if (!document.getElementById('openingWindow')) return;
  document.getElementById('openingCash').addEventListener('input', (ev) => onlyDigits(ev.target));
  document.getElementById('openingConfirm').addEventListener('click', confirmOpening);
  document.getElementById('openingCash').addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') confirmOpening();
  });
  document.getElementById('pendingCloseNow').addEventListener('click', () => {
    closeWindow('pendingCloseWindow');
    goToTodayClose(cash.status ? cash.status.id : 0);
  });
  document.getElementById('logoutGoClose').addEventListener('click', async () => {
    closeWindow('logoutWindow');
    await goToTodayClose(0);
    openCloseDetail();
  });
  document.getElementById('accMenu').addEventListener('click', (ev) => {
    const card = ev.target.closest('[data-panel]');
    if (card) openAccPanel(card.dataset.panel);
  });
  for (const card of document.querySelectorAll('#closeMethods .close-card')) {
    card.querySelector('input').addEventListener('input', () => updateCloseDifference(card));
  }
  document.getElementById('registerCloseBtn').addEventListener('click', registerClose);
  document.getElementById('closeDetailRegister').addEventListener('click', registerClose);
  document.getElementById('closeDetailBtn').addEventListener('click', openCloseDetail);
  document.getElementById('printCloseBtn').addEventListener('click', printClose);
  document.getElementById('closeDetailPrint').addEventListener('click', printClose);
  document.getElementById('pendingTable').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-square]');
    if (b) openAccPanel('hoy', Number(b.dataset.square));
  });
  closeOnOutsideClick('closeDetailWindow');
  for (const id of ['openingWindow', 'pendingCloseWindow', 'logoutWindow']) {
    WINDOW_CLOSE_HOOKS[id] = () => setTimeout(focusBarcode, 0);
  }
  beforeLogout = leaveWithOpenShift;
}

VIEW_OPEN_HOOKS.accounting = showAccountingMenu;
START_STEPS.push({
  when: sellsOrTakesPayments,
  run: async () => {
    await loadCashStatus();
    if (priorDayPending()) openPendingCloseDialog();
    else if (sessionRole === 'cajero' && !shiftOpenToday()) openOpeningDialog();
  },
});
LOAD_STEPS.push({ when: () => canTodayPanel() && canAnyDashboard(), run: () => loadTodayClose(cash.closingId) });
LOAD_STEPS.push({ when: () => canAccPanel('pendientes'), run: loadPending });
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindCashScreens);
else bindCashScreens();
