// "Cuadre de caja", the sales reports: the sales of a date, the report of a period, the products
// sold and the sales by category, each on screen and printed. The figures are the server's; the
// page only adds up the rows of the product and category lists for their summary lines.

// Each panel keeps the last answer it drew (for printing), the rows of its long list built once
// from it, and the page of that list on screen.
const salesDatePanel = { data: null, rows: null, page: 0 };   // DateReport
const periodPanel = { data: null, rows: null, page: 0 };      // PeriodDateReport
const productsPanel = { data: null, rows: null, page: 0 };    // SalesBreakdownReport with products
const categoriesPanel = { data: null, rows: null, page: 0 };  // SalesBreakdownReport with categories

// A month of a busy shop is tens of thousands of sales or products: the browser takes seconds to
// lay out a table that long, so a long list shows this many rows at a time (the printed report
// carries them all).
const ACC_PAGE_ROWS = 250;

function summaryLinesHtml(pairs) {
  return '<dl class="figures">' + pairs.map(([label, value]) => '<div><dt>' + esc(label) + '</dt><dd>' + esc(value) + '</dd></div>').join('') + '</dl>';
}

function saleStatusLabel(status) {
  return SALE_STATUS_LABELS[status] || status || '';
}

// The rows of a long list, each as markup, built once per answer.
function listRows(list, cells) {
  return list.map((item) => '<tr>' + cells(item) + '</tr>');
}

// The panel's list at its current page, with the pager when the list is longer than a page.
function pagedTableHtml(panel, headers, empty, numeric) {
  const total = panel.rows.length;
  const pages = Math.max(1, Math.ceil(total / ACC_PAGE_ROWS));
  panel.page = Math.min(Math.max(0, panel.page), pages - 1);
  const start = panel.page * ACC_PAGE_ROWS;
  let html = accTableHtml(headers, total ? [panel.rows.slice(start, start + ACC_PAGE_ROWS).join('')] : [], empty, numeric);
  if (total > ACC_PAGE_ROWS) {
    html += '<div class="pager"><button class="btn btn-secondary btn-small" type="button" data-page-step="-1"' + (panel.page === 0 ? ' disabled' : '') +
      '>Anterior</button><span aria-live="polite">Mostrando ' + (start + 1) + '-' + Math.min(total, start + ACC_PAGE_ROWS) + ' de ' + total +
      '</span><button class="btn btn-secondary btn-small" type="button" data-page-step="1"' + (panel.page === pages - 1 ? ' disabled' : '') +
      '>Siguiente</button></div>';
  }
  return html;
}

// The pager of a panel's list: another page of the rows already built.
function bindListPager(boxId, panel, render) {
  document.getElementById(boxId).addEventListener('click', (ev) => {
    const step = ev.target.closest('[data-page-step]');
    if (!step) return;
    panel.page += Number(step.dataset.pageStep);
    render();
  });
}

function reportSection(title, inner) {
  return '<section class="report-block"><h4>' + esc(title) + '</h4><div class="table-wrap">' + inner + '</div></section>';
}


// ---- Sales by date ----

function openSalesDatePanel() {
  return openReportPanel({ salesDateDay: todayStr() }, loadSalesDate);
}

async function loadSalesDate() {
  const day = document.getElementById('salesDateDay').value || todayStr();
  salesDatePanel.data = await api('/api/accounting/sales?date=' + encodeURIComponent(day));
  salesDatePanel.rows = null;
  salesDatePanel.page = 0;
  renderSalesDate();
}

function renderSalesDate() {
  const data = salesDatePanel.data;
  const r = data.report || {};
  const expected = canSeeExpected();
  const cashiers = data.cashiers || [];
  const sections = shiftSections({ ...r, cashier: r.cashier || 'Todos' }, expected);
  let html = '<div class="detail-sections">' + sections.map(([title, rows]) =>
    '<table class="detail-table"><caption>' + esc(title) + '</caption><tbody>' + rows.map(([label, value]) => {
      const more = label === 'Cajero' && can('admin') && cashiers.length
        ? ' <button type="button" class="btn btn-small btn-secondary" id="salesDateCashiers">Ver cajeros</button>' : '';
      return '<tr><th scope="row">' + esc(label) + '</th><td class="num">' + esc(value) + more + '</td></tr>';
    }).join('') + '</tbody></table>').join('') + '</div>';
  const headers = ['#', 'Hora', 'Cliente', 'Total', 'Pagado', 'Credito', 'Cambio'].concat(expected ? ['Utilidad'] : [], ['Estado']);
  if (!salesDatePanel.rows) {
    salesDatePanel.rows = listRows(data.sales || [], (s) => '<td>' + s.id + '</td><td>' + esc(hourOf(s.created_at)) + '</td><td>' + esc(s.customer) + '</td>' +
    '<td class="num">' + money(s.total_pesos) + '</td><td class="num">' + money(s.paid_pesos) + '</td>' +
    '<td class="num">' + money(s.credit_pesos) + '</td><td class="num">' + money(s.change_pesos) + '</td>' +
      (expected ? '<td class="num">' + money(s.profit_pesos) + '</td>' : '') + '<td>' + esc(saleStatusLabel(s.status)) + '</td>');
  }
  html += reportSection('Ventas del dia', pagedTableHtml(salesDatePanel, headers, 'Sin ventas en esa fecha', expected ? [3, 4, 5, 6, 7] : [3, 4, 5, 6]));
  document.getElementById('salesDateBody').innerHTML = html;
}

function openDayCashiers() {
  const data = salesDatePanel.data;
  const cashiers = data.cashiers || [];
  const expected = canSeeExpected();
  document.getElementById('dayCashiersHint').textContent = 'Fecha: ' + data.report.date + ' · ' + cashiers.length + ' cajero(s) con ventas';
  const rows = cashiers.map((c) => '<tr><td>' + esc(c.cashier) + '</td><td class="num">' + esc(c.sales_count) + '</td>' +
    '<td class="num">' + esc(money(c.total_sales)) + '</td>' + (expected ? '<td class="num">' + esc(money(c.profit_pesos)) + '</td>' : '') + '</tr>');
  document.getElementById('dayCashiersTable').innerHTML =
    accTableHtml(['Cajero', 'Ventas', 'Total vendido'].concat(expected ? ['Utilidad'] : []), rows, 'Sin ventas en esa fecha', [1, 2, 3]);
  openWindow('dayCashiersWindow');
}

function printSalesDate() {
  const data = salesDatePanel.data;
  if (!data) {
    toast('Primero consulta una fecha', false);
    return;
  }
  const r = data.report || {};
  const expected = canSeeExpected();
  const cashiers = data.cashiers || [];
  const admin = can('admin');
  const oneName = r.cashier || (cashiers.length === 1 ? cashiers[0].cashier : '');
  const lines = [
    ['Ventas', String(r.sales_count || 0)], ['Total vendido', money(r.total_sales)],
    ['Pagos en efectivo', money(Math.max(0, (r.cash || 0) - (r.change || 0)))], ['Transferencias en ventas', money(r.transfer)],
    ['Tarjeta en ventas', money(r.card)], ['Abonos en efectivo', money(r.abono_cash)], ['Abonos en transferencia', money(r.abono_transfer)],
    ['Credito otorgado', money(r.credit)],
  ].concat(expected ? [['Costo de mercancia', money(r.cost)], ['Utilidad bruta', money(r.profit)]] : []);
  let body = pdSection('Resumen del dia', lines.map(([label, value]) => ({ label, value })));
  if (admin) {
    body += pdTable('Cajeros del dia', ['Cajero', 'Ventas', 'Total vendido'].concat(expected ? ['Utilidad'] : []),
      cashiers.map((c) => [c.cashier, String(c.sales_count), money(c.total_sales)].concat(expected ? [money(c.profit_pesos)] : [])),
      { right: [1, 2, 3] });
  }
  const withCashier = admin && cashiers.length > 1;
  body += pdTable('Ventas', ['#', 'Hora'].concat(withCashier ? ['Cajero'] : [], ['Cliente', 'Total', 'Pagado', 'Credito', 'Cambio', 'Estado']),
    (data.sales || []).map((s) => [String(s.id), hourOf(s.created_at)].concat(withCashier ? [s.cashier || ''] : [],
      [s.customer, money(s.total_pesos), money(s.paid_pesos), money(s.credit_pesos), money(s.change_pesos), saleStatusLabel(s.status)])),
    { right: withCashier ? [4, 5, 6, 7] : [3, 4, 5, 6] });
  printDocument({ title: 'Ventas por fecha', subtitle: (oneName ? 'Cajero: ' + oneName + '   ' : '') + (r.date || ''), body });
}

// ---- Period report ----

function openPeriodPanel() {
  return openReportPanel({ periodFrom: todayStr(), periodTo: todayStr() }, loadPeriodReport);
}

async function loadPeriodReport() {
  const range = dateRangeOf('periodFrom', 'periodTo');
  if (!range) return;
  periodPanel.data = await api('/api/accounting/period?from=' + encodeURIComponent(range.from) + '&to=' + encodeURIComponent(range.to));
  rememberClosings(periodPanel.data.closings || []);
  periodPanel.rows = null;
  periodPanel.page = 0;
  renderPeriodReport();
}

function periodSummaryLines(r, expected, forPrint) {
  const lines = [
    ['Ventas', String(r.sales_count || 0)], ['Total vendido', money(r.total_sales)],
    ['Efectivo en ventas', money(r.cash)], ['Abonos en efectivo', money(r.abono_cash)],
  ];
  if (!forPrint) lines.push(['Salidas de dinero en efectivo', money(r.supplier_cash)]);
  lines.push(['Transferencias en ventas', money(r.transfer)], ['Abonos en transferencia', money(r.abono_transfer)]);
  if (!forPrint) lines.push(['Salidas de dinero por transferencia', money(r.supplier_transfer)], ['Total transferencias', money(r.total_transfer)]);
  lines.push(['Tarjeta en ventas', money(r.card)], ['Credito otorgado', money(r.credit)]);
  if (forPrint) lines.push(['Cierres registrados', String(r.closing_count || 0)]);
  if (expected) lines.push(['Costo de mercancia', money(r.cost)], ['Utilidad bruta', money(r.profit)]);
  if (!forPrint) lines.push(['Cierres registrados', String(r.closing_count || 0)]);
  return lines;
}

function topProductsRows(top) {
  return (top || []).map((t) => '<tr><td>' + esc(t.name) + '</td><td class="num">' + esc(Math.round(t.quantity || 0)) + '</td>' +
    '<td class="num">' + esc(money(t.total)) + '</td></tr>');
}

function renderPeriodReport() {
  const data = periodPanel.data;
  const r = data.report || {};
  const expected = canSeeExpected();
  const headers = ['#', 'Fecha', 'Cliente', 'Total', 'Pagado', 'Credito'].concat(expected ? ['Utilidad'] : [], ['Estado']);
  if (!periodPanel.rows) {
    periodPanel.rows = listRows(data.sales || [], (s) => '<td>' + s.id + '</td><td>' + esc(fmtDateTime(s.created_at)) + '</td><td>' + esc(s.customer) + '</td>' +
    '<td class="num">' + money(s.total_pesos) + '</td><td class="num">' + money(s.paid_pesos) + '</td><td class="num">' + money(s.credit_pesos) + '</td>' +
      (expected ? '<td class="num">' + money(s.profit_pesos) + '</td>' : '') + '<td>' + esc(saleStatusLabel(s.status)) + '</td>');
  }
  document.getElementById('periodBody').innerHTML =
    summaryLinesHtml([['Periodo', r.from + ' a ' + r.to]].concat(periodSummaryLines(r, expected, false))) +
    reportSection('Productos mas vendidos', accTableHtml(['Producto', 'Cantidad', 'Total'], topProductsRows(data.top), 'Sin ventas en el periodo', [1, 2])) +
    reportSection('Ventas del periodo', pagedTableHtml(periodPanel, headers, 'Sin ventas en el periodo', expected ? [3, 4, 5, 6] : [3, 4, 5])) +
    reportSection('Cierres registrados en el periodo', closingsTableHtml(data.closings || []));
}

function printPeriodReport() {
  const data = periodPanel.data;
  if (!data) {
    toast('Primero consulta un periodo', false);
    return;
  }
  const r = data.report || {};
  const admin = can('admin');
  const lines = periodSummaryLines(r, canSeeExpected(), true);
  const body = pdSection('Resumen', lines.map(([label, value]) => ({ label, value }))) +
    pdTable('Productos mas vendidos', ['Producto', 'Cantidad', 'Total'],
      (data.top || []).map((t) => [t.name, String(Math.round(t.quantity || 0)), money(t.total)]), { right: [1, 2] }) +
    pdTable('Ventas del periodo', ['#', 'Fecha'].concat(admin ? ['Cajero'] : [], ['Cliente', 'Total', 'Pagado', 'Credito', 'Estado']),
      (data.sales || []).map((s) => [String(s.id), fmtDateTime(s.created_at)].concat(admin ? [s.cashier || ''] : [],
        [s.customer, money(s.total_pesos), money(s.paid_pesos), money(s.credit_pesos), saleStatusLabel(s.status)])),
      { right: admin ? [4, 5, 6] : [3, 4, 5] });
  printDocument({ title: 'Reporte por periodo', subtitle: r.from + ' a ' + r.to, body });
}

// ---- Products sold and sales by category ----

const BREAKDOWNS = {
  productos: {
    path: '/api/accounting/products', list: 'products', from: 'productsFrom', to: 'productsTo', cashier: 'productsCashier',
    box: 'productsBody', state: productsPanel, title: 'Productos vendidos', empty: 'Sin productos vendidos en ese rango',
  },
  categorias: {
    path: '/api/accounting/categories', list: 'categories', from: 'categoriesFrom', to: 'categoriesTo', cashier: 'categoriesCashier',
    box: 'categoriesBody', state: categoriesPanel, title: 'Ventas por categoria', empty: 'Sin ventas por categoria en ese rango',
  },
};

function openBreakdownPanel(kind) {
  const b = BREAKDOWNS[kind];
  return openReportPanel({ [b.from]: todayStr(), [b.to]: todayStr() }, () => loadBreakdown(kind));
}

async function loadBreakdown(kind) {
  const b = BREAKDOWNS[kind];
  const range = dateRangeOf(b.from, b.to);
  if (!range) return;
  const params = new URLSearchParams(range);
  const cashier = can('admin') ? document.getElementById(b.cashier).value : '';
  if (cashier) params.set('cashier_id', cashier);
  b.state.data = await api(b.path + '?' + params.toString());
  b.state.rows = null;
  b.state.page = 0;
  renderBreakdown(kind);
}

// The summary lines are the sums of the rows shown.
function breakdownTotals(rows) {
  let quantity = 0;
  let total = 0;
  let profit = 0;
  for (const row of rows) {
    quantity += Number(row.quantity) || 0;
    total += row.total_pesos || 0;
    profit += row.profit_pesos || 0;
  }
  return { quantity: Math.round(quantity), total, profit };
}

function breakdownSummaryPairs(data, rows, expected) {
  const t = breakdownTotals(rows);
  return [['Periodo', data.from + ' a ' + data.to], ['Cajero', data.cashier || 'Todos'], ['Cantidad vendida', String(t.quantity)],
    ['Total vendido', money(t.total)]].concat(expected ? [['Utilidad', money(t.profit)]] : []);
}

function renderBreakdown(kind) {
  const b = BREAKDOWNS[kind];
  const data = b.state.data;
  const rows = data[b.list] || [];
  const expected = canSeeExpected();
  const products = kind === 'productos';
  const headers = (products ? ['Producto', 'Categoria'] : ['Categoria']).concat(['Cantidad', 'Total vendido'], expected ? ['Utilidad'] : [], ['Ventas']);
  const first = products ? 2 : 1;
  const numeric = headers.map((h, i) => i).filter((i) => i >= first);
  if (!b.state.rows) {
    b.state.rows = listRows(rows, (row) => '<td>' + esc(products ? row.product : row.category) + '</td>' +
      (products ? '<td>' + esc(row.category) + '</td>' : '') +
      '<td class="num">' + Math.round(Number(row.quantity) || 0) + '</td><td class="num">' + money(row.total_pesos) + '</td>' +
      (expected ? '<td class="num">' + money(row.profit_pesos) + '</td>' : '') + '<td class="num">' + (row.sale_count || 0) + '</td>');
  }
  document.getElementById(b.box).innerHTML = summaryLinesHtml(breakdownSummaryPairs(data, rows, expected)) +
    reportSection(b.title, pagedTableHtml(b.state, headers, b.empty, numeric));
}

function printBreakdown(kind) {
  const b = BREAKDOWNS[kind];
  const data = b.state.data;
  if (!data) {
    toast('Primero consulta el reporte', false);
    return;
  }
  const rows = data[b.list] || [];
  const expected = canSeeExpected();
  const t = breakdownTotals(rows);
  const products = kind === 'productos';
  const info = pdInfo([['Periodo', data.from + ' a ' + data.to], ['Cajero', data.cashier || 'Todos'], ['Cantidad', String(t.quantity)],
    ['Total', money(t.total)]].concat(expected ? [['Utilidad', money(t.profit)]] : []));
  const headers = (products ? ['Producto', 'Categoria'] : ['Categoria']).concat(['Cantidad', 'Total vendido'], expected ? ['Utilidad'] : [], ['Ventas']);
  const first = products ? 2 : 1;
  const table = pdTable('', headers, rows.map((row) => (products ? [row.product, row.category] : [row.category])
    .concat([String(Math.round(Number(row.quantity) || 0)), money(row.total_pesos)], expected ? [money(row.profit_pesos)] : [], [String(row.sale_count || 0)])),
  { right: headers.map((h, i) => i).filter((i) => i >= first) });
  printDocument({ title: b.title, subtitle: data.from + ' a ' + data.to, body: info + table });
}

// ---- Wiring ----

function bindAccountingReports() {
  if (!document.getElementById('accPanel-ventas')) return;
  const run = (fn) => () => fn().catch(alertError);
  document.getElementById('salesDateSearch').addEventListener('click', run(loadSalesDate));
  document.getElementById('salesDateDay').addEventListener('change', run(loadSalesDate));
  document.getElementById('salesDatePrint').addEventListener('click', printSalesDate);
  document.getElementById('salesDateBody').addEventListener('click', (ev) => {
    if (ev.target.closest('#salesDateCashiers')) openDayCashiers();
  });
  bindListPager('salesDateBody', salesDatePanel, renderSalesDate);
  document.getElementById('periodSearch').addEventListener('click', run(loadPeriodReport));
  bindListPager('periodBody', periodPanel, renderPeriodReport);
  document.getElementById('periodPrint').addEventListener('click', printPeriodReport);
  for (const kind of Object.keys(BREAKDOWNS)) {
    const prefix = kind === 'productos' ? 'products' : 'categories';
    document.getElementById(prefix + 'Search').addEventListener('click', run(() => loadBreakdown(kind)));
    document.getElementById(prefix + 'Print').addEventListener('click', () => printBreakdown(kind));
    bindListPager(BREAKDOWNS[kind].box, BREAKDOWNS[kind].state, () => renderBreakdown(kind));
  }
}

ACC_PANEL_OPENERS.ventas = openSalesDatePanel;
ACC_PANEL_OPENERS.periodo = openPeriodPanel;
ACC_PANEL_OPENERS.productos = () => openBreakdownPanel('productos');
ACC_PANEL_OPENERS.categorias = () => openBreakdownPanel('categorias');
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindAccountingReports);
else bindAccountingReports();
