// The sales screen ("Ventas"): open tickets, products added by bar-code reader, camera or search,
// their units set aside on the server as lines change, the checkout, the last sale and the
// money-out dialog.
//
// A bar-code reader is a keyboard that types a code and Enter within a few milliseconds, so the
// screen never waits on anything slow between a scan and its line: lines are added one at a time
// through a queue (each reservation states the line's whole quantity, so two adds of one product
// must not overlap), the free quantity of the product comes from the reservation's answer, and
// the full lists are reloaded only once the scanning pauses.

const sales = {
  tickets: [{ id: 1, items: [] }],  // items: { productId, quantity }
  activeId: 1,
  byId: new Map(),        // product id -> product of the shared list
  byBarcode: new Map(),   // barcode -> active product
  searchKeys: null,       // [lower-case "name\u0000barcode", product] of the active products, built at the first search
  queue: Promise.resolve(),
  lastAddAt: 0,           // when a product was last added (scanning in progress)
  reloadTimer: 0,
  deleting: 0,            // the ticket the deletion dialog asks about
  checkout: { payType: 'contado', method: 'efectivo', customerId: 0, attempt: null },
  confirming: false,      // a sale is on its way to the server
  moneyOutMethod: 'efectivo',
};

const SALES_RELOAD_PAUSE_MS = 1500;
// While products keep being added, the lists wait: each reservation's answer already keeps the
// scanned products' free quantities current.
const SALES_SCANNING_MS = 8000;
const SEARCH_LIMIT = 8;

function activeTicket() {
  return sales.tickets.find((t) => t.id === sales.activeId) || sales.tickets[0];
}

// Rebuilt whenever the product list arrives, so that a scan looks up a map instead of walking
// twenty thousand products. The search keys wait for the first keystroke: a reload in the middle
// of scanning then costs the scans as little as possible.
function indexSalesProducts() {
  sales.byId = new Map();
  sales.byBarcode = new Map();
  sales.searchKeys = null;
  for (const p of products) {
    sales.byId.set(p.id, p);
    if (p.active && p.barcode && !sales.byBarcode.has(p.barcode)) sales.byBarcode.set(String(p.barcode), p);
  }
}

function salesSearchKeys() {
  if (!sales.searchKeys) {
    sales.searchKeys = [];
    for (const p of products) {
      if (p.active) sales.searchKeys.push([(String(p.name || '') + '\u0000' + String(p.barcode || '')).toLowerCase(), p]);
    }
  }
  return sales.searchKeys;
}

function salePrice(p) {
  return Number(p && (p.sale_pesos ?? p.sale_price)) || 0;
}

function lineTotal(item) {
  return Math.round(item.quantity * salePrice(sales.byId.get(item.productId)));
}

function ticketTotal(ticket) {
  return ticket.items.reduce((sum, item) => sum + lineTotal(item), 0);
}

// What the line may hold: what is free for everybody plus what the server holds for this line.
function lineMaximum(product, ticket) {
  const line = ticket.items.find((i) => i.productId === product.id);
  return Math.floor((Number(product.stock) || 0) + (line ? line.reserved ?? line.quantity : 0));
}

function focusBarcode() {
  const field = document.getElementById('barcodeInput');
  const view = document.getElementById('pos');
  if (field && view && !view.classList.contains('hidden') && openWindows().length === 0) field.focus();
}

async function reserveLine(ticketId, productId, quantity) {
  const result = await api('/api/cart/reserve', { body: { ticket_id: ticketId, product_id: productId, quantity } });
  const product = sales.byId.get(productId);
  if (product && result && typeof result.available === 'number') product.stock = result.available;
  return result;
}

// The full lists follow once the cashier stops scanning; until then each answer keeps the
// product's free quantity current.
function salesScanning() {
  return Date.now() - sales.lastAddAt < SALES_SCANNING_MS;
}

function scheduleSalesReload() {
  clearTimeout(sales.reloadTimer);
  sales.reloadTimer = setTimeout(() => {
    if (!salesScanning()) loadSharedLists().catch(() => {});
  }, SALES_RELOAD_PAUSE_MS);
}

function enqueueSalesWork(work) {
  const run = sales.queue.then(work);
  sales.queue = run.catch(() => {});
  return run;
}

// Adds one unit of a product to the active ticket. The line shows at once; its reservation
// follows through the queue, and a refusal puts the line back to what the server holds (removing
// it when that is nothing) with the server's message.
function addProductToTicket(productId) {
  sales.lastAddAt = Date.now();
  if (!ensureCashOpen()) return Promise.resolve();
  const product = sales.byId.get(productId);
  if (!product) return Promise.resolve(toast('Producto no encontrado', false));
  if (!product.active) return Promise.resolve(toast(product.name + ' esta inactivo', false));
  const ticket = activeTicket();
  const max = lineMaximum(product, ticket);
  if (max <= 0) return Promise.resolve(toast('Sin cantidad disponible de ' + product.name, false));
  let line = ticket.items.find((i) => i.productId === productId);
  const quantity = (line ? line.quantity : 0) + 1;
  if (quantity > max) return Promise.resolve(toast('Solo hay ' + max + ' unidades disponibles de ' + product.name, false));
  if (!line) {
    line = { productId, quantity: 0, reserved: 0 };
    ticket.items.push(line);
  }
  line.quantity = quantity;
  renderCart();
  return enqueueSalesWork(() => reserveShownLine(ticket, line));
}

// Sets aside what the line shows now; adds queued behind it find nothing left to do.
async function reserveShownLine(ticket, line) {
  if (!sales.tickets.includes(ticket) || !ticket.items.includes(line) || line.quantity === line.reserved) return;
  const quantity = line.quantity;
  try {
    await reserveLine(ticket.id, line.productId, quantity);
    line.reserved = quantity;
    scheduleSalesReload();
  } catch (err) {
    line.quantity = line.reserved;
    if (!line.reserved) ticket.items = ticket.items.filter((i) => i !== line);
    if (ticket.id === sales.activeId) renderCart();
    alertError(err);
  }
}

function addByBarcode() {
  const field = document.getElementById('barcodeInput');
  const code = field.value.trim();
  field.value = '';
  field.focus();
  if (!code) return;
  const product = sales.byBarcode.get(code);
  if (!product) {
    toast('Sin producto activo con ese codigo', false);
    return;
  }
  addProductToTicket(product.id);
}

function searchProducts(text) {
  const needle = text.trim().toLowerCase();
  if (!needle) return [];
  const found = [];
  for (const [key, product] of salesSearchKeys()) {
    if (key.includes(needle)) {
      found.push(product);
      if (found.length === SEARCH_LIMIT) break;
    }
  }
  return found;
}

function renderSearchResults() {
  const field = document.getElementById('productSearch');
  const box = document.getElementById('searchResults');
  if (!field.value.trim()) {
    box.classList.add('hidden');
    box.innerHTML = '';
    return;
  }
  const found = searchProducts(field.value);
  box.innerHTML = found.length
    ? found.map((p) => '<button type="button" class="search-item" data-product-id="' + p.id + '">' +
      '<strong>' + esc(p.name) + '</strong><span>' + esc(p.barcode) + '</span><span>' + esc(money(salePrice(p))) +
      '</span><span>cantidad ' + esc(formatQuantity(p.stock)) + '</span></button>').join('')
    : '<p class="search-empty">Sin coincidencias</p>';
  box.classList.remove('hidden');
}

function formatQuantity(q) {
  const n = Number(q) || 0;
  return Number.isInteger(n) ? String(n) : n.toFixed(2).replace(/\.?0+$/, '');
}

function renderTicketSelector() {
  const select = document.getElementById('ticketSelect');
  select.innerHTML = sales.tickets
    .map((t) => '<option value="' + t.id + '"' + (t.id === sales.activeId ? ' selected' : '') + '>Venta ' + t.id + '</option>')
    .join('');
}

function renderCart() {
  const ticket = activeTicket();
  const body = document.getElementById('cartBody');
  body.innerHTML = ticket.items.map((item) => {
    const p = sales.byId.get(item.productId) || { name: 'Producto', barcode: '' };
    return '<tr data-product-id="' + item.productId + '">' +
      '<td><strong>' + esc(p.name) + '</strong><small class="cart-code">Cod: ' + esc(p.barcode) + '</small></td>' +
      '<td><input class="qty-input" type="number" min="1" step="1" inputmode="numeric" value="' + item.quantity +
      '" aria-label="Cantidad de ' + esc(p.name) + '"></td>' +
      '<td class="num">' + esc(money(lineTotal(item))) + '</td>' +
      '<td><button type="button" class="btn btn-small btn-danger" data-remove>Quitar</button></td></tr>';
  }).join('');
  document.getElementById('ticketTotal').textContent = money(ticketTotal(ticket));
}

function renderSalesScreen() {
  indexSalesProducts();
  renderTicketSelector();
  renderCart();
  if (!document.getElementById('searchResults').classList.contains('hidden')) renderSearchResults();
}

async function changeLineQuantity(productId, raw) {
  return enqueueSalesWork(async () => {
    const ticket = activeTicket();
    const line = ticket.items.find((i) => i.productId === productId);
    const product = sales.byId.get(productId);
    if (!line || !product) return;
    let quantity = Math.max(1, Math.round(Number(raw) || 0));
    const max = Math.max(1, lineMaximum(product, ticket));
    if (quantity > max) {
      quantity = max;
      toast('Solo hay ' + max + ' unidades disponibles de ' + product.name, false);
    }
    try {
      await reserveLine(ticket.id, productId, quantity);
      line.quantity = quantity;
      line.reserved = quantity;
      scheduleSalesReload();
    } catch (err) {
      alertError(err);
    }
    renderCart();
  });
}

function removeLine(productId) {
  return enqueueSalesWork(async () => {
    const ticket = activeTicket();
    ticket.items = ticket.items.filter((i) => i.productId !== productId);
    renderCart();
    try {
      await api('/api/cart/release', { body: { ticket_id: ticket.id, product_id: productId, quantity: 0 } });
    } catch (_) {
      // The reservation expires on its own.
    }
    scheduleSalesReload();
  });
}

function newTicket() {
  const last = sales.tickets[sales.tickets.length - 1];
  const ticket = { id: (last ? last.id : 0) + 1, items: [] };
  sales.tickets.push(ticket);
  sales.activeId = ticket.id;
  renderTicketSelector();
  renderCart();
  focusBarcode();
}

function askDeleteTicket() {
  const ticket = activeTicket();
  if (!ticket.items.length) {
    removeTicket(ticket.id);
    return;
  }
  document.getElementById('deleteTicketLines').innerHTML = ticket.items.map((item) => {
    const p = sales.byId.get(item.productId) || { name: 'Producto' };
    return '<tr><td>' + esc(p.name) + '</td><td class="num">' + esc(formatQuantity(item.quantity)) +
      '</td><td class="num">' + esc(money(lineTotal(item))) + '</td></tr>';
  }).join('');
  document.getElementById('deleteTicketTotal').textContent = money(ticketTotal(ticket));
  sales.deleting = ticket.id;
  openWindow('deleteTicketWindow');
}

function removeTicket(ticketId) {
  return enqueueSalesWork(async () => {
    const wasActive = sales.activeId === ticketId;
    sales.tickets = sales.tickets.filter((t) => t.id !== ticketId);
    if (!sales.tickets.length) sales.tickets.push({ id: 1, items: [] });
    if (wasActive || !sales.tickets.some((t) => t.id === sales.activeId)) {
      sales.activeId = sales.tickets[sales.tickets.length - 1].id;
    }
    renderTicketSelector();
    renderCart();
    toast('Venta eliminada');
    try {
      await api('/api/cart/clear', { body: { ticket_id: ticketId } });
    } catch (_) {
      // The reservations expire on their own.
    }
    scheduleSalesReload();
  });
}

// Every line of every ticket again: keeps the units set aside and restarts their lifetime. Each
// line goes through the queue on its own, so a scan waits for one renewal at most, and a line
// removed meanwhile (or its ticket) is not set aside again.
function renewSalesReservations() {
  const jobs = [];
  for (const ticket of sales.tickets) {
    for (const item of ticket.items) {
      jobs.push(enqueueSalesWork(async () => {
        if (!sales.tickets.includes(ticket) || !ticket.items.includes(item)) return;
        try {
          await api('/api/cart/reserve', { body: { ticket_id: ticket.id, product_id: item.productId, quantity: item.quantity } });
        } catch (_) {
          // Left for the next turn.
        }
      }));
    }
  }
  return Promise.all(jobs);
}

// ---- Checkout ----

function digitsValue(id) {
  const v = document.getElementById(id).value.replace(/\D+/g, '');
  return v === '' ? null : Math.round(Number(v));
}

function openCheckout() {
  if (!ensureCashOpen()) return;
  const ticket = activeTicket();
  if (!ticket.items.length) {
    toast('Agrega productos a la venta', false);
    return;
  }
  sales.checkout = { payType: 'contado', method: 'efectivo', customerId: 0, attempt: null };
  for (const id of ['payWith', 'mixTransfer', 'mixCash', 'mixCard', 'customerSearch', 'partCash', 'partCredit']) {
    document.getElementById(id).value = '';
  }
  document.getElementById('customerResults').classList.add('hidden');
  document.getElementById('checkoutTotal').textContent = money(ticketTotal(ticket));
  renderCheckout();
  openWindow('checkoutWindow');
}

function setPressed(container, attr, value) {
  container.querySelectorAll('[' + attr + ']').forEach((b) => {
    const on = b.getAttribute(attr) === value;
    b.classList.toggle('active', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  });
}

function renderCheckout() {
  const c = sales.checkout;
  const total = ticketTotal(activeTicket());
  setPressed(document.getElementById('payTypes'), 'data-pay-type', c.payType);
  setPressed(document.getElementById('payMethods'), 'data-method', c.method);
  const contado = c.payType === 'contado';
  document.getElementById('contadoBox').classList.toggle('hidden', !contado);
  document.getElementById('cashBox').classList.toggle('hidden', !(contado && c.method === 'efectivo'));
  document.getElementById('mixedBox').classList.toggle('hidden', !(contado && c.method === 'mixto'));
  document.getElementById('creditBox').classList.toggle('hidden', contado);
  document.getElementById('partCreditBox').classList.toggle('hidden', c.payType !== 'mixto');

  const received = digitsValue('payWith');
  document.getElementById('changeValue').textContent = money(Math.max(0, (received ?? total) - total));
  const remaining = total - ['mixTransfer', 'mixCash', 'mixCard'].reduce((s, id) => s + (digitsValue(id) || 0), 0);
  document.getElementById('remainingValue').textContent = money(remaining);
  document.getElementById('remainingLine').classList.toggle('is-done', remaining === 0);
  document.getElementById('remainingLine').classList.toggle('is-danger', remaining !== 0);
  document.getElementById('partCredit').value = money(Math.max(0, total - (digitsValue('partCash') || 0)));
  const chosen = customers.find((x) => x.id === c.customerId);
  document.getElementById('chosenCustomer').textContent = chosen
    ? chosen.name + ' - saldo ' + money(chosen.balance_pesos) : '';
}

function customerMatches(text) {
  const needle = text.trim().toLowerCase();
  return customers.filter((c) => c.active !== false && (!needle ||
    String(c.name || '').toLowerCase().includes(needle) ||
    String(c.document || '').toLowerCase().includes(needle) ||
    String(c.phone || '').includes(needle))).slice(0, SEARCH_LIMIT);
}

function renderCustomerResults() {
  const box = document.getElementById('customerResults');
  const found = customerMatches(document.getElementById('customerSearch').value);
  box.innerHTML = found.length
    ? found.map((c) => '<button type="button" class="search-item" data-customer-id="' + c.id + '">' +
      esc(c.name) + ' - saldo ' + esc(money(c.balance_pesos)) + '</button>').join('')
    : '<p class="search-empty">Sin coincidencias</p>';
  box.classList.remove('hidden');
}

function pickCustomer(id) {
  const c = customers.find((x) => x.id === id);
  if (!c) return;
  sales.checkout.customerId = id;
  document.getElementById('customerSearch').value = c.name;
  document.getElementById('customerResults').classList.add('hidden');
  renderCheckout();
}

// The payments of the checkout as the server takes them, or the message that stops it.
function buildPayments(c, total, read) {
  if (c.payType === 'contado') {
    if (c.method === 'efectivo') {
      const received = read('payWith') ?? total;
      if (received < total) return { error: 'El monto recibido es menor al total' };
      return { payments: [{ method: 'efectivo', amount: received }] };
    }
    if (c.method === 'mixto') {
      const parts = [['transferencia', read('mixTransfer') || 0], ['efectivo', read('mixCash') || 0], ['tarjeta', read('mixCard') || 0]];
      const sum = parts.reduce((s, p) => s + p[1], 0);
      if (sum !== total) return { error: 'Transferencia + efectivo + tarjeta debe ser igual al total (' + money(total) + ')' };
      const positive = parts.filter((p) => p[1] > 0);
      if (positive.length < 2) return { error: 'En pago mixto usa al menos dos formas de pago' };
      return { payments: positive.map(([method, amount]) => ({ method, amount })) };
    }
    return { payments: [{ method: c.method, amount: total }] };
  }
  if (c.payType === 'credito') {
    if (!c.customerId) return { error: 'Selecciona un cliente para la venta a credito' };
    return { payments: [{ method: 'credito', amount: total }], customerId: c.customerId };
  }
  if (!c.customerId) return { error: 'Selecciona un cliente para la venta credito y contado' };
  const cash = read('partCash') || 0;
  const credit = total - cash;
  if (cash <= 0 || credit <= 0) return { error: 'El contado y el credito deben ser mayores a cero' };
  return { payments: [{ method: 'efectivo', amount: cash }, { method: 'credito', amount: credit }], customerId: c.customerId };
}

// A fresh id per checkout attempt; the same attempt sent again after a lost answer keeps its id,
// so the server answers it with the sale it already recorded instead of selling twice.
function newRequestId() {
  if (window.crypto && crypto.randomUUID) return crypto.randomUUID();
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function saleRequestFor(body) {
  const key = JSON.stringify(body);
  const attempt = sales.checkout.attempt;
  if (!attempt || attempt.key !== key) sales.checkout.attempt = { key, requestId: newRequestId() };
  return { ...body, request_id: sales.checkout.attempt.requestId };
}

async function confirmSale() {
  if (sales.confirming) return;
  const ticket = activeTicket();
  const total = ticketTotal(ticket);
  const built = buildPayments(sales.checkout, total, digitsValue);
  if (built.error) {
    toast(built.error, false);
    return;
  }
  const body = {
    ticket_id: ticket.id,
    customer_id: built.customerId || null,
    items: ticket.items.map((i) => ({ product_id: i.productId, quantity: i.quantity })),
    payments: built.payments,
  };
  sales.confirming = true;
  const button = document.getElementById('confirmSaleBtn');
  button.disabled = true;
  let result;
  try {
    // Through the queue: no renewal of this ticket's lines may land after the sale cleared them.
    result = await enqueueSalesWork(async () => {
      const answer = await api('/api/sales', { body: saleRequestFor(body) });
      ticket.items = [];
      return answer;
    });
  } catch (err) {
    // Only an answer from the server ends the attempt; a network failure keeps its id for a retry.
    if (err.status) sales.checkout.attempt = null;
    alertError(err);
    return;
  } finally {
    sales.confirming = false;
    button.disabled = false;
  }
  sales.checkout.attempt = null;
  closeWindow('checkoutWindow');
  renderCart();
  toast('Venta #' + result.sale_id + ' por ' + money(result.total_pesos) +
    (result.change_pesos ? ' - cambio ' + money(result.change_pesos) : ''));
  api('/api/sales/print', { body: { sale_id: result.sale_id, mode: 'charge' } })
    .then((r) => { if (r && r.print_warning) toast(r.print_warning, false); })
    .catch((err) => alertError(err));
  scheduleSalesReload();
  loadLastSale().catch(() => {});
  refreshCloseAfterMoney();
}

// ---- Last sale ----

async function loadLastSale() {
  const box = document.getElementById('lastSale');
  if (!box) return;
  if (!can('sales')) {
    box.classList.add('hidden');
    return;
  }
  try {
    const data = await api('/api/sales/last-today');
    const s = data && data.sale;
    if (!s) {
      box.classList.add('hidden');
      return;
    }
    box.innerHTML = '<strong>Venta #' + esc(s.id) + ' · ' + esc(s.sale_time) + '</strong>' +
      '<span>Total <b>' + esc(money(s.total_pesos)) + '</b></span><span>Cambio <b>' + esc(money(s.change_pesos)) + '</b></span>';
    box.classList.remove('hidden');
  } catch (_) {
    box.classList.add('hidden');
  }
}

// ---- Money out ----

function openMoneyOut() {
  if (!ensureCashOpen()) return;
  document.getElementById('moneyOutAmount').value = '';
  document.getElementById('moneyOutReason').value = '';
  document.getElementById('moneyOutError').classList.add('hidden');
  sales.moneyOutMethod = 'efectivo';
  setPressed(document.getElementById('moneyOutMethods'), 'data-method', 'efectivo');
  openWindow('moneyOutWindow');
}

async function confirmMoneyOut() {
  const pesos = digitsValue('moneyOutAmount') || 0;
  const justification = document.getElementById('moneyOutReason').value.trim();
  const errorBox = document.getElementById('moneyOutError');
  const fail = (message) => {
    errorBox.textContent = messageText(message);
    errorBox.classList.remove('hidden');
    alertError(message);
  };
  if (pesos <= 0) return fail('Ingresa un monto mayor a cero');
  if (!justification) return fail('Escribe la justificacion de la salida');
  let result;
  try {
    result = await api('/api/supplier-payments', { body: { method: sales.moneyOutMethod, pesos, justification } });
  } catch (err) {
    return fail(err);
  }
  closeWindow('moneyOutWindow');
  toast('Salida de dinero registrada por ' + money(result.amount_pesos ?? pesos));
  if (result.print_warning) toast('Salida guardada. No se pudo abrir el cajon: ' + result.print_warning, false);
  refreshCloseAfterMoney();
  loadCashStatus().catch(() => {});
}

function bindSalesScreen() {
  const barcode = document.getElementById('barcodeInput');
  if (!barcode) return;
  barcode.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      addByBarcode();
    }
  });
  barcode.addEventListener('input', () => onlyDigits(barcode));
  document.getElementById('addBarcodeBtn').addEventListener('click', addByBarcode);
  document.getElementById('newTicketBtn').addEventListener('click', newTicket);
  document.getElementById('deleteTicketBtn').addEventListener('click', askDeleteTicket);
  document.getElementById('deleteTicketConfirm').addEventListener('click', () => {
    closeWindow('deleteTicketWindow');
    removeTicket(sales.deleting);
  });
  document.getElementById('ticketSelect').addEventListener('change', (ev) => {
    sales.activeId = Number(ev.target.value);
    renderCart();
    focusBarcode();
  });

  const search = document.getElementById('productSearch');
  search.addEventListener('input', renderSearchResults);
  search.addEventListener('focus', salesSearchKeys);
  search.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape' && !document.getElementById('searchResults').classList.contains('hidden')) {
      ev.stopPropagation();
      search.value = '';
      renderSearchResults();
    }
  });
  document.getElementById('searchResults').addEventListener('click', (ev) => {
    const item = ev.target.closest('[data-product-id]');
    if (!item) return;
    search.value = '';
    renderSearchResults();
    addProductToTicket(Number(item.dataset.productId));
    focusBarcode();
  });

  const cart = document.getElementById('cartBody');
  cart.addEventListener('change', (ev) => {
    if (!ev.target.classList.contains('qty-input')) return;
    changeLineQuantity(Number(ev.target.closest('tr').dataset.productId), ev.target.value);
  });
  cart.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && ev.target.classList.contains('qty-input')) ev.target.blur();
  });
  cart.addEventListener('click', (ev) => {
    if (!ev.target.closest('[data-remove]')) return;
    removeLine(Number(ev.target.closest('tr').dataset.productId));
    focusBarcode();
  });

  document.getElementById('checkoutBtn').addEventListener('click', openCheckout);
  document.getElementById('historyBtn').addEventListener('click', openSalesHistory);
  document.getElementById('moneyOutBtn').addEventListener('click', openMoneyOut);
  document.getElementById('payTypes').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-pay-type]');
    if (!b) return;
    sales.checkout.payType = b.dataset.payType;
    renderCheckout();
  });
  document.getElementById('payMethods').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-method]');
    if (!b) return;
    sales.checkout.method = b.dataset.method;
    renderCheckout();
  });
  for (const id of ['payWith', 'mixTransfer', 'mixCash', 'mixCard', 'partCash']) {
    document.getElementById(id).addEventListener('input', (ev) => {
      onlyDigits(ev.target);
      renderCheckout();
    });
  }
  const customerField = document.getElementById('customerSearch');
  customerField.addEventListener('input', () => {
    sales.checkout.customerId = 0;
    renderCustomerResults();
    renderCheckout();
  });
  customerField.addEventListener('focus', renderCustomerResults);
  customerField.addEventListener('keydown', (ev) => {
    const list = document.getElementById('customerResults');
    if (ev.key === 'Enter') {
      ev.preventDefault();
      const first = customerMatches(customerField.value)[0];
      if (first) pickCustomer(first.id);
    } else if (ev.key === 'Escape' && !list.classList.contains('hidden')) {
      ev.stopPropagation();
      list.classList.add('hidden');
    }
  });
  document.getElementById('customerResults').addEventListener('click', (ev) => {
    const item = ev.target.closest('[data-customer-id]');
    if (item) pickCustomer(Number(item.dataset.customerId));
  });
  document.getElementById('confirmSaleBtn').addEventListener('click', confirmSale);

  document.getElementById('moneyOutMethods').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-method]');
    if (!b) return;
    sales.moneyOutMethod = b.dataset.method;
    setPressed(document.getElementById('moneyOutMethods'), 'data-method', sales.moneyOutMethod);
  });
  document.getElementById('moneyOutAmount').addEventListener('input', (ev) => onlyDigits(ev.target));
  document.getElementById('moneyOutConfirm').addEventListener('click', confirmMoneyOut);

  closeOnOutsideClick('checkoutWindow');
  for (const id of ['checkoutWindow', 'deleteTicketWindow', 'moneyOutWindow', 'scanWindow']) {
    const previous = WINDOW_CLOSE_HOOKS[id];
    WINDOW_CLOSE_HOOKS[id] = () => {
      if (previous) previous();
      setTimeout(focusBarcode, 0);
    };
  }
}

// A click on the darkened page around the card closes the window.
function closeOnOutsideClick(id) {
  const win = document.getElementById(id);
  if (win) win.addEventListener('click', (ev) => { if (ev.target === win) closeWindow(id); });
}

useSharedList('products', renderSalesScreen);
useSharedList('customers', () => {
  if (!document.getElementById('checkoutWindow').classList.contains('hidden')) renderCheckout();
});
RESERVATION_RENEWERS.push(renewSalesReservations);
LIVE_LIST_HOLDS.push(salesScanning);
LOAD_STEPS.push({ when: () => can('sales'), run: loadLastSale });
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindSalesScreen);
else bindSalesScreen();
