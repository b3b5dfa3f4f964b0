// Start of the application page: the session, the brand text, phone adjustments, navigation,
// the first load and the periodic refresh.

function applyBusinessName() {
  const name = businessProfile.name || 'Mercavo';
  const brand = document.getElementById('brand');
  if (brand) brand.textContent = name;
  document.title = name;
}

async function init() {
  bindNavigation();
  bindWindows();
  bindScanner();
  bindHelp();
  try {
    const s = await api('/api/session');
    perms = Array.isArray(s.permissions) ? s.permissions : [];
    sessionRole = s.role || '';
    sessionUserId = s.user_id || 0;
    mobileHttpsUrl = s.mobile_https_url || '';
    helpEnabled = s.help_enabled !== false;
    businessProfile = businessProfileFrom(s);
    applyBusinessName();
    applyMobileMode();
    showHttpsNotice();
    applyPermissions();
    await runSteps(START_STEPS);
    await loadAll();
    lastLiveRefresh = Date.now();
    startLiveRefresh();
  } catch (err) {
    alertError(err);
  }
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', init);
} else {
  init();
}
