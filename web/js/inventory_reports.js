// "Reportes de inventario": the inventory report of a date range (today's stock figures beside the
// sales and movements of the range) and its CSV export for a spreadsheet program.

const invReport = { data: null };

const MOVEMENT_TYPES = { entrada: 'Entrada', salida: 'Salida', ajuste: 'Ajuste' };

function daysAgoStr(days) {
  const d = new Date();
  d.setDate(d.getDate() - days);
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
}

function openInventoryReports() {
  if (!fieldValue('repTo')) setField('repTo', todayStr());
  if (!fieldValue('repFrom')) setField('repFrom', daysAgoStr(30));
  loadInventoryReport();
}

async function loadInventoryReport() {
  const from = fieldValue('repFrom');
  const to = fieldValue('repTo');
  if (!from || !to) {
    toast('Selecciona el rango de fechas', false);
    return;
  }
  if (from > to) {
    toast('La fecha inicial no puede ser mayor que la final', false);
    return;
  }
  try {
    invReport.data = await api('/api/inventory/reports?from=' + encodeURIComponent(from) + '&to=' + encodeURIComponent(to));
    renderInventoryReport();
  } catch (err) {
    alertError(err);
  }
}

function signedQty(value) {
  const n = roundQty(value);
  return n > 0 ? '+' + n : String(n);
}

function metricCard(label, value) {
  return '<div class="metric"><span class="metric-label">' + esc(label) + '</span><strong class="metric-value">' + esc(value) + '</strong></div>';
}

function reportTable(heading, text, headers, rows, empty, numeric = []) {
  const head = headers.map((h, i) => '<th scope="col"' + (numeric.includes(i) ? ' class="num"' : '') + '>' + esc(h) + '</th>').join('');
  const body = rows.length === 0
    ? '<tr><td colspan="' + headers.length + '" class="empty-row">' + esc(empty) + '</td></tr>'
    : rows.map((cells) => '<tr>' + cells.map((c, i) => '<td' + (numeric.includes(i) ? ' class="num"' : '') + '>' + c + '</td>').join('') + '</tr>').join('');
  return '<section class="report-block"><h4>' + esc(heading) + '</h4>' + (text ? '<p class="muted">' + esc(text) + '</p>' : '') +
    '<div class="table-wrap"><table class="inv-table"><thead><tr>' + head + '</tr></thead><tbody>' + body + '</tbody></table></div></section>';
}

function salesRows(list) {
  return (list || []).map((r) => [esc(r.product), esc(r.category), String(roundQty(r.quantity)), esc(money(r.total_pesos)), String(roundQty(r.stock))]);
}

function renderInventoryReport() {
  const r = invReport.data;
  const box = document.getElementById('repBody');
  if (!r) {
    box.innerHTML = '';
    return;
  }
  const s = r.summary || {};
  const period = r.from + ' a ' + r.to;
  const alerts = (r.out_of_stock || []).map((p) => [p, 'Agotado']).concat((r.low_stock || []).map((p) => [p, 'bajo']));
  box.innerHTML =
    '<section class="report-block"><h4>Estado actual</h4><div class="summary">' +
    metricCard('Productos activos (actual)', String(s.active_products ?? 0)) +
    metricCard('Productos inactivos (actual)', String(s.inactive_products ?? 0)) +
    metricCard('Cantidad total activa (actual)', String(s.total_units ?? 0)) +
    metricCard('Valor inventario costo (actual)', money(s.total_cost_pesos)) +
    metricCard('Valor inventario venta (actual)', money(s.total_retail_pesos)) +
    metricCard('Utilidad potencial (actual)', money(s.potential_profit_pesos)) +
    metricCard('Agotados (actual)', String(s.out_of_stock_count ?? 0)) +
    metricCard('Cantidad baja (actual)', String(s.low_stock_count ?? 0)) +
    '</div></section>' +
    '<section class="report-block"><h4>' + esc('Periodo ' + period) + '</h4><div class="summary">' +
    metricCard('Unidades vendidas (' + period + ')', String(s.units_sold ?? 0)) +
    metricCard('Total vendido en periodo', money(s.sales_total_pesos)) +
    '</div></section>' +
    '<p class="note">Nota: valor por categoria, cantidad total, agotados y cantidad baja reflejan el estado actual del inventario (no cambian con las fechas).</p>' +
    reportTable('Movimientos de inventario en el periodo',
      'Entradas, salidas por venta, ajustes y anulaciones registrados entre las fechas seleccionadas.',
      ['Fecha', 'Codigo', 'Producto', 'Categoria', 'Tipo', 'Cantidad', 'Referencia', 'Usuario'],
      (r.movements || []).map((m) => [esc(fmtDateTime(m.created_at)), esc(m.barcode), esc(m.product), esc(m.category),
        esc(MOVEMENT_TYPES[m.type] || m.type), signedQty(m.quantity_delta), esc(m.reference), esc(m.user)]),
      'Sin movimientos en ese periodo', [5]) +
    reportTable('Valor por categoria (cantidad actual)', '', ['Categoria', 'Productos', 'Unidades', 'Valor costo', 'Valor venta'],
      (r.by_category || []).map((c) => [esc(c.category), String(c.product_count ?? 0), String(c.units ?? 0), esc(money(c.cost_pesos)), esc(money(c.retail_pesos))]),
      'Sin categorias con cantidad disponible', [1, 2, 3, 4]) +
    reportTable('Mas vendidos en el periodo', 'Productos con ventas en el rango, ordenados de mayor a menor cantidad vendida (hasta 15).',
      ['Producto', 'Categoria', 'Cantidad vendida', 'Total vendido', 'Cantidad actual'], salesRows(r.top_sold), 'Sin datos en ese periodo', [2, 3, 4]) +
    reportTable('Menos vendidos en el periodo',
      'Productos que si tuvieron ventas en el rango, ordenados de menor a mayor cantidad vendida (hasta 15). No incluye productos sin ninguna venta.',
      ['Producto', 'Categoria', 'Cantidad vendida', 'Total vendido', 'Cantidad actual'], salesRows(r.least_sold), 'Sin datos en ese periodo', [2, 3, 4]) +
    reportTable('Sin ventas en el periodo', '', ['Codigo', 'Producto', 'Categoria', 'Cantidad', 'Minimo'],
      (r.no_sales || []).map((p) => [esc(p.barcode), esc(p.name), esc(p.category), String(roundQty(p.stock)), String(roundQty(p.min_stock))]),
      'Sin registros', [3, 4]) +
    reportTable('Cantidad baja o agotada', '', ['Codigo', 'Producto', 'Categoria', 'Cantidad', 'Minimo', 'Estado'],
      alerts.map(([p, state]) => [esc(p.barcode), esc(p.name), esc(p.category), String(roundQty(p.stock)), String(roundQty(p.min_stock)),
        state === 'bajo' ? '<span class="badge badge-low">bajo</span>' : '<span class="badge badge-out">Agotado</span>']),
      'Sin alertas de cantidad', [3, 4]);
}

// A cell of the CSV: quoted (inner quotes doubled) when it holds the separator, a quote or a line end.
function csvCell(value) {
  const s = String(value ?? '');
  return /[;"\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
}

// The report as the CSV a Spanish spreadsheet program opens: byte-order mark, ";" and CRLF.
function inventoryReportCSV(r) {
  const s = r.summary || {};
  const lines = [['Reporte de inventario ' + r.from + ' a ' + r.to]];
  const section = (title, header, rows) => {
    lines.push([], [title], header, ...rows);
  };
  const catalogRows = (list) => (list || []).map((p) => [p.barcode, p.name, p.category, roundQty(p.stock), roundQty(p.min_stock),
    p.purchase_pesos ?? 0, p.sale_pesos ?? 0]);
  const catalogHeader = ['Codigo', 'Producto', 'Categoria', 'Cantidad', 'Minimo', 'Costo', 'Precio'];
  const rankRows = (list) => (list || []).map((x) => [x.barcode, x.product, x.category, roundQty(x.quantity), x.total_pesos ?? 0, roundQty(x.stock)]);
  const rankHeader = ['Codigo', 'Producto', 'Categoria', 'Cantidad vendida', 'Total vendido', 'Cantidad actual'];
  section('Resumen', ['Indicador', 'Valor'], [
    ['Productos activos', s.active_products ?? 0],
    ['Productos inactivos', s.inactive_products ?? 0],
    ['Cantidad total activa', s.total_units ?? 0],
    ['Valor inventario costo', s.total_cost_pesos ?? 0],
    ['Valor inventario venta', s.total_retail_pesos ?? 0],
    ['Utilidad potencial', s.potential_profit_pesos ?? 0],
    ['Agotados', s.out_of_stock_count ?? 0],
    ['Cantidad baja', s.low_stock_count ?? 0],
    ['Unidades vendidas', s.units_sold ?? 0],
    ['Total vendido en periodo', s.sales_total_pesos ?? 0],
    ['Nota', 'Los valores monetarios y cantidades del resumen incluyen solo productos activos.'],
  ]);
  section('Valor por categoria', ['Categoria', 'Productos', 'Unidades', 'Valor costo', 'Valor venta'],
    (r.by_category || []).map((c) => [c.category, c.product_count ?? 0, c.units ?? 0, c.cost_pesos ?? 0, c.retail_pesos ?? 0]));
  section('Mas vendidos', rankHeader, rankRows(r.top_sold));
  section('Menos vendidos', rankHeader, rankRows(r.least_sold));
  section('Movimientos de inventario', ['Fecha', 'Codigo', 'Producto', 'Categoria', 'Tipo', 'Cantidad', 'Referencia', 'Usuario'],
    (r.movements || []).map((m) => [m.created_at, m.barcode, m.product, m.category, MOVEMENT_TYPES[m.type] || m.type,
      roundQty(m.quantity_delta), m.reference, m.user]));
  section('Sin ventas en el periodo', catalogHeader, catalogRows(r.no_sales));
  section('Agotados', catalogHeader, catalogRows(r.out_of_stock));
  section('Cantidad baja', catalogHeader, catalogRows(r.low_stock));
  return '\ufeff' + lines.map((cells) => cells.map(csvCell).join(';')).join('\r\n') + '\r\n';
}

function exportInventoryReport() {
  const r = invReport.data;
  if (!r) {
    toast('Primero consulta el reporte de inventario', false);
    return;
  }
  saveBlob(new Blob([inventoryReportCSV(r)], { type: 'text/csv;charset=utf-8' }), 'reporte-inventario-' + r.from + '-a-' + r.to + '.csv');
  toast('Reporte de inventario exportado');
}

function bindInventoryReports() {
  if (!document.getElementById('repLoad')) return;
  document.getElementById('repLoad').addEventListener('click', loadInventoryReport);
  document.getElementById('repExport').addEventListener('click', exportInventoryReport);
}

INV_PANEL_OPENERS.reportes = openInventoryReports;
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindInventoryReports);
else bindInventoryReports();
