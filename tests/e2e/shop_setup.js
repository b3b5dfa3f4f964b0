// What the customer and sales-history tests set up through the server's own endpoints: users of
// their own, products, customers, shifts and sales, so that each test reads only its own records.
const { expect, createUser, sql, loginThroughForm, ADMIN_PASSWORD } = require('./fixtures');

let serial = 0;

function tag() {
  return String(++serial) + String(Date.now() % 100000);
}

async function newUser(playwright, server, role, permissions) {
  const t = tag();
  const username = 'cl' + t;
  const password = 'clave-' + username;
  const id = await createUser(playwright.request, server.url, username, password,
    { role, first_name: 'Persona', last_name: t, document: '30' + t }, permissions);
  return { username, password, id, name: 'Persona ' + t };
}

async function login(page, url, user) {
  await loginThroughForm(page, url, user.username, user.password);
  await page.waitForURL(url + '/');
  await expect(page.locator('#nav')).toBeVisible();
}

// A request context logged in as the user (the administrator when no user is given).
async function apiAs(playwright, server, user) {
  const api = await playwright.request.newContext({ baseURL: server.url });
  const form = user ? { username: user.username, password: user.password } : { username: 'admin', password: ADMIN_PASSWORD };
  expect((await api.post('/login', { form })).ok()).toBe(true);
  return api;
}

async function call(api, path, data) {
  const res = data === undefined ? await api.get(path) : await api.post(path, { data });
  const text = await res.text();
  expect(res.ok(), path + ': ' + text).toBe(true);
  return JSON.parse(text);
}

function addProduct(server, name, price, stock = 20) {
  const barcode = '77' + tag();
  sql(server, `INSERT INTO products (barcode, name, category_id, stock_quantity, purchase_price_pesos, sale_price_pesos)
    VALUES ('${barcode}', '${name}', (SELECT id FROM categories LIMIT 1), ${stock}, 1000, ${price})`);
  return Number(sql(server, `SELECT id FROM products WHERE barcode = '${barcode}'`));
}

function stockOf(server, productId) {
  return Number(sql(server, `SELECT stock_quantity FROM products WHERE id = ${productId}`));
}

async function newCustomer(playwright, server, name, limit = 1000000) {
  const api = await apiAs(playwright, server);
  try {
    return await call(api, '/api/customers', { name, credit_limit: limit });
  } finally {
    await api.dispose();
  }
}

// A seller with a shift open today, selling through the API.
async function sellerWithShift(playwright, server, permissions = ['sales', 'sales_cancel']) {
  const user = await newUser(playwright, server, 'cajero', permissions);
  const api = await apiAs(playwright, server, user);
  await call(api, '/api/accounting/open', { opening_cash: 50000 });
  return {
    user,
    api,
    sell: async (items, payments, customerId = null) => {
      const sale = await call(api, '/api/sales', {
        ticket_id: 1, customer_id: customerId,
        items: items.map(([productId, quantity]) => ({ product_id: productId, quantity })),
        payments: payments.map(([method, amount]) => ({ method, amount })) });
      return sale.sale_id;
    },
    cancel: (saleId, items = [], refundMethod) => call(api, '/api/sales/cancel',
      { sale_id: saleId, items, ...(refundMethod ? { refund_method: refundMethod } : {}) }),
  };
}

async function closeAlert(page, text) {
  const box = page.locator('.alert-overlay [role]').filter({ hasText: text });
  await expect(box).toBeVisible();
  await box.click();
  await expect(box).toBeHidden();
}

// The requests of the page to paths that start with the prefix and are not GETs.
function watchWrites(page, prefix) {
  const seen = [];
  page.on('request', (req) => {
    if (req.method() !== 'GET' && new URL(req.url()).pathname.startsWith(prefix)) seen.push(req.url());
  });
  return seen;
}

module.exports = {
  tag, newUser, login, apiAs, call, addProduct, stockOf, newCustomer, sellerWithShift, closeAlert, watchWrites,
};
