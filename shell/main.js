/*
 * Title bar controller. It turns what the user does in the band into host
 * commands, keeps the tab row and the full-screen icon in step with the host,
 * remembers the last portal across launches and watches the clipboard for
 * customer orders. Four functions become globals: the host calls
 * setActiveTabUi after every portal switch, whatever started it, and
 * setPortalBadgeUi and setPortalZoomUi when a portal's count, notification mark
 * or zoom changes; switchPortal switches as a tab click does.
 */
(function () {
  'use strict';

  var STORAGE_KEY = 'vl_ecosystem_active_tab';
  var WATCHING_TEXT = 'Sniffer Active';
  // The hints name the keys that work on the keyboard in use: the Command
  // key's on a Mac, and elsewhere Control's, in GNOME's notation.
  var ON_MAC = isMacPlatform();
  var FS_KEYS = ON_MAC ? 'Fn+F / \u2303\u2318F' : 'F11 / Ctrl+F';
  var FS_TITLE_WINDOWED = 'Toggle Full Screen (' + FS_KEYS + ')';
  var FS_TITLE_FULL = 'Exit Full Screen (' + FS_KEYS + ')';
  var INSERT_KEY = ON_MAC ? '\u2318\u21B5' : 'Ctrl+\u21B5';
  var CLIPBOARD_POLL_MS = 3000;
  var RESTORE_DELAY_MS = 500;

  // A Bangladeshi mobile number anywhere in a text: an optional 880, +880 or 0
  // prefix, then 1, a digit from 3 to 9 and eight more digits.
  var BD_PHONE_RE = /(?:(?:\+?880|880|0)?1[3-9]\d{8})/;

  var activePortalKey = 'delivery';
  var lastDetectedText = '';
  var lastDetectedOrderText = '';

  // A missing tab leaves its entry empty; every use checks for that.
  var tabs = new Map([
    ['delivery', document.getElementById('tabDelivery')],
    ['admin', document.getElementById('tabAdmin')],
    ['pay', document.getElementById('tabPay')]
  ]);

  var btnReload = document.getElementById('btnReload');
  var btnFullscreen = document.getElementById('btnFullscreen');
  var svgFsExpand = document.getElementById('svgFsExpand');
  var svgFsCompress = document.getElementById('svgFsCompress');
  var btnExternal = document.getElementById('btnExternal');
  var snifferPill = document.getElementById('snifferPill');
  var snifferText = document.getElementById('snifferText');
  var statusDot = snifferPill ? snifferPill.querySelector('.pulsing-dot') : null;
  var tabGroup = document.querySelector('.portal-segmented-control');
  var titlebar = document.querySelector('.mac-titlebar');

  // Presses on these never move the window or toggle full screen.
  var CONTROL_SELECTOR = 'button, .portal-tab, input, a';

  /*
   * Invokes a host command. A rejection from the host reaches the caller
   * unchanged; a page without the bridge, or a bridge that throws, gets null
   * so that the title bar keeps working in a plain browser.
   */
  function callHost(cmd, args) {
    try {
      var bridge = window.__WEFT__;
      if (bridge) {
        var payload = args === undefined ? {} : args;
        if (bridge.core && typeof bridge.core.invoke === 'function') {
          return Promise.resolve(bridge.core.invoke(cmd, payload));
        }
        if (typeof bridge.invoke === 'function') {
          return Promise.resolve(bridge.invoke(cmd, payload));
        }
      }
    } catch (err) {
      // Fall through to the null answer below.
    }
    return Promise.resolve(null);
  }

  // Requests whose answer the page does not need: a rejection has no visible
  // effect, because the title bar has already changed.
  function fireAndForget(cmd, args) {
    callHost(cmd, args).catch(function () {});
  }

  function setActiveTabUi(key) {
    activePortalKey = key;
    tabs.forEach(function (el, tabKey) {
      if (el) {
        el.classList.toggle('is-active', tabKey === key);
      }
    });
    try {
      window.localStorage.setItem(STORAGE_KEY, key);
    } catch (err) {
      // Without storage the tab is simply not remembered.
    }
  }

  function tabPart(key, selector) {
    var tab = tabs.has(key) ? tabs.get(key) : null;
    return tab ? tab.querySelector(selector) : null;
  }

  // The count of what waits in a portal ("" for none; the host writes "99+"
  // above 99), or a dot alone for a notification that came while it was hidden.
  function setPortalBadgeUi(key, text, notified) {
    var badge = tabPart(key, '.portal-tab-badge');
    if (!badge) {
      return;
    }
    var count = typeof text === 'string' ? text : '';
    badge.textContent = count;
    badge.classList.toggle('is-dot', !count && Boolean(notified));
    badge.hidden = !count && !notified;
    badge.setAttribute('aria-label', count ? count + ' waiting' : 'New notification');
  }

  // The portal's zoom beside its tab ("125 %"), or nothing at 100 %.
  function setPortalZoomUi(key, text) {
    var zoom = tabPart(key, '.portal-tab-zoom');
    if (!zoom) {
      return;
    }
    var level = typeof text === 'string' ? text : '';
    zoom.textContent = level;
    zoom.hidden = !level;
    zoom.title = level ? 'Zoom ' + level + ' (click for 100 %)' : '';
  }

  function switchPortal(key) {
    setActiveTabUi(key);
    fireAndForget('switch_portal', { portal: key });
  }

  function updateFullscreenUi(isFullscreen) {
    if (svgFsExpand && svgFsCompress) {
      svgFsCompress.style.display = isFullscreen ? 'block' : 'none';
      svgFsExpand.style.display = isFullscreen ? 'none' : 'block';
    }
    if (btnFullscreen) {
      btnFullscreen.title = isFullscreen ? FS_TITLE_FULL : FS_TITLE_WINDOWED;
    }
  }

  function refreshFullscreenUi() {
    callHost('is_fullscreen')
      .then(function (reply) {
        updateFullscreenUi(Boolean(reply));
      })
      .catch(function () {});
  }

  // The window may still be changing when the toggle answers; the resize
  // listener asks again, so the icons end as the last answer reports.
  function toggleFullscreen() {
    callHost('toggle_fullscreen')
      .then(function () {
        return callHost('is_fullscreen');
      })
      .then(function (reply) {
        updateFullscreenUi(Boolean(reply));
      })
      .catch(function () {});
  }

  function showWatching() {
    if (snifferPill) {
      snifferPill.classList.remove('has-order');
    }
    if (snifferText) {
      snifferText.textContent = WATCHING_TEXT;
    }
  }

  function showOffer(number) {
    if (snifferPill) {
      snifferPill.classList.add('has-order');
    }
    if (snifferText) {
      snifferText.textContent = '\uD83D\uDCE6 ' + number + ' (Click to Insert ' + INSERT_KEY + ')';
    }
  }

  /*
   * Offers the clipboard's text for insertion when it looks like an order.
   * A text that is not an order is not remembered, so it is tested again at
   * the next check; an order text is offered once for as long as it stays
   * the last one recognised.
   */
  function checkClipboardForOrder() {
    return callHost('read_clipboard')
      .then(function (reply) {
        if (!reply || typeof reply !== 'string') {
          return;
        }
        var text = reply.trim();
        if (text === lastDetectedText) {
          return;
        }
        var match = BD_PHONE_RE.exec(text);
        if (match && text.length > 10) {
          lastDetectedText = text;
          lastDetectedOrderText = text;
          showOffer(match[0]);
        }
      })
      .catch(function () {});
  }

  // The inserted text stays the last recognised one, so copying it again
  // does not bring the offer back.
  function insertOrder(text) {
    fireAndForget('insert_order', { text: text });
    showWatching();
    lastDetectedOrderText = '';
  }

  /*
   * The pill's breathing dot is drawn by the window where it can, so that the
   * page draws no frame while the workstation sits idle: the page tells the
   * host where the dot lies and keeps its box empty while the window draws it.
   * Where the tabs lie over the dot (a narrow window, a long offer), or the
   * pill is hidden, the page draws the dot itself, under the tabs as before.
   */
  var reducedMotion = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
  var DOT_RING_PX = 6;
  var dotQueued = false;

  function dotUnderTabs(box) {
    if (!tabGroup) {
      return false;
    }
    var t = tabGroup.getBoundingClientRect();
    return t.left < box.right + DOT_RING_PX && box.left - DOT_RING_PX < t.right &&
      t.top < box.bottom + DOT_RING_PX && box.top - DOT_RING_PX < t.bottom;
  }

  function placeStatusDot() {
    dotQueued = false;
    var size = statusDot.offsetWidth;
    // The box as laid out (the breath scales it about its centre), on whole device
    // pixels, as the engine draws it.
    var r = statusDot.getBoundingClientRect();
    var dpr = window.devicePixelRatio || 1;
    var snap = function (v) { return Math.round(v * dpr) / dpr; };
    var box = { left: snap(r.left + r.width / 2 - size / 2), top: snap(r.top + r.height / 2 - size / 2) };
    box.right = box.left + size;
    box.bottom = box.top + size;
    var dot = null;
    if (size > 0 && statusDot.offsetParent !== null && !dotUnderTabs(box)) {
      dot = {
        x: box.left,
        y: box.top,
        size: size,
        color: window.getComputedStyle(statusDot).backgroundColor,
        still: Boolean(reducedMotion && reducedMotion.matches)
      };
    }
    callHost('place_status_dot', { dot: dot })
      .then(function (drawn) {
        statusDot.classList.toggle('is-drawn-by-window', dot !== null && drawn === true);
      })
      .catch(function () {
        statusDot.classList.remove('is-drawn-by-window');
      });
  }

  function queueStatusDot() {
    if (statusDot && !dotQueued) {
      dotQueued = true;
      window.requestAnimationFrame(placeStatusDot);
    }
  }

  function isOnControl(target) {
    return Boolean(target && typeof target.closest === 'function' && target.closest(CONTROL_SELECTOR));
  }

  function isMacPlatform() {
    var platform = (navigator && navigator.platform) || '';
    return platform.toUpperCase().indexOf('MAC') !== -1;
  }

  /*
   * The command modifier is Command on a Mac. Elsewhere people press Control,
   * and the Meta key is taken as well so that the same keys work however the
   * keyboard reports them.
   */
  function hasCommandModifier(event) {
    if (isMacPlatform()) {
      return event.metaKey;
    }
    return event.ctrlKey || event.metaKey;
  }

  function onKeyDown(event) {
    var key = event.key;
    var mod = hasCommandModifier(event);

    if (mod && key === '1') {
      event.preventDefault();
      switchPortal('delivery');
    } else if (mod && key === '2') {
      event.preventDefault();
      switchPortal('admin');
    } else if (mod && key === '3') {
      event.preventDefault();
      switchPortal('pay');
    } else if (mod && (key === 'r' || key === 'R') && !event.shiftKey) {
      event.preventDefault();
      fireAndForget('reload_portal', { portal: activePortalKey });
    } else if ((mod && (key === 'f' || key === 'F')) || key === 'F11') {
      event.preventDefault();
      toggleFullscreen();
    } else if (mod && (key === 'Enter' || event.keyCode === 13)) {
      // With no offer pending the key goes on to the page untouched.
      if (lastDetectedOrderText) {
        event.preventDefault();
        insertOrder(lastDetectedOrderText);
      }
    }
  }

  // The markup carries the Mac's hints; elsewhere they name Control instead.
  function showKeyHints() {
    if (ON_MAC) {
      return;
    }
    tabs.forEach(function (el) {
      if (!el) {
        return;
      }
      var hint = el.querySelector('.portal-tab-shortcut');
      if (hint) {
        hint.textContent = hint.textContent.replace('\u2318', 'Ctrl+');
      }
      el.title = el.title.replace('(Cmd+', '(Ctrl+');
    });
    if (btnReload) {
      btnReload.title = btnReload.title.replace('\u2318R', 'Ctrl+R');
    }
    if (btnFullscreen) {
      btnFullscreen.title = FS_TITLE_WINDOWED;
    }
  }

  window.setActiveTabUi = setActiveTabUi;
  window.setPortalBadgeUi = setPortalBadgeUi;
  window.setPortalZoomUi = setPortalZoomUi;
  window.switchPortal = switchPortal;
  showKeyHints();

  tabs.forEach(function (el, key) {
    if (el) {
      el.addEventListener('click', function () {
        switchPortal(key);
      });
    }
    // A click on the zoom sets it back to 100 % and leaves the tabs as they are.
    var zoom = tabPart(key, '.portal-tab-zoom');
    if (zoom) {
      zoom.addEventListener('click', function (event) {
        event.stopPropagation();
        fireAndForget('reset_zoom', { portal: key });
      });
    }
  });

  // The host starts on the delivery portal, so only another remembered
  // portal needs a switch; it waits until the host has settled after load.
  try {
    var stored = window.localStorage.getItem(STORAGE_KEY);
    if (stored && stored !== 'delivery' && tabs.has(stored) && tabs.get(stored)) {
      window.setTimeout(function () {
        switchPortal(stored);
      }, RESTORE_DELAY_MS);
    }
  } catch (err) {
    // Without storage the page starts on the delivery tab.
  }

  if (btnReload) {
    btnReload.addEventListener('click', function () {
      fireAndForget('reload_portal', { portal: activePortalKey });
    });
  }

  if (btnFullscreen) {
    btnFullscreen.addEventListener('click', toggleFullscreen);
  }

  if (titlebar) {
    titlebar.addEventListener('mousedown', function (event) {
      if (event.button !== 0 || isOnControl(event.target)) {
        return;
      }
      fireAndForget('start_drag');
    });
    titlebar.addEventListener('dblclick', function (event) {
      if (isOnControl(event.target)) {
        return;
      }
      toggleFullscreen();
    });
  }

  window.addEventListener('resize', refreshFullscreenUi);

  if (btnExternal) {
    btnExternal.addEventListener('click', function () {
      fireAndForget('open_external', { portal: activePortalKey });
    });
  }

  window.addEventListener('keydown', onKeyDown);

  if (snifferPill) {
    snifferPill.addEventListener('click', function () {
      if (lastDetectedOrderText) {
        insertOrder(lastDetectedOrderText);
      } else {
        checkClipboardForOrder();
      }
    });
  }

  window.addEventListener('focus', checkClipboardForOrder);

  window.setInterval(checkClipboardForOrder, CLIPBOARD_POLL_MS);

  // The dot moves with the window's width, the pill's text and the tabs.
  if (statusDot) {
    if (window.ResizeObserver) {
      var dotWatch = new ResizeObserver(queueStatusDot);
      [document.documentElement, snifferPill, tabGroup].forEach(function (el) {
        if (el) {
          dotWatch.observe(el);
        }
      });
    }
    window.addEventListener('resize', queueStatusDot);
    if (reducedMotion && reducedMotion.addEventListener) {
      reducedMotion.addEventListener('change', queueStatusDot);
    }
    if (window.matchMedia) {
      window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', queueStatusDot);
    }
    queueStatusDot();
  }
})();
