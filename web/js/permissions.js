// Which views, panels and menu cards the user may open, from the permission codes of the session.

// The permissions that open each view; any one suffices. "help" follows helpEnabled instead.
const VIEW_PERMS = {
  pos: ['sales'],
  inventory: ['inventory', 'inventory_view', 'inventory_create', 'inventory_update', 'inventory_delete',
    'inventory_adjust', 'inventory_reports', 'inventory_import'],
  customers: ['customers', 'customers_view', 'customers_create', 'customers_update', 'customers_delete',
    'customers_payment', 'customers_summary'],
  accounting: ['dashboard', 'dashboard_today', 'dashboard_pending', 'dashboard_closings', 'dashboard_sales_date',
    'dashboard_period', 'dashboard_products', 'dashboard_categories', 'dashboard_discrepancies',
    'dashboard_expected'],
  config: ['admin'],
  help: [],
};

// The panels of the cash-register view; `dashboard` opens them all.
const DASHBOARD_PANEL_PERMS = {
  hoy: ['dashboard_today', 'dashboard'],
  pendientes: ['dashboard_pending', 'dashboard'],
  historial: ['dashboard_closings', 'dashboard'],
  ventas: ['dashboard_sales_date', 'dashboard'],
  periodo: ['dashboard_period', 'dashboard'],
  productos: ['dashboard_products', 'dashboard'],
  categorias: ['dashboard_categories', 'dashboard'],
  descuadres: ['dashboard_discrepancies', 'dashboard'],
};

const INV_CATALOG_PERMS = ['inventory', 'inventory_view', 'inventory_create', 'inventory_update',
  'inventory_delete', 'inventory_import'];

function can(code) {
  return perms.includes(code);
}

function canAny(codes) {
  return codes.some((c) => perms.includes(c));
}

// Seeing expected amounts alone does not open any report of the cash-register view.
function canAnyDashboard() {
  return canAny(VIEW_PERMS.accounting.filter((c) => c !== 'dashboard_expected'));
}

function canAccPanel(panel) {
  const codes = DASHBOARD_PANEL_PERMS[panel];
  return codes ? canAny(codes) : canAnyDashboard();
}

function canSeeExpected() {
  return can('admin') || can('dashboard_expected');
}

// A card with data-perm-any="code code ..." shows only to holders of one of the codes.
function canCard(element) {
  const codes = (element.dataset.permAny || '').split(/\s+/).filter(Boolean);
  return codes.length === 0 || canAny(codes);
}

function filterPermissionCards(menu) {
  if (!menu) return;
  menu.querySelectorAll('[data-perm-any]').forEach((card) => card.classList.toggle('hidden', !canCard(card)));
}
