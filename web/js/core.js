'use strict';
// Page state shared by every screen, server calls, and the text helpers (escaping, money, dates).

let perms = [];
let sessionRole = '';
let sessionUserId = 0;
let mobileHttpsUrl = '';
let helpEnabled = true;
let businessProfile = { name: '', nit: '', address: '', phone: '', ticketMessages: [] };
let products = [];
let stockProducts = [];
let customers = [];
let categories = [];
let lastLiveRefresh = 0;

// The business profile from a record with the settings' keys (the session, or a saved Settings).
function businessProfileFrom(s) {
  return {
    name: s.business_name || '',
    nit: s.business_nit || '',
    address: s.business_address || '',
    phone: s.business_phone || '',
    ticketMessages: (s.business_ticket_messages || []).slice(0, 5),
  };
}

// Calls the server. A body that is not already text or form data is sent as JSON. An answer that
// is not a success fails with the server's own text, which screens show to the user as it is.
// A 401 means the session is over: the error carries `unauthorized`, and once its message has been
// shown (alertError) the page goes back to the login.
async function api(url, options = {}) {
  const opts = { credentials: 'same-origin', ...options };
  const headers = new Headers(options.headers || {});
  if (opts.body !== undefined && opts.body !== null && !(opts.body instanceof FormData) && !(opts.body instanceof Blob)) {
    if (typeof opts.body !== 'string') opts.body = JSON.stringify(opts.body);
    if (!headers.has('Content-Type')) headers.set('Content-Type', 'application/json');
    if (!opts.method) opts.method = 'POST';
  }
  opts.headers = headers;
  const res = await fetch(url, opts);
  const text = await res.text();
  if (!res.ok) {
    const err = new Error(text.trim() || res.statusText || ('Error ' + res.status));
    err.status = res.status;
    err.unauthorized = res.status === 401;
    throw err;
  }
  return text ? JSON.parse(text) : null;
}

// Escapes a value before it goes into markup.
function esc(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  }[c]));
}

// Whole pesos as "$1.234.567" (halves rounded away from zero); an absent amount is "$0".
function money(amount) {
  const n = Number(amount);
  if (!Number.isFinite(n)) return '$0';
  const whole = Math.round(Math.abs(n));
  const digits = String(whole).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  return (n < 0 && whole !== 0 ? '-$' : '$') + digits;
}

// "2024-05-01 22:05:00" becomes "01/05/2024 22:05"; empty is "—"; anything else stays as it is.
function fmtDateTime(text) {
  if (text === undefined || text === null || text === '') return '—';
  const s = String(text);
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2}))?/.exec(s);
  if (!m) return s;
  const date = m[3] + '/' + m[2] + '/' + m[1];
  return m[4] === undefined ? date : date + ' ' + m[4] + ':' + m[5];
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

// Dates by the device's clock, YYYY-MM-DD (defaults of the date filters).
function todayStr() {
  const d = new Date();
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
}

function monthStartStr() {
  const d = new Date();
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-01';
}

// Field filters for oninput: digits only; capitals keeping the caret where it was.
function onlyDigits(input) {
  const cleaned = input.value.replace(/\D+/g, '');
  if (cleaned !== input.value) input.value = cleaned;
}

function toUpper(input) {
  const upper = input.value.toUpperCase();
  if (upper === input.value) return;
  const start = input.selectionStart;
  const end = input.selectionEnd;
  input.value = upper;
  if (start !== null && end !== null) input.setSelectionRange(start, end);
}

// The browser saves what the address answers under a file name, through a temporary link.
function downloadFrom(url, fileName) {
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
}
