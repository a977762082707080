// Test hook, loaded by each portal page as its first script, right after the app-switching
// links: what the workstation had in place when the page's own scripts began, with those
// links parsed but nothing painted yet.
window.__standinFirstScript = (function () {
  'use strict';
  const style = document.getElementById('velmora-mac-app-style');
  const links = Array.from(document.querySelectorAll('.app-switch a'));
  return {
    isMacApp: window.__IS_MAC_APP__,
    velmoraApp: window.__VELMORA_APP__,
    styleBeforeHead: !!style && !!(style.compareDocumentPosition(document.head) & Node.DOCUMENT_POSITION_FOLLOWING),
    switchers: links.length,
    switchersShown: links.filter((a) => getComputedStyle(a).display !== 'none').length,
    brandSettings: localStorage.getItem('velmora_brand_settings_v1'),
  };
})();
