// The camera reader end to end: Chromium's fake camera plays a video frame, made here, showing an
// EAN-13 bar code; the page's reader must decode it into the field and the after-function.
const { chromium } = require('@playwright/test');
const fs = require('node:fs');
const path = require('node:path');
const { test, expect, loginThroughForm } = require('./fixtures');

const L_CODES = ['0001101', '0011001', '0010011', '0111101', '0100011', '0110001', '0101111', '0111011', '0110111', '0001011'];
const PARITY = ['LLLLLL', 'LLGLGG', 'LLGGLG', 'LLGGGL', 'LGLLGG', 'LGGLLG', 'LGGGLG', 'LGLGLG', 'LGLGGL', 'LGGLGL'];

function ean13CheckDigit(twelve) {
  const sum = [...twelve].reduce((acc, d, i) => acc + Number(d) * (i % 2 ? 3 : 1), 0);
  return String((10 - (sum % 10)) % 10);
}

// The 95 modules of an EAN-13 symbol, '1' for a bar.
function ean13Modules(code) {
  const r = (d) => [...L_CODES[d]].map((b) => (b === '1' ? '0' : '1')).join('');
  const g = (d) => [...r(d)].reverse().join('');
  const digits = [...code].map(Number);
  let bits = '101';
  for (let i = 1; i <= 6; i++) bits += PARITY[digits[0]][i - 1] === 'L' ? L_CODES[digits[i]] : g(digits[i]);
  bits += '01010';
  for (let i = 7; i <= 12; i++) bits += r(digits[i]);
  return bits + '101';
}

// A Y4M file (4:2:0, grey) of a few identical frames: black bars on white, quiet zones around.
function writeBarcodeVideo(file, code) {
  const width = 640;
  const height = 480;
  const module = 4;
  const bits = ean13Modules(code);
  const left = Math.floor((width - bits.length * module) / 2);
  const luma = Buffer.alloc(width * height, 235);
  for (let y = 90; y < 390; y++) {
    for (let i = 0; i < bits.length; i++) {
      if (bits[i] === '1') luma.fill(16, y * width + left + i * module, y * width + left + (i + 1) * module);
    }
  }
  const chroma = Buffer.alloc((width / 2) * (height / 2) * 2, 128);
  const frame = Buffer.concat([Buffer.from('FRAME\n'), luma, chroma]);
  const header = Buffer.from(`YUV4MPEG2 W${width} H${height} F30:1 Ip A1:1 C420jpeg\n`);
  fs.writeFileSync(file, Buffer.concat([header, frame, frame, frame]));
}

test('the camera reader decodes an EAN-13 into the field and runs the after-function', async ({ server }, testInfo) => {
  const twelve = '770123456789';
  const code = twelve + ean13CheckDigit(twelve);
  const video = testInfo.outputPath('ean13.y4m');
  fs.mkdirSync(path.dirname(video), { recursive: true });
  writeBarcodeVideo(video, code);

  const browser = await chromium.launch({
    executablePath: process.env.MERCAVO_CHROMIUM || '/usr/bin/chromium',
    args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--use-file-for-fake-video-capture=' + video],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.grantPermissions(['camera'], { origin: server.url });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    await loginThroughForm(page, server.url, 'cajera', 'clave-cajera-1');
    await page.waitForURL(server.url + '/');

    // A field and a scan button as the sales screen lays them out.
    await page.evaluate(() => {
      window.scanReads = [];
      window.afterScanForTest = (code) => window.scanReads.push(code);
      document.getElementById('pos').insertAdjacentHTML('beforeend',
        '<input id="testBarcode" class="barcode-input">' +
        '<button type="button" class="btn btn-scan" data-scan-target="testBarcode" data-scan-after="afterScanForTest">Camara</button>');
    });
    await page.locator('.btn-scan').click();
    await expect(page.locator('#scanWindow')).toBeVisible();

    await expect.poll(() => page.evaluate(() => window.scanReads), { timeout: 20000 }).toEqual([code]);
    await expect(page.locator('#testBarcode')).toHaveValue(code);
    await expect(page.locator('#scanWindow')).toBeHidden();
    await expect(page.locator('#toast')).toContainText('Codigo leido: ' + code);
    // The camera is released with the window.
    expect(await page.evaluate(() => document.getElementById('scanVideo').srcObject)).toBeNull();
    expect(errors).toEqual([]);
  } finally {
    await browser.close();
  }
});
