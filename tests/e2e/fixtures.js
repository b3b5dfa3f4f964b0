// The Mercavo server under test and the users the tests log in as.
//
// One server per worker, started from the built binary on loopback with a temporary data folder;
// its administrator's first password is changed once, and a cashier and an inventory user are
// created through the same endpoints the settings screen uses.
const base = require('@playwright/test');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const INITIAL_ADMIN_PASSWORD = process.env.MERCAVO_INITIAL_ADMIN_PASSWORD || 'borde579';
const ADMIN_PASSWORD = 'clave-admin-2024';

const USERS = {
  cajera: {
    password: 'clave-cajera-1',
    create: { role: 'cajero', first_name: 'Ana', last_name: 'Rojas', document: '1020304050' },
    permissions: ['sales', 'customers_view', 'dashboard_today'],
  },
  bodega: {
    password: 'clave-bodega-1',
    create: { role: 'inventario' },
    permissions: ['inventory_reports'],
  },
};

const out = process.env.MERCAVO_E2E_OUT || path.join(__dirname, '..', '..', 'build', 'e2e');
const screenshotDir = path.join(out, 'screenshots');

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Starts `mercavo -desktop=false` and resolves once both listeners are up and the database is
// ready (the start-up status holds the login back for its first 3 seconds).
async function startServer() {
  const binary = process.env.MERCAVO_BINARY;
  if (!binary) throw new Error('MERCAVO_BINARY is not set');
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'mercavo-e2e-'));
  // A port free a moment ago; Mercavo moves to the next free one if it is taken meanwhile, and the
  // ports it really bound are read from its log.
  const port = await freePort();
  const child = spawn(binary, ['-desktop=false', '-host=127.0.0.1', '-port=' + port, '-data=' + dataDir], {
    env: { ...process.env, MERCAVO_DISABLE_UPDATES: '1' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await ended;
    }
    fs.rmSync(dataDir, { recursive: true, force: true });
  };
  let url;
  let httpsUrl;
  try {
    const ports = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('Mercavo did not start:\n' + log)), 20000);
      child.on('exit', (code) => reject(new Error('Mercavo ended with ' + code + ':\n' + log)));
      child.stderr.on('data', (chunk) => {
        log += chunk;
        const http = /iniciado en http:\/\/localhost:(\d+)/.exec(log);
        const https = /HTTPS\) en puerto (\d+)/.exec(log);
        if (http && https) {
          clearTimeout(timer);
          resolve({ http: Number(http[1]), https: Number(https[1]) });
        }
      });
    });
    url = 'http://127.0.0.1:' + ports.http;
    httpsUrl = 'https://127.0.0.1:' + ports.https;
    for (let i = 0; ; i++) {
      const status = await (await fetch(url + '/api/startup/status')).json();
      if (status.ready) break;
      if (i > 100) throw new Error('the database never became ready: ' + status.message);
      await new Promise((r) => setTimeout(r, 200));
    }
  } catch (err) {
    await stop();  // never leave a server behind
    throw err;
  }
  return { url, httpsUrl, dataDir, log: () => log, stop };
}

// Administrator set-up through the API: first-password change, then the two other users.
async function prepareUsers(request, url) {
  const api = await request.newContext({ baseURL: url });
  const login = await api.post('/login', { form: { username: 'admin', password: INITIAL_ADMIN_PASSWORD } });
  if (!login.ok()) throw new Error('admin login: ' + login.status());
  const change = await api.post('/api/account/password', { data: { current: INITIAL_ADMIN_PASSWORD, new: ADMIN_PASSWORD } });
  if (!change.ok()) throw new Error('password change: ' + (await change.text()));
  for (const [username, u] of Object.entries(USERS)) {
    const created = await api.post('/api/users', { data: { username, password: u.password, ...u.create } });
    if (!created.ok()) throw new Error('create ' + username + ': ' + (await created.text()));
    const { id } = await created.json();
    const updated = await api.post('/api/users/update', { data: { id, permissions: u.permissions } });
    if (!updated.ok()) throw new Error('permissions of ' + username + ': ' + (await updated.text()));
  }
  await api.dispose();
}

// Another user, created by the administrator through the settings screen's endpoints; returns its id.
async function createUser(request, url, username, password, create, permissions) {
  const api = await request.newContext({ baseURL: url });
  try {
    const login = await api.post('/login', { form: { username: 'admin', password: ADMIN_PASSWORD } });
    if (!login.ok()) throw new Error('admin login: ' + login.status());
    const created = await api.post('/api/users', { data: { username, password, ...create } });
    if (!created.ok()) throw new Error('create ' + username + ': ' + (await created.text()));
    const { id } = await created.json();
    const updated = await api.post('/api/users/update', { data: { id, permissions } });
    if (!updated.ok()) throw new Error('permissions of ' + username + ': ' + (await updated.text()));
    return id;
  } finally {
    await api.dispose();
  }
}

// Runs SQL on the server's database (what a test cannot reach through the screens: another day,
// a large catalogue). The server keeps running; SQLite takes care of the locking.
function sql(server, statements) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(server.dataDir, 'pos.db'), statements], { encoding: 'utf8' }).trim();
}

async function loginThroughForm(page, url, username, password) {
  await page.goto(url + '/login');
  await page.locator('#username').selectOption(username);
  await page.locator('#password').fill(password);
  await page.getByRole('button', { name: 'Ingresar' }).click();
}

const test = base.test.extend({
  // Shared by every test of the worker.
  server: [async ({ playwright }, use) => {
    const server = await startServer();
    try {
      await prepareUsers(playwright.request, server.url);
      await use(server);
    } finally {
      await server.stop();
    }
  }, { scope: 'worker' }],

  // Fails the test when the page throws or logs a script error. Failed requests are the
  // server's answers the test asks for, not script errors, and are left out.
  scriptErrors: [async ({ page }, use) => {
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    page.on('console', (msg) => {
      if (msg.type() === 'error' && !/Failed to load resource/.test(msg.text())) errors.push(msg.text());
    });
    await use(errors);
    base.expect(errors, 'script errors on the page').toEqual([]);
  }, { auto: true }],

  loginAs: async ({ page, server }, use) => {
    await use(async (username, baseUrl = server.url) => {
      const password = username === 'admin' ? ADMIN_PASSWORD : USERS[username].password;
      await loginThroughForm(page, baseUrl, username, password);
      await page.waitForURL(baseUrl + '/');
      await base.expect(page.locator('#nav')).toBeVisible();
    });
  },
});

async function saveScreenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, name);
  await page.screenshot({ path: file, fullPage: false });
  return file;
}

// A mid-range Android phone on the shop's Wi-Fi, reaching the HTTPS listener with its self-signed
// certificate.
const PHONE = {
  ignoreHTTPSErrors: true,
  viewport: { width: 390, height: 844 },
  isMobile: true,
  hasTouch: true,
  userAgent: 'Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36',
};

module.exports = {
  PHONE,
  test,
  expect: base.expect,
  startServer,
  loginThroughForm,
  createUser,
  sql,
  saveScreenshot,
  ADMIN_PASSWORD,
  INITIAL_ADMIN_PASSWORD,
  screenshotDir,
};
