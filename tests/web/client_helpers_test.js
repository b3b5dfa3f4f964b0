// Runs the joined client script in a bare context (no page) and checks the helpers every screen
// relies on. Usage: node client_helpers_test.js path/to/app.js
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const vm = require('node:vm');

const source = fs.readFileSync(process.argv[2], 'utf8');
// Just enough of a browser for the script to load; "loading" keeps init() waiting for a page.
const context = vm.createContext({
  document: { readyState: 'loading', addEventListener() {} },
  window: {},
  navigator: {},
});
vm.runInContext(source, context, { filename: 'app.js' });
const run = (code) => vm.runInContext(code, context);

// Money: peso sign, dots between thousands, no decimals.
assert.equal(run('money(1234567)'), '$1.234.567');
assert.equal(run('money(999)'), '$999');
assert.equal(run('money(1000)'), '$1.000');
assert.equal(run('money(undefined)'), '$0');
assert.equal(run('money(null)'), '$0');
assert.equal(run('money(2500.5)'), '$2.501');
assert.equal(run('money(-2500.5)'), '-$2.501');
assert.equal(run('money("15000")'), '$15.000');

// Dates from the server.
assert.equal(run('fmtDateTime("2024-05-01 22:05:00")'), '01/05/2024 22:05');
assert.equal(run('fmtDateTime("2024-05-01")'), '01/05/2024');
assert.equal(run('fmtDateTime("")'), '—');
assert.equal(run('fmtDateTime("sin fecha")'), 'sin fecha');
assert.match(run('todayStr()'), /^\d{4}-\d{2}-\d{2}$/);
assert.match(run('monthStartStr()'), /^\d{4}-\d{2}-01$/);

// Escaping before markup.
assert.equal(run(`esc('<a href="x">&\\'')`), '&lt;a href=&quot;x&quot;&gt;&amp;&#39;');
assert.equal(run('esc(null)'), '');

// Permissions: seeing expected amounts alone opens the cash view but none of its reports.
run('perms = ["dashboard_expected"]');
assert.equal(run('canAny(VIEW_PERMS.accounting)'), true);
assert.equal(run('canAnyDashboard()'), false);
assert.equal(run('canSeeExpected()'), true);
run('perms = ["dashboard_period"]');
assert.equal(run('canAccPanel("periodo")'), true);
assert.equal(run('canAccPanel("hoy")'), false);
assert.equal(run('canAccPanel("otro")'), true);
run('perms = ["dashboard"]');
assert.equal(run('Object.keys(DASHBOARD_PANEL_PERMS).every(canAccPanel)'), true);
assert.equal(run('canSeeExpected()'), false);
run('perms = ["inventory_reports"]');
assert.equal(run('VIEW_ORDER.filter(viewAllowed).join()'), 'inventory,help');
run('helpEnabled = false');
assert.equal(run('VIEW_ORDER.filter(viewAllowed).join()'), 'inventory');

console.log('client helpers: ok');
