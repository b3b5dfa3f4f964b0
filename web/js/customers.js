// The customers screen ("Clientes y creditos"): the card menu, creating a customer, the list with
// its edit dialog and deletion, payments on account beside the customer's statement, and the
// receivables summary.

const custScreen = {
  panel: '',              // the open panel: crear, lista, abonos or resumen
  editingId: 0,           // the customer in the edit dialog
  statementId: 0,         // the customer whose statement is shown
  statement: null,        // its /api/customers/detail answer
  paying: false,          // a payment is on its way to the server
  paymentAttempt: null,   // { key, requestId }: the same payment sent again keeps its id
};

const CUSTOMER_PANELS = ['crear', 'lista', 'abonos', 'resumen'];
const PAYMENT_METHOD_LABELS = { efectivo: 'Efectivo', transferencia: 'Transferencia' };

// A phone is empty or exactly ten digits.
function validCustomerPhone(phone) {
  return phone === '' || /^\d{10}$/.test(phone);
}

function customerMenuCards() {
  return Array.from(document.querySelectorAll('#custMenu [data-panel]'));
}

// Opening the view shows the menu; a user with a single card goes straight to its panel.
function showCustomersMenu() {
  filterPermissionCards(document.getElementById('custMenu'));
  const visible = customerMenuCards().filter((c) => !c.classList.contains('hidden'));
  if (custScreen.panel && visible.some((c) => c.dataset.panel === custScreen.panel)) return;
  if (visible.length === 1) openCustomerPanel(visible[0].dataset.panel);
}

function openCustomerPanel(panel) {
  const card = customerMenuCards().find((c) => c.dataset.panel === panel);
  if (!card || !canCard(card)) return;
  custScreen.panel = panel;
  for (const name of CUSTOMER_PANELS) {
    document.getElementById('custPanel-' + name).classList.toggle('hidden', name !== panel);
  }
  customerMenuCards().forEach((c) => c.classList.toggle('active', c.dataset.panel === panel));
  if (panel === 'lista') renderCustomerList();
  if (panel === 'abonos') renderPaymentPanel();
  if (panel === 'resumen') loadCustomersSummary().catch(alertError);
  if (panel === 'crear') setTimeout(() => document.getElementById('newCustomerName').focus(), 30);
}

// ---- Create ----

function numberOrZero(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

async function createCustomer(ev) {
  ev.preventDefault();
  const name = document.getElementById('newCustomerName');
  const documentField = document.getElementById('newCustomerDocument');
  const phone = document.getElementById('newCustomerPhone');
  const limit = document.getElementById('newCustomerLimit');
  if (!validCustomerPhone(phone.value.trim())) {
    alertError('El telefono debe tener exactamente 10 numeros');
    phone.focus();
    return;
  }
  try {
    await api('/api/customers', { body: {
      name: name.value.trim().toUpperCase(),
      document: documentField.value.trim(),
      phone: phone.value.trim(),
      credit_limit: numberOrZero(limit.value),
    } });
  } catch (err) {
    alertError(err);
    return;
  }
  for (const field of [name, documentField, phone, limit]) field.value = '';
  toast('Cliente guardado');
  await loadAll().catch(alertError);
}

// ---- List, edit and delete ----

function customerMatchesFilter(c, needle) {
  if (!needle) return true;
  return String(c.name || '').toLowerCase().includes(needle) ||
    String(c.document || '').toLowerCase().includes(needle) ||
    String(c.phone || '').includes(needle);
}

function renderCustomerList() {
  const body = document.getElementById('customerRows');
  if (!body) return;
  if (!customers.length) {
    body.innerHTML = '<tr><td colspan="7">Aun no hay clientes. Crea el primero en "Crear cliente".</td></tr>';
    return;
  }
  const needle = document.getElementById('customerFilter').value.trim().toLowerCase();
  const rows = customers.filter((c) => customerMatchesFilter(c, needle));
  if (!rows.length) {
    body.innerHTML = '<tr><td colspan="7">Sin coincidencias</td></tr>';
    return;
  }
  const mayEdit = can('customers_update');
  const mayDelete = can('customers_delete');
  body.innerHTML = rows.map((c) => '<tr data-customer-id="' + c.id + '"' + (c.active ? '' : ' class="row-inactive"') + '>' +
    '<td>' + esc(c.name) + '</td><td>' + esc(c.document || '') + '</td><td>' + esc(c.phone || '') + '</td>' +
    '<td class="num">' + esc(money(c.credit_limit_pesos)) + '</td><td class="num">' + esc(money(c.balance_pesos)) + '</td>' +
    '<td>' + (c.active ? 'Activo' : 'Inactivo') + '</td><td class="row-actions">' +
    (mayEdit ? '<button type="button" class="btn btn-small btn-secondary" data-edit>Editar</button>' : '') +
    (mayDelete ? '<button type="button" class="btn btn-small btn-danger" data-delete>Eliminar</button>' : '') +
    '</td></tr>').join('');
}

function showCustomerEditError(message) {
  const box = document.getElementById('customerEditError');
  box.textContent = messageText(message);
  box.classList.toggle('hidden', !message);
}

function openCustomerEdit(id) {
  const c = customers.find((x) => x.id === id);
  if (!c) return;
  custScreen.editingId = id;
  document.getElementById('editCustomerName').value = c.name || '';
  document.getElementById('editCustomerDocument').value = c.document || '';
  document.getElementById('editCustomerPhone').value = c.phone || '';
  document.getElementById('editCustomerLimit').value = String(Math.round(Number(c.credit_limit_pesos) || 0));
  document.getElementById('editCustomerActive').checked = !!c.active;
  showCustomerEditError('');
  openWindow('customerEditWindow');
}

async function saveCustomerEdit() {
  const phone = document.getElementById('editCustomerPhone').value.trim();
  if (!validCustomerPhone(phone)) {
    showCustomerEditError('El telefono debe tener exactamente 10 numeros');
    return;
  }
  try {
    await api('/api/customers/update', { body: {
      id: custScreen.editingId,
      name: document.getElementById('editCustomerName').value.trim().toUpperCase(),
      document: document.getElementById('editCustomerDocument').value.trim(),
      phone,
      credit_limit: Math.round(numberOrZero(document.getElementById('editCustomerLimit').value)),
      active: document.getElementById('editCustomerActive').checked,
    } });
  } catch (err) {
    showCustomerEditError(err);
    return;
  }
  closeWindow('customerEditWindow');
  toast('Cliente actualizado');
  await loadAll().catch(alertError);
}

async function deleteCustomer(id) {
  const c = customers.find((x) => x.id === id);
  if (!c) return;
  if ((Number(c.balance_pesos) || 0) > 0) {
    alertError('No puedes eliminar un cliente con saldo pendiente');
    return;
  }
  if (!window.confirm('Vas a eliminar al cliente ' + c.name +
    '. Si tiene ventas registradas se desactivara para conservar el historial. Continuar?')) return;
  let answer;
  try {
    answer = await api('/api/customers/delete', { body: { id } });
  } catch (err) {
    alertError(err);
    return;
  }
  toast(answer && answer.deleted ? 'Cliente eliminado' : 'Cliente desactivado (tiene historial)');
  if (custScreen.statementId === id) custScreen.statementId = 0;
  await loadAll().catch(alertError);
}

// ---- Payments and the statement ----

function renderPaymentCustomers() {
  const select = document.getElementById('paymentCustomer');
  if (!select) return;
  const active = customers.filter((c) => c.active);
  if (custScreen.statementId && !active.some((c) => c.id === custScreen.statementId)) {
    custScreen.statementId = 0;
    custScreen.statement = null;
    renderStatement();
  }
  select.innerHTML = '<option value="">Elige un cliente</option>' + active.map((c) =>
    '<option value="' + c.id + '"' + (c.id === custScreen.statementId ? ' selected' : '') + '>' +
    esc(c.name + ' - saldo ' + money(c.balance_pesos)) + '</option>').join('');
}

function renderPaymentPanel() {
  renderPaymentCustomers();
  renderPaymentPreview();
  if (custScreen.statementId) loadStatement().catch(alertError);
  else renderStatement();
}

async function loadStatement() {
  const id = custScreen.statementId;
  if (!id) {
    custScreen.statement = null;
    renderStatement();
    return;
  }
  const data = await api('/api/customers/detail?id=' + id);
  if (custScreen.statementId !== id) return;  // another customer was chosen meanwhile
  custScreen.statement = data;
  renderStatement();
}

function statementDetail(row) {
  if (row.kind === 'credito') {
    return 'Venta #' + row.sale_id + ' · Total ' + money(row.total_pesos) + ' · Credito ' + money(row.credit_pesos) +
      (row.status === 'anulada' ? ' (anulada)' : '');
  }
  const parts = [PAYMENT_METHOD_LABELS[row.method] || row.method, row.note].filter(Boolean);
  return parts.length ? parts.join(' · ') : '—';
}

function renderStatement() {
  const figures = document.getElementById('statementFigures');
  const history = document.getElementById('statementHistory');
  const data = custScreen.statement;
  if (!data || !custScreen.statementId) {
    figures.classList.add('hidden');
    history.classList.add('hidden');
    return;
  }
  const c = data.customer || {};
  const limit = Number(c.credit_limit_pesos) || 0;
  const balance = Number(c.balance_pesos) || 0;
  figures.innerHTML = [['Cliente', c.name], ['Cupo', money(limit)], ['Saldo actual', money(balance)],
    ['Disponible', money(Math.max(0, limit - balance))]]
    .map(([label, value]) => '<div><dt>' + esc(label) + '</dt><dd>' + esc(value) + '</dd></div>').join('');
  figures.classList.remove('hidden');
  const rows = data.ledger || [];
  document.getElementById('statementRows').innerHTML = rows.length
    ? rows.map((r) => {
      const credit = r.kind === 'credito';
      return '<tr' + (credit && r.status === 'anulada' ? ' class="row-inactive"' : '') + '>' +
        '<td>' + esc(fmtDateTime(r.created_at)) + '</td><td>' + (credit ? 'Credito' : 'Abono') + '</td>' +
        '<td>' + esc(statementDetail(r)) + '</td><td>' + esc(r.cashier || '') + '</td>' +
        '<td class="num">' + esc((credit ? '' : '- ') + money(r.amount_pesos)) + '</td>' +
        '<td class="num">' + esc(money(r.balance_after_pesos)) + '</td>' +
        '<td>' + (credit ? '<button type="button" class="btn btn-small btn-secondary" data-sale-id="' + esc(r.sale_id) +
          '">Ver venta</button>' : '') + '</td></tr>';
    }).join('')
    : '<tr><td colspan="7">Sin movimientos registrados</td></tr>';
  history.classList.remove('hidden');
}

// A payment field: digits, and a leading minus kept so that the page can refuse it.
function paymentFieldValue(id) {
  const text = document.getElementById(id).value.trim();
  if (text === '' || text === '-') return 0;
  return Math.round(Number(text)) || 0;
}

function cleanPaymentField(input) {
  const cleaned = input.value.replace(/(?!^-)\D+/g, '');
  if (cleaned !== input.value) input.value = cleaned;
}

function renderPaymentPreview() {
  const parts = [['Efectivo', paymentFieldValue('paymentCash')], ['Transferencia', paymentFieldValue('paymentTransfer')]]
    .filter((p) => p[1] > 0);
  document.getElementById('paymentPreview').innerHTML = parts.length
    ? parts.map(([label, value]) => '<tr><td>' + label + '</td><td class="num">' + esc(money(value)) + '</td></tr>').join('')
    : '<tr><td colspan="2">Ingresa un valor en efectivo o transferencia.</td></tr>';
}

// The message that stops the payment in the page, or '' when it may go to the server.
function paymentProblem(customerId, cash, transfer) {
  if (!customerId) return 'Selecciona un cliente';
  if (cash < 0 || transfer < 0) return 'Los valores no pueden ser negativos';
  if (cash + transfer === 0) return 'Ingresa un valor en efectivo o transferencia';
  return '';
}

// The same payment sent again after a lost answer keeps its request id, so the server answers it
// with the payment it already recorded instead of recording it twice.
function paymentRequestFor(body) {
  const key = JSON.stringify(body);
  const attempt = custScreen.paymentAttempt;
  if (!attempt || attempt.key !== key) custScreen.paymentAttempt = { key, requestId: newRequestId() };
  return { ...body, request_id: custScreen.paymentAttempt.requestId };
}

async function registerCustomerPayment() {
  if (custScreen.paying) return;
  if (!ensureCashOpen()) return;
  const customerId = custScreen.statementId;
  const cash = paymentFieldValue('paymentCash');
  const transfer = paymentFieldValue('paymentTransfer');
  const problem = paymentProblem(customerId, cash, transfer);
  if (problem) {
    alertError(problem);
    return;
  }
  const body = { customer_id: customerId, cash_pesos: cash, transfer_pesos: transfer,
    note: document.getElementById('paymentNote').value.trim() };
  custScreen.paying = true;
  const button = document.getElementById('paymentSubmit');
  button.disabled = true;
  let result;
  try {
    result = await api('/api/customers/payment', { body: paymentRequestFor(body) });
  } catch (err) {
    // Only an answer from the server ends the attempt; a network failure keeps its id for a retry.
    if (err.status) custScreen.paymentAttempt = null;
    alertError(err);
    return;
  } finally {
    custScreen.paying = false;
    button.disabled = false;
  }
  custScreen.paymentAttempt = null;
  const parts = [];
  if (result.cash_pesos > 0) parts.push('efectivo ' + money(result.cash_pesos));
  if (result.transfer_pesos > 0) parts.push('transferencia ' + money(result.transfer_pesos));
  toast('Abono registrado por ' + parts.join(' y ') + '. Nuevo saldo ' + money(result.balance_pesos));
  if (result.print_warning) toast(result.print_warning, false);
  for (const id of ['paymentCash', 'paymentTransfer', 'paymentNote']) document.getElementById(id).value = '';
  renderPaymentPreview();
  refreshCloseAfterMoney();
  await loadAll().catch(alertError);
  await loadStatement().catch(alertError);
}

// ---- Summary ----

async function loadCustomersSummary() {
  const data = (await api('/api/customers/summary')) || {};
  document.getElementById('customersSummaryFigures').innerHTML = [
    ['Clientes activos', String(data.active_customers ?? 0)],
    ['Con saldo pendiente', String(data.with_balance ?? 0)],
    ['Cartera total', money(data.total_balance_pesos)],
    ['Cupo total activo', money(data.total_credit_limit_pesos)],
    ['Disponible total', money(data.total_available_pesos)],
  ].map(([label, value]) => '<div class="metric"><span class="metric-label">' + esc(label) +
    '</span><strong class="metric-value">' + esc(value) + '</strong></div>').join('');
  const rows = data.customers || [];
  document.getElementById('customersSummaryRows').innerHTML = rows.length
    ? rows.map((c) => '<tr' + (c.active ? '' : ' class="row-inactive"') + '><td>' + esc(c.name) + '</td><td>' +
      esc(c.document || '') + '</td><td>' + esc(c.phone || '') + '</td><td class="num">' + esc(money(c.credit_limit_pesos)) +
      '</td><td class="num">' + esc(money(c.balance_pesos)) + '</td><td class="num">' + esc(money(c.available_pesos)) +
      '</td><td>' + (c.active ? 'Activo' : 'Inactivo') + '</td></tr>').join('')
    : '<tr><td colspan="7">No hay clientes registrados</td></tr>';
}

// The open panel follows every reload of the customer list.
function redrawCustomerScreens() {
  renderCustomerList();
  renderPaymentCustomers();
  if (custScreen.panel === 'resumen' && !document.getElementById('customers').classList.contains('hidden')) {
    loadCustomersSummary().catch(() => {});
  }
}

function bindCustomerScreens() {
  const menu = document.getElementById('custMenu');
  if (!menu) return;
  menu.addEventListener('click', (ev) => {
    const card = ev.target.closest('[data-panel]');
    if (card) openCustomerPanel(card.dataset.panel);
  });
  document.getElementById('customerCreateForm').addEventListener('submit', createCustomer);
  for (const id of ['newCustomerName', 'editCustomerName']) {
    document.getElementById(id).addEventListener('input', (ev) => toUpper(ev.target));
  }
  for (const id of ['newCustomerPhone', 'editCustomerPhone']) {
    document.getElementById(id).addEventListener('input', (ev) => onlyDigits(ev.target));
  }
  document.getElementById('customerFilter').addEventListener('input', renderCustomerList);
  document.getElementById('customerRows').addEventListener('click', (ev) => {
    const row = ev.target.closest('[data-customer-id]');
    if (!row) return;
    const id = Number(row.dataset.customerId);
    if (ev.target.closest('[data-edit]')) openCustomerEdit(id);
    else if (ev.target.closest('[data-delete]')) deleteCustomer(id);
  });
  document.getElementById('customerEditSave').addEventListener('click', saveCustomerEdit);
  closeOnOutsideClick('customerEditWindow');

  document.getElementById('paymentCustomer').addEventListener('change', (ev) => {
    custScreen.statementId = Number(ev.target.value) || 0;
    custScreen.statement = null;
    custScreen.paymentAttempt = null;
    renderStatement();
    loadStatement().catch(alertError);
  });
  for (const id of ['paymentCash', 'paymentTransfer']) {
    document.getElementById(id).addEventListener('input', (ev) => {
      cleanPaymentField(ev.target);
      renderPaymentPreview();
    });
  }
  document.getElementById('paymentSubmit').addEventListener('click', registerCustomerPayment);
  document.getElementById('statementRows').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-sale-id]');
    if (b) openSaleDetail(Number(b.dataset.saleId));
  });
}

VIEW_OPEN_HOOKS.customers = showCustomersMenu;
useSharedList('customers', redrawCustomerScreens);
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindCustomerScreens);
else bindCustomerScreens();
