// The inventory catalogue in Debian's Chromium, driven by Playwright, against a running Mercavo with
// 20,000 products (bench/inventory_browser.sh starts it). Each keystroke in the search field and
// each change of the quantity, category and state filters filters the whole catalogue and redraws
// the table; measured inside the page from the event to the next frame after the table changed, on
// the counter PC (1366x768) and on a phone-sized page with the CPU throttled 4x. On a shared machine
// the frame times follow its load; the page's own work per redraw is reported apart.
//   Usage: node bench/inventory_browser.js BASE_URL USER PASSWORD
const { chromium } = require('@playwright/test');

const [base, username, password] = process.argv.slice(2);

function pct(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}

function summary(values) {
  return `p50 ${pct(values, 50).toFixed(1)} ms  p95 ${pct(values, 95).toFixed(1)} ms  max ${Math.max(...values).toFixed(1)} ms  (n=${values.length})`;
}

async function run(browser, label, viewport, throttle) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  await page.goto(base + '/login');
  await page.locator('#username').selectOption(username);
  await page.locator('#password').fill(password);
  await page.getByRole('button', { name: 'Ingresar' }).click();
  await page.waitForURL(base + '/');
  await page.waitForFunction(() => typeof products !== 'undefined' && products.length >= 20000, null, { timeout: 60000 });
  await page.evaluate(() => { goView('inventory'); openInvPanel('catalogo'); });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: throttle });

  // The probe: a key or change event starts the clock; the frame after the table's change stops it.
  // Apart, the page's own work per redraw: filtering, the new rows and their layout.
  await page.evaluate(() => {
    window.benchWork = [];
    const draw = window.renderCatalog;
    window.renderCatalog = () => {
      const t = performance.now();
      draw();
      void document.getElementById('invTableBody').offsetHeight;
      window.benchWork.push(performance.now() - t);
    };
    window.benchTimes = [];
    let t0 = 0;
    const start = () => { t0 = performance.now(); };
    document.getElementById('invSearch').addEventListener('keydown', start, true);
    document.getElementById('invQty').addEventListener('keydown', start, true);
    for (const id of ['invCategory', 'invState', 'invQtyMode']) document.getElementById(id).addEventListener('change', start, true);
    new MutationObserver(() => {
      if (!t0) return;
      const began = t0;
      t0 = 0;
      requestAnimationFrame(() => setTimeout(() => window.benchTimes.push(performance.now() - began), 0));
    }).observe(document.getElementById('invTableBody'), { childList: true });
  });

  const names = await page.evaluate(() => Array.from({ length: 10 }, () => {
    const p = products[Math.floor(Math.random() * products.length)];
    return p.name.toLowerCase();
  }));
  const search = page.locator('#invSearch');
  for (const name of names) {
    await search.fill('');
    await search.focus();
    for (const ch of name) {
      await page.keyboard.type(ch);
      await page.waitForTimeout(60);
    }
  }
  await search.fill('');
  await page.waitForTimeout(200);
  const keys = await page.evaluate(() => window.benchTimes.splice(0));
  const keyWork = await page.evaluate(() => window.benchWork.splice(0));

  const categories = await page.evaluate(() => categories.map((c) => String(c.id)));
  for (let i = 0; i < 10; i++) {
    await page.locator('#invCategory').selectOption(categories[i % categories.length]);
    await page.locator('#invQtyMode').selectOption(['lt', 'gt', 'exact'][i % 3]);
    await page.locator('#invQty').focus();
    await page.keyboard.press('Control+A');
    await page.keyboard.type(String(10 + i * 7));
    await page.locator('#invState').selectOption(['active', 'inactive', ''][i % 3]);
    await page.waitForTimeout(60);
  }
  await page.waitForTimeout(200);
  const filters = await page.evaluate(() => window.benchTimes.splice(0));
  const filterWork = await page.evaluate(() => window.benchWork.splice(0));

  console.log(label);
  console.log(`  keystroke in the search -> table redrawn   ${summary(keys)}`);
  console.log(`    of which filtering, rows and layout      ${summary(keyWork)}`);
  console.log(`  filter changed -> table redrawn            ${summary(filters)}`);
  console.log(`    of which filtering, rows and layout      ${summary(filterWork)}`);
  await context.close();
}

(async () => {
  const browser = await chromium.launch({ executablePath: process.env.MERCAVO_CHROMIUM || '/usr/bin/chromium' });
  try {
    await run(browser, 'counter PC (1366x768, no throttling)', { width: 1366, height: 768 }, 1);
    await run(browser, 'phone (390x844, CPU throttled 4x)', { width: 390, height: 844 }, 4);
  } finally {
    await browser.close();
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
