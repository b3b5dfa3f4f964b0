// The help centre: a card per module in the view "Ayuda", and the help window with its tabs.

let helpModule = 0;
let helpSection = 0;

function helpText(text) {
  const body = document.body;
  return String(text || '')
    .replaceAll('{app}', esc((body && body.dataset.appName) || 'Mercavo'))
    .replaceAll('{pass}', esc((body && body.dataset.defaultPass) || ''));
}

function helpIcon(name) {
  return '<svg viewBox="0 0 24 24" width="28" height="28" fill="none" stroke="currentColor" stroke-width="1.8" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + (HELP_ICONS[name] || '') + '</svg>';
}

function renderHelpModules() {
  const grid = document.getElementById('helpModules');
  if (!grid) return;
  grid.innerHTML = HELP_MODULES.map((m, i) =>
    '<button type="button" class="help-module" data-help-module="' + i + '">' +
    '<span class="help-icon">' + helpIcon(m.icon) + '</span>' +
    '<span class="help-module-text"><strong>' + esc(m.title) + '</strong><span>' + esc(m.summary) + '</span></span>' +
    '</button>').join('');
}

function openHelp(index, section = 0) {
  helpModule = Math.max(0, Math.min(HELP_MODULES.length - 1, index));
  helpSection = section;
  drawHelp();
  openWindow('helpWindow');
}

function drawHelp() {
  const m = HELP_MODULES[helpModule];
  document.getElementById('helpIcon').innerHTML = helpIcon(m.icon);
  document.getElementById('helpTitle').textContent = m.title;
  const lead = document.getElementById('helpLead');
  lead.innerHTML = helpText(m.lead);
  lead.classList.toggle('hidden', !m.lead);
  const tabs = document.getElementById('helpTabs');
  tabs.classList.toggle('hidden', m.sections.length < 2);
  tabs.innerHTML = m.sections.map((s, i) =>
    '<button type="button" role="tab" class="help-tab' + (i === helpSection ? ' active' : '') + '" aria-selected="' +
    (i === helpSection) + '" data-help-section="' + i + '">' + esc(s.title) + '</button>').join('');
  // The guides are Mercavo's own text; only the names put into them are escaped.
  document.getElementById('helpContent').innerHTML = helpText(m.sections[helpSection].html);
  document.getElementById('helpPrev').disabled = helpModule === 0;
  document.getElementById('helpNext').disabled = helpModule === HELP_MODULES.length - 1;
}

function bindHelp() {
  renderHelpModules();
  const grid = document.getElementById('helpModules');
  if (grid) {
    grid.addEventListener('click', (ev) => {
      const card = ev.target.closest('[data-help-module]');
      if (card) openHelp(Number(card.dataset.helpModule));
    });
  }
  const tabs = document.getElementById('helpTabs');
  if (tabs) {
    tabs.addEventListener('click', (ev) => {
      const tab = ev.target.closest('[data-help-section]');
      if (!tab) return;
      helpSection = Number(tab.dataset.helpSection);
      drawHelp();
    });
  }
  document.getElementById('helpPrev')?.addEventListener('click', () => openHelp(helpModule - 1));
  document.getElementById('helpNext')?.addEventListener('click', () => openHelp(helpModule + 1));
}
