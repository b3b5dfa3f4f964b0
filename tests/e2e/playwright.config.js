// Browser tests of the client: Debian's chromium driving the real Mercavo server.
// Run by CTest (tests/CMakeLists.txt), which sets MERCAVO_BINARY and MERCAVO_E2E_OUT.
const { defineConfig } = require('@playwright/test');
const path = require('node:path');

const out = process.env.MERCAVO_E2E_OUT || path.join(__dirname, '..', '..', 'build', 'e2e');

module.exports = defineConfig({
  testDir: __dirname,
  testMatch: '*.test.js',
  outputDir: path.join(out, 'results'),
  // The machine is small and the suite shares one server per worker.
  workers: 1,
  fullyParallel: false,
  retries: 0,
  timeout: 60000,
  expect: { timeout: 10000 },
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    launchOptions: { executablePath: process.env.MERCAVO_CHROMIUM || '/usr/bin/chromium' },
    viewport: { width: 1280, height: 800 },
    locale: 'es-CO',
    trace: 'off',
    screenshot: 'only-on-failure',
  },
});
