// The printer panel ("Impresora y cajon") and the receipt design panel ("Diseno del ticket") of the
// settings view, with the live receipt preview. The printer itself hangs off the counter PC: every
// test goes through the server, which talks to the printer.

const printerPanel = {
  options: null,      // the /api/printer/options answer, loaded once
  filled: false,      // the form holds the settings (what "on screen" means for a test)
};

const ticketDesign = {
  filled: false,
  previewTimer: 0,    // the pending redraw; a newer change replaces it
  previewSerial: 0,   // answers of older redraws are dropped
};

const PREVIEW_DELAY_MS = 200;
const FALLBACK_PRINTER_OPTIONS = { printers: [], presets: [], baud_rates: [9600, 19200, 38400, 57600, 115200] };

// ---- Printer ----

async function loadPrinterOptions(force) {
  if (printerPanel.options && !force) return printerPanel.options;
  try {
    printerPanel.options = await api('/api/printer/options');
  } catch (_) {
    printerPanel.options = FALLBACK_PRINTER_OPTIONS;
  }
  return printerPanel.options;
}

function presetOptionText(p) {
  return p.label + (p.hex ? ' [' + p.hex + ']' : '');
}

// The detected printers; a stored one that is not connected stays first, marked, and chosen.
function printerNameOptions(detected, chosen) {
  const names = (detected || []).filter(Boolean);
  const rows = names.map((n) => ({ value: n, text: n }));
  if (chosen && !names.includes(chosen)) rows.unshift({ value: chosen, text: chosen + ' (no detectada)' });
  if (!rows.length) rows.push({ value: '', text: 'No se detectaron impresoras' });
  return rows;
}

function fillPrinterNames(chosen) {
  const select = document.getElementById('cfgPrinterName');
  select.innerHTML = printerNameOptions(printerPanel.options.printers, chosen)
    .map((r) => '<option value="' + esc(r.value) + '">' + esc(r.text) + '</option>').join('');
  select.value = chosen && select.querySelector('option[value="' + CSS.escape(chosen) + '"]') ? chosen : select.options[0].value;
}

function fillPrinterLists() {
  const opts = printerPanel.options;
  document.getElementById('cfgPrinterBaud').innerHTML = (opts.baud_rates || [])
    .map((b) => '<option value="' + esc(b) + '">' + esc(b) + '</option>').join('');
  document.getElementById('cfgDrawerCommand').innerHTML = (opts.presets || [])
    .map((p) => '<option value="' + esc(p.id) + '">' + esc(presetOptionText(p)) + '</option>').join('');
}

function fillPrinterForm() {
  const s = configScreen.settings || {};
  document.getElementById('cfgPrinterEnabled').checked = !!s.printer_enabled;
  document.getElementById('cfgPrinterConnection').value = s.printer_connection || 'windows';
  fillPrinterNames(s.printer_name || '');
  document.getElementById('cfgPrinterHost').value = s.printer_host || '';
  document.getElementById('cfgPrinterPort').value = String(s.printer_port || 9100);
  document.getElementById('cfgPrinterSerial').value = s.printer_serial_port || '';
  if (s.printer_serial_baud) document.getElementById('cfgPrinterBaud').value = String(s.printer_serial_baud);
  const drawer = document.getElementById('cfgDrawerCommand');
  drawer.value = s.drawer_command || 'esc_p_m0';
  document.getElementById('cfgDrawerCustom').value = s.drawer_command_custom || '';
  document.getElementById('cfgPrintOnCharge').checked = s.print_ticket_on_charge !== false;
  document.getElementById('cfgDrawerOnCharge').checked = s.open_drawer_on_charge !== false;
  printerPanel.filled = true;
  syncPrinterForm();
}

// Only the chosen connection's fields show; steps 2 and 3 rest while the printer is off.
function syncPrinterForm() {
  const enabled = document.getElementById('cfgPrinterEnabled').checked;
  const conn = document.getElementById('cfgPrinterConnection').value;
  document.querySelectorAll('#cfgPanel-impresora .cfg-conn').forEach((el) => el.classList.toggle('hidden', el.dataset.conn !== conn));
  document.querySelectorAll('#cfgPanel-impresora .cfg-needs-printer').forEach((step) => {
    step.classList.toggle('is-off', !enabled);
    step.querySelectorAll('input, select, button').forEach((el) => { el.disabled = !enabled; });
  });
  document.getElementById('cfgDrawerCustomBox').classList.toggle('hidden', document.getElementById('cfgDrawerCommand').value !== 'custom');
}

async function openPrinterPanel() {
  await loadPrinterOptions(false);
  fillPrinterLists();
  await ensureConfigSettings();
  fillPrinterForm();
}

async function refreshPrinterList() {
  const chosen = document.getElementById('cfgPrinterName').value;
  await loadPrinterOptions(true);
  fillPrinterNames(chosen);
  toast('Lista de impresoras actualizada');
}

function wholeOr(text, fallback) {
  const n = Math.round(Number(String(text).trim()));
  return String(text).trim() !== '' && Number.isFinite(n) ? n : fallback;
}

function printerFormValues() {
  return {
    printer_enabled: document.getElementById('cfgPrinterEnabled').checked,
    printer_connection: document.getElementById('cfgPrinterConnection').value,
    printer_name: document.getElementById('cfgPrinterName').value,
    printer_host: document.getElementById('cfgPrinterHost').value.trim(),
    printer_port: wholeOr(document.getElementById('cfgPrinterPort').value, 9100),
    printer_serial_port: document.getElementById('cfgPrinterSerial').value.trim(),
    printer_serial_baud: wholeOr(document.getElementById('cfgPrinterBaud').value, 9600),
    drawer_command: document.getElementById('cfgDrawerCommand').value,
    drawer_command_custom: document.getElementById('cfgDrawerCustom').value.trim(),
    print_ticket_on_charge: document.getElementById('cfgPrintOnCharge').checked,
    open_drawer_on_charge: document.getElementById('cfgDrawerOnCharge').checked,
  };
}

function mergeConfigSettings(saved) {
  configScreen.settings = { ...(configScreen.settings || {}), ...(saved || {}) };
}

async function savePrinterSettings() {
  let saved;
  try {
    saved = await api('/api/printer/config', { body: { ...(configScreen.settings || {}), ...printerFormValues() } });
  } catch (err) {
    toast(err, false);
    return;
  }
  mergeConfigSettings(saved);
  toast('Configuracion de impresora guardada');
}

// Everything on screen: the stored settings, then the printer form and the design form as typed.
function settingsOnScreen() {
  return {
    ...(configScreen.settings || {}),
    ...(printerPanel.filled ? printerFormValues() : {}),
    ...(ticketDesign.filled ? ticketDesignValues() : {}),
  };
}

// A test print or drawer pulse; the message line shows the wait and is cleared either way.
async function runPrinterTest(action, lineId, doneText) {
  const line = document.getElementById(lineId);
  line.textContent = 'Enviando a la impresora...';
  try {
    await ensureConfigSettings();
    await api('/api/printer/test', { body: { action, settings: settingsOnScreen() } });
    toast(doneText);
  } catch (err) {
    toast(err, false);
  } finally {
    line.textContent = '';
  }
}

// ---- Receipt design ----

function clampFooterLines(n) {
  const v = Number.isFinite(Number(n)) && n !== null && n !== '' ? Math.round(Number(n)) : 5;
  return Math.min(6, Math.max(2, v));
}

function fillTicketDesignForm() {
  const s = configScreen.settings || {};
  document.getElementById('cfgPaperWidth').value = String(s.printer_paper_width === 58 ? 58 : 80);
  document.getElementById('cfgNameSize').value = s.ticket_name_size || 'auto';
  document.getElementById('cfgItemLayout').value = s.ticket_item_layout || 'stacked';
  document.getElementById('cfgFooterLines').value = String(clampFooterLines(s.ticket_footer_lines ?? 5));
  document.getElementById('cfgShowNit').checked = s.ticket_show_nit !== false;
  document.getElementById('cfgShowAddress').checked = s.ticket_show_address !== false;
  document.getElementById('cfgShowPhone').checked = s.ticket_show_phone !== false;
  document.getElementById('cfgShowSeparators').checked = s.ticket_show_separators !== false;
  document.getElementById('cfgShowSaleNumber').checked = s.ticket_show_sale_number !== false;
  document.getElementById('cfgShowCustomer').checked = s.ticket_show_customer === true;
  ticketDesign.filled = true;
  syncFooterLinesLabel();
}

function syncFooterLinesLabel() {
  document.getElementById('cfgFooterLinesLabel').textContent = document.getElementById('cfgFooterLines').value + ' lineas';
}

function ticketDesignValues() {
  return {
    printer_paper_width: Number(document.getElementById('cfgPaperWidth').value) === 58 ? 58 : 80,
    ticket_name_size: document.getElementById('cfgNameSize').value,
    ticket_item_layout: document.getElementById('cfgItemLayout').value,
    ticket_footer_lines: clampFooterLines(document.getElementById('cfgFooterLines').value),
    ticket_show_nit: document.getElementById('cfgShowNit').checked,
    ticket_show_address: document.getElementById('cfgShowAddress').checked,
    ticket_show_phone: document.getElementById('cfgShowPhone').checked,
    ticket_show_separators: document.getElementById('cfgShowSeparators').checked,
    ticket_show_customer: document.getElementById('cfgShowCustomer').checked,
    ticket_show_sale_number: document.getElementById('cfgShowSaleNumber').checked,
  };
}

// The business block for the preview: what is typed, or the stored profile where a field is empty.
function previewBusinessValues() {
  const typed = businessFormValues();
  return {
    business_name: typed.business_name || businessProfile.name,
    business_nit: typed.business_nit || businessProfile.nit,
    business_address: typed.business_address || businessProfile.address,
    business_phone: typed.business_phone || businessProfile.phone,
    business_ticket_messages: typed.business_ticket_messages.length ? typed.business_ticket_messages : businessProfile.ticketMessages,
  };
}

async function openTicketDesignPanel() {
  await ensureConfigSettings();
  fillTicketDesignForm();
  await drawTicketPreview();
}

function scheduleTicketPreview() {
  if (!ticketDesign.filled) return;
  clearTimeout(ticketDesign.previewTimer);
  ticketDesign.previewTimer = setTimeout(() => { drawTicketPreview().catch(() => {}); }, PREVIEW_DELAY_MS);
}

// One preview line as the printer lays it out: dashes across the width; a left and a right part
// with the gap filled (the left cut so that one space remains); other text as it is.
function ticketPreviewLineText(line, width) {
  if (line.dashed) return '-'.repeat(width);
  if (line.left !== undefined || line.right !== undefined) {
    const right = String(line.right ?? '');
    let left = String(line.left ?? '');
    if (left.length + right.length + 1 > width) left = left.slice(0, Math.max(0, width - right.length - 1));
    return left + ' '.repeat(Math.max(1, width - left.length - right.length)) + right;
  }
  return String(line.text ?? '');
}

function ticketPreviewMarkup(preview) {
  const width = Number(preview.chars_per_line) || 48;
  return (preview.lines || []).map((line) => {
    const cls = ['tp-line'];
    if (line.align === 'center') cls.push('tp-center');
    if (line.bold) cls.push('tp-bold');
    if (line.large) cls.push('tp-large');
    return '<div class="' + cls.join(' ') + '">' + (esc(ticketPreviewLineText(line, width)) || '&nbsp;') + '</div>';
  }).join('');
}

async function drawTicketPreview() {
  const serial = ++ticketDesign.previewSerial;
  const box = document.getElementById('cfgPreview');
  let preview = null;
  try {
    preview = await api('/api/printer/preview', { body: { ...settingsOnScreen(), ...previewBusinessValues() } });
  } catch (_) {
    preview = null;
  }
  if (serial !== ticketDesign.previewSerial) return;  // a newer redraw is on its way
  if (!preview || !Array.isArray(preview.lines)) {
    box.textContent = 'Sin vista previa';
    box.style.width = '';
    return;
  }
  box.style.width = ((Number(preview.chars_per_line) || 48) + 4) + 'ch';
  box.innerHTML = ticketPreviewMarkup(preview);
}

async function saveTicketDesign() {
  let saved;
  try {
    await ensureConfigSettings();
    saved = await api('/api/printer/config', { body: { ...configScreen.settings, ...ticketDesignValues() } });
  } catch (err) {
    toast(err, false);
    return;
  }
  mergeConfigSettings(saved);
  toast('Diseno del ticket guardado');
  scheduleTicketPreview();
}

function bindPrinterPanels() {
  const printer = document.getElementById('cfgPanel-impresora');
  printer.addEventListener('change', syncPrinterForm);
  document.getElementById('cfgPrinterPort').addEventListener('input', (ev) => onlyDigits(ev.target));
  document.getElementById('cfgPrinterRefresh').addEventListener('click', () => refreshPrinterList().catch(alertError));
  document.getElementById('cfgPrinterSave').addEventListener('click', savePrinterSettings);
  document.getElementById('cfgDrawerTest').addEventListener('click',
    () => runPrinterTest('drawer', 'cfgPrinterMsg', 'Comando de apertura enviado al cajon'));

  const form = document.getElementById('cfgTicketForm');
  form.addEventListener('input', (ev) => {
    if (ev.target.id === 'cfgFooterLines') syncFooterLinesLabel();
    scheduleTicketPreview();
  });
  form.addEventListener('change', scheduleTicketPreview);
  document.getElementById('cfgTicketSave').addEventListener('click', saveTicketDesign);
  document.getElementById('cfgTicketTest').addEventListener('click',
    () => runPrinterTest('ticket', 'cfgTicketMsg', 'Ticket de prueba enviado a la impresora'));
}
