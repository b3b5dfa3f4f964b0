// Navigation between the six views of the application page.

const VIEW_ORDER = ['pos', 'inventory', 'customers', 'accounting', 'config', 'help'];

// What a view does when it is opened (focus a field, draw its menu); screens add their entry.
const VIEW_OPEN_HOOKS = {
  pos: focusSalesBarcode,
};

// The sales screen's bar-code field takes the focus whenever the view is shown.
function focusSalesBarcode() {
  setTimeout(() => {
    const field = document.querySelector('#pos .barcode-input');
    if (field) field.focus();
  }, 50);
}

function navButtons() {
  return Array.from(document.querySelectorAll('#nav .nav-btn[data-view]'));
}

function viewAllowed(view) {
  if (view === 'help') return helpEnabled;
  return canAny(VIEW_PERMS[view] || []);
}

function showView(view) {
  for (const name of VIEW_ORDER) {
    const section = document.getElementById(name);
    if (section) section.classList.toggle('hidden', name !== view);
  }
  for (const button of navButtons()) button.classList.toggle('active', button.dataset.view === view);
  filterPermissionCards(document.getElementById(view));
  const hook = VIEW_OPEN_HOOKS[view];
  if (hook) hook();
}

// Switches to a view as if its button were pressed; views the user may not open are ignored.
function goView(view) {
  const button = navButtons().find((b) => b.dataset.view === view);
  if (!button || button.classList.contains('hidden')) return;
  showView(view);
}

// Shows the buttons the user may use and opens the first of them.
function applyPermissions() {
  const buttons = navButtons();
  for (const button of buttons) button.classList.toggle('hidden', !viewAllowed(button.dataset.view));
  document.querySelectorAll('.expected-only').forEach((el) => el.classList.toggle('hidden', !canSeeExpected()));
  document.querySelectorAll('#accounting .admin-only').forEach((el) => el.classList.toggle('hidden', !can('admin')));
  const first = buttons.find((b) => !b.classList.contains('hidden'));
  if (first) {
    showView(first.dataset.view);
  } else {
    for (const name of VIEW_ORDER) document.getElementById(name)?.classList.add('hidden');
    buttons.forEach((b) => b.classList.remove('active'));
  }
}

// The help switch of the settings takes effect at once.
function setHelpEnabled(enabled) {
  helpEnabled = !!enabled;
  const current = navButtons().find((b) => b.classList.contains('active'));
  applyPermissions();
  if (current && viewAllowed(current.dataset.view)) showView(current.dataset.view);
}

// A screen that must speak before the user leaves (an open cash register) sets this; it returns
// true when it took over, and then the link does not go to /logout.
let beforeLogout = null;

function bindNavigation() {
  for (const button of navButtons()) button.addEventListener('click', () => goView(button.dataset.view));
  const logout = document.getElementById('logoutLink');
  if (logout) {
    logout.addEventListener('click', (ev) => {
      if (beforeLogout && beforeLogout()) ev.preventDefault();
    });
  }
}
