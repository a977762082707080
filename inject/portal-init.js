// Runs at the start of every document of a portal view's top-level frame.
(function () {
  'use strict';
  window.__IS_MAC_APP__ = true;
  window.__VELMORA_APP__ = true;
})();
