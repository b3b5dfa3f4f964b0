// Phones and tablets: larger touch targets, and a pointer to the secure address the camera needs.

function isMobileDevice() {
  const ua = navigator.userAgent || '';
  if (/Android|iPhone|iPad|iPod|Mobile|Tablet|webOS|BlackBerry/i.test(ua)) return true;
  const shorterSide = Math.min(window.screen.width || 0, window.screen.height || 0);
  return (navigator.maxTouchPoints || 0) > 1 && shorterSide < 900;
}

function applyMobileMode() {
  document.body.classList.toggle('is-mobile', isMobileDevice());
}

// Browsers give the camera only to secure pages; the plain HTTP address is for the counter PC.
function needsSecureLink() {
  return isMobileDevice() && !window.isSecureContext && location.protocol !== 'https:' && !!mobileHttpsUrl;
}

function showHttpsNotice() {
  if (!needsSecureLink() || document.getElementById('httpsNotice')) return;
  const main = document.getElementById('main');
  if (!main) return;
  const banner = document.createElement('div');
  banner.id = 'httpsNotice';
  banner.className = 'https-notice';
  banner.innerHTML = 'Para usar la camara abre el enlace seguro: <a href="' + esc(mobileHttpsUrl) + '">' +
    esc(mobileHttpsUrl) + '</a>';
  main.prepend(banner);
}
