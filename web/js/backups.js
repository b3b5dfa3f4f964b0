// The "Respaldos" card of the settings: the copies of the database (state, list, download, a copy
// on request), the second folder and how many copies are kept; and, for administrators, a warning
// in the shell while the last copy failed.

const backupScreen = {
  status: null,       // the last answer of /api/backups
  polling: false,     // a requested copy is being waited for
};

const BACKUP_POLL_MS = 1000;

function backupSize(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1024 * 1024 * 1024) return (n / (1024 * 1024 * 1024)).toFixed(1).replace('.', ',') + ' GB';
  if (n >= 1024 * 1024) return (n / (1024 * 1024)).toFixed(1).replace('.', ',') + ' MB';
  return Math.max(1, Math.round(n / 1024)) + ' KB';
}

function backupPanelMarkup() {
  return '<h3>Respaldos</h3>'
    + '<p class="muted">Despues de cada cierre de caja y una vez al dia se guarda una copia verificada de todos los datos'
    + ' (ventas, inventario, clientes y cierres) en la carpeta <strong>respaldos</strong> de la carpeta de datos.</p>'
    + '<div class="backup-last" id="backupLast" aria-live="polite"></div>'
    + '<p class="backup-warning hidden" id="backupSecondWarning" role="alert"></p>'
    + '<div class="form-actions"><button class="btn btn-primary" type="button" id="backupNowBtn">Crear respaldo ahora</button></div>'
    + '<div class="table-wrap"><table class="data-table" id="backupTable"><caption class="sr-only">Copias guardadas</caption>'
    + '<thead><tr><th scope="col">Fecha</th><th scope="col">Tamano</th><th scope="col" class="backup-file">Archivo</th><th scope="col">Acciones</th></tr></thead>'
    + '<tbody></tbody></table></div>'
    + '<h4>Segunda copia y conservacion</h4>'
    + '<div class="form-grid">'
    + '<div class="field"><label for="backupSecondFolder">Carpeta adicional (memoria USB o carpeta sincronizada)</label>'
    + '<input id="backupSecondFolder" type="text" autocomplete="off" placeholder="Ej: E:\\Respaldos o /media/usb/respaldos"></div>'
    + '<div class="field"><label for="backupKeepDaily">Copias diarias a conservar</label>'
    + '<input id="backupKeepDaily" type="number" min="1" max="365" step="1"></div>'
    + '<div class="field"><label for="backupKeepMonthly">Copias mensuales a conservar</label>'
    + '<input id="backupKeepMonthly" type="number" min="0" max="120" step="1"></div>'
    + '</div>'
    + '<p class="muted">Cada copia verificada tambien se guarda en la carpeta adicional. Si no esta conectada, se avisa aqui y las ventas siguen normalmente.</p>'
    + '<div class="form-actions"><button class="btn btn-secondary" type="button" id="backupSaveBtn">Guardar configuracion de respaldos</button></div>'
    + '<p class="muted">Para volver a una copia: cierra el programa y abrelo con la opcion <code>-restaurar</code> seguida del archivo'
    + ' de respaldo. La base actual se guarda aparte antes de reemplazarla.</p>';
}

function drawBackupStatus() {
  const st = backupScreen.status;
  if (!st) return;
  const last = document.getElementById('backupLast');
  if (last) {
    let html;
    if (st.running) {
      html = '<p><strong>Creando respaldo...</strong></p>';
    } else if (!st.last) {
      html = '<p>Aun no hay respaldos.</p>';
    } else if (st.last.ok) {
      html = '<p>Ultimo respaldo: <strong>' + esc(fmtDateTime(st.last.at)) + '</strong> · ' + esc(backupSize(st.last.size))
        + ' · <span class="badge">Verificado</span></p>';
    } else {
      html = '<p>Ultimo respaldo: <strong>' + esc(fmtDateTime(st.last.at)) + '</strong> · <span class="badge badge-out">Fallido</span> '
        + esc(st.last.message) + '</p>';
    }
    last.innerHTML = html;
  }
  const warning = document.getElementById('backupSecondWarning');
  if (warning) {
    warning.textContent = st.second_folder_warning || '';
    warning.classList.toggle('hidden', !st.second_folder_warning);
  }
  const body = document.querySelector('#backupTable tbody');
  if (body) {
    body.innerHTML = st.copies.length === 0
      ? '<tr><td colspan="4" class="muted">Aun no hay respaldos</td></tr>'
      : st.copies.map((c) => '<tr><td>' + esc(fmtDateTime(c.created_at)) + '</td><td>' + esc(backupSize(c.size)) + '</td><td class="backup-file">'
        + esc(c.name) + '</td><td><button class="btn btn-small btn-secondary" type="button" data-backup-download="' + esc(c.name)
        + '">Descargar</button></td></tr>').join('');
  }
  const button = document.getElementById('backupNowBtn');
  if (button) button.disabled = !!st.running;
}

function fillBackupSettings() {
  const st = backupScreen.status;
  if (!st) return;
  document.getElementById('backupSecondFolder').value = st.second_folder || '';
  document.getElementById('backupKeepDaily').value = st.keep_daily;
  document.getElementById('backupKeepMonthly').value = st.keep_monthly;
}

// The shell's warning: shown to administrators while the last copy failed.
function drawBackupWarning() {
  const box = document.getElementById('backupAlert');
  if (!box) return;
  const failure = can('admin') && backupScreen.status ? backupScreen.status.last_failure : null;
  box.classList.toggle('hidden', !failure);
  if (failure) {
    box.querySelector('.backup-alert-text').textContent = 'El ultimo respaldo de los datos fallo (' + fmtDateTime(failure.at) + '): '
      + failure.message + '. Revisa Configuracion > Respaldos.';
  }
}

async function loadBackupStatus() {
  backupScreen.status = await api('/api/backups');
  drawBackupStatus();
  drawBackupWarning();
  return backupScreen.status;
}

async function openBackupPanel(container) {
  if (!container.dataset.ready) {
    container.innerHTML = backupPanelMarkup();
    container.dataset.ready = '1';
    document.getElementById('backupNowBtn').addEventListener('click', () => requestBackupNow().catch(alertError));
    document.getElementById('backupSaveBtn').addEventListener('click', () => saveBackupSettings().catch(alertError));
    container.addEventListener('click', (ev) => {
      const button = ev.target.closest('[data-backup-download]');
      if (button) downloadBackup(button.dataset.backupDownload);
    });
  }
  await loadBackupStatus();
  fillBackupSettings();
}

// The browser saves the file as it arrives (the session cookie goes with the request).
function downloadBackup(name) {
  downloadFrom('/api/backups/download?name=' + encodeURIComponent(name), name);
}

async function requestBackupNow() {
  if (backupScreen.polling) return;
  const before = backupScreen.status && backupScreen.status.last ? backupScreen.status.last.at + backupScreen.status.last.name : '';
  backupScreen.status = await api('/api/backups', { method: 'POST' });
  drawBackupStatus();
  backupScreen.polling = true;
  try {
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, BACKUP_POLL_MS));
      const st = await loadBackupStatus();
      const now = st.last ? st.last.at + st.last.name : '';
      if (!st.running && now !== before) break;
    }
  } finally {
    backupScreen.polling = false;
  }
  const last = backupScreen.status.last;
  if (last && last.ok) toast('Respaldo creado y verificado');
  else alertError('El respaldo fallo: ' + (last ? last.message : ''));
}

async function saveBackupSettings() {
  const body = {
    second_folder: document.getElementById('backupSecondFolder').value.trim(),
    keep_daily: Math.round(Number(document.getElementById('backupKeepDaily').value || 14)),
    keep_monthly: Math.round(Number(document.getElementById('backupKeepMonthly').value || 0)),
  };
  backupScreen.status = await api('/api/backups/settings', { body });
  drawBackupStatus();
  fillBackupSettings();
  toast('Configuracion de respaldos guardada');
}

CONFIG_CARDS.push({ title: 'Respaldos', text: 'Copias automaticas de los datos, descarga y segunda carpeta', panel: 'respaldos',
  open: (el) => openBackupPanel(el) });
LOAD_STEPS.push({ when: () => can('admin'), run: () => loadBackupStatus().catch(() => {}) });
