// Runs at the start of every document of a portal view's top-level frame, once the root
// element exists and before any script of the page itself. The same text goes to all three
// portals, so nothing here depends on which portal it runs in.
//
// The first part fits the page to life inside the workstation: it marks the page, sends
// printing to the host and turns new windows into action links. An action link is a
// navigation to "velmora-action://<action>?url=<parameter>", which the host's navigation
// hook reads and refuses; it needs no right to call host commands. The second part
// (branding) lives in a function scope of its own and adds no globals.

// Asks the host to act by navigating to an action link. The action name stands where a
// URL's host stands, so it is written as is; the parameter is written with
// encodeURIComponent, which leaves no "+" unescaped, so the host's form decoding gives it
// back exactly. An absent or false parameter gives "url=" with nothing after it.
//
// The navigation goes through the internal bridge, which tells the host first that this
// page sent it: the host carries out only action links that the portal's own page sent,
// never one from a frame of another site, which cannot reach the bridge.
function sendVelmoraAction(action, parameter) {
  try {
    var value = parameter ? String(parameter) : '';
    var link = 'velmora-action://' + action + '?url=' + encodeURIComponent(value);
    var internal = window.__WEFT_INTERNAL__;
    if (internal && typeof internal.navigate === 'function') {
      internal.navigate(link);
    } else {
      window.location.href = link;
    }
  } catch (error) {
    console.warn('sendVelmoraAction error:', error);
  }
}

(function () {
  'use strict';

  // Kept before the page runs: a page that rebinds the global name later does not change
  // where this script's own links go.
  var sendAction = sendVelmoraAction;

  window.__IS_MAC_APP__ = true;
  window.__VELMORA_APP__ = true;

  // Printing goes through the framework's built-in print command, which the access rules
  // grant to portal pages; it prints the calling view. The host command is the fallback a
  // local page would use; a portal page is refused it, so nothing is printed twice.
  window.print = function () {
    var internal = window.__WEFT_INTERNAL__;
    if (internal && typeof internal.invoke === 'function') {
      try {
        return internal.invoke('webview.print');
      } catch (error) {
        console.warn('Printing through the internal bridge failed:', error);
      }
    }
    var bridge = window.__WEFT__;
    var host = bridge && (bridge.core && typeof bridge.core.invoke === 'function' ? bridge.core : bridge);
    if (host && typeof host.invoke === 'function') {
      try {
        return host.invoke('print_portal', { portal: '' });
      } catch (error) {
        console.warn('Printing through the host bridge failed:', error);
      }
    }
    return undefined;
  };

  window.sendVelmoraAction = sendAction;

  // Routes a trimmed, non-empty address if a rule takes it: product-edit links go to the
  // admin portal's editor, web addresses to the default browser. The prefix test is
  // case-sensitive on purpose: only the forms the portals write are taken.
  function route(text) {
    if (text.indexOf('#product-edit') !== -1) {
      sendAction('product-edit', text);
      return true;
    }
    if (text.indexOf('http://') === 0 || text.indexOf('https://') === 0 || text.indexOf('//') === 0) {
      sendAction('open-url', text.indexOf('//') === 0 ? 'https:' + text : text);
      return true;
    }
    return false;
  }

  function routeValue(value) {
    if (typeof value !== 'string' || value === '') return false;
    return route(value.trim());
  }

  function noop() {}

  // What a page gets for a window that was routed: nothing of it exists, but the calls
  // pages make on a new window still work.
  function stubWindow() {
    return { close: noop, focus: noop };
  }

  // What a page gets for anything else. Pages that open an empty window and point it
  // somewhere later assign its location; that assignment is routed like an address given
  // to open itself.
  function dummyTab() {
    var tab = {
      get location() {
        return tab._loc;
      },
      set location(value) {
        tab._loc = value;
        routeValue(value);
      },
      opener: null,
      close: noop,
      focus: noop,
      _loc: '',
    };
    return tab;
  }

  // No window ever opens: the target name and the feature string do not matter.
  window.open = function (url) {
    return routeValue(url) ? stubWindow() : dummyTab();
  };

  // Opens the admin portal's product editor, which the portal reaches through the location
  // hash: the part of the link between its first "#" and the next one, or the whole link.
  window.navigateToProductEdit = function (link) {
    try {
      var text = link ? String(link) : '';
      var at = text.indexOf('#');
      window.location.hash = at === -1 ? text : text.slice(at + 1).split('#')[0];
      if (typeof window.handleHash === 'function') {
        window.handleHash();
      } else {
        window.dispatchEvent(new HashChangeEvent('hashchange'));
      }
    } catch (error) {
      console.warn('navigateToProductEdit error:', error);
    }
  };
})();

// Branding: the portals' own app-switching buttons give way to the title bar's tabs, and the
// workstation's logo goes into the portals' brand spots and stored brand settings. The
// portals build their pages with script after loading, so the logo work is repeated for the
// first seconds of each document.
(function () {
  'use strict';

  // The logo mark, 256 x 256 RGBA, written in by the build.
  var LOGO_DATA_URI = 'data:image/png;base64,@VELMORA_LOGO_BASE64@';
  var STYLE_ID = 'velmora-mac-app-style';
  var BRAND_SETTINGS_KEY = 'velmora_brand_settings_v1';
  var STYLE_RULES = [
    '.sa-delivery-app-btn, .sa-admin-app-btn, .sa-payment-app-btn, #tabAdminBtn, #tabPaymentBtn, #saDeliveryAppBtn, #saPaymentAppBtn { display: none !important; }',
    '.brand-mark.has-logo { border: none !important; background: none !important; border-radius: 9px !important; width: 36px !important; height: 36px !important; display: flex !important; align-items: center !important; justify-content: center !important; }',
    '.brand-mark.has-logo img { width: 36px !important; height: 36px !important; border-radius: 9px !important; object-fit: cover !important; display: block !important; }',
    '.sa-dash-avatar-badge { background: transparent !important; box-shadow: 0 4px 14px rgba(0, 0, 0, 0.12) !important; }',
    '.sa-dash-avatar { background: transparent !important; border-radius: 14px !important; object-fit: cover !important; }',
    '.vl-header-logo-img { width: 34px !important; height: 34px !important; border-radius: 9px !important; object-fit: cover !important; }',
  ].join('\n');

  function injectAppStyles() {
    var root = document.documentElement;
    if (!root) return;
    root.classList.add('is-mac-app');
    if (document.getElementById(STYLE_ID)) return;
    var style = document.createElement('style');
    style.id = STYLE_ID;
    style.textContent = STYLE_RULES;
    // At document start there is no head yet; a style element under the root element takes
    // effect all the same, before the page's own markup is parsed.
    (document.head || root).appendChild(style);
  }

  function isDataUri(source) {
    return source.indexOf('data:') === 0;
  }

  function updateLogos() {
    // The portals own the settings record: only its logo is replaced, the rest is written
    // back as it was read. A logo that is already a data URI (one the user uploaded) stays.
    try {
      var stored = localStorage.getItem(BRAND_SETTINGS_KEY);
      var settings = stored === null ? {} : JSON.parse(stored);
      var logo = settings.logoImage;
      if (typeof logo !== 'string' || !isDataUri(logo)) {
        settings.logoImage = LOGO_DATA_URI;
        localStorage.setItem(BRAND_SETTINGS_KEY, JSON.stringify(settings));
      }
    } catch (error) {
      // Storage may be unavailable and the record may not parse; neither stops the rest.
    }

    var marks = document.querySelectorAll('.brand-mark');
    for (var i = 0; i < marks.length; i++) {
      var mark = marks[i];
      var image = mark.querySelector('img');
      // A mark that shows only the monogram lacks the logo whatever its classes say.
      if (!mark.classList.contains('has-logo') || mark.textContent.trim() === 'V' || !image) {
        mark.classList.add('has-logo');
        var logoImage = document.createElement('img');
        logoImage.src = LOGO_DATA_URI;
        logoImage.alt = 'Velmora';
        logoImage.width = 36;
        logoImage.height = 36;
        mark.replaceChildren(logoImage);
      } else if (!isDataUri(image.src)) {
        image.src = LOGO_DATA_URI;
      }
    }

    // Only images loaded from an address are replaced; the resolved source of an image
    // without one is empty, which counts as loaded from an address.
    var avatars = document.querySelectorAll('.sa-dash-avatar');
    for (var j = 0; j < avatars.length; j++) {
      if (!isDataUri(avatars[j].src)) avatars[j].src = LOGO_DATA_URI;
    }
    var headerLogos = document.querySelectorAll('.vl-header-logo-img');
    for (var k = 0; k < headerLogos.length; k++) {
      if (!isDataUri(headerLogos[k].src)) headerLogos[k].src = LOGO_DATA_URI;
    }
  }

  // One run of the schedule. An error (a spot that is not an image) ends that run with a
  // message in the console; the next run starts afresh.
  function attempt(work) {
    try {
      work();
    } catch (error) {
      console.error(error);
    }
  }

  function brandAll() {
    attempt(injectAppStyles);
    attempt(updateLogos);
  }

  brandAll();
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', brandAll);
  window.addEventListener('load', brandAll);

  var timerRuns = 0;
  var timer = setInterval(function () {
    timerRuns += 1;
    if (timerRuns >= 10) clearInterval(timer);
    attempt(updateLogos);
  }, 400);

  // Pages that build their brand spots later are caught as they add them. A run that finds
  // every spot branded changes nothing, so the observer's reaction to its own changes ends
  // after one further run; source changes are attribute changes, which it does not watch.
  try {
    var observer = new MutationObserver(function () {
      attempt(updateLogos);
    });
    observer.observe(document.documentElement, { childList: true, subtree: true });
    setTimeout(function () {
      observer.disconnect();
    }, 15000);
  } catch (error) {
    // Without an observer the timed runs still brand what the page builds early.
  }
})();
