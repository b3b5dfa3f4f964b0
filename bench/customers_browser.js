// The customers screen in Debian's Chromium, driven by Playwright, against a running Mercavo with
// 2,000 customers and one statement of 10,000 movements (bench/customers_browser.sh starts it).
// Measured inside the page on the counter PC (1366x768), from the user's action to the table drawn:
// choosing the customer, a payment on account (request, list reload and statement), and a
// keystroke in the list's search.
//   Usage: node bench/customers_browser.js BASE_URL USER PASSWORD
const { chromium } = require('@playwright/test');

const [base, username, password] = process.argv.slice(2);
const ROUNDS = 10;

function pct(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}

function summary(values) {
  return `p50 ${pct(values, 50).toFixed(1)} ms  p95 ${pct(values, 95).toFixed(1)} ms  max ${Math.max(...values).toFixed(1)} ms  (n=${values.length})`;
}

async function run(browser, label, viewport) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  await page.goto(base + '/login');
  await page.locator('#username').selectOption(username);
  await page.locator('#password').fill(password);
  await page.getByRole('button', { name: 'Ingresar' }).click();
  await page.waitForURL(base + '/');
  await page.waitForFunction(() => typeof customers !== 'undefined' && customers.length > 2000, null, { timeout: 60000 });
  await page.evaluate(async () => {
    try {
      await api('/api/accounting/open', { body: { opening_cash: 100000 } });
    } catch (_) { /* already open */ }
    await loadCashStatus();
    goView('customers');
  });
  const target = await page.evaluate(() => customers.find((c) => c.document === 'DX').id);

  // Choosing the customer: the change event starts the clock, the statement's last row stops it.
  await page.locator('#custMenu [data-panel="abonos"]').click();
  const statement = [];
  for (let i = 0; i < ROUNDS; i++) {
    await page.locator('#paymentCustomer').selectOption('');
    statement.push(await page.evaluate((id) => new Promise((resolve) => {
      const body = document.getElementById('statementRows');
      const t0 = performance.now();
      const seen = new MutationObserver(() => {
        if (body.rows.length >= 10000) {
          seen.disconnect();
          resolve(performance.now() - t0);
        }
      });
      body.innerHTML = '';
      seen.observe(body, { childList: true });
      const select = document.getElementById('paymentCustomer');
      select.value = String(id);
      select.dispatchEvent(new Event('change'));
    }), target));
  }

  // A payment of 1,000 on that customer: from the click to the statement redrawn with one row more.
  const payment = [];
  for (let i = 0; i < ROUNDS; i++) {
    await page.locator('#paymentCash').fill('1000');
    payment.push(await page.evaluate(() => new Promise((resolve) => {
      const body = document.getElementById('statementRows');
      const before = body.rows.length;
      const t0 = performance.now();
      const seen = new MutationObserver(() => {
        if (body.rows.length > before) {
          seen.disconnect();
          resolve(performance.now() - t0);
        }
      });
      seen.observe(body, { childList: true });
      document.getElementById('paymentSubmit').click();
    })));
  }

  // The list's search: one keystroke, the rows redrawn.
  await page.locator('#custMenu [data-panel="lista"]').click();
  const search = [];
  for (let i = 0; i < ROUNDS * 3; i++) {
    const text = ['cliente 1', 'd19', '3000001', 'CLIENTE'][i % 4];
    search.push(await page.evaluate((value) => new Promise((resolve) => {
      const field = document.getElementById('customerFilter');
      const body = document.getElementById('customerRows');
      const t0 = performance.now();
      const seen = new MutationObserver(() => {
        seen.disconnect();
        resolve(performance.now() - t0);
      });
      seen.observe(body, { childList: true });
      field.value = value;
      field.dispatchEvent(new Event('input'));
    }), text));
  }
  console.log(`${label}`);
  console.log(`  statement of 10,000 rows drawn   ${summary(statement)}`);
  console.log(`  payment -> statement redrawn     ${summary(payment)}`);
  console.log(`  list search keystroke (2,001)    ${summary(search)}`);
  await context.close();
}

(async () => {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium' });
  try {
    await run(browser, 'counter PC 1366x768', { width: 1366, height: 768 });
  } finally {
    await browser.close();
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
