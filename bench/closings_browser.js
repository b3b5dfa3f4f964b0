// The six report panels of "Cuadre de caja" in Debian's Chromium, driven by Playwright, against a
// running Mercavo on a large database (bench/closings_browser.sh starts it). Each panel's date
// fields are set to the range, then its menu card is clicked; measured inside the page from the
// click to the frame after the panel's table changed, five times per panel on the counter PC
// (1366x768), once the start-up lists are loaded. Apart: the server's answer (the request's resource
// timing) and the page's drawing of the answer (the panel's render function, layout included).
//   Usage: node bench/closings_browser.js BASE_URL USER PASSWORD FROM TO
const { chromium } = require('@playwright/test');

const [base, username, password, from, to] = process.argv.slice(2);
const RUNS = 5;

// The busiest day of the range stands for "the sales of a date".
const PANELS = [
  { key: 'historial', box: 'closingsTable', fields: { closingsFrom: from, closingsTo: to }, api: '/api/accounting/closings', draw: 'loadClosings' },
  { key: 'ventas', box: 'salesDateBody', fields: { salesDateDay: 'DAY' }, api: '/api/accounting/sales', draw: 'renderSalesDate' },
  { key: 'periodo', box: 'periodBody', fields: { periodFrom: from, periodTo: to }, api: '/api/accounting/period', draw: 'renderPeriodReport' },
  { key: 'productos', box: 'productsBody', fields: { productsFrom: from, productsTo: to }, api: '/api/accounting/products', draw: 'renderBreakdown' },
  { key: 'categorias', box: 'categoriesBody', fields: { categoriesFrom: from, categoriesTo: to }, api: '/api/accounting/categories', draw: 'renderBreakdown' },
  { key: 'descuadres', box: 'discrepancyBody', fields: { discrepancyFrom: from, discrepancyTo: to }, api: '/api/accounting/discrepancies', draw: 'renderDiscrepancies' },
];

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

(async () => {
  const browser = await chromium.launch({ executablePath: process.env.MERCAVO_CHROMIUM || '/usr/bin/chromium' });
  try {
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    const page = await context.newPage();
    await page.goto(base + '/login');
    await page.locator('#username').selectOption(username);
    await page.locator('#password').fill(password);
    await page.getByRole('button', { name: 'Ingresar' }).click();
    await page.waitForURL(base + '/');
    // The start loads the shared lists (20,000 products); measured apart, the panels come after.
    const loadStart = Date.now();
    await page.waitForFunction(() => typeof products !== 'undefined' && products.length > 0, null, { timeout: 300000 });
    console.log(`start-up lists loaded after login in ${Date.now() - loadStart} ms`);
    await page.locator('#nav .nav-btn[data-view="accounting"]').click();
    // The busiest day of the range, from the period report's own list.
    const day = await page.evaluate(async ([f, t]) => {
      const data = await api('/api/accounting/period?from=' + f + '&to=' + t);
      const count = {};
      for (const s of data.sales) count[s.created_at.slice(0, 10)] = (count[s.created_at.slice(0, 10)] || 0) + 1;
      return Object.entries(count).sort((a, b) => b[1] - a[1])[0][0];
    }, [from, to]);

    // Draw timing: every render function of the panels, layout included.
    await page.evaluate(() => {
      window.benchDraw = [];
      for (const name of ['renderSalesDate', 'renderPeriodReport', 'renderBreakdown', 'renderDiscrepancies', 'closingsTableHtml']) {
        const fn = window[name];
        window[name] = function timed(...args) {
          const t = performance.now();
          const out = fn.apply(this, args);
          void document.body.offsetHeight;
          window.benchDraw.push(performance.now() - t);
          return out;
        };
      }
    });

    console.log(`range ${from} .. ${to} (sales of a date: ${day}); median of ${RUNS} (max)`);
    console.log('panel        rows    click -> drawn      server answer     page drawing');
    for (const panel of PANELS) {
      const totals = [];
      const server = [];
      const draws = [];
      let rows = 0;
      for (let run = 0; run < RUNS; run++) {
        await page.evaluate(({ fields, day: d }) => {
          for (const [id, value] of Object.entries(fields)) document.getElementById(id).value = value === 'DAY' ? d : value;
        }, { fields: panel.fields, day });
        await page.evaluate((box) => {
          performance.clearResourceTimings();
          window.benchDraw = [];
          window.benchDone = new Promise((resolve) => {
            const target = document.getElementById(box);
            const obs = new MutationObserver(() => {
              obs.disconnect();
              requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
            });
            obs.observe(target, { childList: true, subtree: true });
          });
          window.benchStart = 0;
          document.getElementById('accMenu').addEventListener('click', () => { window.benchStart = performance.now(); }, { capture: true, once: true });
        }, panel.box);
        await page.locator(`#accMenu [data-panel="${panel.key}"]`).click();
        const result = await page.evaluate(async ({ api: path, box }) => {
          const end = await window.benchDone;
          const entry = performance.getEntriesByType('resource').filter((e) => e.name.includes(path + '?')).pop();
          return {
            total: end - window.benchStart,
            server: entry ? entry.responseEnd - entry.startTime : 0,
            draw: window.benchDraw.reduce((a, b) => a + b, 0),
            rows: document.getElementById(box).querySelectorAll('tbody tr').length,
          };
        }, { api: panel.api, box: panel.box });
        totals.push(result.total);
        server.push(result.server);
        draws.push(result.draw);
        rows = result.rows;
      }
      const fmt = (v) => `${median(v).toFixed(0).padStart(5)} ms (${Math.max(...v).toFixed(0)})`;
      console.log(`${panel.key.padEnd(11)} ${String(rows).padStart(6)}   ${fmt(totals).padEnd(18)} ${fmt(server).padEnd(17)} ${fmt(draws)}`);
    }
    await context.close();
  } finally {
    await browser.close();
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
