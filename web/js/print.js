// Documents printed on an office printer (closes, reports, sale documents): built in the print
// area, shown alone while the browser's print dialog is open, then cleared.

// Time stamp by the device's clock, YYYY-MM-DD HH:MM.
function printStamp(now = new Date()) {
  return now.getFullYear() + '-' + pad2(now.getMonth() + 1) + '-' + pad2(now.getDate()) + ' ' +
    pad2(now.getHours()) + ':' + pad2(now.getMinutes());
}

function pdHeader(stamp) {
  const p = businessProfile;
  const contact = [p.phone ? 'Tel: ' + p.phone : '', p.nit ? 'NIT: ' + p.nit : ''].filter(Boolean).join('  ·  ');
  return '<header class="pd-header">' +
    '<img class="pd-logo" src="/static/brand/quindra-icon-128.png" alt="" width="64" height="64">' +
    '<div class="pd-business"><strong class="pd-name">' + esc(p.name || 'Negocio') + '</strong>' +
    (p.address ? '<span>' + esc(p.address) + '</span>' : '') +
    (contact ? '<span class="pd-contact">' + esc(contact) + '</span>' : '') + '</div>' +
    '<div class="pd-stamp"><span>Impreso</span><strong>' + esc(stamp) + '</strong></div>' +
    '</header>';
}

// Label/value pairs ({label, value} or [label, value]); pairs with an empty value are left out.
function pdInfo(pairs) {
  const items = (pairs || [])
    .map((p) => (Array.isArray(p) ? { label: p[0], value: p[1] } : p))
    .filter((p) => p && p.value !== undefined && p.value !== null && String(p.value) !== '');
  if (!items.length) return '';
  return '<dl class="pd-info">' +
    items.map((p) => '<div><dt>' + esc(p.label) + '</dt><dd>' + esc(p.value) + '</dd></div>').join('') +
    '</dl>';
}

// A titled two-column table: label, and the value on the right; rows {label, value, strong}.
function pdSection(title, rows) {
  const body = (rows || []).map((r) => '<tr' + (r.strong ? ' class="pd-strong"' : '') + '><td>' + esc(r.label) +
    '</td><td class="pd-num">' + esc(r.value) + '</td></tr>').join('');
  return '<section class="pd-section"><h3>' + esc(title) + '</h3><table><tbody>' + body + '</tbody></table></section>';
}

// A titled table. headers: texts; rows: lists of cell texts; options.right: the indexes of the
// columns aligned to the right (amounts, quantities). No rows gives the single row "Sin datos".
function pdTable(title, headers, rows, options = {}) {
  const right = new Set(options.right || []);
  const cls = (i) => (right.has(i) ? ' class="pd-num"' : '');
  const head = (headers || []).map((h, i) => '<th' + cls(i) + '>' + esc(h) + '</th>').join('');
  const body = (rows && rows.length)
    ? rows.map((row) => '<tr>' + row.map((cell, i) => '<td' + cls(i) + '>' + esc(cell) + '</td>').join('') + '</tr>').join('')
    : '<tr><td colspan="' + Math.max(1, (headers || []).length) + '">Sin datos</td></tr>';
  return '<section class="pd-section">' + (title ? '<h3>' + esc(title) + '</h3>' : '') +
    '<table><thead><tr>' + head + '</tr></thead><tbody>' + body + '</tbody></table></section>';
}

// The whole document. options: title, subtitle, body (markup built with the pd* blocks),
// signatures (labels of the signature lines).
function buildPrintDocument(options, stamp) {
  const signatures = options.signatures || [];
  return pdHeader(stamp) +
    '<h1 class="pd-title">' + esc(options.title || '') + '</h1>' +
    (options.subtitle ? '<p class="pd-subtitle">' + esc(options.subtitle) + '</p>' : '') +
    '<div class="pd-body">' + (options.body || '') + '</div>' +
    (signatures.length
      ? '<div class="pd-signatures">' + signatures.map((s) => '<div class="pd-signature"><span></span>' + esc(s) + '</div>').join('') + '</div>'
      : '') +
    '<footer class="pd-footer">' + esc(businessProfile.name || 'Negocio') + ' · ' + esc(stamp) + '</footer>';
}

function printDocument(options = {}) {
  const area = document.getElementById('printDoc');
  if (!area) return;
  area.innerHTML = buildPrintDocument(options, printStamp());
  document.body.classList.add('printing');
  const done = () => {
    window.removeEventListener('afterprint', done);
    document.body.classList.remove('printing');
    area.innerHTML = '';
  };
  window.addEventListener('afterprint', done);
  window.print();
}
