// The users panel of the settings view: creating users, the users table, the permission window
// (with what each permission opens) and the edit window. Mistakes that would lock the shop out
// are explained in the page before any request; the server refuses them too.

const usersPanel = {
  users: [],          // the last /api/users answer
  editingId: 0,       // the user in the edit window
  permsUserId: 0,     // the user in the permission window
};

const ROLE_LABELS = { admin: 'Administrador', cajero: 'Cajero', inventario: 'Inventario' };

// The permission window's groups, in order: title, the text beside the group box, the items.
const PERM_GROUPS = [
  { title: 'Ventas', text: 'Permite registrar ventas y cobrar', items: [
    ['sales', 'Registrar ventas y cobrar'],
    ['sales_cancel', 'Anular ventas totales o parciales'],
  ] },
  { title: 'Inventario', text: 'Marca todo el modulo o elige acciones puntuales', items: [
    ['inventory_view', 'Ver catalogo'],
    ['inventory_create', 'Crear productos'],
    ['inventory_update', 'Editar y actualizar'],
    ['inventory_delete', 'Eliminar productos'],
    ['inventory_adjust', 'Ajustar cantidades sin precios'],
    ['inventory_reports', 'Ver reportes de inventario'],
    ['inventory_import', 'Importar catalogo desde Excel'],
  ] },
  { title: 'Clientes', text: 'Marca todo el modulo o elige acciones puntuales', items: [
    ['customers_view', 'Ver clientes'],
    ['customers_create', 'Crear clientes'],
    ['customers_update', 'Editar clientes'],
    ['customers_delete', 'Eliminar clientes'],
    ['customers_payment', 'Registrar abonos'],
    ['customers_summary', 'Ver resumen de cartera y saldos'],
  ] },
  { title: 'Cuadre de caja', text: 'Marca todo el modulo o elige reportes puntuales', items: [
    ['dashboard', 'Acceso completo al cuadre (legacy)'],
    ['dashboard_today', 'Cuadre del dia y cierre de caja'],
    ['dashboard_expected', 'Ver resumen del dia (utilidad, costo, montos esperados y diferencias)'],
    ['dashboard_pending', 'Cajas pendientes de cierre'],
    ['dashboard_closings', 'Historial de cierres'],
    ['dashboard_sales_date', 'Ventas por fecha'],
    ['dashboard_period', 'Reporte por periodo'],
    ['dashboard_products', 'Productos vendidos'],
    ['dashboard_categories', 'Ventas por categorias'],
    ['dashboard_discrepancies', 'Descuadres de caja'],
    ['dashboard_closing_adjustments', 'Ver historial de ajustes en cierres'],
  ] },
  // A single item: the group box itself chooses it.
  { title: 'Configuracion', text: 'Permite administrar usuarios y ajustes del negocio', single: true, items: [
    ['admin', 'Configuracion del sistema'],
  ] },
];

// Umbrella codes a user may hold, opened up into the boxes they stand for.
const PERM_UMBRELLAS = {
  inventory: PERM_GROUPS[1].items.map((i) => i[0]),
  customers: PERM_GROUPS[2].items.map((i) => i[0]),
  dashboard: ['dashboard_today', 'dashboard_pending', 'dashboard_closings', 'dashboard_sales_date', 'dashboard_period',
    'dashboard_products', 'dashboard_categories', 'dashboard_discrepancies', 'dashboard_expected'],
};

const LAST_ADMIN_MESSAGE = 'debe quedar al menos un administrador activo';
const OWN_ADMIN_MESSAGE = 'no puedes quitarte el acceso a configuracion';

function roleLabel(role) {
  if (!role) return '—';
  return ROLE_LABELS[role] || role;
}

function userFullName(u) {
  return [u.first_name, u.last_name].map((x) => String(x || '').trim()).filter(Boolean).join(' ');
}

// The user's codes with the umbrella codes opened up (the umbrella itself kept).
function widenPermissions(codes) {
  const out = new Set(codes || []);
  for (const code of codes || []) (PERM_UMBRELLAS[code] || []).forEach((c) => out.add(c));
  return out;
}

// The message that stops a change of a user in the page, or ''. change: { active, admin } with the
// new values (undefined: unchanged), or { remove: true }. Mirrors the server's own rules.
function userLockoutProblem(users, actorId, targetId, change) {
  const target = users.find((u) => u.id === targetId);
  if (!target) return '';
  const holdsAdmin = (target.permissions || []).includes('admin');
  const losesAdmin = change.remove || change.active === false || change.admin === false;
  if (targetId === actorId && change.admin === false) return OWN_ADMIN_MESSAGE;
  if (!holdsAdmin || !losesAdmin) return '';
  const others = users.filter((u) => u.id !== targetId && u.active && (u.permissions || []).includes('admin'));
  return others.length ? '' : LAST_ADMIN_MESSAGE;
}

// ---- What a permission opens, read from the client's own tables ----

function navLabel(view) {
  const b = document.querySelector('#nav .nav-btn[data-view="' + view + '"]');
  return b ? b.textContent.trim() : view;
}

// "Vista (tarjeta, tarjeta)" for each view the code opens, from VIEW_PERMS and the menu cards;
// a code that opens every card of a view says so in three words.
function permissionOpens(code) {
  const parts = [];
  for (const view of VIEW_ORDER) {
    const section = document.getElementById(view);
    const all = section ? Array.from(section.querySelectorAll('.menu-card[data-perm-any]')) : [];
    const cards = all.filter((c) => c.dataset.permAny.split(/\s+/).includes(code))
      .map((c) => (c.querySelector('.menu-card-title') || c).textContent.trim());
    if (!(VIEW_PERMS[view] || []).includes(code) && !cards.length) continue;
    let detail = cards.length ? ' (' + cards.join(', ') + ')' : '';
    if (cards.length > 2 && cards.length === all.length) detail = ' (todas sus tarjetas)';
    parts.push(navLabel(view) + detail);
  }
  return parts;
}

// The views a set of codes shows in the navigation, in the bar's order.
function viewsForCodes(codes) {
  return VIEW_ORDER.filter((view) => (view === 'help' ? helpEnabled : (VIEW_PERMS[view] || []).some((c) => codes.includes(c))));
}

// ---- Table ----

async function loadConfigUsers() {
  usersPanel.users = (await api('/api/users')) || [];
  renderConfigUsers();
}

function renderConfigUsers() {
  const body = document.getElementById('cfgUserRows');
  if (!body) return;
  const users = usersPanel.users;
  if (!users.length) {
    body.innerHTML = '<tr><td colspan="6">Aun no hay usuarios registrados</td></tr>';
    return;
  }
  body.innerHTML = users.map((u) => {
    const own = u.id === sessionUserId;
    return '<tr data-user-id="' + esc(u.id) + '"' + (u.active ? '' : ' class="row-inactive"') + '>' +
      '<td>' + esc(u.username) + '</td><td>' + esc(userFullName(u) || '—') + '</td><td>' + esc(roleLabel(u.role)) + '</td>' +
      '<td>' + esc(u.document || '—') + '</td><td>' + (u.active ? 'Activo' : 'Inactivo') + '</td><td class="row-actions">' +
      '<button type="button" class="btn btn-small btn-secondary" data-action="perms">Permisos</button>' +
      '<button type="button" class="btn btn-small btn-secondary" data-action="edit">Editar</button>' +
      (own ? '' : '<button type="button" class="btn btn-small btn-secondary" data-action="active">' +
        (u.active ? 'Inactivar' : 'Activar') + '</button>' +
        '<button type="button" class="btn btn-small btn-danger" data-action="delete">Eliminar</button>') +
      '</td></tr>';
  }).join('');
}

// ---- Create ----

async function createConfigUser(ev) {
  ev.preventDefault();
  const ids = ['cfgNewUsername', 'cfgNewFirstName', 'cfgNewLastName', 'cfgNewDocument', 'cfgNewPassword'];
  const [username, firstName, lastName, documentField, password] = ids.map((id) => document.getElementById(id));
  const role = document.getElementById('cfgNewRole');
  try {
    await api('/api/users', { body: {
      username: username.value, password: password.value, role: role.value,
      first_name: firstName.value, last_name: lastName.value, document: documentField.value,
    } });
  } catch (err) {
    toast(err, false);
    return;
  }
  for (const field of [username, firstName, lastName, documentField, password]) field.value = '';
  role.value = 'cajero';
  await loadConfig();
  toast('Usuario creado');
}

// ---- Permission window ----

function permItemId(code) {
  return 'cfgPerm-' + code;
}

// Each item says which views and menu cards it opens, so the owner sees what the user will see.
function permOpensText(code) {
  const opens = permissionOpens(code);
  return '<span class="cfg-perm-opens">' + esc(opens.length ? 'Abre: ' + opens.join(' · ') : 'No abre vistas por si solo') + '</span>';
}

function renderPermGroups(held) {
  return PERM_GROUPS.map((g, gi) => {
    const single = g.single ? g.items[0][0] : '';
    const head = '<label class="cfg-perm-group-box"><input type="checkbox" data-group="' + gi + '"' +
      (single ? ' data-code="' + single + '"' + (held.has(single) ? ' checked' : '') : '') + '> <strong>' + esc(g.title) +
      '</strong> <span class="muted">' + esc(g.text) + '</span></label>';
    const body = single
      ? '<p class="cfg-perm-single">' + esc(g.items[0][1]) + permOpensText(single) + '</p>'
      : '<div class="cfg-perm-items">' + g.items.map(([code, label]) =>
        '<label class="cfg-perm-item"><input type="checkbox" id="' + permItemId(code) + '" data-code="' + code + '"' +
        (held.has(code) ? ' checked' : '') + '> <span>' + esc(label) + permOpensText(code) + '</span></label>').join('') + '</div>';
    return '<fieldset class="cfg-perm-group" data-group-box="' + gi + '"><legend class="sr-only">' + esc(g.title) + '</legend>' +
      head + body + '</fieldset>';
  }).join('');
}

// The group boxes follow their items: all checked, some (partly checked) or none.
function syncPermGroupBoxes() {
  const root = document.getElementById('cfgPermGroups');
  PERM_GROUPS.forEach((g, gi) => {
    if (g.single) return;
    const box = root.querySelector('input[data-group="' + gi + '"]');
    const items = Array.from(root.querySelectorAll('[data-group-box="' + gi + '"] .cfg-perm-item input'));
    const on = items.filter((i) => i.checked).length;
    box.checked = on === items.length;
    box.indeterminate = on > 0 && on < items.length;
  });
}

function checkedPermCodes() {
  return Array.from(document.querySelectorAll('#cfgPermGroups input[data-code]:checked')).map((i) => i.dataset.code);
}

function showPermsError(message) {
  const box = document.getElementById('cfgPermsError');
  box.textContent = messageText(message);
  box.classList.toggle('hidden', !message);
}

// What the user will see with the boxes as they stand, and any lock-out the change would cause.
function refreshPermsConsequences() {
  const codes = checkedPermCodes();
  const views = viewsForCodes(codes).map(navLabel);
  document.getElementById('cfgPermSees').textContent = 'Con estos permisos vera: ' + (views.length ? views.join(', ') : 'ninguna vista');
  const problem = userLockoutProblem(usersPanel.users, sessionUserId, usersPanel.permsUserId, { admin: codes.includes('admin') });
  showPermsError(problem);
}

function openPermsWindow(id) {
  const u = usersPanel.users.find((x) => x.id === id);
  if (!u) return;
  usersPanel.permsUserId = id;
  document.getElementById('cfgPermsTitle').textContent = 'Permisos de ' + u.username;
  const name = userFullName(u);
  document.getElementById('cfgPermsSubtitle').textContent = (name ? name + ' · ' : '') + 'Rol base: ' + roleLabel(u.role);
  document.getElementById('cfgPermGroups').innerHTML = renderPermGroups(widenPermissions(u.permissions));
  syncPermGroupBoxes();
  showPermsError('');
  refreshPermsConsequences();
  openWindow('cfgPermsWindow');
}

function onPermBoxChange(ev) {
  const input = ev.target;
  if (!(input instanceof HTMLInputElement)) return;
  const gi = input.dataset.group;
  if (gi !== undefined && !PERM_GROUPS[Number(gi)].single) {
    document.querySelectorAll('#cfgPermGroups [data-group-box="' + gi + '"] .cfg-perm-item input')
      .forEach((i) => { i.checked = input.checked; });
  }
  syncPermGroupBoxes();
  refreshPermsConsequences();
}

async function savePermissions() {
  const id = usersPanel.permsUserId;
  const permissions = checkedPermCodes();
  const problem = userLockoutProblem(usersPanel.users, sessionUserId, id, { admin: permissions.includes('admin') });
  if (problem) {
    showPermsError(problem);
    return;
  }
  try {
    await api('/api/users/update', { body: { id, permissions } });
  } catch (err) {
    showPermsError(err);
    return;
  }
  closeWindow('cfgPermsWindow');
  toast('Permisos actualizados');
  await loadConfig();
}

// ---- Edit window ----

function showUserEditError(message) {
  const box = document.getElementById('cfgUserEditError');
  box.textContent = messageText(message);
  box.classList.toggle('hidden', !message);
}

function openUserEdit(id) {
  const u = usersPanel.users.find((x) => x.id === id);
  if (!u) return;
  usersPanel.editingId = id;
  document.getElementById('cfgUserEditTitle').textContent = 'Editar ' + u.username;
  document.getElementById('cfgEditUsername').value = u.username || '';
  document.getElementById('cfgEditFirstName').value = u.first_name || '';
  document.getElementById('cfgEditLastName').value = u.last_name || '';
  document.getElementById('cfgEditDocument').value = u.document || '';
  document.getElementById('cfgEditRole').value = ROLE_LABELS[u.role] ? u.role : 'cajero';
  document.getElementById('cfgEditPassword').value = '';
  showUserEditError('');
  openWindow('cfgUserEditWindow');
}

async function saveUserEdit() {
  const body = {
    id: usersPanel.editingId,
    username: document.getElementById('cfgEditUsername').value.trim(),
    first_name: document.getElementById('cfgEditFirstName').value.trim(),
    last_name: document.getElementById('cfgEditLastName').value.trim(),
    document: document.getElementById('cfgEditDocument').value.trim(),
    role: document.getElementById('cfgEditRole').value,
  };
  const password = document.getElementById('cfgEditPassword').value;
  if (password) body.password = password;
  try {
    await api('/api/users/update', { body });
  } catch (err) {
    showUserEditError(err);
    return;
  }
  closeWindow('cfgUserEditWindow');
  toast('Usuario actualizado');
  await loadConfig();
}

// ---- Activate, deactivate, delete ----

async function toggleUserActive(id) {
  const u = usersPanel.users.find((x) => x.id === id);
  if (!u) return;
  const active = !u.active;
  const problem = userLockoutProblem(usersPanel.users, sessionUserId, id, { active });
  if (problem) {
    toast(problem, false);
    return;
  }
  const question = active ? '¿Activar al usuario ' + u.username + '?' : '¿Inactivar al usuario ' + u.username + '? No podra iniciar sesion.';
  if (!window.confirm(question)) return;
  try {
    await api('/api/users/update', { body: { id, active } });
  } catch (err) {
    toast(err, false);
    return;
  }
  toast(active ? 'Usuario activado' : 'Usuario inactivado');
  await loadConfig();
}

async function deleteConfigUser(id) {
  const u = usersPanel.users.find((x) => x.id === id);
  if (!u) return;
  const problem = userLockoutProblem(usersPanel.users, sessionUserId, id, { remove: true });
  if (problem) {
    toast(problem, false);
    return;
  }
  if (!window.confirm('¿Eliminar al usuario ' + u.username + '? Si tiene ventas registradas solo se inactivara.')) return;
  let answer;
  try {
    answer = await api('/api/users/delete', { body: { id } });
  } catch (err) {
    toast(err, false);
    return;
  }
  toast(answer && answer.deleted === false ? 'Usuario inactivado (tiene historial de ventas)' : 'Usuario eliminado');
  await loadConfig();
}

function bindConfigUsers() {
  document.getElementById('cfgUserForm').addEventListener('submit', createConfigUser);
  document.getElementById('cfgUserRows').addEventListener('click', (ev) => {
    const row = ev.target.closest('[data-user-id]');
    const button = ev.target.closest('[data-action]');
    if (!row || !button) return;
    const id = Number(row.dataset.userId);
    const action = button.dataset.action;
    if (action === 'perms') openPermsWindow(id);
    else if (action === 'edit') openUserEdit(id);
    else if (action === 'active') toggleUserActive(id);
    else if (action === 'delete') deleteConfigUser(id);
  });
  document.getElementById('cfgPermGroups').addEventListener('change', onPermBoxChange);
  document.getElementById('cfgPermsSave').addEventListener('click', savePermissions);
  document.getElementById('cfgUserEditSave').addEventListener('click', saveUserEdit);
  closeOnOutsideClick('cfgPermsWindow');
  closeOnOutsideClick('cfgUserEditWindow');
}
