// "Importar catalogo": the three-step wizard. The chosen file goes to the server as it is, which
// reads it (workbook or CSV) into rows; the summary classifies them against the loaded catalogue
// as the server will apply them; the rows then go back with the chosen mode.

const invImport = { rows: [], fileName: '', step: 1, saving: false };

const IMPORT_MODE_LABELS = { upsert: 'Actualizar y agregar', replace: 'Reemplazar todo', insert: 'Solo agregar nuevos' };
const IMPORT_DETAIL_ROWS = 200;
const IMPORT_FORMAT_LINE = 'Formato esperado: el mismo del boton "Exportar Excel" del catalogo (.xlsx o .csv).';

function importMode() {
  const checked = document.querySelector('input[name="impMode"]:checked');
  return checked ? checked.value : 'upsert';
}

function isDigits(text) {
  return /^\d+$/.test(text);
}

// Each row as the server will take it: invalid, repeated, unchanged (insert), update or new.
// `loaded` maps the barcodes of the loaded products; the result also counts what "replace" removes.
function classifyImportRows(rows, mode, loaded) {
  const seen = new Set();
  const inFile = new Set();
  const counts = { total: rows.length, created: 0, updated: 0, skipped: 0, invalid: 0, removed: 0 };
  const actions = rows.map((row) => {
    const barcode = String(row.barcode ?? '').trim();
    if (isDigits(barcode)) inFile.add(barcode);
    const cost = Number(row.purchase) || 0;
    const price = Number(row.sale) || 0;
    if (!isDigits(barcode) || !String(row.name ?? '').trim() || cost <= 0 || price <= cost || Math.round(Number(row.stock) || 0) < 0) {
      counts.invalid += 1;
      return 'invalid';
    }
    if (seen.has(barcode)) {
      counts.skipped += 1;
      return 'repeated';
    }
    seen.add(barcode);
    if (loaded.has(barcode)) {
      if (mode === 'insert') {
        counts.skipped += 1;
        return 'unchanged';
      }
      counts.updated += 1;
      return 'update';
    }
    counts.created += 1;
    return 'new';
  });
  if (mode === 'replace') {
    for (const code of loaded.keys()) if (!inFile.has(code)) counts.removed += 1;
  }
  return { actions, counts };
}

const IMPORT_ACTIONS = {
  invalid: ['Se omite (datos invalidos)', 'act-invalid'],
  repeated: ['Se omite (repetido)', 'act-skip'],
  unchanged: ['Sin cambios (ya existe)', 'act-skip'],
  update: ['Actualizar', 'act-update'],
  new: ['Nuevo', 'act-new'],
};

function showImportStep(step) {
  invImport.step = step;
  document.getElementById('impStep2').classList.toggle('hidden', step < 2);
  document.getElementById('impStep3').classList.toggle('hidden', step < 3);
  document.querySelectorAll('#impSteps [data-step]').forEach((li) => li.classList.toggle('reached', Number(li.dataset.step) <= step));
}

function setImportLine(text, error = false) {
  const line = document.getElementById('impFileLine');
  line.textContent = text;
  line.classList.toggle('is-danger', error);
}

function resetImportWizard() {
  invImport.rows = [];
  invImport.fileName = '';
  invImport.saving = false;
  document.getElementById('impFile').value = '';
  document.querySelector('input[name="impMode"][value="upsert"]').checked = true;
  setImportLine(IMPORT_FORMAT_LINE);
  showLine('impMsg', '');
  document.getElementById('impSave').disabled = false;
  showImportStep(1);
}

async function readImportFile(file) {
  invImport.rows = [];
  invImport.fileName = file.name;
  showLine('impMsg', '');
  showImportStep(1);
  setImportLine('Leyendo "' + file.name + '"…');
  let answer;
  try {
    answer = await api('/api/inventory/import/parse', { method: 'POST', body: file });
  } catch (err) {
    setImportLine(err.status && messageText(err) ? messageText(err) : 'No se pudo leer el archivo. Usa el .xlsx o .csv exportado.', true);
    return;
  }
  const rows = (answer && answer.rows) || [];
  if (rows.length === 0) {
    setImportLine('El archivo no tiene productos para importar.', true);
    return;
  }
  invImport.rows = rows;
  setImportLine(rows.length + ' producto(s) leido(s) del archivo "' + file.name + '".');
  showImportStep(2);
}

function renderImportSummary() {
  const mode = importMode();
  const { actions, counts } = classifyImportRows(invImport.rows, mode, productsByBarcode());
  const cards = [['Filas en el archivo', counts.total], ['Nuevos a crear', counts.created], ['A actualizar', counts.updated]];
  if (mode === 'replace') cards.push(['A quitar del catalogo', counts.removed]);
  if (counts.skipped) cards.push(['Sin cambios / omitidos', counts.skipped]);
  if (counts.invalid) cards.push(['Filas invalidas', counts.invalid]);
  document.getElementById('impCards').innerHTML = cards.map(([label, n]) => metricCard(label, String(n))).join('');
  showLine('impInvalid', counts.invalid ? 'Hay ' + counts.invalid + ' fila(s) con datos invalidos (codigo no numerico, sin nombre, o precio de venta menor o igual al costo). Esas filas no se guardaran.' : '');
  const shown = invImport.rows.slice(0, IMPORT_DETAIL_ROWS);
  document.getElementById('impDetail').innerHTML = shown.length === 0
    ? '<tr><td colspan="7" class="empty-row">Sin filas para mostrar</td></tr>'
    : shown.map((row, i) => {
      const [label, cls] = IMPORT_ACTIONS[actions[i]];
      return '<tr><td>' + esc(row.barcode) + '</td><td>' + esc(row.name) + '</td><td>' + esc(row.category) + '</td>' +
        '<td class="num">' + roundQty(row.stock) + '</td><td class="num">' + esc(money(row.purchase)) + '</td>' +
        '<td class="num">' + esc(money(row.sale)) + '</td><td class="' + cls + '">' + esc(label) + '</td></tr>';
    }).join('');
  showImportStep(3);
}

function importResultText(res) {
  const parts = [];
  for (const [key, word] of [['created', 'creados'], ['updated', 'actualizados'], ['deleted', 'eliminados'],
    ['deactivated', 'desactivados'], ['skipped', 'omitidos']]) {
    if (res && res[key]) parts.push(res[key] + ' ' + word);
  }
  return 'Importacion completada: ' + (parts.length ? parts.join(', ') : 'sin cambios');
}

async function saveImport() {
  if (invImport.saving) return;
  if (invImport.rows.length === 0) {
    toast('No hay datos para guardar', false);
    return;
  }
  const mode = importMode();
  const ok = await confirmAction('Vas a guardar la importacion en modo "' + IMPORT_MODE_LABELS[mode] + '".' +
    (mode === 'replace' ? ' Se quitaran del catalogo los productos que no esten en el archivo.' : '') + ' ¿Continuar?',
  { title: 'Confirmar importacion', confirmText: 'Guardar', cancelText: 'Cancelar', danger: mode === 'replace' });
  if (!ok) return;
  const button = document.getElementById('impSave');
  invImport.saving = true;
  button.disabled = true;
  try {
    const res = await api('/api/inventory/import', { body: { mode, rows: invImport.rows } });
    alertSuccess(importResultText(res));
    await loadAll();
    resetImportWizard();
  } catch (err) {
    showLine('impMsg', err);
    alertError(err);
  } finally {
    invImport.saving = false;
    button.disabled = false;
  }
}

function bindInventoryImport() {
  if (!document.getElementById('impFile')) return;
  document.getElementById('impFile').addEventListener('change', (ev) => {
    const file = ev.target.files && ev.target.files[0];
    if (file) readImportFile(file);
  });
  document.getElementById('impPreviewBtn').addEventListener('click', renderImportSummary);
  document.querySelectorAll('input[name="impMode"]').forEach((radio) => radio.addEventListener('change', () => {
    if (invImport.step === 3) renderImportSummary();
  }));
  document.getElementById('impRestart').addEventListener('click', resetImportWizard);
  document.getElementById('impSave').addEventListener('click', saveImport);
}

INV_PANEL_OPENERS.importar = resetImportWizard;
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindInventoryImport);
else bindInventoryImport();
