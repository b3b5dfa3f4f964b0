// The settings view ("Configuracion", administrators only): the card menu, the business data and
// receipt messages, categories, test products, phone access and the help switch. Users and
// permissions are in settings_users.js; the printer and the receipt design in settings_printer.js.

const configScreen = {
  panel: '',               // the open panel (a `panel` of CONFIG_CARDS)
  settings: null,          // the last Settings record received from the server
};

// The card menu, in order. A row: the card's title and text, the panel it opens (the element
// `cfgPanel-<panel>`) and what opening it does (given the panel's element). Another file, joined
// after this one, adds a card by pushing a row; a panel with no markup of its own gets an empty
// element at the end of the view, for its `open` to fill.
const CONFIG_CARDS = [
  { title: 'Negocio', text: 'Nombre y datos del negocio', panel: 'negocio', open: null },
  { title: 'Categorias', text: 'Organizar productos por categoria', panel: 'categorias', open: renderConfigCategories },
  { title: 'Usuarios y permisos', text: 'Crear usuarios y controlar accesos', panel: 'usuarios', open: null },
  { title: 'Datos de prueba', text: 'Crear o borrar productos de prueba', panel: 'prueba', open: null },
  { title: 'Impresora y cajon', text: 'Conexion, impresion automatica y apertura del cajon', panel: 'impresora',
    open: () => openPrinterPanel() },
  { title: 'Diseno del ticket', text: 'Formato del recibo y vista previa antes de imprimir', panel: 'ticket',
    open: () => openTicketDesignPanel() },
  { title: 'Acceso desde el celular', text: 'Codigo QR y enlace en la red local', panel: 'celular',
    open: () => loadNetworkBox() },
  { title: 'Ayuda integrada', text: 'Mostrar u ocultar la guia de uso en el menu', panel: 'ayuda', open: fillHelpSwitch },
];

function renderConfigMenu() {
  const menu = document.getElementById('cfgMenu');
  if (!menu) return;
  menu.innerHTML = CONFIG_CARDS.map((c) => '<button class="menu-card' + (c.panel === configScreen.panel ? ' active' : '') +
    '" type="button" data-panel="' + esc(c.panel) + '"><strong class="menu-card-title">' + esc(c.title) +
    '</strong><span>' + esc(c.text) + '</span></button>').join('');
}

function configPanelElement(panel) {
  let el = document.getElementById('cfgPanel-' + panel);
  if (!el) {
    el = document.createElement('div');
    el.id = 'cfgPanel-' + panel;
    el.className = 'acc-panel cfg-panel hidden';
    document.getElementById('config').appendChild(el);
  }
  return el;
}

function openConfigPanel(panel) {
  const card = CONFIG_CARDS.find((c) => c.panel === panel);
  if (!card) return;
  configScreen.panel = panel;
  for (const c of CONFIG_CARDS) configPanelElement(c.panel).classList.toggle('hidden', c.panel !== panel);
  document.querySelectorAll('#cfgMenu [data-panel]').forEach((el) => el.classList.toggle('active', el.dataset.panel === panel));
  if (card.open) Promise.resolve(configPanelElement(panel)).then(card.open).catch(alertError);
}

function configPanelVisible(panel) {
  return configScreen.panel === panel && !document.getElementById('config').classList.contains('hidden');
}

// The settings as the server holds them; fetched once when a panel needs them before loadConfig ran.
async function ensureConfigSettings() {
  if (!configScreen.settings) configScreen.settings = await api('/api/settings');
  return configScreen.settings;
}

// The header's brand text and the printed documents follow the saved business data.
function applySettingsToProfile(s) {
  businessProfile = businessProfileFrom(s);
  applyBusinessName();
}

// Run by loadAll for administrators and after every change of a user.
async function loadConfig() {
  try {
    configScreen.settings = await api('/api/settings');
    applySettingsToProfile(configScreen.settings);
    fillHelpSwitch();
    fillBusinessForm();
    await loadConfigUsers();
  } catch (err) {
    toast(err, false);
  }
}

// ---- Negocio ----

function messageFields() {
  return Array.from(document.querySelectorAll('#cfgBusinessForm .cfg-msg'));
}

function fillBusinessForm() {
  const s = configScreen.settings || {};
  document.getElementById('cfgBizName').value = s.business_name || '';
  document.getElementById('cfgBizNit').value = s.business_nit || '';
  document.getElementById('cfgBizAddress').value = s.business_address || '';
  document.getElementById('cfgBizPhone').value = s.business_phone || '';
  const lines = s.business_ticket_messages || [];
  messageFields().forEach((field, i) => { field.value = lines[i] || ''; });
}

// The message lines as typed: trimmed, empty ones left out, order kept.
function typedTicketMessages(values) {
  return values.map((v) => String(v ?? '').trim()).filter(Boolean);
}

function businessFormValues() {
  return {
    business_name: document.getElementById('cfgBizName').value.trim(),
    business_nit: document.getElementById('cfgBizNit').value.trim(),
    business_address: document.getElementById('cfgBizAddress').value.trim(),
    business_phone: document.getElementById('cfgBizPhone').value.trim(),
    business_ticket_messages: typedTicketMessages(messageFields().map((f) => f.value)),
  };
}

async function saveBusinessData(ev) {
  ev.preventDefault();
  const body = businessFormValues();
  if (body.business_phone !== '' && !/^\d{10}$/.test(body.business_phone)) {
    toast('El celular debe tener 10 digitos', false);
    document.getElementById('cfgBizPhone').focus();
    return;
  }
  let saved;
  try {
    saved = await api('/api/settings', { body });
  } catch (err) {
    toast(err, false);
    return;
  }
  configScreen.settings = saved;
  applySettingsToProfile(saved);
  fillBusinessForm();
  toast('Datos del negocio guardados');
  scheduleTicketPreview();
}

// ---- Categorias ----

function renderConfigCategories() {
  const body = document.getElementById('cfgCategoryRows');
  if (!body) return;
  body.innerHTML = categories.length
    ? categories.map((c) => '<tr data-category-id="' + esc(c.id) + '"><td>' + esc(c.name) + '</td>' +
      '<td class="row-actions"><button type="button" class="btn btn-small btn-danger" data-delete>Eliminar</button></td></tr>').join('')
    : '<tr><td colspan="2">Aun no hay categorias. Crea la primera arriba.</td></tr>';
}

async function addConfigCategory(ev) {
  ev.preventDefault();
  const field = document.getElementById('cfgCategoryName');
  const name = field.value.trim();
  if (!name) {
    toast('Escribe el nombre de la categoria', false);
    field.focus();
    return;
  }
  try {
    await api('/api/categories', { body: { name } });
  } catch (err) {
    toast(err, false);
    return;
  }
  field.value = '';
  await loadAll().catch(alertError);
  toast('Categoria creada');
}

async function deleteConfigCategory(id) {
  const c = categories.find((x) => x.id === id);
  if (!c) return;
  if (!window.confirm('Vas a eliminar la categoria ' + c.name + '. Solo es posible si no tiene productos. Continuar?')) return;
  try {
    await api('/api/categories/delete', { body: { id } });
  } catch (err) {
    toast(err, false);
    return;
  }
  await loadAll().catch(alertError);
  toast('Categoria eliminada');
}

// ---- Datos de prueba ----

async function seedTestProducts() {
  const n = Math.round(Number(document.getElementById('cfgSeedCount').value));
  const count = Number.isFinite(n) && n !== 0 ? n : 10;
  let answer;
  try {
    answer = await api('/api/products/seed', { body: { count } });
  } catch (err) {
    toast(err, false);
    return;
  }
  toast((answer.created ?? 0) + ' productos de prueba creados');
  await loadAll().catch(alertError);
}

async function clearTestProducts() {
  let answer;
  try {
    answer = await api('/api/products/clear-test', { method: 'POST' });
  } catch (err) {
    toast(err, false);
    return;
  }
  toast((answer.removed ?? 0) + ' productos de prueba eliminados');
  await loadAll().catch(alertError);
}

// ---- Acceso desde el celular ----

async function loadNetworkBox() {
  const box = document.getElementById('cfgNetwork');
  const net = await api('/api/network');
  const urls = Array.isArray(net.mobile_urls) && net.mobile_urls.length ? net.mobile_urls : [net.mobile_url];
  if (net.mobile_url) mobileHttpsUrl = net.mobile_url;
  box.innerHTML =
    '<div class="cfg-network-text"><h4>Gestion desde celular (HTTPS)</h4>' +
    urls.map((u) => '<p><code class="cfg-url">' + esc(u) + '</code></p>').join('') +
    '<p class="muted">' + esc(net.mobile_https_note || 'La primera vez elige Avanzado y continuar en el navegador.') + '</p>' +
    '<a class="btn btn-secondary" href="' + esc(net.mobile_setup_url || '/mobile') +
    '" target="_blank" rel="noopener">Como abrir en el celular</a></div>' +
    '<img class="cfg-qr" id="cfgQr" width="220" height="220" alt="Codigo QR del enlace para el celular" src="/api/network/qr.png?ts=' +
    Date.now() + '">';
}

// ---- Ayuda integrada ----

function fillHelpSwitch() {
  const box = document.getElementById('cfgHelpEnabled');
  if (box) box.checked = !configScreen.settings || configScreen.settings.help_enabled !== false;
}

async function saveHelpPreference() {
  const enabled = document.getElementById('cfgHelpEnabled').checked;
  const line = document.getElementById('cfgHelpMsg');
  line.textContent = '';
  let saved;
  try {
    saved = await api('/api/settings/help', { body: { help_enabled: enabled } });
  } catch (err) {
    line.textContent = messageText(err);
    toast(err, false);
    return;
  }
  configScreen.settings = { ...(configScreen.settings || {}), ...saved };
  setHelpEnabled(saved.help_enabled !== false);
  toast(saved.help_enabled !== false ? 'Guia de ayuda activada en el menu' : 'Guia de ayuda oculta del menu');
}

// ---- Binding ----

function bindConfigScreen() {
  const menu = document.getElementById('cfgMenu');
  if (!menu) return;
  renderConfigMenu();
  menu.addEventListener('click', (ev) => {
    const card = ev.target.closest('[data-panel]');
    if (card) openConfigPanel(card.dataset.panel);
  });
  document.getElementById('cfgBusinessForm').addEventListener('submit', saveBusinessData);
  document.getElementById('cfgBizPhone').addEventListener('input', (ev) => onlyDigits(ev.target));
  document.getElementById('cfgBusinessForm').addEventListener('input', () => {
    if (configPanelVisible('ticket')) scheduleTicketPreview();
  });
  document.getElementById('cfgCategoryForm').addEventListener('submit', addConfigCategory);
  document.getElementById('cfgCategoryName').addEventListener('input', (ev) => toUpper(ev.target));
  document.getElementById('cfgCategoryRows').addEventListener('click', (ev) => {
    const row = ev.target.closest('[data-category-id]');
    if (row && ev.target.closest('[data-delete]')) deleteConfigCategory(Number(row.dataset.categoryId));
  });
  document.getElementById('cfgSeedBtn').addEventListener('click', seedTestProducts);
  document.getElementById('cfgClearTestBtn').addEventListener('click', clearTestProducts);
  document.getElementById('cfgHelpSave').addEventListener('click', saveHelpPreference);
  bindConfigUsers();
  bindPrinterPanels();
}

// Opening the view shows the menu (rows added by later files included) with the open panel kept.
VIEW_OPEN_HOOKS.config = renderConfigMenu;
useSharedList('categories', renderConfigCategories);
LOAD_STEPS.push({ when: () => can('admin'), run: loadConfig });
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindConfigScreen);
else bindConfigScreen();
