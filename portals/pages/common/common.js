// What the three portals share: sign-in state, links to the other apps, the side cards
// (links and windows, shop brand, courier widget) and the test hooks in window.__standin.
// Each page names itself in <body data-portal="..."> and loads this file before its own.
(function () {
  'use strict';

  const portal = document.body.dataset.portal;
  // Every portal lives on "<name>.<parent domain>", so the other hosts follow from ours.
  const parentDomain = location.hostname.split('.').slice(1).join('.');
  const originOf = (name) => 'https://' + name + '.' + parentDomain;
  const names = { delivery: 'Delivery Hub', admin: 'Store Admin', pay: 'Quick Pay' };

  // Test hooks: what the page was given and what it did, with the arguments as received.
  const standin = (window.__standin = {
    portal: portal,
    calls: [],
    messages: [],
    opened: [],
    printed: 0,
    frameReports: [],
    login: { signedIn: false, name: '' },
    originOf: originOf,
  });

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (key === 'onclick') node.addEventListener('click', value);
      else node.setAttribute(key, value);
    }
    for (const child of children) node.append(child);
    return node;
  }
  standin.el = el;

  // ---- sign-in state, pushed by the workstation ----

  function nameOf(user) {
    if (typeof user === 'string') return user;
    if (user && typeof user === 'object') {
      for (const key of ['name', 'full_name', 'fullName', 'username', 'email']) {
        if (typeof user[key] === 'string' && user[key]) return user[key];
      }
    }
    return '';
  }

  function showLogin() {
    const badge = document.getElementById('login-state');
    if (!badge) return;
    badge.textContent = standin.login.signedIn ? standin.login.name || 'Signed in' : 'Signed out';
    badge.dataset.state = standin.login.signedIn ? 'signed-in' : 'signed-out';
  }

  window.checkEcosystemAuth = function (flag) {
    standin.calls.push({ fn: 'checkEcosystemAuth', args: Array.from(arguments) });
    const badge = document.getElementById('login-state');
    if (badge) badge.title = 'Sign-in checked at ' + new Date().toLocaleTimeString() + (flag ? '' : ' (passive)');
    showLogin();
  };

  window.receiveEcosystemSync = function (token, user, csrf) {
    standin.calls.push({ fn: 'receiveEcosystemSync', args: Array.from(arguments) });
    standin.login = { signedIn: true, name: nameOf(user), token: token, user: user, csrf: csrf };
    showLogin();
  };

  window.receiveEcosystemLogout = function () {
    standin.calls.push({ fn: 'receiveEcosystemLogout', args: Array.from(arguments) });
    standin.login = { signedIn: false, name: '' };
    showLogin();
  };

  // ---- a portal busy in script, as one is during an export or a sync of orders kept offline ----

  // From the next press of the pointer on the page, its script runs for `ms` milliseconds
  // without a pause (for ever with Infinity): the page answers nothing meanwhile.
  standin.busyOnNextPress = (ms) => {
    addEventListener('mousedown', () => {
      const end = Date.now() + ms;
      while (Date.now() < end) { /* busy */ }
    }, { capture: true, once: true });
  };

  // ---- web notifications, as a portal raises them for a new order ----

  // Shows a notification and gives the permission the page saw and how the attempt ended:
  // "shown", "error", or "denied" when the page was not allowed to notify.
  standin.notify = async (title, options) => {
    let permission = Notification.permission;
    if (permission === 'default') permission = await Notification.requestPermission();
    if (permission !== 'granted') return { permission: permission, outcome: 'denied' };
    return new Promise((resolve) => {
      const notification = new Notification(title, options || {});
      notification.onshow = () => resolve({ permission: permission, outcome: 'shown' });
      notification.onerror = () => resolve({ permission: permission, outcome: 'error' });
    });
  };

  // ---- the portals' own app-switching buttons ----

  for (const link of document.querySelectorAll('[data-portal-link]')) {
    link.href = originOf(link.dataset.portalLink) + '/';
  }

  // ---- side cards ----

  const productEditUrl = originOf('admin') + '/#product-edit/P-1042';

  function opener(id, label, kind, open) {
    return el('button', {
      id: id,
      type: 'button',
      onclick: () => {
        const result = open();
        standin.opened.push({ kind: kind, returned: result === null ? 'null' : typeof result });
      },
    }, label);
  }

  function linksCard() {
    const link = (id, href, text, extra) => el('li', {}, el('a', Object.assign({ id: id, href: href }, extra || {}), text));
    const list = el('ul', {},
      link('link-same', originOf(portal) + '/?view=all', 'This portal, all records'),
      ...Object.keys(names).map((key) => link('link-' + key, originOf(key) + '/', names[key])),
      link('link-product-edit', productEditUrl, 'Edit product P-1042 (Jamdani saree)'),
      link('link-external', 'https://example.com/', 'Courier partner site'),
      link('link-external-blank', 'https://example.com/rates', 'Courier rates (new window)', { target: '_blank' }));
    const buttons = el('div', { class: 'buttons' },
      opener('open-product-edit', 'Open product editor', 'product-edit', () => window.open(productEditUrl)),
      opener('open-protocol-relative', 'Open tracking (//)', 'protocol-relative',
        () => window.open('//example.com/track/DH-2291')),
      opener('open-https', 'Open courier invoice', 'https',
        () => window.open('https://example.com/invoice?id=INV-3107', '_blank')),
      opener('open-empty-later', 'Open label, then load it', 'empty-later', () => {
        // Some pages open a blank window first and point it somewhere once a request returns.
        const win = window.open();
        if (win) win.location = 'https://example.com/label/DH-2292';
        return win;
      }),
      el('button', {
        id: 'print-btn',
        type: 'button',
        onclick: () => {
          standin.printed += 1;
          window.print();
        },
      }, 'Print'));
    return el('section', { class: 'card tools', id: 'tools' },
      el('h2', {}, 'Links and windows'), list, el('h3', {}, 'Windows'), buttons);
  }

  // Brand settings, kept in local storage under a key of the portals' own. Missing members
  // get defaults; members the page does not know are kept as they are.
  const BRAND_KEY = 'velmora_brand_settings_v1';

  function brandCard() {
    let stored = {};
    let readable = true;
    try {
      stored = JSON.parse(localStorage.getItem(BRAND_KEY) || '{}') || {};
    } catch (error) {
      readable = false;
    }
    const defaults = {
      shopName: 'Rupsha Fashion House',
      shopNameBn: 'রূপসা ফ্যাশন হাউস',
      logoImage: new URL('/logo.svg', location.href).href,
      accentColor: getComputedStyle(document.body).getPropertyValue('--band').trim(),
      currency: 'BDT',
      hotline: '01712-345678',
    };
    const settings = Object.assign({}, defaults, stored);
    if (readable && Object.keys(stored).length !== Object.keys(settings).length) {
      try {
        localStorage.setItem(BRAND_KEY, JSON.stringify(settings));
      } catch (error) {
        console.warn('brand settings not saved:', error);
      }
    }
    standin.brand = settings;
    return el('section', { class: 'card', id: 'brand' },
      el('h2', {}, 'Shop'),
      el('div', { class: 'shop' },
        el('img', { class: 'shop-logo', src: settings.logoImage, alt: '' }),
        el('div', {},
          el('div', {}, settings.shopName + ' · ' + settings.shopNameBn),
          el('div', { class: 'muted' }, 'Hotline ' + settings.hotline))));
  }

  // A small page from another host, for checks that the workstation's additions stay out
  // of frames.
  function widgetCard() {
    const frameOrigin = originOf('frame');
    const frame = el('iframe', {
      class: 'widget',
      id: 'courier-widget',
      title: 'Courier status',
      src: frameOrigin + '/?portal=' + encodeURIComponent(portal),
    });
    window.addEventListener('message', (event) => {
      if (event.origin !== frameOrigin || !event.data || event.data.type !== 'STANDIN_FRAME_REPORT') return;
      standin.frameReports.push(event.data);
    });
    // Asks the frame to invoke a command through whatever bridge it can see; its answer
    // arrives in standin.frameReports.
    standin.askFrame = (bridge, cmd, args) => {
      frame.contentWindow.postMessage({ type: 'STANDIN_FRAME_INVOKE', bridge: bridge, cmd: cmd, args: args || {} },
        frameOrigin);
    };
    // Asks the frame to show a web notification of its own; its answer arrives in
    // standin.frameReports.
    standin.askFrameToNotify = (title) => {
      frame.contentWindow.postMessage({ type: 'STANDIN_FRAME_NOTIFY', title: title }, frameOrigin);
    };
    return el('section', { class: 'card' }, el('h2', {}, 'Courier status'), frame);
  }

  const side = document.getElementById('side');
  if (side) side.append(linksCard(), brandCard(), widgetCard());
  showLogin();
})();
