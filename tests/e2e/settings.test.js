// The settings view in a real browser: only administrators reach it; the business data shown back
// in the header and the session; categories and test products; users created, given permissions
// through the boxes, edited, deactivated and deleted, with the lock-outs explained before any
// request; the printer saved and tested against a fake network printer, the receipt preview
// following its options; the phone panel's QR code read back with zbarimg; the help switch; and a
// phone over HTTPS.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { test, expect, saveScreenshot, ADMIN_PASSWORD, PHONE } = require('./fixtures');
const { tag, newUser, login, apiAs, call, closeAlert, watchWrites } = require('./shop_setup');

test.use({ viewport: { width: 1366, height: 768 } });

const CARDS = ['Negocio', 'Categorias', 'Usuarios y permisos', 'Datos de prueba', 'Impresora y cajon', 'Diseno del ticket',
  'Acceso desde el celular', 'Ayuda integrada', 'Respaldos'];

async function openConfig(page, card) {
  await page.locator('#nav .nav-btn[data-view="config"]').click();
  await page.locator('#cfgMenu').getByRole('button', { name: new RegExp('^' + card) }).click();
  const panel = page.locator('.cfg-panel:visible');
  await expect(panel).toHaveCount(1);
  return panel;
}

async function toastSaid(page, text) {
  await expect(page.locator('#toast .toast-note').filter({ hasText: text })).toBeVisible();
}

// Answers the next browser confirmation with yes and resolves to its text.
function acceptNextConfirm(page) {
  return new Promise((resolve) => page.once('dialog', async (d) => {
    const message = d.message();
    await d.accept();
    resolve(message);
  }));
}

// A loopback listener standing in for a network ticket printer: it keeps every byte it receives.
async function fakePrinter() {
  const chunks = [];
  const server = net.createServer((socket) => socket.on('data', (c) => chunks.push(c)));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    bytes: () => Buffer.concat(chunks),
    clear: () => { chunks.length = 0; },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

test('only administrators see the view, and its menu lists every card', async ({ page, server, playwright, loginAs }) => {
  for (const permissions of [['sales', 'inventory', 'customers', 'dashboard'], ['inventory_reports']]) {
    const user = await newUser(playwright, server, 'inventario', permissions);
    await login(page, server.url, user);
    await expect(page.locator('#nav .nav-btn[data-view="config"]')).toBeHidden();
    await expect(page.locator('#config')).toBeHidden();
    await page.evaluate(() => goView('config'));
    await expect(page.locator('#config')).toBeHidden();
    await page.context().clearCookies();
  }
  await loginAs('admin');
  await page.locator('#nav .nav-btn[data-view="config"]').click();
  await expect(page.getByRole('heading', { name: 'Configuracion', level: 2 })).toBeVisible();
  await expect(page.locator('#cfgMenu .menu-card .menu-card-title')).toHaveText(CARDS);
  await expect(page.locator('.cfg-panel:visible')).toHaveCount(0);
  await saveScreenshot(page, 'settings-menu.png');

  // A card added by another file: one row, and its panel filled when opened.
  await page.evaluate(() => CONFIG_CARDS.push({ title: 'Extra', text: 'Una tarjeta mas', panel: 'extra',
    open: (panel) => { panel.innerHTML = '<h3>Panel extra</h3>'; } }));
  await page.locator('#nav .nav-btn[data-view="pos"]').click();
  await openConfig(page, 'Extra');
  const extra = page.locator('#cfgPanel-extra');
  await expect(extra.getByRole('heading', { name: 'Panel extra' })).toBeVisible();
  await openConfig(page, 'Negocio');
  await expect(extra).toBeHidden();
});

test('business data: the page refuses a short phone, then the saved data reach the header and the session', async ({ page, server, loginAs }) => {
  await loginAs('admin');
  const panel = await openConfig(page, 'Negocio');
  await expect(panel).toContainText('Estos datos se usan en la aplicacion y en los tickets de venta.');
  const writes = watchWrites(page, '/api/settings');
  const name = 'Tienda Don Pepe ' + tag();
  await panel.getByLabel('Nombre del negocio').fill(name);
  await panel.getByLabel('NIT', { exact: true }).fill('900.123.456-7');
  await panel.getByLabel('Direccion', { exact: true }).fill('Calle 10 # 4-21');
  await panel.getByLabel('Celular').pressSequentially('300-123-456');
  await expect(panel.getByLabel('Celular')).toHaveValue('300123456');
  await panel.getByRole('button', { name: 'Guardar datos del negocio' }).click();
  await closeAlert(page, 'El celular debe tener 10 digitos');
  expect(writes).toEqual([]);

  await panel.getByLabel('Celular').fill('3001234567');
  await panel.getByLabel('Linea 1').fill('  Gracias por su compra ');
  await panel.getByLabel('Linea 2').fill('');
  await panel.getByLabel('Linea 3').fill('Vuelva pronto');
  await expect(panel.getByLabel('Linea 2')).toHaveAttribute('placeholder', 'Opcional');
  await saveScreenshot(page, 'settings-business.png');
  await panel.getByRole('button', { name: 'Guardar datos del negocio' }).click();
  await toastSaid(page, 'Datos del negocio guardados');
  await expect(page.locator('#brand')).toHaveText(name);
  expect(await page.title()).toBe(name);
  // Lines 1 and 3 are stored as the first two; the form shows them back that way.
  await expect(panel.getByLabel('Linea 2')).toHaveValue('Vuelva pronto');
  const session = await (await page.request.get(server.url + '/api/session')).json();
  expect(session).toMatchObject({ business_name: name, business_nit: '900.123.456-7', business_address: 'Calle 10 # 4-21',
    business_phone: '3001234567', business_ticket_messages: ['Gracias por su compra', 'Vuelva pronto'] });
  // A fresh page starts from the saved name.
  await page.reload();
  await expect(page.locator('#brand')).toHaveText(name);
});

test('categories and test products, each followed by a reload of the lists', async ({ page, loginAs }) => {
  await loginAs('admin');
  const panel = await openConfig(page, 'Categorias');
  await expect(panel.getByRole('heading', { name: 'Categorias de productos' })).toBeVisible();
  await panel.getByRole('button', { name: 'Agregar categoria' }).click();
  await closeAlert(page, 'Escribe el nombre de la categoria');
  const name = 'BEBIDAS ' + tag();
  await panel.getByLabel('Nombre de la categoria').pressSequentially(name.toLowerCase());
  await expect(panel.getByLabel('Nombre de la categoria')).toHaveValue(name);
  await panel.getByRole('button', { name: 'Agregar categoria' }).click();
  await toastSaid(page, 'Categoria creada');
  await expect(panel.getByLabel('Nombre de la categoria')).toHaveValue('');
  const row = panel.getByRole('row', { name: name });
  await expect(row).toBeVisible();
  // The inventory's own list follows (loadAll).
  expect(await page.evaluate((n) => categories.some((c) => c.name === n), name)).toBe(true);

  // GENERAL holds products: the server's refusal is shown as it is.
  const seeded = await openConfig(page, 'Datos de prueba');
  await expect(seeded.getByLabel('Cantidad de productos')).toHaveValue('10');
  await seeded.getByLabel('Cantidad de productos').fill('3');
  await seeded.getByRole('button', { name: 'Crear productos de prueba' }).click();
  await toastSaid(page, '3 productos de prueba creados');
  await expect.poll(() => page.evaluate(() => products.filter((p) => p.name.startsWith('PRODUCTO DE PRUEBA')).length))
    .toBeGreaterThanOrEqual(3);
  await openConfig(page, 'Categorias');
  const confirmText = acceptNextConfirm(page);
  await panel.getByRole('row', { name: 'GENERAL' }).getByRole('button', { name: 'Eliminar' }).click();
  expect(await confirmText).toBe('Vas a eliminar la categoria GENERAL. Solo es posible si no tiene productos. Continuar?');
  await closeAlert(page, 'no se puede eliminar: hay productos en esta categoria');

  const deleted = acceptNextConfirm(page);
  await row.getByRole('button', { name: 'Eliminar' }).click();
  await deleted;
  await toastSaid(page, 'Categoria eliminada');
  await expect(row).toHaveCount(0);

  await openConfig(page, 'Datos de prueba');
  await seeded.getByRole('button', { name: 'Borrar productos de prueba' }).click();
  await toastSaid(page, /^\d+ productos de prueba eliminados$/);
  await expect.poll(() => page.evaluate(() => products.filter((p) => p.name.startsWith('PRODUCTO DE PRUEBA') && p.active).length))
    .toBe(0);
});

test('users: create, permissions through the boxes, edit with a new password, deactivate and delete', async ({ page, server, playwright, loginAs }) => {
  await loginAs('admin');
  const panel = await openConfig(page, 'Usuarios y permisos');
  await expect(panel.getByLabel('Rol base')).toHaveValue('cajero');
  // The administrator's own row has no deactivation or deletion.
  const own = panel.getByRole('row').filter({ has: page.getByRole('cell', { name: 'admin', exact: true }) });
  await expect(own.getByRole('button', { name: 'Permisos' })).toBeVisible();
  await expect(own.getByRole('button', { name: 'Inactivar' })).toHaveCount(0);
  await expect(own.getByRole('button', { name: 'Eliminar' })).toHaveCount(0);

  // A cashier needs names and document: the server says so.
  const username = 'caja' + tag();
  await panel.getByLabel('Usuario', { exact: true }).fill(username);
  await panel.getByLabel('Clave (min 8)').fill('clave-caja-1');
  await panel.getByRole('button', { name: 'Crear usuario' }).click();
  await closeAlert(page, 'para crear un cajero debes ingresar nombre, apellidos y documento');
  await panel.getByLabel('Nombre', { exact: true }).fill('Luz');
  await panel.getByLabel('Apellidos').fill('Mora');
  await panel.getByLabel('Documento de identidad').fill('55' + tag());
  await panel.getByRole('button', { name: 'Crear usuario' }).click();
  await toastSaid(page, 'Usuario creado');
  await expect(panel.getByLabel('Usuario', { exact: true })).toHaveValue('');
  const row = panel.getByRole('row').filter({ has: page.getByRole('cell', { name: username, exact: true }) });
  await expect(row.getByRole('cell')).toHaveText([username, 'Luz Mora', 'Cajero', /^55/, 'Activo', /Permisos/]);

  // Permissions: the inventory group box checks its seven items; each item says what it opens.
  await row.getByRole('button', { name: 'Permisos' }).click();
  const win = page.getByRole('dialog', { name: 'Permisos de ' + username });
  await expect(win).toBeVisible();
  await expect(win.locator('#cfgPermsSubtitle')).toHaveText('Luz Mora · Rol base: Cajero');
  await expect(win.getByRole('checkbox', { name: /^Registrar ventas y cobrar/ })).toBeChecked();
  await expect(win.getByRole('checkbox', { name: /^Ver reportes de inventario/ }))
    .toHaveAccessibleName(/Abre: Inventario \(Reportes de inventario\)/);
  // A group box checks or clears all of its items.
  for (const group of [/^Clientes Marca todo el modulo/, /^Cuadre de caja Marca todo el modulo/]) {
    const box = win.getByRole('checkbox', { name: group });
    await box.check();
    await expect(win.locator('.cfg-perm-group').filter({ has: box }).locator('.cfg-perm-item input:not(:checked)')).toHaveCount(0);
    await box.uncheck();
    await expect(win.locator('.cfg-perm-group').filter({ has: box }).locator('.cfg-perm-item input:checked')).toHaveCount(0);
  }
  const inventoryBox = win.getByRole('checkbox', { name: /^Inventario Marca todo el modulo/ });
  await inventoryBox.check();
  for (const item of ['Ver catalogo', 'Crear productos', 'Editar y actualizar', 'Eliminar productos', 'Ajustar cantidades sin precios',
    'Ver reportes de inventario', 'Importar catalogo desde Excel']) {
    await expect(win.getByRole('checkbox', { name: new RegExp('^' + item) })).toBeChecked();
  }
  await win.getByRole('checkbox', { name: /^Eliminar productos/ }).uncheck();
  expect(await inventoryBox.evaluate((b) => b.indeterminate && !b.checked)).toBe(true);
  await win.getByRole('checkbox', { name: /^Ver historial de ajustes en cierres/ }).check();
  await expect(win.locator('#cfgPermSees')).toHaveText('Con estos permisos vera: Ventas, Inventario, Ayuda');
  await saveScreenshot(page, 'settings-permissions.png');
  await win.getByRole('button', { name: 'Guardar permisos' }).click();
  await toastSaid(page, 'Permisos actualizados');
  await expect(win).toBeHidden();
  const admin = await apiAs(playwright, server);
  const stored = async () => (await call(admin, '/api/users')).find((u) => u.username === username);
  expect((await stored()).permissions.sort()).toEqual(['dashboard_closing_adjustments', 'inventory_adjust', 'inventory_create',
    'inventory_import', 'inventory_reports', 'inventory_update', 'inventory_view', 'sales'].sort());

  // Edit: names and a new password; the old one stops working.
  await row.getByRole('button', { name: 'Editar' }).click();
  const edit = page.getByRole('dialog', { name: 'Editar ' + username });
  await expect(edit.getByLabel('Nueva clave (opcional)')).toHaveAttribute('placeholder', 'Dejar vacio para no cambiar');
  await edit.getByLabel('Nombre', { exact: true }).fill('Luz Marina');
  await edit.getByLabel('Nueva clave (opcional)').fill('corta');
  await edit.getByRole('button', { name: 'Guardar cambios' }).click();
  await expect(edit.getByRole('alert')).toHaveText('la clave debe tener al menos 8 caracteres');
  await edit.getByLabel('Nueva clave (opcional)').fill('clave-nueva-22');
  await edit.getByRole('button', { name: 'Guardar cambios' }).click();
  await toastSaid(page, 'Usuario actualizado');
  await expect(row.getByRole('cell').nth(1)).toHaveText('Luz Marina Mora');
  for (const [password, status] of [['clave-caja-1', 401], ['clave-nueva-22', 200]]) {
    const attempt = await playwright.request.newContext({ baseURL: server.url });
    await attempt.post('/login', { form: { username, password } });
    expect((await attempt.get('/api/session')).status(), password).toBe(status);
    await attempt.dispose();
  }

  // Deactivate, then delete (no sales: really deleted).
  const question = acceptNextConfirm(page);
  await row.getByRole('button', { name: 'Inactivar' }).click();
  expect(await question).toBe('¿Inactivar al usuario ' + username + '? No podra iniciar sesion.');
  await toastSaid(page, 'Usuario inactivado');
  await expect(row.getByRole('cell').nth(4)).toHaveText('Inactivo');
  expect((await stored()).active).toBe(false);
  const removal = acceptNextConfirm(page);
  await row.getByRole('button', { name: 'Eliminar' }).click();
  expect(await removal).toBe('¿Eliminar al usuario ' + username + '? Si tiene ventas registradas solo se inactivara.');
  await toastSaid(page, 'Usuario eliminado');
  await expect(row).toHaveCount(0);
  expect(await stored()).toBeUndefined();
  await admin.dispose();
});

test('permissions: an umbrella code opens as its boxes, and removing one\'s own access is explained before any request', async ({ page, server, playwright, loginAs }) => {
  const user = await newUser(playwright, server, 'inventario', ['inventory', 'customers_view']);
  await loginAs('admin');
  const panel = await openConfig(page, 'Usuarios y permisos');
  const row = panel.getByRole('row').filter({ has: page.getByRole('cell', { name: user.username, exact: true }) });
  await row.getByRole('button', { name: 'Permisos' }).click();
  const win = page.getByRole('dialog', { name: 'Permisos de ' + user.username });
  await expect(win.getByRole('checkbox', { name: /^Inventario Marca todo el modulo/ })).toBeChecked();
  await expect(win.locator('.cfg-perm-item input:checked')).toHaveCount(8);
  await win.getByRole('button', { name: 'Guardar permisos' }).click();
  await toastSaid(page, 'Permisos actualizados');
  const admin = await apiAs(playwright, server);
  const saved = (await call(admin, '/api/users')).find((u) => u.id === user.id);
  expect(saved.permissions.sort()).toEqual(['customers_view', 'inventory_adjust', 'inventory_create', 'inventory_delete',
    'inventory_import', 'inventory_reports', 'inventory_update', 'inventory_view']);
  await admin.dispose();

  const writes = watchWrites(page, '/api/users');
  const own = panel.getByRole('row').filter({ has: page.getByRole('cell', { name: 'admin', exact: true }) });
  await own.getByRole('button', { name: 'Permisos' }).click();
  const mine = page.getByRole('dialog', { name: 'Permisos de admin' });
  await expect(mine.locator('#cfgPermsSubtitle')).toHaveText('Rol base: Administrador');
  const configBox = mine.getByRole('checkbox', { name: /^Configuracion Permite administrar usuarios/ });
  await expect(configBox).toBeChecked();
  await configBox.uncheck();
  await expect(mine.getByRole('alert')).toHaveText('no puedes quitarte el acceso a configuracion');
  await mine.getByRole('button', { name: 'Guardar permisos' }).click();
  await expect(mine.getByRole('alert')).toHaveText('no puedes quitarte el acceso a configuracion');
  expect(writes).toEqual([]);
  await configBox.check();
  await expect(mine.getByRole('alert')).toBeHidden();
  await mine.getByRole('button', { name: 'Cancelar' }).click();
  await expect(mine).toBeHidden();
});

test('printer: saved as a network printer, refusals, drawer pulse and test ticket at a fake printer, the preview following the options', async ({ page, server, playwright, loginAs }) => {
  const printer = await fakePrinter();
  const admin = await apiAs(playwright, server);
  const before = await call(admin, '/api/settings');
  try {
    // A Windows printer stored but not connected stays chosen, marked.
    await call(admin, '/api/printer/config', { ...before, printer_enabled: false, printer_connection: 'windows', printer_name: 'TM-T20 caja',
      printer_host: '', printer_port: 9100, drawer_command: 'esc_p_m0', print_ticket_on_charge: true, open_drawer_on_charge: true,
      printer_paper_width: 80, ticket_name_size: 'auto', ticket_item_layout: 'stacked', ticket_footer_lines: 5, ticket_show_nit: true,
      ticket_show_address: true, ticket_show_phone: true, ticket_show_separators: true, ticket_show_customer: false,
      ticket_show_sale_number: true });
    await loginAs('admin');
    const panel = await openConfig(page, 'Impresora y cajon');
    const names = panel.getByLabel('Impresora instalada en Windows');
    await expect(names.locator('option').first()).toHaveText('TM-T20 caja (no detectada)');
    await expect(names).toHaveValue('TM-T20 caja');
    // Off: steps 2 and 3 cannot be used.
    await expect(panel.getByLabel('Tipo de conexion')).toBeDisabled();
    await expect(panel.getByRole('checkbox', { name: 'Imprimir ticket automaticamente al completar una venta' })).toBeDisabled();
    await expect(panel.getByLabel('Comando para abrir el cajon').locator('option').first()).toHaveText('ESC p 0 (pin 2) — estandar [1B700019FA]');
    await panel.getByRole('checkbox', { name: 'Usar impresora termica en este equipo' }).check();
    await panel.getByRole('button', { name: 'Actualizar' }).click();
    await toastSaid(page, 'Lista de impresoras actualizada');
    await expect(names).toHaveValue('TM-T20 caja');
    await panel.getByLabel('Tipo de conexion').selectOption('network');
    await expect(names).toBeHidden();
    await saveScreenshot(page, 'settings-printer.png');

    // Refusals of the server, shown as they come.
    await panel.getByRole('button', { name: 'Guardar impresora' }).click();
    await closeAlert(page, 'escribe la IP o host de la impresora de red');
    await panel.getByLabel('IP o nombre de host de la impresora').fill('127.0.0.1');
    await expect(panel.getByLabel('Puerto', { exact: true })).toHaveValue('9100');
    await panel.getByLabel('Puerto', { exact: true }).fill('');
    await panel.getByLabel('Puerto', { exact: true }).pressSequentially('a' + printer.port);
    await expect(panel.getByLabel('Puerto', { exact: true })).toHaveValue(String(printer.port));
    await expect(panel.getByLabel('Comando personalizado en hexadecimal')).toBeHidden();
    await panel.getByLabel('Comando para abrir el cajon').selectOption('custom');
    await panel.getByLabel('Comando personalizado en hexadecimal').fill('1B 70 0');
    await panel.getByRole('button', { name: 'Guardar impresora' }).click();
    await closeAlert(page, 'el comando hexadecimal debe tener un numero par de digitos');
    await panel.getByLabel('Comando para abrir el cajon').selectOption('esc_p_m1');
    await expect(panel.getByLabel('Comando personalizado en hexadecimal')).toBeHidden();
    await panel.getByRole('checkbox', { name: /^Imprimir ticket automaticamente/ }).uncheck();
    await panel.getByRole('button', { name: 'Guardar impresora' }).click();
    await toastSaid(page, 'Configuracion de impresora guardada');
    expect(await call(admin, '/api/settings')).toMatchObject({ printer_enabled: true, printer_connection: 'network',
      printer_host: '127.0.0.1', printer_port: printer.port, drawer_command: 'esc_p_m1', print_ticket_on_charge: false,
      open_drawer_on_charge: true });

    // The drawer pulse, sent with what is on screen.
    await panel.getByRole('button', { name: 'Probar apertura de cajon' }).click();
    await toastSaid(page, 'Comando de apertura enviado al cajon');
    await expect.poll(() => printer.bytes().toString('hex')).toBe('1b700119fa');
    await expect(panel.locator('#cfgPrinterMsg')).toHaveText('');
    // A printer that does not answer: the server's words, and the line cleared.
    const dead = await fakePrinter();
    await dead.close();
    await panel.getByLabel('Puerto', { exact: true }).fill(String(dead.port));
    await panel.getByRole('button', { name: 'Probar apertura de cajon' }).click();
    await closeAlert(page, 'no se pudo conectar con la impresora en 127.0.0.1:' + dead.port + ': ');
    await expect(panel.locator('#cfgPrinterMsg')).toHaveText('');
    await panel.getByLabel('Puerto', { exact: true }).fill(String(printer.port));

    // The receipt design: the preview follows each option before saving.
    printer.clear();
    const design = await openConfig(page, 'Diseno del ticket');
    const preview = design.locator('#cfgPreview');
    await expect(preview).toContainText('Gracias por su compra');
    await expect(preview.locator('.tp-line').filter({ hasText: /^-{48}$/ })).toHaveCount(4);
    await design.getByLabel('Ancho del papel').selectOption('58');
    await expect(preview.locator('.tp-line').filter({ hasText: /^-{32}$/ })).toHaveCount(4);
    await design.getByRole('checkbox', { name: 'Mostrar lineas separadoras (rayas)' }).uncheck();
    await expect(preview.locator('.tp-line').filter({ hasText: /^-+$/ })).toHaveCount(0);
    await design.getByRole('checkbox', { name: 'Cliente', exact: true }).check();
    await expect(preview).toContainText('Cliente: CLIENTE DE PRUEBA');
    await design.getByLabel('Formato de productos').selectOption('inline');
    await expect(preview.locator('.tp-line').filter({ hasText: /^PRODUCTO DE PRUEBA 1 2 x \$10\.000$/ })).toHaveCount(1);
    const slider = design.getByLabel('Espacio antes del corte');
    await slider.fill('3');
    await expect(design.locator('#cfgFooterLinesLabel')).toHaveText('3 lineas');
    await saveScreenshot(page, 'settings-ticket-design.png');

    await design.getByRole('button', { name: 'Imprimir ticket de prueba' }).click();
    await toastSaid(page, 'Ticket de prueba enviado a la impresora');
    await expect.poll(() => printer.bytes().length).toBeGreaterThan(100);
    const ticket = printer.bytes();
    expect(ticket.subarray(0, 2).toString('hex')).toBe('1b40');
    expect(ticket.toString('latin1')).toContain('Cliente: CLIENTE DE PRUEBA');
    expect(ticket.subarray(-7).toString('hex')).toBe('1d5642031d5600');
    // Nothing was stored by the tests; saving the design stores it.
    expect((await call(admin, '/api/settings')).printer_paper_width).toBe(80);
    await design.getByRole('button', { name: 'Guardar diseno' }).click();
    await toastSaid(page, 'Diseno del ticket guardado');
    expect(await call(admin, '/api/settings')).toMatchObject({ printer_paper_width: 58, ticket_show_separators: false,
      ticket_show_customer: true, ticket_item_layout: 'inline', ticket_footer_lines: 3, printer_connection: 'network' });
  } finally {
    await call(admin, '/api/printer/config', before);
    await admin.dispose();
    await printer.close();
  }
});

test('phone access: the QR image reads back as the address the panel shows', async ({ page, server, loginAs }) => {
  await loginAs('admin');
  const panel = await openConfig(page, 'Acceso desde el celular');
  await expect(panel.getByRole('heading', { name: 'Gestion desde celular (HTTPS)' })).toBeVisible();
  const network = await (await page.request.get(server.url + '/api/network')).json();
  const shown = await panel.locator('.cfg-url').allTextContents();
  expect(shown).toEqual(network.mobile_urls && network.mobile_urls.length ? network.mobile_urls : [network.mobile_url]);
  await expect(panel).toContainText(network.mobile_https_note);
  const link = panel.getByRole('link', { name: 'Como abrir en el celular' });
  await expect(link).toHaveAttribute('href', '/mobile');
  await expect(link).toHaveAttribute('target', '_blank');
  expect(await page.evaluate(() => mobileHttpsUrl)).toBe(shown[0]);

  const qr = panel.getByRole('img', { name: 'Codigo QR del enlace para el celular' });
  await expect.poll(() => qr.evaluate((img) => img.complete && img.naturalWidth)).toBe(220);
  const src = await qr.getAttribute('src');
  expect(src).toMatch(/^\/api\/network\/qr\.png\?ts=\d+$/);
  const res = await page.request.get(server.url + src);
  expect(res.headers()['cache-control']).toBe('no-store');
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'mercavo-qr-')), 'qr.png');
  fs.writeFileSync(file, await res.body());
  const decoded = execFileSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  expect(decoded).toBe(shown[0]);
  if (network.mobile_urls) expect(decoded).toMatch(/^https:\/\//);
  fs.rmSync(path.dirname(file), { recursive: true, force: true });
  await saveScreenshot(page, 'settings-phone-access.png');
});

test('the help switch hides and shows the Ayuda button at once', async ({ page, server, playwright, loginAs }) => {
  await loginAs('admin');
  const panel = await openConfig(page, 'Ayuda integrada');
  const help = page.locator('#nav .nav-btn[data-view="help"]');
  const box = panel.getByRole('checkbox', { name: 'Mostrar la guia de uso en el menu principal' });
  await expect(box).toBeChecked();
  try {
    await box.uncheck();
    await panel.getByRole('button', { name: 'Guardar preferencia de ayuda' }).click();
    await toastSaid(page, 'Guia de ayuda oculta del menu');
    await expect(help).toBeHidden();
    await expect(page.locator('#config')).toBeVisible();
    const admin = await apiAs(playwright, server);
    expect((await call(admin, '/api/settings')).help_enabled).toBe(false);
    await admin.dispose();
  } finally {
    await box.check();
    await panel.getByRole('button', { name: 'Guardar preferencia de ayuda' }).click();
  }
  await toastSaid(page, 'Guia de ayuda activada en el menu');
  await expect(help).toBeVisible();
});

test('a phone over HTTPS: the menu, the users table and the receipt preview fit the screen', async ({ browser, server }) => {
  const context = await browser.newContext(PHONE);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await login(page, server.httpsUrl, { username: 'admin', password: ADMIN_PASSWORD });
  await page.locator('#nav .nav-btn[data-view="config"]').click();
  await expect(page.locator('#cfgMenu .menu-card')).toHaveCount(CARDS.length);
  await saveScreenshot(page, 'settings-phone-menu.png');
  const fits = () => page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
  for (const card of ['Usuarios y permisos', 'Diseno del ticket', 'Acceso desde el celular']) {
    const panel = await openConfig(page, card);
    if (card === 'Diseno del ticket') await expect(panel.locator('#cfgPreview .tp-line').first()).toBeVisible();
    if (card === 'Acceso desde el celular') await expect(panel.getByRole('img', { name: /Codigo QR/ })).toBeVisible();
    await panel.scrollIntoViewIfNeeded();
    expect(await fits(), card).toBe(true);
    await saveScreenshot(page, 'settings-phone-' + card.split(' ')[0].toLowerCase() + '.png');
  }
  const panel = page.locator('#cfgPanel-usuarios');
  await openConfig(page, 'Usuarios y permisos');
  await panel.getByRole('row').filter({ has: page.getByRole('cell', { name: 'admin', exact: true }) })
    .getByRole('button', { name: 'Permisos' }).click();
  await expect(page.getByRole('dialog', { name: 'Permisos de admin' })).toBeVisible();
  expect(await fits()).toBe(true);
  await saveScreenshot(page, 'settings-phone-permissions.png');
  expect(errors).toEqual([]);
  await context.close();
});
