// The camera bar-code reader: live video read by ZXing (and by the browser's own detector where
// there is one), a photo as the fallback, and the code written into the field that asked for it.

const SCAN_FORMATS = ['ean_13', 'ean_8', 'code_128', 'code_39', 'upc_a', 'upc_e', 'codabar', 'itf'];
const SCAN_ZXING_FORMATS = ['EAN_13', 'EAN_8', 'CODE_128', 'CODE_39', 'UPC_A', 'UPC_E', 'CODABAR', 'ITF'];
const SCAN_INTERVAL_MS = 300;

// The reading in progress: target field, after-function, camera stream, readers.
let scan = null;

// A code as the field takes it: its digits alone ("770 1234-5" gives "77012345").
function scanDigits(raw) {
  return String(raw ?? '').replace(/\D+/g, '');
}

function cameraErrorMessage(err) {
  switch (err && err.name) {
    case 'NotAllowedError':
    case 'PermissionDeniedError':
    case 'SecurityError':
      return 'Permiso de camara denegado. Permite el acceso cuando el navegador lo solicite.';
    case 'NotFoundError':
    case 'DevicesNotFoundError':
      return 'No se encontro camara en este dispositivo.';
    case 'NotReadableError':
    case 'TrackStartError':
      return 'La camara esta en uso por otra aplicacion.';
    case 'OverconstrainedError':
    case 'ConstraintNotSatisfiedError':
      return 'No se pudo usar la camara trasera. Intenta de nuevo.';
    default:
      return 'No se pudo abrir la camara. Revisa los permisos del navegador.';
  }
}

function hasZXing() {
  return typeof ZXing !== 'undefined' && !!ZXing.BrowserMultiFormatReader;
}

function hasBarcodeDetector() {
  return typeof window.BarcodeDetector === 'function';
}

function newZXingReader() {
  const hints = new Map();
  hints.set(ZXing.DecodeHintType.POSSIBLE_FORMATS, SCAN_ZXING_FORMATS.map((f) => ZXing.BarcodeFormat[f]));
  hints.set(ZXing.DecodeHintType.TRY_HARDER, true);
  return new ZXing.BrowserMultiFormatReader(hints, SCAN_INTERVAL_MS);
}

function setScanStatus(text) {
  const line = document.getElementById('scanStatus');
  if (line) line.textContent = text;
}

// Opens the reader for a field (its id) and, after a read, runs the global function named.
async function openBarcodeScan(fieldId, afterName) {
  if (isMobileDevice() && !window.isSecureContext && mobileHttpsUrl) {
    if (window.confirm('Para usar la camara abre el enlace seguro del POS:\n' + mobileHttpsUrl + '\n¿Ir ahora?')) {
      window.location.href = mobileHttpsUrl;
    }
    return;
  }
  stopScan();
  scan = { fieldId, afterName, stream: null, reader: null, frame: 0, done: false };
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    openScanPhoto();
    return;
  }
  const current = scan;
  openWindow('scanWindow');
  setScanStatus('Solicitando permiso de camara...');
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      video: {
        facingMode: { ideal: 'environment' },
        width: { ideal: 1280 },
        height: { ideal: 720 },
        frameRate: { ideal: 30 },
      },
      audio: false,
    });
  } catch (err) {
    closeWindow('scanWindow');
    alertError(cameraErrorMessage(err));
    if (isMobileDevice()) openScanPhoto();
    return;
  }
  if (scan !== current || current.done) {
    stream.getTracks().forEach((t) => t.stop());
    return;
  }
  current.stream = stream;
  const video = document.getElementById('scanVideo');
  video.srcObject = stream;
  video.play().catch(() => {});
  startLiveReaders(current, video);
}

function startLiveReaders(current, video) {
  const zxing = hasZXing();
  if (zxing) {
    current.reader = newZXingReader();
    current.reader.decodeFromStream(current.stream, video, (result) => {
      if (result) acceptScan(result.getText());
    }).catch(() => {});
    setScanStatus('Enfoca el codigo de barras. Modo compatible para PC activo.');
  }
  if (hasBarcodeDetector()) {
    const detector = new window.BarcodeDetector({ formats: SCAN_FORMATS });
    const onFrame = async () => {
      if (scan !== current || current.done) return;
      try {
        if (video.readyState >= 2) {
          const codes = await detector.detect(video);
          if (codes.length) acceptScan(codes[0].rawValue);
        }
      } catch (_) {
        // A frame the detector cannot take; the next one may do.
      }
      current.frame = requestAnimationFrame(onFrame);
    };
    current.frame = requestAnimationFrame(onFrame);
    if (!zxing) setScanStatus('Enfoca el codigo de barras...');
  }
  if (!zxing && !hasBarcodeDetector()) {
    setScanStatus('Camara activa. Si no lee automatico, usa "Tomar foto" o escribe el codigo.');
  }
}

// The first code read wins; a read without digits is ignored and the camera keeps looking.
function acceptScan(raw) {
  if (!scan || scan.done) return;
  const code = scanDigits(raw);
  if (!code) return;
  const current = scan;
  current.done = true;
  closeWindow('scanWindow');
  deliverScan(current, code, 'Codigo leido: ');
}

function deliverScan(current, code, label) {
  const field = current.fieldId ? document.getElementById(current.fieldId) : null;
  if (field) {
    field.value = code;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }
  toast(label + code);
  const after = current.afterName && window[current.afterName];
  if (typeof after === 'function') after(code);
}

// Stops the camera and the readers; the window's close hook, so Cancel, × and Escape all do it.
function stopScan() {
  if (!scan) return;
  if (scan.reader) scan.reader.reset();
  if (scan.frame) cancelAnimationFrame(scan.frame);
  if (scan.stream) scan.stream.getTracks().forEach((t) => t.stop());
  scan.reader = null;
  scan.stream = null;
  scan.frame = 0;
  const video = document.getElementById('scanVideo');
  if (video) video.srcObject = null;
}
WINDOW_CLOSE_HOOKS.scanWindow = stopScan;

function openScanPhoto() {
  const input = document.getElementById('scanPhotoInput');
  if (!input) return;
  input.value = '';
  input.click();
}

async function readScanPhoto(file) {
  const current = scan || { fieldId: '', afterName: '' };
  closeWindow('scanWindow');
  if (!file) return;
  let raw = '';
  if (hasBarcodeDetector()) {
    try {
      const bitmap = await createImageBitmap(file);
      const codes = await new window.BarcodeDetector({ formats: SCAN_FORMATS }).detect(bitmap);
      raw = codes.length ? codes[0].rawValue : '';
    } catch (err) {
      alertError('No se pudo leer la foto: ' + (err && err.message ? err.message : String(err)));
      return;
    }
  } else if (hasZXing()) {
    const url = URL.createObjectURL(file);
    try {
      raw = (await newZXingReader().decodeFromImageUrl(url)).getText();
    } catch (_) {
      raw = '';  // ZXing reports "nothing found" as an error
    } finally {
      URL.revokeObjectURL(url);
    }
  } else {
    alertError('Escribe el codigo manualmente en el campo.');
    return;
  }
  if (!raw) {
    alertError('No se detecto codigo en la foto. Intenta de nuevo.');
    return;
  }
  const code = scanDigits(raw);
  if (!code) {
    alertError('El codigo leido no es numerico.');
    return;
  }
  deliverScan(current, code, current.fieldId && document.getElementById(current.fieldId) ? 'Codigo leido: ' : 'Codigo detectado: ');
}

function bindScanner() {
  // Any button with the class btn-scan opens the reader for the field it names.
  document.addEventListener('click', (ev) => {
    const button = ev.target.closest('.btn-scan[data-scan-target]');
    if (!button) return;
    ev.preventDefault();
    openBarcodeScan(button.dataset.scanTarget, button.dataset.scanAfter || '');
  });
  const photoButton = document.getElementById('scanPhotoBtn');
  if (photoButton) photoButton.addEventListener('click', openScanPhoto);
  const input = document.getElementById('scanPhotoInput');
  if (input) input.addEventListener('change', () => readScanPhoto(input.files && input.files[0]));
}
