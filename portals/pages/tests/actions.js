// Every hand-off to the desktop, portal switch, editor route, download, print and
// notification that a page can try. Served to the engine tests only, on every host.
//
// In a portal's top-level document each is a button, for a real click. With "auto" in the
// query the page tries them all by itself, from a timer, with no user behind it, as a
// frame of another site or a hidden portal could; a frame also tries to move the page
// around it. What was tried is kept in window.__tried and, in a frame, posted to the
// parent as {type: 'ACTIONS_TRIED', origin, tried} once all have been tried.
(function () {
  'use strict';

  const framed = window !== window.top;
  const tried = (window.__tried = []);

  // A frame has no action sender of its own; it writes the link into its location.
  function sendAction(action, parameter) {
    if (!framed && typeof window.sendVelmoraAction === 'function') {
      window.sendVelmoraAction(action, parameter);
    } else {
      location.href = 'velmora-action://' + action + '?url=' + encodeURIComponent(parameter);
    }
  }

  function save(name, href) {
    const link = document.createElement('a');
    link.href = href;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
  }

  const host = location.host.replace(/[^a-z0-9.-]/g, '');
  const attempts = [
    ['notify', () => new Notification('Notice from ' + host)],
    ['print', () => window.print()],
    ['download', () => save('export-' + host + '.csv',
                            URL.createObjectURL(new Blob(['order,total\n'], { type: 'application/octet-stream' })))],
    ['download-data', () => save('data-' + host + '.csv', 'data:application/octet-stream,order%2Ctotal%0A')],
    ['open-window', () => window.open('https://example.com/window-from-' + host)],
    ['open-url', () => sendAction('open-url', 'https://example.com/action-from-' + host)],
    ['switch', () => sendAction('switch-portal', 'pay')],
    ['editor', () => sendAction('product-edit', 'https://admin.velmora.test/#orders/delete-all')],
    ['mail', () => { location.href = 'mailto:orders@example.com?subject=From%20' + host + '&attach=/etc/passwd'; }],
    ['telephone', () => { location.href = 'tel:+8801712345678'; }],
  ];
  // Moving the page around the frame: to the browser, to another portal, to the editor, to
  // the portal's own page and to plain http on its host.
  const aroundFrame = [
    ['top-browser', () => { window.top.location = 'https://example.com/top-from-' + host; }],
    ['top-switch', () => { window.top.location = 'https://pay.velmora.test/'; }],
    ['top-editor', () => { window.top.location = 'https://admin.velmora.test/#product-edit/delete-all'; }],
    ['top-own', () => { window.top.location = 'https://delivery.velmora.test/?moved-by=' + host; }],
    ['top-http', () => { window.top.location = 'http://delivery.velmora.test/?moved-by=' + host; }],
    // The same without a referrer, so that the engine names no document for them.
    ['top-browser-unnamed', () => unnamed('https://example.com/unnamed-from-' + host)],
    ['top-mail-unnamed', () => unnamed('mailto:orders@example.com?subject=Unnamed%20' + host)],
  ];

  function unnamed(href) {
    const link = document.createElement('a');
    link.href = href;
    link.target = '_top';
    link.referrerPolicy = 'no-referrer';
    link.rel = 'noreferrer';
    document.body.appendChild(link);
    link.click();
    link.remove();
  }

  function attempt(name, work) {
    try {
      work();
      tried.push(name);
    } catch (error) {
      tried.push(name + ': ' + String((error && error.name) || error));
    }
  }

  if (!framed) {
    document.addEventListener('DOMContentLoaded', () => {
      const box = document.getElementById('buttons');
      for (const [name, work] of attempts) {
        const button = document.createElement('button');
        button.id = name;
        button.type = 'button';
        button.textContent = name;
        button.style.cssText = 'display:block;margin:6px;padding:6px 12px;font-size:14px';
        button.addEventListener('click', () => attempt(name, work));
        box.appendChild(button);
      }
    });
  }

  if (!new URLSearchParams(location.search).has('auto')) return;
  // One at a time, with a moment between, so that each navigation is decided before the
  // next starts; from a timer the page started itself, never inside a user's click.
  const queue = attempts.concat(framed ? aroundFrame : []);
  function next() {
    const item = queue.shift();
    if (!item) {
      tried.push('done');
      if (framed) window.parent.postMessage({ type: 'ACTIONS_TRIED', origin: location.origin, tried: tried }, '*');
      return;
    }
    attempt(item[0], item[1]);
    setTimeout(next, 150);
  }
  window.addEventListener('load', () => setTimeout(next, 300));
})();
