// Messages to the user: green notes, error and success boxes, and confirmation dialogs.

function messageText(message) {
  if (message instanceof Error) return message.message;
  return String(message ?? '');
}

// ok (the default): a green note at the bottom right for 4.2 s; otherwise an error box.
function toast(message, ok = true) {
  if (!ok) {
    alertError(message);
    return;
  }
  const stack = document.getElementById('toast');
  if (!stack) return;
  const note = document.createElement('div');
  note.className = 'toast-note';
  note.setAttribute('role', 'status');
  note.textContent = messageText(message);
  stack.appendChild(note);
  setTimeout(() => note.remove(), 4200);
}

function showAlertBox(message, kind, role, time) {
  const overlay = document.createElement('div');
  overlay.className = 'alert-overlay';
  const box = document.createElement('div');
  box.className = 'alert-box alert-box-' + kind;
  box.setAttribute('role', role);
  box.textContent = messageText(message);
  overlay.appendChild(box);
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    overlay.remove();
    if (typeof close.onClosed === 'function') close.onClosed();
  };
  overlay.addEventListener('click', close);
  // Closing the box leaves the focus where it was: a scanner keeps typing into its field.
  overlay.addEventListener('mousedown', (ev) => ev.preventDefault());
  setTimeout(close, time);
  document.body.appendChild(overlay);
  return close;
}

// A red box over a dimmed page; closes on a click or after 6.5 s (or the time given). For the
// error of a call whose session is over, closing the box leads back to the login.
function alertError(message, time = 6500) {
  const close = showAlertBox(message, 'error', 'alert', time);
  if (message && message.unauthorized) close.onClosed = () => window.location.assign('/login');
  return close;
}

// The same in green; closes after 4.5 s (or the time given).
function alertSuccess(message, time = 4500) {
  return showAlertBox(message, 'success', 'status', time);
}

// Asks before an action. options: title, details (list of {label, value}), cancelText,
// confirmText, danger (red confirm button). Resolves to true or false; a click outside cancels.
let confirmSerial = 0;

function confirmAction(message, options = {}) {
  return new Promise((resolve) => {
    const overlay = document.createElement('div');
    overlay.className = 'confirm-overlay';
    const card = document.createElement('div');
    card.className = 'confirm-card';
    card.setAttribute('role', 'dialog');
    card.setAttribute('aria-modal', 'true');
    // Named by its title, like the screens' windows.
    const titleId = 'confirmTitle' + (++confirmSerial);
    card.setAttribute('aria-labelledby', titleId);
    const details = (options.details || [])
      .map((d) => '<dt>' + esc(d.label) + '</dt><dd>' + esc(d.value) + '</dd>')
      .join('');
    card.innerHTML =
      '<h3 id="' + titleId + '">' + esc(options.title || 'Confirmar') + '</h3>' +
      '<p>' + esc(messageText(message)) + '</p>' +
      (details ? '<dl class="confirm-details">' + details + '</dl>' : '') +
      '<div class="confirm-actions">' +
      '<button type="button" class="btn btn-secondary" data-answer="no">' + esc(options.cancelText || 'Cancelar') + '</button>' +
      '<button type="button" class="btn ' + (options.danger ? 'btn-danger' : 'btn-primary') + '" data-answer="yes">' +
      esc(options.confirmText || 'Continuar') + '</button>' +
      '</div>';
    overlay.appendChild(card);

    const finish = (answer) => {
      document.removeEventListener('keydown', onKey, true);
      overlay.remove();
      resolve(answer);
    };
    const onKey = (ev) => {
      if (ev.key === 'Escape') {
        ev.stopPropagation();
        finish(false);
      }
    };
    overlay.addEventListener('click', (ev) => {
      if (ev.target === overlay) finish(false);
    });
    card.querySelector('[data-answer="no"]').addEventListener('click', () => finish(false));
    card.querySelector('[data-answer="yes"]').addEventListener('click', () => finish(true));
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(overlay);
    card.querySelector('[data-answer="yes"]').focus();
  });
}
