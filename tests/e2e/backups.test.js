// The "Respaldos" card of the settings in a real browser: the day's copy listed, a copy on
// request, a download that opens as a SQLite database, the second folder, and the shell's warning
// to administrators while the last copy failed.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, expect, saveScreenshot, loginThroughForm, PHONE } = require('./fixtures');

test.use({ viewport: { width: 1366, height: 768 }, timezoneId: 'America/Bogota' });

async function openBackups(page) {
  await page.locator('#nav .nav-btn[data-view="config"]').click();
  await page.locator('#cfgMenu').getByRole('button', { name: /^Respaldos/ }).click();
  await expect(page.locator('#cfgPanel-respaldos')).toBeVisible();
}

function copyNames(page) {
  return page.locator('#backupTable tbody tr td:nth-child(3)');
}

test('the copies card lists the copies, makes one on request, and downloads a database', async ({ page, server, loginAs }) => {
  await loginAs('admin');
  await openBackups(page);
  // The day's copy, made when the server started.
  await expect(copyNames(page)).toHaveCount(1);
  await expect(page.locator('#backupLast')).toContainText('Verificado');
  const first = await copyNames(page).first().textContent();

  await page.waitForTimeout(1100);  // copies are named by the second
  await page.getByRole('button', { name: 'Crear respaldo ahora' }).click();
  await expect(page.locator('#toast')).toContainText('Respaldo creado y verificado', { timeout: 20000 });
  // The day keeps its newest copy.
  await expect(copyNames(page)).toHaveCount(1);
  await expect(copyNames(page).first()).not.toHaveText(first);
  await saveScreenshot(page, 'backups-desktop.png');

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.locator('#backupTable').getByRole('button', { name: 'Descargar' }).first().click(),
  ]);
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'mercavo-descarga-')), download.suggestedFilename());
  await download.saveAs(file);
  expect(download.suggestedFilename()).toBe(await copyNames(page).first().textContent());
  expect(execFileSync('sqlite3', [file, 'PRAGMA integrity_check'], { encoding: 'utf8' }).trim()).toBe('ok');
  expect(execFileSync('sqlite3', [file, "SELECT username FROM users WHERE username = 'admin'"], { encoding: 'utf8' }).trim()).toBe('admin');
  fs.rmSync(path.dirname(file), { recursive: true, force: true });

  // The second folder: a relative path is refused with the server's message, a real one is kept.
  const folder = page.getByLabel('Carpeta adicional (memoria USB o carpeta sincronizada)');
  await folder.fill('respaldos-usb');
  await page.getByRole('button', { name: 'Guardar configuracion de respaldos' }).click();
  await expect(page.locator('.alert-box-error')).toHaveText('la carpeta adicional debe ser una ruta completa');
  await page.locator('.alert-overlay').click();
  const usb = fs.mkdtempSync(path.join(os.tmpdir(), 'mercavo-usb-'));
  await folder.fill(usb);
  await page.getByLabel('Copias diarias a conservar').fill('7');
  await page.getByRole('button', { name: 'Guardar configuracion de respaldos' }).click();
  await expect(page.locator('#toast')).toContainText('Configuracion de respaldos guardada');
  await page.waitForTimeout(1100);
  const before = await copyNames(page).first().textContent();
  const now = page.getByRole('button', { name: 'Crear respaldo ahora' });
  await now.click();
  // The list shows the new copy while it is mirrored; the button comes back once the copy is done.
  await expect(copyNames(page).first()).not.toHaveText(before, { timeout: 20000 });
  await expect(now).toBeEnabled({ timeout: 20000 });
  expect(fs.readdirSync(usb)).toEqual([await copyNames(page).first().textContent()]);
  // Back to no second folder for the other tests.
  await folder.fill('');
  await page.getByLabel('Copias diarias a conservar').fill('14');
  await page.getByRole('button', { name: 'Guardar configuracion de respaldos' }).click();
  await expect(page.locator('#toast')).toContainText('Configuracion de respaldos guardada');
  fs.rmSync(usb, { recursive: true, force: true });
});

test('a failed copy warns administrators in the shell until a copy passes', async ({ page, server, loginAs }) => {
  const folder = path.join(server.dataDir, 'respaldos');
  const aside = folder + '-aparte';
  // A file where the copies folder should be: the next copy cannot be written.
  fs.renameSync(folder, aside);
  fs.writeFileSync(folder, 'no es una carpeta');
  try {
    await loginAs('admin');
    await openBackups(page);
    await page.getByRole('button', { name: 'Crear respaldo ahora' }).click();
    await expect(page.locator('.alert-box-error')).toContainText('El respaldo fallo: no se pudo preparar la carpeta de respaldos',
      { timeout: 20000 });
    await expect(page.locator('#backupLast')).toContainText('Fallido');
    await page.reload();
    await expect(page.locator('#backupAlert')).toBeVisible();
    await expect(page.locator('#backupAlert')).toContainText('El ultimo respaldo de los datos fallo');
    await saveScreenshot(page, 'backups-warning-desktop.png');
  } finally {
    fs.rmSync(folder, { force: true });
    fs.renameSync(aside, folder);
  }
  await openBackups(page);
  await page.waitForTimeout(1100);
  await page.getByRole('button', { name: 'Crear respaldo ahora' }).click();
  await expect(page.locator('#toast')).toContainText('Respaldo creado y verificado', { timeout: 20000 });
  await page.reload();
  await expect(page.locator('#nav')).toBeVisible();
  await page.waitForLoadState('networkidle');
  await expect(page.locator('#backupAlert')).toBeHidden();
});

test('the copies card on a phone over HTTPS', async ({ browser, server }) => {
  const context = await browser.newContext(PHONE);
  const page = await context.newPage();
  try {
    await loginThroughForm(page, server.httpsUrl, 'admin', 'clave-admin-2024');
    await page.waitForURL(server.httpsUrl + '/');
    await openBackups(page);
    await page.locator('#backupLast').scrollIntoViewIfNeeded();
    await expect(page.locator('#backupTable').getByRole('button', { name: 'Descargar' })).toBeInViewport();
    await saveScreenshot(page, 'backups-phone.png');
  } finally {
    await context.close();
  }
});
