// The screens' windows: an overlay holding a card, opened and closed by id, and closed by Escape.

// What a window does when it closes (stop the camera, forget a half-filled form); by window id.
const WINDOW_CLOSE_HOOKS = {};

function openWindow(id) {
  const win = document.getElementById(id);
  if (!win) return;
  win.classList.remove('hidden');
  const first = win.querySelector('[autofocus], input:not([type=hidden]), select, textarea');
  if (first) setTimeout(() => first.focus(), 30);
}

function closeWindow(id) {
  const win = document.getElementById(id);
  if (!win || win.classList.contains('hidden')) return;
  win.classList.add('hidden');
  const hook = WINDOW_CLOSE_HOOKS[id];
  if (hook) hook();
}

function openWindows() {
  return Array.from(document.querySelectorAll('.modal:not(.hidden)'));
}

function bindWindows() {
  document.addEventListener('click', (ev) => {
    const closer = ev.target.closest('[data-close]');
    const win = closer && closer.closest('.modal');
    if (win) closeWindow(win.id);
  });
  // The confirmation dialog handles its own Escape first (it stops the key there).
  document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape') return;
    for (const win of openWindows()) closeWindow(win.id);
  });
}
