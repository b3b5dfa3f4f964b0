// The sales screen in Debian's Chromium, driven by Playwright, against a running Mercavo with a
// large catalogue (bench/counter_load.sh starts it): scan -> line shown and keystroke -> search list
// shown, measured inside the page from the key event to the DOM change, on the counter PC
// (1366x768) and on a phone-sized page with the CPU throttled 4x. Scans come as a reader sends
// them (the digits and Enter at once), mostly back to back and sometimes after a pause long enough
// for the list reload that follows reservations, which must delay neither the line nor the next
// scan. Also the periodic refresh (reservations renewed, lists revalidated) when nothing changed.
//   Usage: node bench/counter_browser.js BASE_URL USER PASSWORD
const { chromium } = require('@playwright/test');

const [base, username, password] = process.argv.slice(2);
const SCANS = 120;
const KEYSTROKES = 60;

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
  await page.evaluate(async () => {
    try {
      await api('/api/accounting/open', { body: { opening_cash: 100000 } });
    } catch (_) { /* already open */ }
    await loadCashStatus();
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: throttle });

  // The latency probe: Enter (or a key in the search) starts a clock, the DOM change stops it.
  await page.evaluate(() => {
    window.benchScans = [];
    window.benchPending = [];
    const field = document.getElementById('barcodeInput');
    field.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter') return;
      const code = field.value.trim();
      const p = sales.byBarcode.get(code);
      if (p) window.benchPending.push({ id: p.id, t0: performance.now() });
    }, true);
    new MutationObserver(() => {
      const t = performance.now();
      while (window.benchPending.length) {
        const next = window.benchPending[0];
        if (!document.querySelector('#cartBody tr[data-product-id="' + next.id + '"]')) break;
        window.benchScans.push(t - next.t0);
        window.benchPending.shift();
      }
    }).observe(document.getElementById('cartBody'), { childList: true, subtree: true });

    window.benchKeys = [];
    const search = document.getElementById('productSearch');
    let t0 = 0;
    search.addEventListener('keydown', () => { t0 = performance.now(); }, true);
    new MutationObserver(() => { if (t0) { window.benchKeys.push(performance.now() - t0); t0 = 0; } })
      .observe(document.getElementById('searchResults'), { childList: true, subtree: true, attributes: true });
  });

  const codes = await page.evaluate((n) => {
    const pool = products.filter((p) => p.active && p.stock >= 5 && /^\d+$/.test(p.barcode));
    const out = [];
    for (let i = 0; i < n; i++) out.push(pool[Math.floor(Math.random() * pool.length)].barcode);
    return [...new Set(out)];
  }, SCANS);

  await page.locator('#barcodeInput').focus();
  for (let i = 0; i < codes.length; i++) {
    if (i > 0 && i % 30 === 0) {
      // A long ticket is charged off screen and a new one begun, as at the counter.
      await page.evaluate(() => newTicket());
    }
    await page.keyboard.insertText(codes[i]);
    await page.keyboard.press('Enter');
    const pause = i % 10 === 9 ? 1600 + Math.random() * 800 : Math.random() * 120;
    await page.waitForTimeout(pause);
  }
  await page.waitForFunction(() => window.benchPending.length === 0, null, { timeout: 30000 });
  const scans = await page.evaluate(() => window.benchScans);

  const names = await page.evaluate(() => {
    const pool = products.filter((p) => p.active);
    return Array.from({ length: 12 }, () => pool[Math.floor(Math.random() * pool.length)].name.slice(0, 5).toLowerCase());
  });
  const search = page.locator('#productSearch');
  for (const name of names) {
    await search.fill('');
    await search.focus();
    for (const ch of name) {
      await page.keyboard.type(ch);
      await page.waitForTimeout(80);
    }
  }
  const keys = await page.evaluate(() => window.benchKeys);

  // The periodic refresh with nothing changed: reservations renewed, both lists answered 304.
  await page.waitForTimeout(2000);
  const refresh = [];
  for (let i = 0; i < 5; i++) {
    refresh.push(await page.evaluate(async () => {
      const t0 = performance.now();
      await refreshLiveData();
      return performance.now() - t0;
    }));
  }
  await page.evaluate(() => api('/api/cart/clear', { body: { ticket_id: 0 } }));
  console.log(`${label}`);
  console.log(`  scan -> line shown        ${summary(scans)}`);
  console.log(`  keystroke -> list shown   ${summary(keys.slice(0, KEYSTROKES))}`);
  console.log(`  refresh, nothing changed  ${summary(refresh)}`);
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
