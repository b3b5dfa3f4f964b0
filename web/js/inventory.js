// The inventory view ("Inventario"): the card menu, the catalogue with its filters, low-stock
// banner and workbook export, the product form (create panel and edit window) with its price
// calculator and bar-code check, product deletion, the scan panel that updates quantity and prices,
// and the adjustment panel for users who change quantities without seeing prices.
//
// The quantity a product form or the adjustment card saves replaces the stored stock. They
// therefore start from the product's stored stock (`stored_stock`, reservations included) and send
// it back, so that units set aside in a cart are not lost and a sale made while the form was open
// is never undone (the server refuses the save instead). The listed `stock` (what is free after
// reservations) is what the tables show.

const DEFAULT_MARGIN = 30;
// A page of the long tables. Drawing twenty thousand rows takes the browser seconds; a page of
// them keeps every keystroke of the filters well under a tenth of a second.
const INV_PAGE_ROWS = 50;

const invCatalog = {
  filters: { search: '', category: '', qty: '', mode: 'exact', state: '' },
  page: 0,
  index: null,       // [lower-case "name\u0000barcode", product], built at the first draw after a load
  byBarcode: null,   // barcode -> product (active or not), for the bar-code checks
  lowText: null,     // the low-stock banner's text ('' when nothing is low), built once per load
};

// The create panel and the edit window share one set of rules; each keeps its own state.
const invForms = {
  create: { prefix: 'pc', product: null, barcodeTaken: false },
  edit: { prefix: 'pe', product: null, barcodeTaken: false },
};

const invScan = { product: null };
const invAdjust = { product: null, search: '', page: 0 };

function roundQty(value) {
  return Math.round(Number(value) || 0);
}

function productCost(p) {
  return Number(p.purchase_pesos ?? p.purchase_price) || 0;
}

function productPrice(p) {
  return Number(p.sale_pesos ?? p.sale_price) || 0;
}

// The stock a form starts from: the stored one, reservations included (older answers lack it).
function storedStock(p) {
  return Number(p.stored_stock ?? p.stock) || 0;
}

// Low on these screens: nothing left, or at or under a minimum above zero.
function isLowStock(p) {
  const stock = Number(p.stock) || 0;
  const min = Number(p.min_stock) || 0;
  return stock <= 0 || (min > 0 && stock <= min);
}

function invDigits(id) {
  return Number(String(document.getElementById(id).value).replace(/\D+/g, '')) || 0;
}

function fieldValue(id) {
  return document.getElementById(id).value;
}

function setField(id, value) {
  document.getElementById(id).value = value;
}

function showLine(id, message) {
  const line = document.getElementById(id);
  line.textContent = messageText(message);
  line.classList.toggle('hidden', !line.textContent);
}

function productsByBarcode() {
  if (!invCatalog.byBarcode) {
    invCatalog.byBarcode = new Map();
    for (const p of products) invCatalog.byBarcode.set(String(p.barcode), p);
  }
  return invCatalog.byBarcode;
}

// ---- Menu and panels ----

function invMenuCards() {
  return Array.from(document.querySelectorAll('#invMenu [data-panel]'));
}

function showInventoryMenu() {
  filterPermissionCards(document.getElementById('invMenu'));
}

// Each card opens its panel below the menu; one panel at a time.
function openInvPanel(panel) {
  const card = invMenuCards().find((c) => c.dataset.panel === panel);
  if (!card || !canCard(card)) return;
  document.querySelectorAll('#inventory .inv-panel').forEach((el) => el.classList.toggle('hidden', el.id !== 'invPanel-' + panel));
  invMenuCards().forEach((c) => c.classList.toggle('active', c.dataset.panel === panel));
  const opener = INV_PANEL_OPENERS[panel];
  if (opener) opener();
}

const INV_PANEL_OPENERS = {
  catalogo: () => {
    fillCategorySelect('invCategory', 'Todas las categorias');
    renderCatalog();
  },
  crear: () => {
    fillCategorySelect('pcCategory', 'Selecciona una categoria');
    fillCategorySelect('peCategory', 'Selecciona una categoria');
    resetCalculator(invForms.create);
    document.getElementById('pcBarcode').focus();
  },
  actualizar: () => {
    hideScanCard();
    setField('upBarcode', '');
    document.getElementById('upBarcode').focus();
  },
  ajustar: () => {
    hideAdjustCard();
    setField('adjBarcode', '');
    renderAdjustList();
    document.getElementById('adjBarcode').focus();
  },
};

function inventoryPanelOpen(panel) {
  const el = document.getElementById('invPanel-' + panel);
  return !!el && !el.classList.contains('hidden');
}

function fillCategorySelect(id, firstLabel) {
  const select = document.getElementById(id);
  if (!select) return;
  const current = select.value;
  select.innerHTML = '<option value="">' + esc(firstLabel) + '</option>' +
    categories.map((c) => '<option value="' + esc(c.id) + '">' + esc(c.name) + '</option>').join('');
  if (categories.some((c) => String(c.id) === current)) select.value = current;
}

function refillCategoryLists() {
  fillCategorySelect('invCategory', 'Todas las categorias');
  fillCategorySelect('pcCategory', 'Selecciona una categoria');
  fillCategorySelect('peCategory', 'Selecciona una categoria');
}

// ---- Catalogue ----

function catalogIndex() {
  if (!invCatalog.index) invCatalog.index = products.map((p) => [(String(p.name || '') + '\u0000' + String(p.barcode || '')).toLowerCase(), p]);
  return invCatalog.index;
}

function filteredCatalog() {
  const f = invCatalog.filters;
  const text = f.search.trim().toLowerCase();
  const qtyText = String(f.qty).trim();
  const qty = qtyText === '' ? null : Math.round(Number(qtyText));
  const out = [];
  for (const [key, p] of catalogIndex()) {
    if (text && !key.includes(text)) continue;
    if (f.category && String(p.category_id) !== f.category) continue;
    if (f.state === 'active' && !p.active) continue;
    if (f.state === 'inactive' && p.active) continue;
    if (qty !== null && Number.isFinite(qty)) {
      const stock = roundQty(p.stock);
      if (f.mode === 'exact' && stock !== qty) continue;
      if (f.mode === 'lt' && !(stock < qty)) continue;
      if (f.mode === 'gt' && !(stock > qty)) continue;
    }
    out.push(p);
  }
  return out;
}

// Counts every active product, whatever the filters show.
function lowStockText() {
  if (invCatalog.lowText === null) {
    const low = products.filter((p) => p.active && isLowStock(p));
    invCatalog.lowText = low.length === 0 ? '' : 'Atencion: ' + low.length + ' producto(s) con cantidad baja o agotada: ' +
      low.slice(0, 6).map((p) => p.name).join(', ') + (low.length > 6 ? '...' : '');
  }
  return invCatalog.lowText;
}

function renderLowBanner() {
  const banner = document.getElementById('invLowBanner');
  const text = lowStockText();
  if (banner.textContent !== text) banner.textContent = text;
  banner.classList.toggle('hidden', !text);
}

function catalogRow(p, canEdit) {
  const low = p.active && isLowStock(p);
  const cls = low ? 'row-low' : (p.active ? '' : 'row-inactive');
  return '<tr' + (cls ? ' class="' + cls + '"' : '') + '>' +
    '<td>' + esc(p.barcode) + '</td>' +
    '<td>' + esc(p.name) + '</td>' +
    '<td>' + esc(p.category_name) + '</td>' +
    '<td>' + esc(p.supplier) + '</td>' +
    '<td class="num">' + roundQty(p.stock) + (low ? ' <span class="badge badge-low">bajo</span>' : '') + '</td>' +
    '<td>' + esc(fmtDateTime(p.last_moved_at)) + '</td>' +
    '<td class="num">' + roundQty(p.min_stock) + '</td>' +
    '<td class="num">' + esc(money(productCost(p))) + '</td>' +
    '<td class="num">' + esc(money(productPrice(p))) + '</td>' +
    '<td>' + (p.active ? 'Activo' : 'Inactivo') + '</td>' +
    '<td>' + (canEdit ? '<button class="btn btn-secondary btn-small" type="button" data-edit="' + esc(p.id) + '">Editar</button>' : '') + '</td>' +
    '</tr>';
}

// Draws one page of the filtered catalogue, and the pager under it.
function renderCatalog() {
  if (!document.getElementById('invTableBody')) return;
  renderLowBanner();
  const body = document.getElementById('invTableBody');
  const rows = filteredCatalog();
  const pages = Math.max(1, Math.ceil(rows.length / INV_PAGE_ROWS));
  invCatalog.page = Math.min(invCatalog.page, pages - 1);
  if (products.length === 0) {
    body.innerHTML = '<tr><td colspan="11" class="empty-row">Aun no hay productos. Crea el primero en "Crear producto".</td></tr>';
  } else if (rows.length === 0) {
    body.innerHTML = '<tr><td colspan="11" class="empty-row">Sin coincidencias con los filtros</td></tr>';
  } else {
    const canEdit = can('inventory_update');
    const start = invCatalog.page * INV_PAGE_ROWS;
    body.innerHTML = rows.slice(start, start + INV_PAGE_ROWS).map((p) => catalogRow(p, canEdit)).join('');
  }
  renderPager('inv', invCatalog.page, rows.length);
}

function renderPager(prefix, page, total) {
  const pager = document.getElementById(prefix + 'Pager');
  pager.classList.toggle('hidden', total <= INV_PAGE_ROWS);
  if (total <= INV_PAGE_ROWS) return;
  const start = page * INV_PAGE_ROWS;
  document.getElementById(prefix + 'PageInfo').textContent =
    'Mostrando ' + (start + 1) + '-' + Math.min(total, start + INV_PAGE_ROWS) + ' de ' + total;
  document.getElementById(prefix + 'Prev').disabled = page === 0;
  document.getElementById(prefix + 'Next').disabled = start + INV_PAGE_ROWS >= total;
}

function readCatalogFilters() {
  invCatalog.filters = {
    search: fieldValue('invSearch'),
    category: fieldValue('invCategory'),
    qty: fieldValue('invQty'),
    mode: fieldValue('invQtyMode'),
    state: fieldValue('invState'),
  };
  invCatalog.page = 0;
  renderCatalog();
}

function onProductsLoaded() {
  invCatalog.index = null;
  invCatalog.byBarcode = null;
  invCatalog.lowText = null;
  if (inventoryPanelOpen('catalogo')) renderCatalog();
}

const EXPORT_HEADER = ['Codigo', 'Producto', 'Categoria', 'Proveedor', 'Cantidad', 'Cantidad minima', 'Costo compra',
  'Precio venta', 'Valor costo', 'Valor venta', 'Estado', 'Ultimo movimiento'];

// The rows of the workbook, every cell as text.
function exportRows(list) {
  return list.map((p) => {
    const stock = roundQty(p.stock);
    const cost = Math.round(productCost(p));
    const price = Math.round(productPrice(p));
    return [String(p.barcode ?? ''), String(p.name ?? ''), String(p.category_name ?? ''), String(p.supplier ?? ''),
      String(stock), String(roundQty(p.min_stock)), String(cost), String(price),
      String(Math.round((Number(p.stock) || 0) * cost)), String(Math.round((Number(p.stock) || 0) * price)),
      p.active ? 'Activo' : 'Inactivo', fmtDateTime(p.last_moved_at)];
  });
}

// Saves a blob under a file name through a temporary link.
function saveBlob(blob, fileName) {
  const url = URL.createObjectURL(blob);
  downloadFrom(url, fileName);
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

async function exportCatalog() {
  const list = filteredCatalog();
  if (list.length === 0) {
    toast('No hay productos para exportar con los filtros actuales', false);
    return;
  }
  const button = document.getElementById('invExportBtn');
  button.disabled = true;
  try {
    const res = await fetch('/api/inventory/export-xlsx', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ sheet: 'Catalogo', header: EXPORT_HEADER, rows: exportRows(list) }),
    });
    if (!res.ok) {
      const err = new Error((await res.text()).trim() || 'No se pudo exportar');
      err.unauthorized = res.status === 401;
      throw err;
    }
    saveBlob(await res.blob(), 'catalogo-inventario-' + todayStr() + '.xlsx');
    toast('Catalogo exportado (' + list.length + ' productos)');
  } catch (err) {
    alertError(err instanceof TypeError ? 'No se pudo exportar' : err);
  } finally {
    button.disabled = false;
  }
}

// ---- Product form (create panel and edit window) ----

const CAMERA_ICON = '<svg viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round"><path d="M4 7h3l2-3h6l2 3h3a1 1 0 0 1 1 1v11a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V8a1 1 0 0 1 1-1z"/>' +
  '<circle cx="12" cy="13" r="4"/></svg>';

function productFormMarkup(x) {
  return '<div class="form-grid">' +
    '<div class="field field-wide"><label for="' + x + 'Barcode">Codigo de barras</label>' +
    '<div class="pos-scan inv-scan"><input class="barcode-input" id="' + x + 'Barcode" type="text" inputmode="numeric" autocomplete="off" placeholder="Solo numeros">' +
    '<button class="btn btn-secondary btn-scan" type="button" data-scan-target="' + x + 'Barcode" aria-label="Escanear con la camara">' + CAMERA_ICON + '</button></div>' +
    '<p class="field-msg" id="' + x + 'BarcodeMsg" aria-live="polite"></p></div>' +
    '<div class="field"><label for="' + x + 'Category">Categoria</label><select id="' + x + 'Category"><option value="">Selecciona una categoria</option></select></div>' +
    '<div class="field"><label for="' + x + 'Name">Nombre del producto</label><input id="' + x + 'Name" type="text" maxlength="120" autocomplete="off"></div>' +
    '<div class="field"><label for="' + x + 'Supplier">Proveedor</label><input id="' + x + 'Supplier" type="text" maxlength="120" autocomplete="off" placeholder="Nombre del proveedor (opcional)"></div>' +
    '<div class="field"><label for="' + x + 'Stock">Cantidad inicial</label><input id="' + x + 'Stock" type="number" inputmode="numeric" min="0" step="1" value="0"></div>' +
    '<div class="field"><label for="' + x + 'Min">Cantidad minima</label><input id="' + x + 'Min" type="number" inputmode="numeric" min="0" step="1" value="0"></div>' +
    '</div>' +
    '<fieldset class="price-block"><legend>Precios</legend><div class="form-grid">' +
    '<div class="field"><label for="' + x + 'Cost">Costo de compra</label><input id="' + x + 'Cost" type="text" inputmode="numeric" autocomplete="off"></div>' +
    '<div class="field"><label for="' + x + 'Margin">% utilidad</label><input id="' + x + 'Margin" type="number" step="0.1" value="30"></div>' +
    '<div class="field"><label for="' + x + 'Suggested">Precio venta sugerido</label><input id="' + x + 'Suggested" type="text" readonly></div>' +
    '<div class="field"><label for="' + x + 'Price">Precio de venta</label><input id="' + x + 'Price" type="text" inputmode="numeric" autocomplete="off"></div>' +
    '</div></fieldset>';
}

// The price calculator of a form whose fields are named <prefix>Cost, <prefix>Margin,
// <prefix>Suggested and <prefix>Price. The suggestion is never copied into the price by itself.
function showSuggestion(x) {
  const cost = invDigits(x + 'Cost');
  const marginText = fieldValue(x + 'Margin');
  const margin = Number(marginText);
  setField(x + 'Suggested', cost > 0 && marginText !== '' && Number.isFinite(margin) ? String(Math.round(cost * (1 + margin / 100))) : '');
}

function marginFromPrice(x) {
  const cost = invDigits(x + 'Cost');
  const price = invDigits(x + 'Price');
  if (price === 0) setField(x + 'Margin', String(DEFAULT_MARGIN));
  else if (cost > 0) setField(x + 'Margin', String(Math.round(((price - cost) / cost) * 1000) / 10));
  showSuggestion(x);
}

function bindCalculator(x) {
  document.getElementById(x + 'Cost').addEventListener('input', (ev) => {
    onlyDigits(ev.target);
    if (invDigits(x + 'Price') > 0) marginFromPrice(x);
    else showSuggestion(x);
  });
  document.getElementById(x + 'Price').addEventListener('input', (ev) => {
    onlyDigits(ev.target);
    marginFromPrice(x);
  });
  document.getElementById(x + 'Margin').addEventListener('input', () => showSuggestion(x));
}

function resetCalculator(form) {
  setField(form.prefix + 'Margin', String(DEFAULT_MARGIN));
  showSuggestion(form.prefix);
}

function markBarcode(form, message) {
  const x = form.prefix;
  form.barcodeTaken = message === 'Ya existe un producto con este codigo';
  document.getElementById(x + 'Barcode').classList.toggle('input-error', !!message);
  document.getElementById(x + 'BarcodeMsg').textContent = message || '';
}

// Marks the field when the code is not digits or another product has it (among the loaded
// products first, then by the server, which also knows products this page has not loaded).
async function checkFormBarcode(form) {
  const code = fieldValue(form.prefix + 'Barcode').trim();
  const ownId = form.product ? form.product.id : 0;
  if (!code) return markBarcode(form, '');
  if (!/^\d+$/.test(code)) return markBarcode(form, 'Solo numeros permitidos');
  const loaded = productsByBarcode().get(code);
  if (loaded && loaded.id !== ownId) return markBarcode(form, 'Ya existe un producto con este codigo');
  try {
    const res = await api('/api/products/check-barcode?barcode=' + encodeURIComponent(code) + (ownId ? '&exclude_id=' + ownId : ''));
    if (fieldValue(form.prefix + 'Barcode').trim() !== code) return undefined;
    return markBarcode(form, res && res.in_use ? 'Ya existe un producto con este codigo' : '');
  } catch (_) {
    // The save is checked by the server again.
    return markBarcode(form, '');
  }
}

// The saving checks of the form, in order; the first broken one, or '' when there is none.
function productFormProblem(form) {
  const x = form.prefix;
  const cost = invDigits(x + 'Cost');
  const price = invDigits(x + 'Price');
  if (form.barcodeTaken) return 'Codigo de barras duplicado';
  if (!fieldValue(x + 'Category')) return 'Debes seleccionar una categoria';
  if (cost <= 0) return 'Debes ingresar el costo de compra';
  if (price <= 0) return 'Debes ingresar el precio de venta';
  if (price <= cost) return 'El precio de venta debe ser mayor al costo de compra';
  if (!/^\d+$/.test(fieldValue(x + 'Barcode').trim())) return 'El codigo de barras debe ser numerico';
  return '';
}

function productFormBody(form) {
  const x = form.prefix;
  return {
    barcode: fieldValue(x + 'Barcode').trim(),
    name: fieldValue(x + 'Name').trim().toUpperCase(),
    supplier: fieldValue(x + 'Supplier').trim().toUpperCase(),
    category_id: Number(fieldValue(x + 'Category')),
    stock: roundQty(fieldValue(x + 'Stock')),
    min_stock: roundQty(fieldValue(x + 'Min')),
    purchase_price: invDigits(x + 'Cost'),
    sale_price: invDigits(x + 'Price'),
  };
}

function clearProductForm(form) {
  const x = form.prefix;
  for (const f of ['Barcode', 'Name', 'Supplier', 'Cost', 'Price']) setField(x + f, '');
  setField(x + 'Category', '');
  setField(x + 'Stock', '0');
  setField(x + 'Min', '0');
  markBarcode(form, '');
  resetCalculator(form);
}

async function saveNewProduct() {
  const form = invForms.create;
  await checkFormBarcode(form);
  const problem = productFormProblem(form);
  if (problem) {
    toast(problem, false);
    return;
  }
  const button = document.getElementById('pcSave');
  button.disabled = true;
  try {
    await api('/api/products', { body: productFormBody(form) });
    clearProductForm(form);
    await loadAll();
    toast('Producto guardado');
  } catch (err) {
    toast(err, false);
  } finally {
    button.disabled = false;
  }
}

// ---- Edit window and deletion ----

function openEditProduct(id) {
  const p = products.find((item) => item.id === id);
  if (!p) return;
  const form = invForms.edit;
  form.product = p;
  fillCategorySelect('peCategory', 'Selecciona una categoria');
  setField('peBarcode', p.barcode || '');
  setField('peCategory', p.category_id ? String(p.category_id) : '');
  setField('peName', p.name || '');
  setField('peSupplier', p.supplier || '');
  setField('peStock', String(roundQty(storedStock(p))));
  setField('peMin', String(roundQty(p.min_stock)));
  setField('peCost', String(Math.round(productCost(p)) || ''));
  setField('pePrice', String(Math.round(productPrice(p)) || ''));
  document.getElementById('peActive').checked = !!p.active;
  markBarcode(form, '');
  marginFromPrice('pe');
  showLine('peMsg', '');
  document.getElementById('peDelete').classList.toggle('hidden', !can('inventory_delete'));
  openWindow('productEditWindow');
}

async function saveEditedProduct() {
  const form = invForms.edit;
  const p = form.product;
  if (!p) return;
  await checkFormBarcode(form);
  const problem = productFormProblem(form);
  if (problem) {
    showLine('peMsg', problem);
    if (problem === 'El precio de venta debe ser mayor al costo de compra') toast(problem, false);
    return;
  }
  const body = { ...productFormBody(form), id: p.id, active: document.getElementById('peActive').checked, stored_stock: storedStock(p) };
  const button = document.getElementById('peSave');
  button.disabled = true;
  try {
    await api('/api/products/update', { body });
    closeWindow('productEditWindow');
    await loadAll();
    toast('Producto actualizado');
  } catch (err) {
    showLine('peMsg', err);
  } finally {
    button.disabled = false;
  }
}

function openDeleteProduct() {
  const p = invForms.edit.product;
  if (!p) return;
  document.getElementById('pdelName').textContent = p.name;
  openWindow('productDeleteWindow');
}

async function confirmDeleteProduct() {
  const p = invForms.edit.product;
  if (!p) return;
  const button = document.getElementById('pdelConfirm');
  button.disabled = true;
  try {
    const res = await api('/api/products/delete', { body: { id: p.id } });
    closeWindow('productDeleteWindow');
    closeWindow('productEditWindow');
    await loadAll();
    toast(res && res.deleted === false ? 'Producto desactivado (tiene ventas)' : 'Producto eliminado');
  } catch (err) {
    alertError(err);
  } finally {
    button.disabled = false;
  }
}

// ---- Scan panel: quantity and prices of one product ----

function hideScanCard() {
  invScan.product = null;
  document.getElementById('upCard').classList.add('hidden');
}

// Global: the camera reader runs it after a read (data-scan-after).
function loadUpdateProduct() {
  const field = document.getElementById('upBarcode');
  const p = productsByBarcode().get(field.value.trim());
  if (!p) {
    hideScanCard();
    toast('Sin producto con ese codigo', false);
    field.select();
    return;
  }
  invScan.product = p;
  document.getElementById('upName').textContent = p.name;
  document.getElementById('upCode').textContent = 'Cod: ' + p.barcode;
  setStateBadge('upState', p.active);
  const current = roundQty(storedStock(p));
  setField('upCurrent', String(current));
  setField('upAdd', '');
  setField('upNew', String(current));
  setField('upSupplier', p.supplier || '');
  setField('upCost', String(Math.round(productCost(p)) || ''));
  setField('upPrice', String(Math.round(productPrice(p)) || ''));
  marginFromPrice('up');
  showLine('upMsg', '');
  document.getElementById('upCard').classList.remove('hidden');
  document.getElementById('upAdd').focus();
}

function setStateBadge(id, active) {
  const badge = document.getElementById(id);
  badge.textContent = active ? 'Activo' : 'Inactivo';
  badge.classList.toggle('badge-off', !active);
}

// Adding units proposes the current stock plus them, never below zero.
function proposeNewQuantity(x) {
  const current = roundQty(fieldValue(x + 'Current'));
  setField(x + 'New', String(Math.max(0, current + roundQty(fieldValue(x + 'Add')))));
}

function newQuantity(x) {
  const text = String(fieldValue(x + 'New')).trim();
  return text === '' ? NaN : Math.round(Number(text));
}

async function saveScanPanel() {
  const p = invScan.product;
  if (!p) {
    showLine('upMsg', 'Primero busca un producto');
    return;
  }
  const cost = invDigits('upCost');
  const price = invDigits('upPrice');
  const stock = newQuantity('up');
  let problem = '';
  if (cost <= 0) problem = 'El costo de compra es obligatorio';
  else if (price <= 0) problem = 'El precio de venta es obligatorio';
  else if (price <= cost) problem = 'El precio de venta debe ser mayor al costo de compra';
  else if (!Number.isFinite(stock) || stock < 0) problem = 'Cantidad invalida';
  if (problem) {
    showLine('upMsg', problem);
    return;
  }
  const body = {
    id: p.id, barcode: p.barcode, name: p.name, category_id: p.category_id, active: !!p.active,
    supplier: fieldValue('upSupplier').trim().toUpperCase(), stock, min_stock: roundQty(p.min_stock),
    purchase_price: cost, sale_price: price, stored_stock: storedStock(p),
  };
  const button = document.getElementById('upSave');
  button.disabled = true;
  try {
    await api('/api/products/update', { body });
    toast('Inventario actualizado: ' + p.name);
    hideScanCard();
    setField('upBarcode', '');
    document.getElementById('upBarcode').focus();
    await loadAll();
  } catch (err) {
    showLine('upMsg', err);
  } finally {
    button.disabled = false;
  }
}

// ---- Adjustment panel: quantities only, never a price ----

function hideAdjustCard() {
  invAdjust.product = null;
  document.getElementById('adjCard').classList.add('hidden');
}

function showAdjustCard(p) {
  invAdjust.product = p;
  document.getElementById('adjName').textContent = p.name;
  document.getElementById('adjCode').textContent = 'Cod: ' + (p.barcode || '—');
  document.getElementById('adjCategory').textContent = p.category_name || 'Sin categoria';
  setStateBadge('adjState', p.active);
  const current = roundQty(storedStock(p));
  setField('adjCurrent', String(current));
  setField('adjAdd', '');
  setField('adjNew', String(current));
  showLine('adjMsg', '');
  document.getElementById('adjCard').classList.remove('hidden');
  document.getElementById('adjAdd').focus();
}

// Global: the camera reader runs it after a read (data-scan-after).
function loadAdjustProduct() {
  const field = document.getElementById('adjBarcode');
  const code = field.value.trim();
  const p = code ? stockProducts.find((row) => String(row.barcode) === code) : null;
  if (!p) {
    hideAdjustCard();
    toast('Sin producto con ese codigo', false);
    field.select();
    return;
  }
  showAdjustCard(p);
}

function adjustMatches() {
  const text = invAdjust.search.trim().toLowerCase();
  if (!text) return stockProducts;
  return stockProducts.filter((p) => String(p.name || '').toLowerCase().includes(text) || String(p.barcode || '').toLowerCase().includes(text));
}

function renderAdjustList() {
  const body = document.getElementById('adjTableBody');
  if (!body) return;
  const rows = adjustMatches();
  const pages = Math.max(1, Math.ceil(rows.length / INV_PAGE_ROWS));
  invAdjust.page = Math.min(invAdjust.page, pages - 1);
  if (stockProducts.length === 0) {
    body.innerHTML = '<tr><td colspan="7" class="empty-row">Aun no hay productos registrados.</td></tr>';
  } else if (rows.length === 0) {
    body.innerHTML = '<tr><td colspan="7" class="empty-row">Sin coincidencias</td></tr>';
  } else {
    const start = invAdjust.page * INV_PAGE_ROWS;
    body.innerHTML = rows.slice(start, start + INV_PAGE_ROWS).map((p) => '<tr' + (p.active ? '' : ' class="row-inactive"') + '>' +
      '<td>' + esc(p.barcode) + '</td><td>' + esc(p.name) + '</td><td>' + esc(p.category_name) + '</td>' +
      '<td class="num">' + roundQty(p.stock) + '</td><td>' + esc(fmtDateTime(p.updated_at)) + '</td>' +
      '<td>' + (p.active ? 'Activo' : 'Inactivo') + '</td>' +
      '<td><button class="btn btn-secondary btn-small" type="button" data-adjust="' + esc(p.id) + '">Ajustar</button></td></tr>').join('');
  }
  renderPager('adj', invAdjust.page, rows.length);
}

async function saveAdjustment() {
  const p = invAdjust.product;
  if (!p) {
    showLine('adjMsg', 'Primero busca un producto');
    return;
  }
  const stock = newQuantity('adj');
  if (!Number.isFinite(stock) || stock < 0) {
    showLine('adjMsg', 'Cantidad invalida');
    return;
  }
  const button = document.getElementById('adjSave');
  button.disabled = true;
  try {
    const row = await api('/api/products/stock-adjust', { body: { id: p.id, stock, stored_stock: storedStock(p) } });
    const i = stockProducts.findIndex((r) => r.id === row.id);
    if (i >= 0) stockProducts[i] = row;
    renderAdjustList();
    if (can('sales') || canAny(INV_CATALOG_PERMS)) await loadAll();
    alertSuccess('Cantidad actualizada: ' + row.name + ' - nueva cantidad ' + roundQty(row.stock) + ' - modificado ' +
      fmtDateTime(row.updated_at), 5200);
    hideAdjustCard();
    document.getElementById('adjBarcode').focus();
  } catch (err) {
    showLine('adjMsg', err);
  } finally {
    button.disabled = false;
  }
}

// ---- Wiring ----

function bindPager(prefix, state, render) {
  document.getElementById(prefix + 'Prev').addEventListener('click', () => {
    state.page = Math.max(0, state.page - 1);
    render();
  });
  document.getElementById(prefix + 'Next').addEventListener('click', () => {
    state.page += 1;
    render();
  });
}

function bindProductForm(form, containerId) {
  const x = form.prefix;
  document.getElementById(containerId).innerHTML = productFormMarkup(x);
  const barcode = document.getElementById(x + 'Barcode');
  barcode.addEventListener('input', () => {
    onlyDigits(barcode);
    if (form.barcodeTaken || barcode.classList.contains('input-error')) markBarcode(form, '');
  });
  barcode.addEventListener('blur', () => { checkFormBarcode(form); });
  document.getElementById(x + 'Name').addEventListener('input', (ev) => toUpper(ev.target));
  document.getElementById(x + 'Supplier').addEventListener('input', (ev) => toUpper(ev.target));
  bindCalculator(x);
}

function onEnter(id, action) {
  document.getElementById(id).addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      action();
    }
  });
}

function bindInventoryScreens() {
  if (!document.getElementById('invMenu')) return;
  document.getElementById('invMenu').addEventListener('click', (ev) => {
    const card = ev.target.closest('[data-panel]');
    if (card) openInvPanel(card.dataset.panel);
  });

  for (const id of ['invSearch', 'invQty']) document.getElementById(id).addEventListener('input', readCatalogFilters);
  for (const id of ['invCategory', 'invQtyMode', 'invState']) document.getElementById(id).addEventListener('change', readCatalogFilters);
  document.getElementById('invExportBtn').addEventListener('click', exportCatalog);
  document.getElementById('invTableBody').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-edit]');
    if (b) openEditProduct(Number(b.dataset.edit));
  });
  bindPager('inv', invCatalog, renderCatalog);

  bindProductForm(invForms.create, 'createForm');
  document.getElementById('pcSave').addEventListener('click', saveNewProduct);
  bindProductForm(invForms.edit, 'editForm');
  document.getElementById('peSave').addEventListener('click', saveEditedProduct);
  document.getElementById('peDelete').addEventListener('click', openDeleteProduct);
  document.getElementById('pdelConfirm').addEventListener('click', confirmDeleteProduct);
  WINDOW_CLOSE_HOOKS.productEditWindow = () => { invForms.edit.product = null; };

  const upBarcode = document.getElementById('upBarcode');
  upBarcode.addEventListener('input', () => onlyDigits(upBarcode));
  onEnter('upBarcode', loadUpdateProduct);
  document.getElementById('upFind').addEventListener('click', loadUpdateProduct);
  document.getElementById('upAdd').addEventListener('input', () => proposeNewQuantity('up'));
  document.getElementById('upSupplier').addEventListener('input', (ev) => toUpper(ev.target));
  bindCalculator('up');
  document.getElementById('upSave').addEventListener('click', saveScanPanel);

  const adjBarcode = document.getElementById('adjBarcode');
  adjBarcode.addEventListener('input', () => onlyDigits(adjBarcode));
  onEnter('adjBarcode', loadAdjustProduct);
  document.getElementById('adjFind').addEventListener('click', loadAdjustProduct);
  document.getElementById('adjAdd').addEventListener('input', () => proposeNewQuantity('adj'));
  document.getElementById('adjSave').addEventListener('click', saveAdjustment);
  document.getElementById('adjSearch').addEventListener('input', (ev) => {
    invAdjust.search = ev.target.value;
    invAdjust.page = 0;
    renderAdjustList();
  });
  document.getElementById('adjTableBody').addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-adjust]');
    const row = b && stockProducts.find((p) => p.id === Number(b.dataset.adjust));
    if (row) showAdjustCard(row);
  });
  bindPager('adj', invAdjust, renderAdjustList);
}

VIEW_OPEN_HOOKS.inventory = showInventoryMenu;
useSharedList('products', onProductsLoaded);
useSharedList('stockProducts', () => { if (inventoryPanelOpen('ajustar')) renderAdjustList(); });
useSharedList('categories', refillCategoryLists);
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindInventoryScreens);
else bindInventoryScreens();
