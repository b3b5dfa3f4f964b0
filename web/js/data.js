// The lists every screen shares, loadAll after a save, and the periodic refresh of live data.

// Where each shared list comes from and who may load it. A screen that draws a list switches it on
// with useSharedList; a list no screen draws is never fetched.
const SHARED_LISTS = {
  products: {
    url: '/api/products',
    allowed: () => can('sales') || canAny(INV_CATALOG_PERMS),
    set: (rows) => { products = rows; },
  },
  stockProducts: {
    url: '/api/products/stock-adjust',
    allowed: () => can('inventory_adjust'),
    set: (rows) => { stockProducts = rows; },
  },
  customers: {
    url: '/api/customers',
    // The server lists customers to these; `customers_summary` alone reads only the summary.
    allowed: () => canAny(['sales', 'customers', 'customers_view', 'customers_create', 'customers_update',
      'customers_delete', 'customers_payment']),
    set: (rows) => { customers = rows; },
  },
  categories: {
    url: '/api/categories',
    // Not to holders of only inventory_import or inventory_delete: the server refuses them the list.
    allowed: () => canAny(['sales', 'inventory', 'inventory_view', 'inventory_create', 'inventory_update', 'admin']),
    set: (rows) => { categories = rows; },
  },
};

// List name -> the redraw functions of the screens that show it.
const SHARED_LIST_VIEWS = {};

function useSharedList(name, redraw) {
  if (!SHARED_LISTS[name]) throw new Error('lista desconocida: ' + name);
  (SHARED_LIST_VIEWS[name] = SHARED_LIST_VIEWS[name] || []).push(redraw || (() => {}));
}

// Work of the screens, in the order they register it:
//   START_STEPS      before the first loadAll (the cash-register state);
//   LOAD_STEPS       after the lists in loadAll (accounting, pending registers, settings, last sale);
//   LIVE_STEPS       after the lists in each periodic refresh;
//   RESERVATION_RENEWERS  renew the reservations of the open tickets.
// Each step is { when: () => boolean, run: async () => {} }; a renewer is an async function.
const START_STEPS = [];
const LOAD_STEPS = [];
const LIVE_STEPS = [];
const RESERVATION_RENEWERS = [];
// Conditions under which the periodic refresh leaves the shared lists for a later turn (a cashier
// scanning: parsing twenty thousand products would hold the next scan back).
const LIVE_LIST_HOLDS = [];

async function runSteps(steps) {
  for (const step of steps) {
    if (!step.when || step.when()) await step.run();
  }
}

// The last ETag of each list. The server answers 304 while a list is unchanged; the list in hand
// then stays, and its screens are not redrawn.
const sharedListTags = {};

// The list, or null when the server confirms the one in hand (304).
async function fetchSharedList(name, url) {
  const headers = {};
  if (sharedListTags[name]) headers['If-None-Match'] = sharedListTags[name];
  const res = await fetch(url, { credentials: 'same-origin', cache: 'no-store', headers });
  if (res.status === 304) return null;
  const text = await res.text();
  if (!res.ok) {
    const err = new Error(text.trim() || res.statusText || ('Error ' + res.status));
    err.status = res.status;
    err.unauthorized = res.status === 401;
    throw err;
  }
  sharedListTags[name] = res.headers.get('ETag') || '';
  return text ? JSON.parse(text) : [];
}

async function loadSharedLists() {
  const names = Object.keys(SHARED_LIST_VIEWS);
  const changed = await Promise.all(names.map(async (name) => {
    const list = SHARED_LISTS[name];
    if (!list.allowed()) {
      list.set([]);
      return true;
    }
    const rows = await fetchSharedList(name, list.url);
    if (rows === null) return false;
    list.set(rows || []);
    return true;
  }));
  names.forEach((name, i) => {
    if (changed[i]) SHARED_LIST_VIEWS[name].forEach((redraw) => redraw());
  });
}

// The summary box sits in the cash-register view; without it there is nothing to load.
async function loadSummary() {
  const box = document.getElementById('summary');
  if (!box || !canAnyDashboard()) return;
  renderSummary(box, await api('/api/summary'));
}

function summaryCards(data) {
  if (data.show_global) {
    return [
      ['Productos', String(data.products ?? 0)],
      ['Clientes', String(data.customers ?? 0)],
      ['Ventas hoy', money(data.sales_today)],
      ['Utilidad hoy', money(data.profit_today)],
      ['Cartera', money(data.credit_balance)],
    ];
  }
  const cards = [];
  if (data.cashier) cards.push(['Cajero', data.cashier]);
  cards.push(['Ventas', String(data.sales_count ?? 0)], ['Total vendido', money(data.sales_pesos)],
    ['Utilidad', money(data.profit_pesos)]);
  return cards;
}

function renderSummary(box, data) {
  box.innerHTML = summaryCards(data || {})
    .map(([label, value]) => '<div class="metric"><span class="metric-label">' + esc(label) +
      '</span><strong class="metric-value">' + esc(value) + '</strong></div>')
    .join('');
}

// At start and after every save: the lists, the summary, then the screens' own loads.
async function loadAll() {
  await loadSharedLists();
  await loadSummary();
  await runSteps(LOAD_STEPS);
}

async function renewReservations() {
  for (const renew of RESERVATION_RENEWERS) await renew();
}

let liveRefreshRunning = false;

// One refresh at a time; a failure waits silently for the next turn.
async function refreshLiveData() {
  if (liveRefreshRunning) return;
  liveRefreshRunning = true;
  lastLiveRefresh = Date.now();
  try {
    await renewReservations();
    if (!LIVE_LIST_HOLDS.some((held) => held())) await loadSharedLists();
    await loadSummary();
    await runSteps(LIVE_STEPS);
  } catch (_) {
    // Shown nowhere: the user did not ask for this refresh.
  } finally {
    liveRefreshRunning = false;
  }
}

const LIVE_REFRESH_MS = 10000;
const RESERVATION_RENEW_MS = 60000;
const REFRESH_ON_RETURN_MS = 2500;

// A page in the background (a phone in a pocket) asks the server for nothing.
function startLiveRefresh() {
  setInterval(() => {
    if (!document.hidden) refreshLiveData();
  }, LIVE_REFRESH_MS);
  setInterval(() => {
    if (!document.hidden) renewReservations().catch(() => {});
  }, RESERVATION_RENEW_MS);
  const onReturn = () => {
    if (!document.hidden && Date.now() - lastLiveRefresh > REFRESH_ON_RETURN_MS) refreshLiveData();
  };
  window.addEventListener('focus', onReturn);
  document.addEventListener('visibilitychange', onReturn);
  window.addEventListener('pagehide', releaseReservationsOnLeave);
}

// Leaving the page frees every product this session holds in its open tickets.
function releaseReservationsOnLeave() {
  if (!can('sales') || !navigator.sendBeacon) return;
  const body = new Blob([JSON.stringify({ ticket_id: 0 })], { type: 'application/json' });
  navigator.sendBeacon('/api/cart/clear', body);
}
