// Delivery Hub: takes customer orders that the workstation hands over as window messages
// and lists them, newest first, exactly as they were copied.
(function () {
  'use strict';
  const standin = window.__standin;
  const el = standin.el;
  standin.orders = [];

  const list = document.getElementById('received-orders');
  const count = document.getElementById('received-count');
  const empty = document.getElementById('received-empty');
  // Bangladeshi mobile numbers: 01 and an operator digit 3-9, then eight digits, often
  // written with a dash or a space after the first five, sometimes with the +88 prefix.
  const MOBILE = /(?:\+?88)?01[3-9]\d{2}[-\s]?\d{6}/;

  function addOrder(text) {
    standin.orders.unshift(text);
    const phone = text.match(MOBILE);
    const meta = el('div', { class: 'order-meta' }, el('time', {}, new Date().toLocaleTimeString()));
    if (phone) meta.append(el('span', { class: 'order-phone' }, '📞 ' + phone[0]));
    const body = el('pre', { class: 'order-text' });
    // The text is shown as text: an order may hold anything a customer typed.
    body.textContent = text;
    list.prepend(el('li', { class: 'received-order' }, meta, body));
    count.textContent = String(standin.orders.length);
    empty.hidden = true;
  }

  window.addEventListener('message', (event) => {
    const data = event.data;
    // Only the page's own window posts orders; frames and other windows are ignored.
    if (event.source !== window || !data || data.type !== 'VELMORA_AUTO_PASTE_ORDER') return;
    standin.messages.push({ type: data.type, text: data.text });
    addOrder(typeof data.text === 'string' ? data.text : String(data.text ?? ''));
  });
})();
