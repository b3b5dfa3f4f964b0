// Start of the application page: the session, the brand text, phone adjustments and navigation.

function applyBusinessName() {
  const name = businessProfile.name || 'Mercavo';
  const brand = document.getElementById('brand');
  if (brand) brand.textContent = name;
  document.title = name;
}

async function init() {
  bindNavigation();
  try {
    const s = await api('/api/session');
    perms = Array.isArray(s.permissions) ? s.permissions : [];
    sessionRole = s.role || '';
    sessionUserId = s.user_id || 0;
    mobileHttpsUrl = s.mobile_https_url || '';
    helpEnabled = s.help_enabled !== false;
    businessProfile = {
      name: s.business_name || '',
      nit: s.business_nit || '',
      address: s.business_address || '',
      phone: s.business_phone || '',
      ticketMessages: (s.business_ticket_messages || []).slice(0, 5),
    };
    applyBusinessName();
    applyMobileMode();
    showHttpsNotice();
    applyPermissions();
    lastLiveRefresh = Date.now();
  } catch (err) {
    alertError(err.message);
  }
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', init);
} else {
  init();
}
