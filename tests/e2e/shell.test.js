// The application page in a real browser: login, navigation by permission, errors, logout, the
// phone layout over HTTPS, and the help centre.
const { test, expect, startServer, loginThroughForm, saveScreenshot, INITIAL_ADMIN_PASSWORD, PHONE } = require('./fixtures');

const VIEW_LABELS = {
  pos: 'Ventas',
  inventory: 'Inventario',
  customers: 'Clientes',
  accounting: 'Cuadre de caja',
  config: 'Configuracion',
  help: 'Ayuda',
};

async function visibleNav(page) {
  return page.locator('#nav .nav-btn:visible').evaluateAll((buttons) => buttons.map((b) => b.dataset.view));
}

test('a new installation: first login, forced password change, then the shell', async ({ page }) => {
  const server = await startServer();
  try {
    await loginThroughForm(page, server.url, 'admin', INITIAL_ADMIN_PASSWORD);
    await page.waitForURL(server.url + '/cambiar-clave');
    await expect(page.getByText('Paso obligatorio')).toBeVisible();

    // The page's own checks come before any request.
    await page.locator('#currentPassword').fill(INITIAL_ADMIN_PASSWORD);
    await page.locator('#newPassword').fill('corta');
    await page.locator('#confirmPassword').fill('corta');
    await page.getByRole('button', { name: 'Guardar y continuar' }).click();
    await expect(page.locator('#passwordError')).toHaveText('La nueva clave debe tener al menos 8 caracteres.');

    await page.locator('#newPassword').fill('nueva-clave-99');
    await page.locator('#confirmPassword').fill('nueva-clave-99');
    await page.getByRole('button', { name: 'Guardar y continuar' }).click();
    await page.waitForURL(server.url + '/');
    // The header and the tab carry the shop's name from the session.
    await expect(page.locator('#brand')).not.toBeEmpty();
    expect(await page.title()).toBe(await page.locator('#brand').textContent());
    await expect(page.locator('.user-name')).toHaveText('admin');
    expect(await visibleNav(page)).toEqual(Object.keys(VIEW_LABELS));
  } finally {
    await server.stop();
  }
});

const NAVIGATION = [
  { user: 'admin', views: ['pos', 'inventory', 'customers', 'accounting', 'config', 'help'], first: 'pos' },
  { user: 'cajera', views: ['pos', 'customers', 'accounting', 'help'], first: 'pos' },
  { user: 'bodega', views: ['inventory', 'help'], first: 'inventory' },
];

for (const c of NAVIGATION) {
  test(`navigation of ${c.user}: only the views its permissions open`, async ({ page, loginAs }) => {
    await loginAs(c.user);
    // A cashier without a shift is asked for the opening cash first; this test is about the views.
    if (c.user === 'cajera') {
      await expect(page.getByRole('dialog', { name: 'Apertura de caja' })).toBeVisible();
      await page.keyboard.press('Escape');
    }
    expect(await visibleNav(page)).toEqual(c.views);
    await expect(page.locator('#nav .nav-btn.active')).toHaveText(VIEW_LABELS[c.first]);
    await expect(page.locator('section.view:visible')).toHaveAttribute('id', c.first);

    // Each button shows its own view and only that one.
    for (const view of c.views) {
      await page.locator(`#nav .nav-btn[data-view="${view}"]`).click();
      await expect(page.locator(`#nav .nav-btn[data-view="${view}"]`)).toHaveClass(/active/);
      await expect(page.locator('section.view:visible')).toHaveAttribute('id', view);
    }
    // A view the user may not open cannot be reached through goView either.
    const hidden = Object.keys(VIEW_LABELS).find((v) => !c.views.includes(v));
    if (hidden) {
      await page.evaluate((v) => goView(v), hidden);
      await expect(page.locator(`#${hidden}`)).toBeHidden();
    }
    if (c.user === 'admin') {
      await page.locator('#nav .nav-btn[data-view="pos"]').click();
      await saveScreenshot(page, 'shell-desktop.png');
    }
  });
}

test('a failed call shows the server text as it is; an ended session goes back to login', async ({ page, context, loginAs }) => {
  await loginAs('admin');

  await page.evaluate(() => api('/api/users/update', { body: { id: 0 } }).catch(alertError));
  const box = page.getByRole('alert');
  await expect(box).toHaveText('usuario invalido');
  await saveScreenshot(page, 'shell-error.png');
  await box.click();
  await expect(box).toBeHidden();

  await context.clearCookies();
  await page.evaluate(() => api('/api/session').catch(alertError));
  await expect(page.getByRole('alert')).toHaveText('No autenticado');
  await page.getByRole('alert').click();
  await page.waitForURL(/\/login$/);
});

test('confirmations answer true or false; a green note joins the stack', async ({ page, loginAs }) => {
  await loginAs('admin');

  const answer = page.evaluate(() => confirmAction('¿Borrar la venta?', {
    title: 'Eliminar venta', danger: true, details: [{ label: 'Total', value: money(1234567) }],
  }));
  const dialog = page.getByRole('dialog', { name: 'Eliminar venta' }).filter({ hasText: '¿Borrar la venta?' });
  await expect(dialog.getByRole('heading')).toHaveText('Eliminar venta');
  await expect(dialog.getByText('$1.234.567')).toBeVisible();
  await expect(dialog.getByRole('button', { name: 'Continuar' })).toHaveClass(/btn-danger/);
  await dialog.getByRole('button', { name: 'Continuar' }).click();
  expect(await answer).toBe(true);

  const cancelled = page.evaluate(() => confirmAction('¿Seguro?'));
  await expect(page.getByText('¿Seguro?')).toBeVisible();
  await page.mouse.click(5, 400);  // outside the card
  expect(await cancelled).toBe(false);

  await page.evaluate(() => toast('Producto guardado'));
  await expect(page.locator('#toast .toast-note')).toHaveText('Producto guardado');
});

test('Salir ends the session', async ({ page, server, loginAs }) => {
  await loginAs('cajera');
  await page.getByRole('dialog', { name: 'Apertura de caja' }).getByRole('button', { name: 'Cancelar' }).click();
  await page.getByRole('link', { name: 'Salir' }).click();
  await page.waitForURL(server.url + '/login');
  await page.goto(server.url + '/');
  await page.waitForURL(server.url + '/login');
});

test('a phone over HTTPS with the self-signed certificate', async ({ browser, server }) => {
  const context = await browser.newContext(PHONE);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await loginThroughForm(page, server.httpsUrl, 'cajera', 'clave-cajera-1');
  await page.waitForURL(server.httpsUrl + '/');
  await page.getByRole('dialog', { name: 'Apertura de caja' }).getByRole('button', { name: 'Cancelar' }).click();

  await expect(page.locator('body')).toHaveClass(/is-mobile/);
  expect(await page.evaluate(() => window.isSecureContext)).toBe(true);
  await expect(page.locator('#httpsNotice')).toHaveCount(0);
  // Touch targets and the stacked header.
  for (const button of await page.locator('#nav .nav-btn:visible').all()) {
    expect((await button.boundingBox()).height).toBeGreaterThanOrEqual(48);
  }
  const brand = await page.locator('#brand').boundingBox();
  const nav = await page.locator('#nav').boundingBox();
  expect(nav.y).toBeGreaterThan(brand.y + brand.height - 1);
  await saveScreenshot(page, 'shell-phone.png');
  expect(errors).toEqual([]);
  await context.close();
});

test('the help centre opens a module and moves between tabs and modules', async ({ page, loginAs }) => {
  await loginAs('admin');
  await page.locator('#nav .nav-btn[data-view="help"]').click();
  await expect(page.getByRole('heading', { name: 'Centro de ayuda' })).toBeVisible();
  const cards = page.locator('#helpModules .help-module');
  await expect(cards).toHaveCount(9);
  await saveScreenshot(page, 'help-centre.png');

  await cards.filter({ hasText: 'Primeros pasos' }).click();
  const win = page.locator('#helpWindow');
  await expect(win).toBeVisible();
  await expect(win.locator('#helpTitle')).toHaveText('Primeros pasos');
  await expect(win.getByRole('tab')).toHaveText(['Ingresar', 'El menu', 'Flujo del dia']);
  await expect(win.locator('#helpContent')).toContainText('admin');
  await expect(win.locator('#helpContent')).toContainText(INITIAL_ADMIN_PASSWORD);
  await expect(win.getByRole('button', { name: 'Anterior' })).toBeDisabled();
  await saveScreenshot(page, 'help-window.png');

  await win.getByRole('tab', { name: 'El menu' }).click();
  await expect(win.getByRole('tab', { name: 'El menu' })).toHaveAttribute('aria-selected', 'true');
  await win.getByRole('button', { name: 'Siguiente' }).click();
  await expect(win.locator('#helpTitle')).toHaveText('Ventas');

  // A one-section module has no tab row.
  for (let i = 0; i < 7; i++) await win.getByRole('button', { name: 'Siguiente' }).click();
  await expect(win.locator('#helpTitle')).toHaveText('Buenas practicas');
  await expect(win.locator('#helpTabs')).toBeHidden();
  await expect(win.getByRole('button', { name: 'Siguiente' })).toBeDisabled();
  await expect(win.locator('#helpContent')).toContainText('data/pos.db');

  await page.keyboard.press('Escape');
  await expect(win).toBeHidden();

  // Switching help off (the settings screen does this after saving) hides it at once.
  await page.evaluate(() => setHelpEnabled(false));
  await expect(page.locator('#nav .nav-btn[data-view="help"]')).toBeHidden();
  await expect(page.locator('#help')).toBeHidden();
  await expect(page.locator('#nav .nav-btn.active')).toHaveText('Ventas');
});

test('printing shows the document alone, then clears it', async ({ page, loginAs }) => {
  await loginAs('admin');
  // The dialog itself belongs to the browser; the page's part is what it shows and clears.
  await page.evaluate(() => {
    window.print = () => { window.printCalls = (window.printCalls || 0) + 1; };
    businessProfile = { ...businessProfile, address: 'Calle 10 # 4-20', phone: '3001234567', nit: '900123456-7' };
    printDocument({
      title: 'Cierre de caja',
      subtitle: 'Turno de Ana Rojas',
      body: pdInfo([['Cajero', 'Ana Rojas'], ['Observacion', '']]) +
        pdSection('Totales', [{ label: 'Ventas', value: money(1234567) }, { label: 'Efectivo esperado', value: money(250000), strong: true }]) +
        pdTable('Salidas', ['Motivo', 'Valor'], [], { right: [1] }),
      signatures: ['Cajero', 'Administrador'],
    });
  });
  expect(await page.evaluate(() => window.printCalls)).toBe(1);
  await page.emulateMedia({ media: 'print' });
  await expect(page.locator('#printDoc')).toBeVisible();
  await expect(page.locator('header.topbar')).toBeHidden();
  await expect(page.locator('#printDoc .pd-title')).toHaveText('Cierre de caja');
  await expect(page.locator('#printDoc')).toContainText('Tel: 3001234567  ·  NIT: 900123456-7');
  await expect(page.locator('#printDoc')).toContainText('Sin datos');
  await saveScreenshot(page, 'print-document.png');

  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  await expect(page.locator('#printDoc')).toBeEmpty();
  await page.emulateMedia({ media: 'screen' });
  await expect(page.locator('header.topbar')).toBeVisible();
});
