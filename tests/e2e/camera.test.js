// The camera reader end to end: Chromium's fake camera plays a video frame, made here, showing an
// EAN-13 bar code; the page's reader must decode it into the field and the after-function.
const { chromium } = require('@playwright/test');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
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

// A grey picture of the code (none: a blank page): black bars on white, quiet zones around.
function barcodePicture(code, width = 640, height = 480) {
  const module = 4;
  const bits = code ? ean13Modules(code) : '';
  const left = Math.floor((width - bits.length * module) / 2);
  const luma = Buffer.alloc(width * height, 235);
  for (let y = 90; y < 390; y++) {
    for (let i = 0; i < bits.length; i++) {
      if (bits[i] === '1') luma.fill(16, y * width + left + i * module, y * width + left + (i + 1) * module);
    }
  }
  return { width, height, luma };
}

// A Y4M file (4:2:0, grey) of a few identical frames of the picture.
function writeBarcodeVideo(file, code) {
  const { width, height, luma } = barcodePicture(code);
  const chroma = Buffer.alloc((width / 2) * (height / 2) * 2, 128);
  const frame = Buffer.concat([Buffer.from('FRAME\n'), luma, chroma]);
  const header = Buffer.from(`YUV4MPEG2 W${width} H${height} F30:1 Ip A1:1 C420jpeg\n`);
  fs.writeFileSync(file, Buffer.concat([header, frame, frame, frame]));
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// The same picture as a grey PNG, as a phone's camera app would hand it over.
function barcodePng(code) {
  const { width, height, luma } = barcodePicture(code);
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bit depth; colour type 0 (grey), default compression, filter and interlace
  const rows = [];
  for (let y = 0; y < height; y++) rows.push(Buffer.from([0]), luma.subarray(y * width, (y + 1) * width));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

async function addScanField(page) {
  await page.evaluate(() => {
    window.scanReads = [];
    window.afterScanForTest = (code) => window.scanReads.push(code);
    document.getElementById('pos').insertAdjacentHTML('beforeend',
      '<input id="testBarcode" class="barcode-input">' +
      '<button type="button" class="btn btn-scan" data-scan-target="testBarcode" data-scan-after="afterScanForTest">Camara</button>');
  });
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
    await page.getByRole('dialog', { name: 'Apertura de caja' }).getByRole('button', { name: 'Cancelar' }).click();

    // A field and a scan button as the sales screen lays them out.
    await addScanField(page);
    await page.locator('.btn-scan[data-scan-target="testBarcode"]').click();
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

test('a phone without a camera says so and reads the code from a photo', async ({ browser, server }) => {
  const twelve = '750100200300';
  const code = twelve + ean13CheckDigit(twelve);
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 },
    isMobile: true,
    hasTouch: true,
    userAgent: 'Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36',
  });
  // A phone with no camera at all, whatever the machine running the test has.
  await context.addInitScript(() => {
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('sin camara', 'NotFoundError'));
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await loginThroughForm(page, server.url, 'cajera', 'clave-cajera-1');
  await page.waitForURL(server.url + '/');
  await page.getByRole('dialog', { name: 'Apertura de caja' }).getByRole('button', { name: 'Cancelar' }).click();
  await addScanField(page);

  // The camera fails: its message, then the photo picker.
  const chooser = page.waitForEvent('filechooser');
  await page.locator('.btn-scan[data-scan-target="testBarcode"]').click();
  await expect(page.getByRole('alert')).toHaveText('No se encontro camara en este dispositivo.');
  await (await chooser).setFiles({ name: 'foto.png', mimeType: 'image/png', buffer: barcodePng(code) });
  await expect(page.locator('#testBarcode')).toHaveValue(code);
  expect(await page.evaluate(() => window.scanReads)).toEqual([code]);
  await expect(page.locator('#toast')).toContainText('Codigo leido: ' + code);

  // A photo without a code.
  await page.getByRole('alert').click();
  const second = page.waitForEvent('filechooser');
  await page.locator('.btn-scan[data-scan-target="testBarcode"]').click();
  await page.getByRole('alert').click();
  await (await second).setFiles({ name: 'blanco.png', mimeType: 'image/png', buffer: barcodePng(null) });
  await expect(page.getByRole('alert')).toHaveText('No se detecto codigo en la foto. Intenta de nuevo.');
  expect(errors).toEqual([]);
  await context.close();
});
